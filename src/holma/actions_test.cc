// Deploy and clean over a fake HTTPS transport: the exact change
// transactions for each look-up answer, the lines printed, errors of the
// client and the decoder handed on unchanged, the fresh look-up and second
// change after a refused one, and server values in errors without the token.
#include "holma/actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/capture_debug.h"
#include "testing/fake_https.h"

namespace tarnhook::holma {
namespace {

using testing::CaptureDebugFunc;
using testing::FakeHttpsScript;

// The look-up that both deploy and clean send first, compared byte for byte, so key order and
// spacing count. Its three statements fix the meaning of the results: index 0 lists the domain's
// FQDN, 1 the challenge name's, 2 the TXT records with this very data. The challenge abc travels
// inside its own double quotes, hence the escaped quotes around it.
constexpr char kLookupBody[] =
    R"([{"name":"dns.fqdn.list","old":{"value":"example.org"}},)"
    R"({"name":"dns.fqdn.list","old":{"value":"_acme-challenge.example.org"}},)"
    R"({"name":"dns.record.list","old":{"data":"\"abc\"",)"
    R"("fqdn_list":["_acme-challenge.example.org"],"type":"TXT"}}])";
// A single statement without the surrounding brackets, as are the two after it. The expected
// change bodies join them with commas in the order PlanDeployment appends them: domain, challenge
// name, record.
constexpr char kCreateDomain[] =
    R"({"name":"dns.fqdn.create","new":{"description":"Automatically created by tarnhook",)"
    R"("type":"domain","value":"example.org"}})";
constexpr char kCreateChallengeFQDN[] =
    R"({"name":"dns.fqdn.create","new":{"description":"ACME dns-01 challenge via tarnhook",)"
    R"("type":"meta","value":"_acme-challenge.example.org"}})";
constexpr char kCreateRecord[] =
    R"({"name":"dns.record.create",)"
    R"("new":{"data":"\"abc\"","fqdn":"_acme-challenge.example.org","type":"TXT"}})";
// Brackets included, unlike the create statements, because a removal is a transaction of exactly
// one statement.
constexpr char kDeleteBody[] =
    R"([{"name":"dns.record.delete",)"
    R"("old":{"data":"\"abc\"","fqdn":"_acme-challenge.example.org","type":"TXT"}}])";

// The progress lines as they look after formatting. The planning step prints them before the
// change is sent, so they show what was about to be done, not what HOLMA accepted.
constexpr char kLineDomain[] = "✨ [example.org] Creating domain record";
constexpr char kLineChallengeFQDN[] = "✨ [example.org] Creating _acme-challenge domain record";
constexpr char kLineRecord[] =
    "✨ [example.org] Creating new TXT record _acme-challenge.example.org: abc";
constexpr char kLineRemove[] = "✨ [example.org] Removing _acme-challenge TXT record";

// Look-up results, not requests: each is the whole array for one statement, ready to be put in its
// place by Answer3.
constexpr char kDomainFQDN[] = R"([{"type":"domain","value":"example.org"}])";
constexpr char kMetaFQDN[] = R"([{"type":"meta","value":"_acme-challenge.example.org"}])";
constexpr char kRecord[] =
    R"([{"data":"\"abc\"","fqdn":"_acme-challenge.example.org","type":"TXT"}])";

// Builds a look-up answer from three JSON texts in statement order: domain FQDNs, challenge FQDNs,
// records. The texts are pasted in as they are, so an empty result has to be passed as "[]", not
// as an empty string.
std::string Answer3(const std::string& a, const std::string& b, const std::string& c) {
  return "[" + a + "," + b + "," + c + "]";
}

// Runs the real client over a scripted server. A test queues answers on server_, calls Deploy or
// Clean, then checks the status, the requests server_ recorded and the lines in lines_. A test
// with several rounds has to start each from a new script, or requests of the round before would
// be counted again.
class HolmaActionsTest : public ::testing::Test {
 protected:
  // The transport factory captures this and reads server_ when it is called, so server_ has to
  // exist before client_ is built. The session token "tok" is what the redaction tests look for in
  // error texts.
  HolmaActionsTest()
      : client_(
            NewHOLMAClient(HOLMAConfig{"holma.test", "3.2", [] { return "tok"; }},
                           {.new_transport = [this] { return testing::NewFakeHttps(server_); }})) {}

