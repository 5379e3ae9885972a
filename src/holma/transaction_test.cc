// The statement builders' transactions and their exact request bodies.
#include "holma/transaction.h"

#include <gtest/gtest.h>

#include "holma/statements.h"

namespace tarnhook::holma {
namespace {

// Runs `fill` on a new, empty list and returns the body, so the text holds just the statements
// that one call adds. The parameter is a plain function pointer, which a lambda converts to only
// when it captures nothing.
std::string Body(void (*fill)(TransactionList&)) {
  TransactionList ta;
  fill(ta);
  return ta.AsRequestBody();
}

TEST(TransactionTest, EmptyListEncodesAsEmptyArray) {
  TransactionList ta;
  EXPECT_EQ(ta.NumEntries(), 0);
  EXPECT_EQ(ta.AsRequestBody(), "[]");
}

// Each builder is compared with its whole body, so key order, map choice and spacing all count.
// Keys come out sorted whatever order the builder lists them in: CreateCertificateFQDN gives type,
// value, description, and the body has description, type, value.
TEST(TransactionTest, BuildersMakeExactBodies) {
  struct Case {
    const char* name;
    void (*fill)(TransactionList&);
    // Counts statements, not AddEntries calls: GetInformation makes one call and adds 3.
    int entries;
    const char* body;
  } cases[] = {
      {"GetInformation", [](TransactionList& ta) { GetInformation(ta, "D", "V"); }, 3,
       R"([{"name":"dns.fqdn.list","old":{"value":"D"}},)"
       R"({"name":"dns.fqdn.list","old":{"value":"_acme-challenge.D"}},)"
       R"({"name":"dns.record.list","old":{"data":"\"V\"","fqdn_list":["_acme-challenge.D"],)"
       R"("type":"TXT"}}])"},
      {"DeleteChallengeRecord", [](TransactionList& ta) { DeleteChallengeRecord(ta, "D", "V"); },
       1,
       R"([{"name":"dns.record.delete","old":{"data":"\"V\"","fqdn":"_acme-challenge.D",)"
       R"("type":"TXT"}}])"},
      {"CreateCertificateFQDN", [](TransactionList& ta) { CreateCertificateFQDN(ta, "D"); }, 1,
       R"([{"name":"dns.fqdn.create","new":{"description":"Automatically created by tarnhook",)"
       R"("type":"domain","value":"D"}}])"},
      {"CreateChallengeFQDN", [](TransactionList& ta) { CreateChallengeFQDN(ta, "D"); }, 1,
       R"([{"name":"dns.fqdn.create","new":{"description":"ACME dns-01 challenge via tarnhook",)"
       R"("type":"meta","value":"_acme-challenge.D"}}])"},
      {"CreateChallengeRecord", [](TransactionList& ta) { CreateChallengeRecord(ta, "D", "V"); },
       1,
       R"([{"name":"dns.record.create","new":{"data":"\"V\"","fqdn":"_acme-challenge.D",)"
       R"("type":"TXT"}}])"},
      {"three creates in order",
       [](TransactionList& ta) {
         // Three separate calls on one list: AddEntries appends at the end, so the array follows
         // the order of the calls.
         CreateCertificateFQDN(ta, "a.example");
         CreateChallengeFQDN(ta, "a.example");
         CreateChallengeRecord(ta, "a.example", "tok");
       },
       3,
       R"([{"name":"dns.fqdn.create","new":{"description":"Automatically created by tarnhook",)"
       R"("type":"domain","value":"a.example"}},)"
       R"({"name":"dns.fqdn.create","new":{"description":"ACME dns-01 challenge via tarnhook",)"
       R"("type":"meta","value":"_acme-challenge.a.example"}},)"
       R"({"name":"dns.record.create","new":{"data":"\"tok\"",)"
       R"("fqdn":"_acme-challenge.a.example","type":"TXT"}}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case, since entries from an earlier one would stay in the body.
    TransactionList ta;
    c.fill(ta);
    EXPECT_EQ(ta.NumEntries(), c.entries);
    EXPECT_EQ(ta.AsRequestBody(), c.body);
  }
}

TEST(TransactionTest, ArgumentsGoInUnchangedAndOnlyTheEncodingEscapes) {
  // The builder only adds the outer quotes, so a"b\c becomes "a"b\c" (7 characters). The JSON
  // encoding then puts a backslash before the three quotes and the one backslash, giving 11.
  // Letter case and the trailing dot of the domain stay.
  EXPECT_EQ(Body([](TransactionList& ta) { DeleteChallengeRecord(ta, "Ex.ORG.", "a\"b\\c"); }),
            R"([{"name":"dns.record.delete","old":{"data":"\"a\"b\\c\"",)"
            R"("fqdn":"_acme-challenge.Ex.ORG.","type":"TXT"}}])");
  EXPECT_EQ(Body([](TransactionList& ta) { CreateChallengeRecord(ta, "<a>&", "x<y"); }),
            R"([{"name":"dns.record.create","new":{"data":"\"x\u003cy\"",)"
            R"("fqdn":"_acme-challenge.\u003ca\u003e\u0026","type":"TXT"}}])");
}

TEST(TransactionTest, StatementsLeaveOutAbsentAndEmptyMaps) {
  EXPECT_EQ(TAStatement("x", std::nullopt, std::nullopt).AsPart(), R"({"name":"x"})");
  // An empty map is left out just like an absent one, but the name is written even when empty.
  EXPECT_EQ(TAStatement("", TAStatementDataMap{}, TAStatementDataMap{}).AsPart(),
            R"({"name":""})");
  // Only empty maps are dropped: the empty list under "a" stays as []. The keys are given as b, a
  // and encoded as a, b.
  TAStatement both("f", TAStatementDataMap{{"b", "1"}, {"a", std::vector<std::string>{}}},
                   TAStatementDataMap{{"c", "2"}});
  EXPECT_EQ(both.AsPart(), R"({"name":"f","old":{"a":[],"b":"1"},"new":{"c":"2"}})");
  // The body is the parts joined, as long as encoding succeeds.
  TransactionList ta;
  // The braces copy `both` into the vector, so AddEntries moves from the copy and `both` can still
  // be encoded below.
  ta.AddEntries({both, TAStatement("y", std::nullopt, std::nullopt)});
  EXPECT_EQ(ta.AsRequestBody(), "[" + both.AsPart() + R"(,{"name":"y"}])");
}

}  // namespace
}  // namespace tarnhook::holma
