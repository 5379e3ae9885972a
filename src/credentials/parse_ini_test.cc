// The credentials file over tables of files: the validation messages, how
// sections become endpoints, the bounds on hostile input, and the record's
// ToHOLMAConfig. The dialect itself is tested in ini_test.cc.
#include "credentials/parse_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_info.h"

namespace tarnhook::credentials {
namespace {

// Checks ParseHOLMACredentialsINI mainly by turning its outcome, a record or an error, into one
// line of text and comparing that with the expected line. Tables of cases go through RunCases,
// which parses each text and passes the result to Describe. The tests for very large input, file
// objects and ToHOLMAConfig call the parser directly and look at single fields or messages.
// Expected errors are mostly spelled out in full, so a reworded parser message needs the same
// change here.
struct Endpoint {
  std::string name, base_url, token;
  bool operator==(const Endpoint&) const = default;
};

// The parse result as one comparable text: "endpoint | name,host,token | ...".
std::string Describe(const Result<HOLMACredentialINI>& r) {
  // The record exists only on success, so an error has to leave before the r-> accesses below.
  if (!r.ok()) return "error: " + r.error().message();
  std::string out = r->endpoint;
  // Walking section_order makes the order of first appearance part of the compared text, so a
  // parser that returned the right sections in the wrong order would fail.
  for (const std::string& name : r->section_order) {
    const HOLMACredentialSection& s = r->sections.at(name);
    out += " | " + name + "," + s.base_url + "," + s.token;
  }
  return out;
}

struct Case {
  const char* what;
  std::string ini;
  std::string want;  // Describe() of the result
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<HOLMACredentialINI> r = ParseHOLMACredentialsINI(c.ini);
    EXPECT_EQ(Describe(r), c.want);
    if (r.ok()) {
      // Describe visits only the names in section_order; a section stored without an entry there
      // would go unnoticed, and comparing the sizes catches it.
      EXPECT_EQ(r->sections.size(), r->section_order.size());
    }
  }
}

TEST(ParseINITest, ValidationMessages) {
  RunCases({
      {"minimal file: the section name is the host",
       "endpoint = api.example\n[api.example]\ntoken = t1\n",
       "api.example | api.example,api.example,t1"},
      {"empty file", "", "error: INI file does not contain an endpoint in the DEFAULT section"},
      {"empty endpoint", "endpoint =\n[a]\ntoken=x\n",
       "error: INI file does not contain an endpoint in the DEFAULT section"},
      {"capital initial", "Endpoint = a\n[a]\ntoken=x\n",
       "error: INI file does not contain an endpoint in the DEFAULT section"},
      {"endpoint only", "endpoint = a\n",
       "error: INI file specifies default endpoint »a« but there is no such section"},
      {"empty base_url", "endpoint=a\n[a]\nbase_url =\ntoken=x\n", "a | a,a,x"},
      {"unselected section without token", "endpoint=a\n[a]\ntoken=x\n[b]\nbase_url=h\n",
       "error: section »b« has no token value"},
      {"first section in file order", "endpoint=a\n[c]\n[b]\n[a]\ntoken=x\n",
       "error: section »c« has no token value"},
      {"tokens are checked before the endpoint", "endpoint=zzz\n[a]\nbase_url=h\n",
       "error: section »a« has no token value"},
      {"DEFAULT token is not inherited", "endpoint=a\ntoken=x\n[a]\nbase_url=h\n",
       "error: section »a« has no token value"},
      {"keys are case-sensitive", "endpoint=a\n[a]\nToken=x\n",
       "error: section »a« has no token value"},
      {"other keys are ignored", "endpoint=a\nuser=me\n[a]\nBASE_URL=h\ntoken=x\nfoo=bar\n",
       "a | a,a,x"},
      {"DEFAULT is not a section", "endpoint=DEFAULT\n[a]\ntoken=x\n",
       "error: INI file specifies default endpoint »DEFAULT« but there is no such section"},
      {"syntax error after the validations would fail", "[a]\nbroken\n",
       "error: key-value delimiter not found: line 2"},
  });
}

// How the sections of the dialect become endpoints: in order of first
// appearance, inheriting from dotted parents, the host from the own name.
TEST(ParseINITest, Sections) {
  // Inheritance skips levels that have no section: [a.b.c] takes token x from [a] though there is
  // no [a.b]. Since [a] sets no base_url, the host becomes a.b.c, whereas [a.b] under a parent
  // with base_url=h gets h. A %(name)s reference inside a section does not see DEFAULT keys, so
  // %(host)s comes out literally, but within DEFAULT itself it is replaced.
  RunCases({
      {"DEFAULT header continues the default section", "[a]\ntoken=x\n[DEFAULT]\nendpoint=a\n",
       "a | a,a,x"},
      {"default in lower case is an ordinary section", "endpoint=a\n[a]\ntoken=x\n[default]\nk=v\n",
       "error: section »default« has no token value"},
      {"repeated header merges, first position kept",
       "endpoint=b\n[a]\nbase_url=h\n[b]\ntoken=y\n[a]\ntoken=x\n", "b | a,h,x | b,b,y"},
      {"dotted section inherits from its parent", "endpoint=a.b\n[a]\ntoken=x\nbase_url=h\n[a.b]\n",
       "a.b | a,h,x | a.b,h,x"},
      {"the host defaults to the own name, not the parent's", "endpoint=a\n[a]\ntoken=x\n[a.b.c]\n",
       "a | a,a,x | a.b.c,a.b.c,x"},
      {"no parent section", "endpoint=a\n[a]\ntoken=x\n[b.c]\n",
       "error: section »b.c« has no token value"},
      {"DEFAULT is no parent", "endpoint=a\n[a]\ntoken=x\n[DEFAULT.b]\n",
       "error: section »DEFAULT.b« has no token value"},
      {"DEFAULT keys stay as written in sections",
       "endpoint=a\nhost=dh\n[a]\ntoken=x\nbase_url=%(host)s\n", "a | a,%(host)s,x"},
      {"endpoint from DEFAULT keys", "name=a\nendpoint=%(name)s\n[a]\ntoken=x\n", "a | a,a,x"},
  });
}

TEST(ParseINITest, HostileInputEndsWithARecordOrAnError) {
  // One long token inherited by many dotted sections.
  std::string many = "endpoint=p\n[p]\ntoken=" + std::string(1 << 20, 't') + "\n";
  // If each section kept its own copy of the inherited token, 50000 times 1 MiB would come to
  // about 49 GiB from an input of under 2 MiB, so the parser has to stop with an error instead.
  for (int i = 0; i < 50000; ++i) many += "[p." + std::to_string(i) + "]\n";
  Result<HOLMACredentialINI> copies = ParseHOLMACredentialsINI(many);
  ASSERT_FALSE(copies.ok());
  EXPECT_NE(copies.error().message().find("size limit"), std::string::npos);
  // A token of ordinary length inherited by thousands of sections is fine.
  std::string children = "endpoint=p\n[p]\ntoken=" + std::string(1000, 't') + "\n";
  // Here the inherited copies add up to 10000 times 1000 bytes, about 10 MB, which must stay below
  // the limit that the first input exceeds.
  for (int i = 0; i < 10000; ++i) children += "[p." + std::to_string(i) + "]\n";
  Result<HOLMACredentialINI> inherited = ParseHOLMACredentialsINI(children);
  ASSERT_TRUE(inherited.ok()) << inherited.error().message();
  EXPECT_EQ(inherited->sections.at("p.9999").token, std::string(1000, 't'));

  // A megabyte line, deep dotted names and thousands of sections parse.
  std::string big =
      "endpoint = a\n[a]\ntoken = t\n[big]\ntoken = " + std::string(1 << 20, 'k') + "\n";
  std::string deep = "a";
  // Each round adds a level, from a.b to a name of 2001 characters, and none of these sections has
  // a token of its own. After the loop, deep holds the longest name, which the lookup below needs.
  for (int i = 0; i < 1000; ++i) {
    deep += ".b";
    big += "[" + deep + "]\n";
  }
  big += "[" + std::string(200000, '.') + "]\ntoken=dots\n";
  // The token refers to x, which is set only on the line after it, so references have to be
  // resolved once the whole section is known. Section s4999 must end up with the token 4999.
  for (int i = 0; i < 5000; ++i)
    big += "[s" + std::to_string(i) + "]\ntoken=%(x)s\nx=" + std::to_string(i) + "\n";
  Result<HOLMACredentialINI> r = ParseHOLMACredentialsINI(big);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The sections are a and big, the 1000 nested names, the one made of dots, and s0 to s4999.
  EXPECT_EQ(r->sections.size(), 2u + 1000u + 1u + 5000u);
  EXPECT_EQ(r->sections.at(deep).token, "t");
  EXPECT_EQ(r->sections.at("big").token.size(), size_t{1} << 20);
  EXPECT_EQ(r->sections.at("s4999").token, "4999");
}

// Fails on each read, to show what the parser makes of a read error.
class FailingFile : public platform::File {
 public:
  Result<std::string> ReadAll() override { return Error("read /x/marlo_client.ini: I/O error"); }
};

// Returns the same text at each ReadAll; reading does not use it up.
class StringFile : public platform::File {
 public:
  explicit StringFile(std::string s) : s_(std::move(s)) {}
  Result<std::string> ReadAll() override { return s_; }