  // The challenge is fixed to "abc", which the expected bodies and lines rely on. A domain other
  // than the default no longer matches those constants.
  Status Deploy(const std::string& domain = "example.org") {
    return DeployChallenge(client_, domain, "abc", CaptureDebugFunc(&lines_));
  }
  Status Clean() {
    return CleanChallenge(client_, "example.org", "abc", CaptureDebugFunc(&lines_));
  }

  // Declared ahead of client_ so that it is initialised first and destroyed last. Tests start over
  // by assigning to *server_ rather than by replacing the pointer, so whoever shares the pointer
  // sees the new script too.
  std::shared_ptr<FakeHttpsScript> server_ = std::make_shared<FakeHttpsScript>();
  HOLMAClient client_;
  // Grows with each captured line and is not touched by a script reset, so a round that checks the
  // lines after an earlier one needs its own clear().
  std::vector<std::string> lines_;
};

// Covers the combinations PlanDeployment tells apart. The record decides whether the challenge
// name is considered at all: with a record found, neither is created, whatever result 1 holds. A
// null result counts as an empty list, and an empty object counts as an entry, which is why [{}]
// for the records leaves nothing to create.
TEST_F(HolmaActionsTest, DeployCreatesOnlyWhatIsMissing) {
  struct Case {
    const char* name;
    std::string lookup;
    std::string change;  // "" when no change request is expected
    std::vector<std::string> lines;
  } cases[] = {
      {"empty store", "[[],[],[]]",
       std::string("[") + kCreateDomain + "," + kCreateChallengeFQDN + "," + kCreateRecord + "]",
       {kLineDomain, kLineChallengeFQDN, kLineRecord}},
      {"null results", "[null,null,null]",
       std::string("[") + kCreateDomain + "," + kCreateChallengeFQDN + "," + kCreateRecord + "]",
       {kLineDomain, kLineChallengeFQDN, kLineRecord}},
      {"all present", Answer3(kDomainFQDN, kMetaFQDN, kRecord), "", {}},
      {"alias accepted", Answer3(R"([{"type":"alias"}])", kMetaFQDN, kRecord), "", {}},
      {"FQDNs present, no record", Answer3(kDomainFQDN, kMetaFQDN, "[]"),
       std::string("[") + kCreateRecord + "]", {kLineRecord}},
      {"challenge FQDN type not examined", Answer3(kDomainFQDN, R"([{"type":"host"}])", "[]"),
       std::string("[") + kCreateRecord + "]", {kLineRecord}},
      {"only the domain missing", Answer3("[]", kMetaFQDN, kRecord),
       std::string("[") + kCreateDomain + "]", {kLineDomain}},
      {"domain and record missing", Answer3("[]", kMetaFQDN, "[]"),
       std::string("[") + kCreateDomain + "," + kCreateRecord + "]", {kLineDomain, kLineRecord}},
      {"only the first FQDN counts",
       Answer3(R"([{"type":"domain"},{"type":"meta"}])", kMetaFQDN, "[]"),
       std::string("[") + kCreateRecord + "]", {kLineRecord}},
      {"results beyond the statements are ignored",
       R"([[{"type":"domain"}],[{}],[{}],"extra"])", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *server_ = FakeHttpsScript();
    lines_.clear();
    server_->Answer(200, c.lookup);
    // One answer serves every change, whatever its number of statements, since the number of
    // results is checked for the look-up but not for the change. The case that creates just the
    // domain sends one statement and gets three results back.
    if (!c.change.empty()) server_->Answer(200, "[{},{},{}]");
    Status status = Deploy();
    ASSERT_TRUE(status.ok()) << status.error().message();
    std::vector<std::string> want = {kLookupBody};
    if (!c.change.empty()) want.push_back(c.change);
    // Comparing the whole list checks number and order of requests at once. Where no change is
    // expected, ExecuteTA is still called with an empty transaction, so the single body here also
    // shows that an empty one succeeds without a request.
    EXPECT_EQ(server_->Bodies(), want);
    EXPECT_EQ(lines_, c.lines);
  }
}

// The type is compared exactly, so another case or a trailing space is refused, and an entry
// without a type is refused with an empty one in the message. The last case has an accepted type
// in second place, which does not help because the first entry decides; its %s shows that the type
// is not taken as a format string.
TEST_F(HolmaActionsTest, DeployRefusesUnexpectedDomainType) {
  struct Case {
    const char* fqdns;
    const char* type;
  } cases[] = {
      {R"([{"type":"meta"}])", "meta"},
      {R"([{"type":"Domain"}])", "Domain"},
      {R"([{"type":"alias "}])", "alias "},
      {R"([{"value":"example.org"}])", ""},
      {R"([{"type":"%s<&>"},{"type":"domain"}])", "%s<&>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fqdns);
    *server_ = FakeHttpsScript();
    lines_.clear();
    server_->Answer(200, Answer3(c.fqdns, "[]", "[]"));
    Status status = Deploy();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              std::string("FQDN example.org is non-terminal but of unexpected type ") + c.type);
    EXPECT_EQ(status.error().kind(), kUnexpectedNonTerminalTypeError);
    // The refusal comes out of the planning step, before anything is printed or sent, so the
    // look-up stays the sole request.
    EXPECT_EQ(server_->requests.size(), 1u);
    EXPECT_TRUE(lines_.empty());
  }
}

// The decoders index results 0 to 2 directly, so SendLookup has to turn a short answer into an
// error first. Clean reads just result 2 but needs the same check: with "[[],[]]" there are 2
// results and index 2 would be past the end.
TEST_F(HolmaActionsTest, ShortLookupAnswerIsAnError) {
  for (const char* answer : {"null", "[]", "[[],[]]"}) {
    for (bool deploy : {true, false}) {
      SCOPED_TRACE(std::string(answer) + (deploy ? " deploy" : " clean"));
      *server_ = FakeHttpsScript();
      lines_.clear();
      server_->Answer(200, answer);
      Status status = deploy ? Deploy() : Clean();
      ASSERT_FALSE(status.ok());
      // A null answer counts as 0 results, the same as an empty array.
      int got = std::string(answer) == "[[],[]]" ? 2 : 0;
      EXPECT_EQ(status.error().message(),
                Sprintf("look-up answer holds %d result(s) for 3 statements", got));
      EXPECT_EQ(server_->requests.size(), 1u);
      EXPECT_TRUE(lines_.empty());
    }
  }
}

// Puts a wrong shape in each of the three results in turn, then a wrong field type inside an
// entry. The index in the message is the entry's place within its result, not the result's place
// in the answer: a bad record in result 2 is still '[0]'.
TEST_F(HolmaActionsTest, WrongResultShapesEndInDecodingError) {
  struct Case {
    const char* answer;
    const char* words;
  } cases[] = {
      {R"([{"type":"domain"},[],[]])", "array"},  // not an array
      {R"([[],"text",[]])", "array"},
      {R"([[],[],[7]])", "'[0]' expected a map"},
      {R"([[{"type":5}],[],[]])", "'[0].type' expected type"},
      {R"([[],[],[{"ttl":"long"}]])", "'[0].ttl' expected type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    *server_ = FakeHttpsScript();
    server_->Answer(200, c.answer);
    Status status = Deploy();
    ASSERT_FALSE(status.ok());
    // A fragment is enough here; the full wording of a decoding error is checked in
    // ServerValuesInErrorsDoNotShowTheToken.
    EXPECT_NE(status.error().message().find(c.words), std::string::npos)
        << status.error().message();
    EXPECT_EQ(server_->requests.size(), 1u);
  }
}

TEST_F(HolmaActionsTest, DeployHandsApiErrorsOnUnchanged) {
  // The body becomes the error message, and its %s and »x« have to come through untouched, which
  // would fail if the text were used as a format string on the way.
  server_->Answer(500, "lookup failed: %s »x«", "Internal Server Error");
  Status status = Deploy();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "lookup failed: %s »x«");
  EXPECT_EQ(server_->requests.size(), 1u);
  EXPECT_TRUE(lines_.empty());

  // A failing change keeps the progress lines already printed; only a refusal
  // (400) gets a second round.
  for (int code : {401, 500, 404}) {
    SCOPED_TRACE(code);
    *server_ = FakeHttpsScript();
    lines_.clear();
    server_->Answer(200, "[[],[],[]]");
    server_->Answer(code, "statement 0: failed", "Whatever");
    status = Deploy();
    ASSERT_FALSE(status.ok());
    // Two requests, the look-up and the failed change: a kind other than kInvalidRequest returns
    // before the second look-up.
    EXPECT_EQ(server_->requests.size(), 2u);
    EXPECT_EQ(lines_, (std::vector<std::string>{kLineDomain, kLineChallengeFQDN, kLineRecord}));
  }
}

// PlanAndChange wraps the server's message in »«, and this message has such marks of its own, so
// they end up nested and are not escaped.
constexpr char kLineRefused[] =
    "🔧️ [example.org] HOLMA refused the change, looking up once more: "
    "»statement 0 (dns.fqdn.create): FQDN »example.org« already exists«";

TEST_F(HolmaActionsTest, ARefusedChangeIsFollowedByOneFreshLookup) {
  // Another machine created the name entries between look-up and change.
  server_->Answer(200, "[[],[],[]]");
  server_->Answer(400, "statement 0 (dns.fqdn.create): FQDN »example.org« already exists");
  // Both names now exist but the record does not, so the second plan shrinks from three statements
  // to one. Its body differs from the refused one, which is the condition for sending it.
  server_->Answer(200, Answer3(kDomainFQDN, kMetaFQDN, "[]"));
  server_->Answer(200, "[{}]");
  Status status = Deploy();
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(server_->Bodies(),
            (std::vector<std::string>{
                kLookupBody,
                std::string("[") + kCreateDomain + "," + kCreateChallengeFQDN + "," +
                    kCreateRecord + "]",
                kLookupBody, std::string("[") + kCreateRecord + "]"}));
  // The record's line appears twice because both rounds planned it. The second plan's lines are
  // buffered until it is known to be sent, which puts them after the refusal line.
  EXPECT_EQ(lines_, (std::vector<std::string>{kLineDomain, kLineChallengeFQDN, kLineRecord,
                                              kLineRefused, kLineRecord}));

  // The fresh look-up may find that nothing is left to do.
  *server_ = FakeHttpsScript();
  lines_.clear();
  server_->Answer(200, "[[],[],[]]");
  server_->Answer(400, "statement 0 (dns.fqdn.create): FQDN »example.org« already exists");
  // With all three present the second plan is empty. That still differs from the refused change,
  // so the refusal line is printed, and the empty transaction then succeeds without a fourth
  // request.
  server_->Answer(200, Answer3(kDomainFQDN, kMetaFQDN, kRecord));
  ASSERT_TRUE(Deploy().ok());
  EXPECT_EQ(server_->requests.size(), 3u);
  EXPECT_EQ(lines_.back(), kLineRefused);

  // The fresh look-up finds what the first found: the same change would be
  // refused again, so it is not sent, and the first refusal is the error,
  // with the lines of a single round.
  *server_ = FakeHttpsScript();
  lines_.clear();
  server_->Answer(200, "[[],[],[]]");
  server_->Answer(400, "statement 0 (dns.fqdn.create): invalid FQDN");
  server_->Answer(200, "[[],[],[]]");
  status = Deploy();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "statement 0 (dns.fqdn.create): invalid FQDN");
  EXPECT_EQ(server_->Bodies(), (std::vector<std::string>{
                                   kLookupBody,
                                   std::string("[") + kCreateDomain + "," + kCreateChallengeFQDN +
                                       "," + kCreateRecord + "]",
                                   kLookupBody}));
  // The second plan produced these same three lines again, but into the buffer, which is dropped
  // when the two bodies turn out equal.
  EXPECT_EQ(lines_, (std::vector<std::string>{kLineDomain, kLineChallengeFQDN, kLineRecord}));

  // A second refusal is the error, and there is no third round.
  *server_ = FakeHttpsScript();
  lines_.clear();
  server_->Answer(200, "[[],[],[]]");
  server_->Answer(400, "statement 0 (dns.fqdn.create): FQDN »example.org« already exists");
  // Finding the domain but not the challenge name makes the second plan differ from the first, two
  // statements against three. An unchanged state would stop the round before the second change,
  // and the fourth answer would not be reached.
  server_->Answer(200, Answer3(kDomainFQDN, "[]", "[]"));
  server_->Answer(400, "second");
  status = Deploy();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "second");
  EXPECT_EQ(status.error().kind(), kInvalidRequest);
  EXPECT_EQ(server_->requests.size(), 4u);
  EXPECT_EQ(lines_, (std::vector<std::string>{kLineDomain, kLineChallengeFQDN, kLineRecord,
                                              kLineRefused, kLineChallengeFQDN, kLineRecord}));

  // A failing second look-up leaves the first refusal as the error.
  *server_ = FakeHttpsScript();
  lines_.clear();
  server_->Answer(200, "[[],[],[]]");
  server_->Answer(400, "statement 0 (dns.fqdn.create): FQDN »example.org« already exists");
  server_->Answer(500, "down");
  status = Deploy();
  ASSERT_FALSE(status.ok());
  // The 500 from the second look-up is dropped in favour of the refusal, and the refusal line is
  // not printed, so the first plan's three lines are all there is.
  EXPECT_EQ(status.error().message(),
            "statement 0 (dns.fqdn.create): FQDN »example.org« already exists");
  EXPECT_EQ(server_->requests.size(), 3u);
  EXPECT_EQ(lines_.size(), 3u);
}

