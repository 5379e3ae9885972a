// Tests of ReadScriptTimeout and BlankTrailingCommas: the host's settings as
// the hosts read them.
#include "host/settings_json.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"

namespace tarnhook::host {
namespace {

using namespace std::chrono_literals;

// "600s", "none" (the default applies) or "error: <text>".
std::string Outcome(const Result<std::optional<Duration>>& r) {
  // The failure is handled first, so the line below reads only a successful result. The prefix
  // lets one string comparison tell a time-out, an absent setting and a failure apart.
  if (!r.ok()) return "error: " + r.error().message();
  // Two layers are opened here: *r is the optional inside the result, **r the Duration in that.
  // 900 seconds come out as "15m0s".
  return *r ? FormatDuration(**r) : "none";
}

// Each row is a whole settings text, run through the NUL check, the comma blanking and the parser
// together. A wrong value does not stop the parse, it only sets the outcome: in "a wrong value
// corrected later" the text "x" leaves an error that 70 then replaces. A syntax error or a root
// that is no object ends it at once.
TEST(SettingsJsonTest, ReadsScriptTimeoutAsTheHostsDo) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, so that the "NUL" row can carry its zero byte: with
    // the length 15 given, the byte at index 14 belongs to the text.
    std::string json;
    // Compared whole, so the rows for broken JSON also pin the parser's own wording and the
    // columns it counts.
    std::string want;
  } cases[] = {
      {"plain", R"({"Script": {"Timeout": 900}})", "15m0s"},
      {"beside other settings",
       R"({"Client": {"ClientName": "x"}, "Script": {"PowerShell": "pwsh", "Timeout": 60},
           "Validation": {"PreValidateDns": true, "Timeout": 5}})",
       "1m0s"},
      {"no Script section", R"({"Client": {"ClientName": "x"}})", "none"},
      {"no Timeout in it", R"({"Script": {"PowerShell": "pwsh"}})", "none"},
      {"null section", R"({"Script": null})", "none"},
      {"null time-out", R"({"Script": {"Timeout": null}})", "none"},
      {"empty object", "{}", "none"},
      // Property names in any letter case; of several that match, the last
      // counts, and a later section replaces an earlier one whole.
      {"letter case", R"({"script": {"TIMEOUT": 120}})", "2m0s"},
      {"last name wins", R"({"Script": {"Timeout": 30, "timeout": 45}})", "45s"},
      {"last section wins", R"({"Script": {"Timeout": 30}, "SCRIPT": {"PowerShell": "x"}})",
       "none"},
      {"a wrong value corrected later", R"({"Script": {"Timeout": "x", "Timeout": 70}})", "1m10s"},
      // Comments and trailing commas, as the hosts allow them.
      {"comments and trailing commas",
       "// win-acme\n{\n  /* scripts */ \"Script\": {\n    \"Timeout\": 1200, // 20 minutes\n"
       "  },\n  \"List\": [1, 2, /* last */ ],\n}\n",
       "20m0s"},
      {"comma and brace inside strings", R"({"A": ",}", "Script": {"Timeout": 90, "B": "a,]"}})",
       "1m30s"},
      {"escaped quote before a comma", R"({"A": "x\",", "Script": {"Timeout": 91,}})", "1m31s"},
      {"byte order mark", "\xEF\xBB\xBF{\"Script\": {\"Timeout\": 600}}", "10m0s"},
      {"only in Script", R"({"Timeout": 5, "Other": {"Timeout": 6}})", "none"},
      {"nested deeper", R"({"Script": {"Inner": {"Timeout": 6}}})", "none"},
      {"largest", R"({"Script": {"Timeout": 2147483647}})", "596523h14m7s"},
      // What the hosts cannot read either.
      {"broken", R"({"Script": {"Timeout": 60})",
       "error: parse error at line 1, column 27: syntax error while parsing object - unexpected "
       "end of input; expected '}'"},
      {"broken after a blanked comma", "{\"Script\": {\"Timeout\": 60,,}}",
       "error: parse error at line 1, column 28: syntax error while parsing object key - "
       "unexpected '}'; expected string literal"},
      {"not an object", "[1, 2]", "error: the settings are not a JSON object"},
      {"a number", "600", "error: the settings are not a JSON object"},
      {"empty", "", "error: parse error at line 1, column 1: syntax error while parsing value - "
                    "unexpected end of input; expected '[', '{', or a literal"},
      {"NUL", std::string("{\"Script\": {}}\0", 15), "error: invalid character NUL at byte 14"},
      {"a number beyond floating point", R"({"Script": {"Timeout": 6e699}})",
       "error: number overflow parsing '6e699'"},
      {"section of another kind", R"({"Script": 5})", "error: Script is 5, not a section"},
      {"text", R"({"Script": {"Timeout": "600"}})",
       "error: Script.Timeout is \"600\", not a whole number of seconds from 1 to 2147483647"},
      {"fraction", R"({"Script": {"Timeout": 600.5}})",
       "error: Script.Timeout is 600.5, not a whole number of seconds from 1 to 2147483647"},
      {"zero", R"({"Script": {"Timeout": 0}})",
       "error: Script.Timeout is 0, not a whole number of seconds from 1 to 2147483647"},
      {"negative", R"({"Script": {"Timeout": -5}})",
       "error: Script.Timeout is -5, not a whole number of seconds from 1 to 2147483647"},
      {"too large", R"({"Script": {"Timeout": 2147483648}})",
       "error: Script.Timeout is 2147483648, not a whole number of seconds from 1 to 2147483647"},
      {"a section", R"({"Script": {"Timeout": {"Seconds": 5}}})",
       "error: Script.Timeout is a section, not a whole number of seconds from 1 to 2147483647"},
      {"a list", R"({"Script": {"Timeout": [5]}})",
       "error: Script.Timeout is an array, not a whole number of seconds from 1 to 2147483647"},
  };
  for (const Case& c : cases) {
    // All rows share the one expectation below, so a failure needs the row's name to be found.
    SCOPED_TRACE(c.name);
    // EXPECT_EQ does not end the test, so the rows after a failing one still run.
    EXPECT_EQ(Outcome(ReadScriptTimeout(c.json)), c.want);
  }
}

TEST(SettingsJsonTest, TrailingCommasBecomeBlanksInPlace) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {"[1,]", "[1 ]"},
      {"{\"a\": 1 ,\n /* c, */ }", "{\"a\": 1  \n /* c, */ }"},
      {"[1, // x,\n]", "[1  // x,\n]"},
      {"[\"a,]\", \"\\\\\",]", "[\"a,]\", \"\\\\\" ]"},  // an escaped backslash ends the string
      {"[1, 2]", "[1, 2]"},
      {"[1,, ]", "[1,  ]"},  // only the last comma
      {"[1, /* open", "[1, /* open"},
  };
  for (const Case& c : cases) {
    // These rows have no names, so the input itself marks the failing one.
    SCOPED_TRACE(c.json);
    // The function is called without the parser, so a row need not be valid JSON.
    EXPECT_EQ(BlankTrailingCommas(c.json), c.want);
  }
}

}  // namespace
}  // namespace tarnhook::host
