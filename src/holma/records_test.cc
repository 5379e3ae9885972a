// Decoding of results into records: key matching, conversions and the one
// bounded report of every error.
#include "holma/records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/format.h"
#include "base/server_text.h"

namespace tarnhook::holma {
namespace {

// Feeds JSON text through ParseJson into DecodeDnsFqdns and DecodeDnsRecords, then checks either
// the filled fields or the whole error message. Both decoders run the same template over different
// field tables, so a rule tested on one record type, such as truncation or error sorting, holds
// for the other. The later tests compute their expected reports from the size limits instead of
// spelling them out.
JsonValue Parse(std::string_view text) {
  Result<JsonValue> v = ParseJson(text);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function has one to return.
  EXPECT_TRUE(v.ok()) << v.error().message();
  // After a failed parse the caller gets a null value, which decodes to no records, so the test
  // goes on with the failure already recorded.
  return v.ok() ? v.value() : JsonValue();
}

TEST(DecodeTest, FillsRecordsByExactThenFoldedKeys) {
  Result<std::vector<DnsRecord>> records = DecodeDnsRecords(Parse(
      R"([{"data":"\"V\"","fqdn":"_acme-challenge.D","TYPE":"TXT","ttl":3600.9,)"
      R"("ttl_zone_default":-7.9,"is_own":true,"target_bcd_list":["a",null,"b"],)"
      R"("unknown":{"x":1},"Zone":"wrong","zone":"right"}, null, {}])"));
  ASSERT_TRUE(records.ok()) << records.error().message();
  // The null and the {} elements each produce a record too, so record i belongs to element i of
  // the array.
  ASSERT_EQ(records->size(), 3u);
  const DnsRecord& r = records->at(0);
  EXPECT_EQ(r.data, "\"V\"");
  EXPECT_EQ(r.fqdn, "_acme-challenge.D");
  // No exact "type" key exists in the object, so the search with case ignored finds "TYPE".
  EXPECT_EQ(r.type, "TXT");
  EXPECT_EQ(r.ttl, 3600);
  // Fractions are cut toward zero: -7.9 gives -7, where rounding down would give -8.
  EXPECT_EQ(r.ttl_zone_default, -7);
  EXPECT_TRUE(r.is_own);
  // The list is sized before its elements are converted, so a null element stays in place as an
  // empty string and "b" keeps index 2.
  EXPECT_EQ(r.target_bcd_list, (std::vector<std::string>{"a", "", "b"}));
  // "Zone" comes first in the map's byte order, yet the exact key is looked up before any folded
  // one.
  EXPECT_EQ(r.zone, "right");
  EXPECT_EQ(records->at(1).type, "");
  EXPECT_EQ(records->at(2).ttl, 0);
}

TEST(DecodeTest, CaseFoldingFollowsUnicodeSimpleFolding) {
  // KELVIN SIGN folds onto "k", LONG S onto "s"; nothing else non-ASCII does.
  Result<std::vector<DnsFqdn>> fqdns = DecodeDnsFqdns(Parse(
      "[{\"VALUE\":\"v\",\"\u017Fub_fqdn_count\":2,\"ParenT_VaLue\":\"p\",\"zon\u00e9\":\"z\"}]"));
  ASSERT_TRUE(fqdns.ok()) << fqdns.error().message();
  EXPECT_EQ(fqdns->at(0).value, "v");
  EXPECT_EQ(fqdns->at(0).sub_fqdn_count, 2u);
  EXPECT_EQ(fqdns->at(0).parent_value, "p");
  // U+00E9 does not fold onto "e", so the key counts as unknown and the field keeps its default
  // without an error.
  EXPECT_EQ(fqdns->at(0).zone, "");
  Result<std::vector<DnsRecord>> records =
      DecodeDnsRecords(Parse("[{\"GP\u212A\":\"g\",\"fqdn_type\":\"x\",\"FQDN_TYPEx\":\"y\"}]"));
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records->at(0).gpk, "g");
  // "FQDN_TYPEx" must not match: folding has to consume the entire key, not just a prefix of it.
  EXPECT_EQ(records->at(0).fqdn_type, "x");
}

// The two inputs take different paths: null returns early with an empty list, while [] runs the
// element loop zero times.
TEST(DecodeTest, NullAndEmptyGiveNoRecords) {
  for (const char* text : {"null", "[]"}) {
    SCOPED_TRACE(text);
    Result<std::vector<DnsFqdn>> fqdns = DecodeDnsFqdns(Parse(text));
    ASSERT_TRUE(fqdns.ok());
    EXPECT_TRUE(fqdns->empty());
  }
}