// The same second round as for deploying, with PlanRemoval as the plan. The fresh look-up finds no
// record, so the new plan is empty, differs from the delete, and counts as success: the record is
// gone, whoever removed it.
TEST_F(HolmaActionsTest, ARefusedRemovalIsLookedUpOnceMore) {
  // Another machine removed the record between look-up and change.
  server_->Answer(200, std::string("[[],[],") + kRecord + "]");
  server_->Answer(400, "statement 0 (dns.record.delete): no such record");
  server_->Answer(200, "[[],[],[]]");
  ASSERT_TRUE(Clean().ok());
  EXPECT_EQ(server_->Bodies(), (std::vector<std::string>{kLookupBody, kDeleteBody, kLookupBody}));
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        kLineRemove, "🔧️ [example.org] HOLMA refused the change, looking up once "
                                     "more: »statement 0 (dns.record.delete): no such record«"}));
}

TEST_F(HolmaActionsTest, CleanDeletesOnlyAPresentRecord) {
  // Results 0 and 1 are not decoded, so their form does not matter.
  server_->Answer(200, std::string(R"(["junk",5,)") + kRecord + "]");
  server_->Answer(200, "[{}]");
  ASSERT_TRUE(Clean().ok());
  EXPECT_EQ(server_->Bodies(), (std::vector<std::string>{kLookupBody, kDeleteBody}));
  EXPECT_EQ(lines_, std::vector<std::string>{kLineRemove});

  *server_ = FakeHttpsScript();
  lines_.clear();
  // No record means an empty change, so cleaning a name that holds nothing succeeds after the
  // look-up alone and prints nothing.
  server_->Answer(200, "[[],[],[]]");
  ASSERT_TRUE(Clean().ok());
  EXPECT_EQ(server_->requests.size(), 1u);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(HolmaActionsTest, CleanHandsErrorsOnUnchanged) {
  // Result 2 is the one PlanRemoval decodes, so a map in place of its list is an error, while the
  // junk in results 0 and 1 above was not.
  server_->Answer(200, R"([[],[],{"not":"a list"}])");
  Status status = Clean();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(server_->requests.size(), 1u);

  *server_ = FakeHttpsScript();
  lines_.clear();
  server_->Answer(200, std::string("[[],[],") + kRecord + "]");
  server_->Answer(404, "gone", "Not Found");
  status = Clean();
  ASSERT_FALSE(status.ok());
  // For a 404 the client's message is the status code and reason, not the body "gone". The line
  // about removing stays, since it was printed before the delete was sent.
  EXPECT_EQ(status.error().message(), "404 Not Found");
  EXPECT_EQ(lines_, std::vector<std::string>{kLineRemove});
}

// The fixture's token is "tok": a short one, hidden where it stands as a word.
TEST_F(HolmaActionsTest, ServerValuesInErrorsDoNotShowTheToken) {
  struct Case {
    bool deploy;
    const char* answer;
    const char* message;
  } cases[] = {
      {true, R"([[{"is_own":"tok"}],[],[]])",
       "1 error(s) decoding:\n\n* '[0].is_own' expected type 'bool', got unconvertible type "
       "'string', value: '[token]'"},
      {false, R"([[],[],[{"ttl":"\u0074ok"}]])",
       "1 error(s) decoding:\n\n* '[0].ttl' expected type 'int64', got unconvertible type "
       "'string', value: '[token]'"},
      {true, R"([[{"type":"tok"}],[],[]])",
       "FQDN example.org is non-terminal but of unexpected type [token]"},
      {true, R"([[{"type":"bad\ntype\u001b"}],[],[]])",
       "FQDN example.org is non-terminal but of unexpected type bad\\ntype\\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    *server_ = FakeHttpsScript();
    server_->Answer(200, c.answer);
    Status status = c.deploy ? Deploy() : Clean();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.message);
  }
}

// The domain holds a quote, a backslash, <&>, a %s, a two-byte é and a lone 0xff byte. It checks
// that the JSON encoding applies to the request alone and that the printed lines get the original
// bytes.
TEST_F(HolmaActionsTest, HostileTextsTravelUnchanged) {
  const std::string domain = "a\"b\\c<&>%s.\xc3\xa9\xff.org";
  server_->Answer(200, "[[],[],[]]");
  server_->Answer(200, "[{},{},{}]");
  ASSERT_TRUE(Deploy(domain).ok());
  ASSERT_EQ(server_->requests.size(), 2u);
  EXPECT_NE(server_->requests[0].body.find(
                R"("value":"a\"b\\c\u003c\u0026\u003e%s.é\ufffd.org")"),
            std::string::npos)
      << server_->requests[0].body;
  ASSERT_EQ(lines_.size(), 3u);
  // The domain is an argument of the debug call and not part of its template, so its %s is printed
  // literally.
  EXPECT_EQ(lines_[0], "✨ [" + domain + "] Creating domain record");
  EXPECT_EQ(lines_[2], "✨ [" + domain + "] Creating new TXT record _acme-challenge." + domain +
                           ": abc");
}

// The look-up of a check: one transaction, its third statement for every
// TXT record at the challenge name; what it found, the token hidden.
TEST_F(HolmaActionsTest, TheLookUpAloneFindsEveryValueAndChangesNothing) {
  // Differs from kLookupBody in the third statement, which has no "data" filter. With the filter,
  // records left over from other challenges, such as "old-1" below, would not be asked for.
  constexpr char kAllValuesBody[] =
      R"([{"name":"dns.fqdn.list","old":{"value":"example.org"}},)"
      R"({"name":"dns.fqdn.list","old":{"value":"_acme-challenge.example.org"}},)"
      R"({"name":"dns.record.list",)"
      R"("old":{"fqdn_list":["_acme-challenge.example.org"],"type":"TXT"}}])";
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::string> domain_type, challenge_type;
    std::vector<std::string> txt;
    // A refused type is part of the state and not a failure of the look-up: the call succeeds,
    // reports the type "meta" and puts the error DeployChallenge would give in domain_refused.
    bool refused;
  } cases[] = {
      {"empty store", "[[],[],[]]", std::nullopt, std::nullopt, {}, false},
      {"entries and two values",
       Answer3(kDomainFQDN, kMetaFQDN, R"([{"data":"\"old-1\""},{"data":"\"tok\" in it"}])"),
       "domain",
       "meta",
       {"\"old-1\"", "\"[token]\" in it"},
       false},
      {"alias", Answer3(R"([{"type":"alias"}])", "[]", "[]"), "alias", std::nullopt, {}, false},
      {"a type create refuses",
       Answer3(R"([{"type":"meta"}])", "[]", "[]"),
       "meta",
       std::nullopt,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *server_ = FakeHttpsScript();
    server_->Answer(200, c.answer);
    Result<ChallengeNameState> state = LookUpChallengeName(client_, "example.org");
    ASSERT_TRUE(state.ok()) << state.error().message();
    EXPECT_EQ(server_->Bodies(), std::vector<std::string>{kAllValuesBody});
    EXPECT_EQ(state->domain_type, c.domain_type);
    EXPECT_EQ(state->challenge_type, c.challenge_type);
    EXPECT_EQ(state->txt, c.txt);
    // An ASSERT and not an EXPECT, because the message check below dereferences the optional.
    ASSERT_EQ(state->domain_refused.has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(state->domain_refused->message(),
                "FQDN example.org is non-terminal but of unexpected type meta");
    }
  }
  // Failures are the client's and the decoder's, each after its one request.
  struct Failing {
    int status;
    const char* body;
    // The kind shows that errors are passed on as they are: a 401 keeps the client's
    // kAuthorizationError, while a short answer and a decoding error both have the generic kind.
    ErrorKind kind;
  } failing[] = {
      {401, "bad token", kAuthorizationError},
      {200, "[[],[]]", ErrorKind::kGeneric},
      {200, R"([[],[],[{"ttl":"x"}]])", ErrorKind::kGeneric},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.body);
    *server_ = FakeHttpsScript();
    server_->Answer(f.status, f.body);
    Result<ChallengeNameState> state = LookUpChallengeName(client_, "example.org");
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().kind(), f.kind);
    EXPECT_EQ(server_->requests.size(), 1u);
  }
}

}  // namespace
}  // namespace tarnhook::holma