 private:
  std::string s_;
};

TEST(ParseINITest, ReadsFiles) {
  FailingFile failing;
  Result<HOLMACredentialINI> r = ParseHOLMACredentialsINI(failing);
  ASSERT_FALSE(r.ok());
  // The reader's message must arrive as it was, not replaced by a complaint about an empty INI
  // text.
  EXPECT_EQ(r.error().message(), "read /x/marlo_client.ini: I/O error");

  StringFile good("endpoint=a\n[a]\ntoken=x\n");
  EXPECT_EQ(Describe(ParseHOLMACredentialsINI(good)), "a | a,a,x");
}

TEST(ParseINITest, ToHOLMAConfig) {
  Result<HOLMACredentialINI> r = ParseHOLMACredentialsINI(
      "endpoint=main\n[main]\nbase_url=m.example:8443\ntoken=tm\n[prod]\ntoken=tp\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // An empty endpoint selects the file's default, main. A name with a section uses that section,
  // so prod gets its own name as host. Names without a section, including MAIN, which differs from
  // main only in case, fall back to the built-in production host with an empty token.
  struct Want {
    std::string endpoint, base_uri, token;
  } cases[] = {
      {"", "m.example:8443", "tm"},
      {"prod", "prod", "tp"},  // no built-in meaning inside a file
      {"test", build::kProdHost, ""},
      {"MAIN", build::kProdHost, ""},
  };
  for (const Want& c : cases) {
    SCOPED_TRACE(c.endpoint);
    holma::HOLMAConfig config = r->ToHOLMAConfig(c.endpoint, "3.2");
    EXPECT_EQ(config.base_uri, c.base_uri);
    EXPECT_EQ(config.api_version, "3.2");
    // The token is handed over as a callable, which must be set even for an unknown endpoint,
    // where calling it yields an empty string.
    ASSERT_TRUE(config.session_token);
    EXPECT_EQ(config.session_token(), c.token);
  }
}

// The record is destroyed at the end of the inner block, before the token is asked for, so the
// callable must own its token; a reference into the record would dangle.
TEST(ParseINITest, TokenFunctionOutlivesTheRecord) {
  holma::HOLMAConfig config;
  {
    Result<HOLMACredentialINI> r = ParseHOLMACredentialsINI("endpoint=a\n[a]\ntoken=secret\n");
    ASSERT_TRUE(r.ok());
    config = r->ToHOLMAConfig("", "9.9");
  }
  // Asked twice because a call must not move the token out and leave the next one empty.
  EXPECT_EQ(config.session_token(), "secret");
  EXPECT_EQ(config.session_token(), "secret");
}

}  // namespace
}  // namespace tarnhook::credentials