// The blank line in each report comes from the header ending in a line break and each entry
// starting with one. The case -0.5 shows that the unsigned check looks at the sign before
// truncation, since cutting the fraction first would leave zero and pass. A result that is not an
// array fails before any element is read, so its message has no count.
TEST(DecodeTest, ErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([{"sub_fqdn_count":-1}])",
       "1 error(s) decoding:\n\n* cannot parse '[0].sub_fqdn_count', -1.000000 overflows uint"},
      {R"([{"rad_type":-0.5}])",
       "1 error(s) decoding:\n\n* cannot parse '[0].rad_type', -0.500000 overflows uint"},
      {R"([{"sub_fqdn_count":1e20}])",
       "1 error(s) decoding:\n\n* cannot parse '[0].sub_fqdn_count', "
       "100000000000000000000.000000 overflows uint"},
      {R"([{"is_own":"true"}])",
       "1 error(s) decoding:\n\n* '[0].is_own' expected type 'bool', got unconvertible type "
       "'string', value: 'true'"},
      {R"([{"value":5,"is_host":1}])",
       "2 error(s) decoding:\n\n"
       "* '[0].is_host' expected type 'bool', got unconvertible type 'float64', value: '1'\n"
       "* '[0].value' expected type 'string', got unconvertible type 'float64', value: '5'"},
      {R"([{"type":["a",1]},{"label":{"b":[true,2.5],"a":"x"}},"str",7])",
       "4 error(s) decoding:\n\n"
       "* '[0].type' expected type 'string', got unconvertible type 'array', value: '[a 1]'\n"
       "* '[1].label' expected type 'string', got unconvertible type 'map', value: "
       "'map[a:x b:[true 2.5]]'\n"
       "* '[2]' expected a map, got 'string'\n"
       "* '[3]' expected a map, got 'float64'"},
      {R"([{"rr_chain_target_bcd_list":["a",3,false]}, {"rr_chain_target_bcd_list":"a"}])",
       "3 error(s) decoding:\n\n"
       "* '[0].rr_chain_target_bcd_list[1]' expected type 'string', got unconvertible type "
       "'float64', value: '3'\n"
       "* '[0].rr_chain_target_bcd_list[2]' expected type 'string', got unconvertible type "
       "'bool', value: 'false'\n"
       "* '[1].rr_chain_target_bcd_list' expected type '[]string', got unconvertible type "
       "'string', value: 'a'"},
      // Sorted by bytes, so "[10]" comes before "[2]".
      {R"([{},{},{"gpk":1},{},{},{},{},{},{},{},{"gpk":2}])",
       "2 error(s) decoding:\n\n"
       "* '[10].gpk' expected type 'string', got unconvertible type 'float64', value: '2'\n"
       "* '[2].gpk' expected type 'string', got unconvertible type 'float64', value: '1'"},
      {R"({"a":1})", "'': source data must be an array, got map"},
      {R"("x")", "'': source data must be an array, got string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<std::vector<DnsFqdn>> fqdns = DecodeDnsFqdns(Parse(c.json));
    ASSERT_FALSE(fqdns.ok());
    EXPECT_EQ(fqdns.error().message(), c.error);
  }
}

// Each server value an error quotes is shown as server text: escaped, cut,
// the token hidden. The frame's own line breaks stay.
TEST(DecodeTest, QuotedValuesAreServerText) {
  // With its brackets the quoted list is 5002 bytes long. The cut keeps 4096 of them, "[" and 4095
  // times "x", which leaves 906 to report.
  const std::string x5000(5000, 'x');
  struct Case {
    std::string json;
    // Hidden only where an error quotes it: the string "Bearer secret-t0ken" is a valid list
    // element, so it raises no error and that case reports two errors for three elements.
    const char* token;
    std::string error;
  } cases[] = {
      {R"([{"rad_type":"a\nb\r\u0000\u001b\u007f\u0085\u2028\t%s é"}])", "",
       "1 error(s) decoding:\n\n* '[0].rad_type' expected type 'uint64', got unconvertible type "
       "'string', value: 'a\\nb\\r\\x00\\x1b\\x7f\\u0085\\u2028\t%s é'"},
      {R"([{"is_own":"a\nb","label":{"k\u0001\n":["\u2029",1]}}])", "",
       "2 error(s) decoding:\n\n"
       "* '[0].is_own' expected type 'bool', got unconvertible type 'string', value: 'a\\nb'\n"
       "* '[0].label' expected type 'string', got unconvertible type 'map', value: "
       "'map[k\\x01\\n:[\\u2029 1]]'"},
      {R"([{"value":[")" + x5000 + R"("]}])", "",
       "1 error(s) decoding:\n\n* '[0].value' expected type 'string', got unconvertible type "
       "'array', value: '[" +
           std::string(4095, 'x') + "… (906 more bytes left out)'"},
      {R"([{"rr_chain_target_bcd_list":[1,"Bearer secret-t0ken",{"t":"secret-t0ken"}]}])",
       "secret-t0ken",
       "2 error(s) decoding:\n\n"
       "* '[0].rr_chain_target_bcd_list[0]' expected type 'string', got unconvertible type "
       "'float64', value: '1'\n"
       "* '[0].rr_chain_target_bcd_list[2]' expected type 'string', got unconvertible type "
       "'map', value: 'map[t:[token]]'"},
      // The number an overflow message shows comes from the server too.
      {R"([{"sub_fqdn_count":-123456789}])", "23456789",
       "1 error(s) decoding:\n\n* cannot parse '[0].sub_fqdn_count', -1[token].000000 overflows "
       "uint"},
  };
  for (const Case& c : cases) {
    // One case is over 5000 bytes long, so the trace shows just its start.
    SCOPED_TRACE(c.json.substr(0, 80));
    Result<std::vector<DnsFqdn>> fqdns = DecodeDnsFqdns(Parse(c.json), c.token);
    ASSERT_FALSE(fqdns.ok());
    EXPECT_EQ(fqdns.error().message(), c.error);
  }
}

// The report lists the first errors in sorted order while its text stays
// within kMaxDecodingText bytes, at least one, and counts the rest.
TEST(DecodeTest, ErrorReportIsBounded) {
  // The error for {"ttl": "x...x"} at index i, the value `length` bytes long.
  auto line = [](size_t i, size_t length) {
    // Mirrors the cut made by ServerText. The value is all "x", so no escaping changes its length.
    std::string value(std::min(length, kMaxServerText), 'x');
    if (length > kMaxServerText) {
      value += Sprintf("… (%d more bytes left out)", length - kMaxServerText);
    }
    return Sprintf("'[%d].ttl' expected type 'int64', got unconvertible type 'string', value: '%s'",
                   i, value);
  };
  // The lengths of two values whose errors make a report of `size` bytes:
  // "2 error(s) decoding:\n", then "\n* " and the error for each.
  auto two_of = [&](size_t size) {
    // 21 is the length of the header and 3 that of "\n* ". An error with an empty value takes 75
    // bytes, so a report of 8192 bytes leaves 8192 - 21 - 2 * 78 = 8015 for the values.
    const size_t values = size - 21 - 2 * (3 + line(0, 0).size());
    // Splits 8015 into 4007 and 4008. Both stay under kMaxServerText, so neither value is cut and
    // the total comes out exact.
    return std::vector<size_t>{values / 2, values - values / 2};
  };
  struct Case {
    const char* name;
    std::vector<size_t> lengths;  // of the values, one record each
    // How many errors the report spells out; the remainder goes into the closing count.
    size_t listed;
  } cases[] = {
      {"short errors, all listed", {3, 0, 7}, 3},
      {"exactly at the bound", two_of(kMaxDecodingText), 2},
      {"one byte over the bound", two_of(kMaxDecodingText + 1), 1},
      {"values cut, the first error listed", {20000, 5000}, 1},
      // [0], [1000], [1001], ...: 99 errors of 76 to 79 bytes fit.
      {"many errors", std::vector<size_t>(4000, 1), 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = "[";
    std::vector<std::string> lines;
    for (size_t i = 0; i < c.lengths.size(); i++) {
      json += Sprintf("%s{\"ttl\":\"%s\"}", i > 0 ? "," : "", std::string(c.lengths[i], 'x'));
      lines.push_back(line(i, c.lengths[i]));
    }
    // The decoder sorts by bytes before it applies the bound, so which errors are listed depends
    // on this order, not on the record index.
    std::sort(lines.begin(), lines.end());
    std::string want = Sprintf("%d error(s) decoding:\n", lines.size());
    for (size_t i = 0; i < c.listed; i++) want += "\n* " + lines[i];
    if (c.listed < lines.size()) want += Sprintf("\n… and %d more", lines.size() - c.listed);

    Result<std::vector<DnsRecord>> records = DecodeDnsRecords(Parse(json + "]"));
    ASSERT_FALSE(records.ok());
    EXPECT_EQ(records.error().message(), want);
    // The bound is checked before the closing "… and N more" line is added, so the text may exceed
    // it by that line: 18 bytes for "… and 3901 more" with its line break.
    EXPECT_LE(records.error().message().size(), kMaxDecodingText + 50);
  }
}

TEST(DecodeTest, SignedIntegersOutOfRange) {
  // The limit is 2^63, about 9.22e18. 1e19 would still fit an unsigned field, but ttl is signed.
  Result<std::vector<DnsRecord>> records =
      DecodeDnsRecords(Parse(R"([{"ttl":1e19,"ttl_zone_default":-9.3e18}])"));
  ASSERT_FALSE(records.ok());
  EXPECT_EQ(records.error().message(),
            "2 error(s) decoding:\n\n"
            "* cannot parse '[0].ttl', 10000000000000000000.000000 overflows int\n"
            "* cannot parse '[0].ttl_zone_default', -9300000000000000000.000000 overflows int");
  // Values just inside both ends of the range must pass.
  records = DecodeDnsRecords(Parse(R"([{"ttl":-9.2e18,"ttl_zone_default":9.2e18}])"));
  ASSERT_TRUE(records.ok()) << records.error().message();
  EXPECT_EQ(records->at(0).ttl, -9'200'000'000'000'000'000);
}

}  // namespace
}  // namespace tarnhook::holma
