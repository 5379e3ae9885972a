// The credentials file reader over tables of files: sections, keys, values,
// substitution and dotted fallback, the validation and syntax messages (which
// never show a line), the bounds on hostile input, and the record's
// ToHOLMAConfig.
#include "credentials/parse_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_info.h"

namespace tarnhook::credentials {
namespace {

struct Endpoint {
  std::string name, base_url, token;
  bool operator==(const Endpoint&) const = default;
};

// The parse result as one comparable text: "endpoint | name,host,token | ...".
std::string Describe(const Result<HOLMACredentialINI>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  std::string out = r->endpoint;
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
  });
}

TEST(ParseINITest, Sections) {
  RunCases({
      {"DEFAULT header continues the default section", "[a]\ntoken=x\n[DEFAULT]\nendpoint=a\n",
       "a | a,a,x"},
      {"default in lower case is an ordinary section", "endpoint=a\n[a]\ntoken=x\n[default]\nk=v\n",
       "error: section »default« has no token value"},
      {"blanks inside brackets belong to the name", "endpoint=a\n[ a ]\ntoken=x\n",
       "error: INI file specifies default endpoint »a« but there is no such section"},
      {"name runs to the last bracket", "endpoint=a]b\n[a]b] trailing text\ntoken=x\n",
       "a]b | a]b,a]b,x"},
      {"repeated header merges, first position kept",
       "endpoint=b\n[a]\nbase_url=h\n[b]\ntoken=y\n[a]\ntoken=x\n", "b | a,h,x | b,b,y"},
      {"repeated key: last value wins", "endpoint=a\n[a]\ntoken=x\ntoken=y\n", "a | a,a,y"},
      {"dotted section inherits from its parent", "endpoint=a.b\n[a]\ntoken=x\nbase_url=h\n[a.b]\n",
       "a.b | a,h,x | a.b,h,x"},
      {"missing intermediate sections are passed over", "endpoint=a\n[a]\ntoken=x\n[a.b.c]\n",
       "a | a,a,x | a.b.c,a.b.c,x"},
      {"nearest parent answers", "endpoint=a\n[a]\ntoken=x\n[a.b]\ntoken=y\n[a.b.c]\n",
       "a | a,a,x | a.b,a.b,y | a.b.c,a.b.c,y"},
      {"own key beats the parent", "endpoint=a\n[a]\ntoken=x\n[a.b]\ntoken=z\n",
       "a | a,a,x | a.b,a.b,z"},
      {"no parent section", "endpoint=a\n[a]\ntoken=x\n[b.c]\n",
       "error: section »b.c« has no token value"},
      {"parent is looked up by exact name", "endpoint=a\n[A]\ntoken=x\n[a.b]\n",
       "error: section »a.b« has no token value"},
      {"DEFAULT is no parent", "endpoint=a\n[a]\ntoken=x\n[DEFAULT.b]\n",
       "error: section »DEFAULT.b« has no token value"},
  });
}

TEST(ParseINITest, KeysAndLines) {
  RunCases({
      {"comments and blank lines",
       "# endpoint = b\n; endpoint = c\n   \n\t# indented\nendpoint = a\n[a]\n  ; x\ntoken = x\n",
       "a | a,a,x"},
      {"colon delimiter, first delimiter ends the key", "endpoint: a\n[a]\ntoken : x=y:z\n",
       "a | a,a,x=y:z"},
      {"key ends at the first colon", "endpoint=a\n[a]\ntoken:x\nbase_url=h:8443\n",
       "a | a,h:8443,x"},
      {"quoted keys", "\"endpoint\" = a\n[a]\n`token` : x\n\"\"\"base_url\"\"\"=h\n", "a | a,h,x"},
      {"quoted key is trimmed, delimiter looked for after it",
       "\" endpoint \" junk = a\n[a]\n\"to=ken\"=y\ntoken=x\n", "a | a,a,x"},
      {"CR LF and indentation", "endpoint = a\r\n  [a]\r\n\ttoken = x\r\n", "a | a,a,x"},
      {"last line without line end", "endpoint = a\n[a]\ntoken = x", "a | a,a,x"},
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "endpoint = a\r\n[a]\r\ntoken = x\r\n",
       "a | a,a,x"},
      {"UTF-16 byte-order mark, big-endian",
       "\xFE\xFF"
       "endpoint = a\n[a]\ntoken = x\n",
       "a | a,a,x"},
      {"UTF-16 byte-order mark, little-endian",
       "\xFF\xFE"
       "endpoint = a\n[a]\ntoken = x\n",
       "a | a,a,x"},
      {"UTF-8 bytes in names and values", "endpoint = ä.example\n[ä.example]\ntoken = 🔑\n",
       "ä.example | ä.example,ä.example,🔑"},
  });
}

// Syntax messages name the line by number and never show its text, which may
// be a token.
TEST(ParseINITest, SyntaxMessages) {
  RunCases({
      {"unclosed section", "endpoint=a\n  [a\n", "error: unclosed section: line 2"},
      {"unclosed section, CR LF", "[a\r\n", "error: unclosed section: line 1"},
      {"empty section name", "[] x\n", "error: empty section name"},
      {"bare word", "endpoint = a\nfoo\n", "error: key-value delimiter not found: line 2"},
      {"bare word, indented, CR LF", "  foo bar\r\n",
       "error: key-value delimiter not found: line 1"},
      {"bare word on the last line", "a=b\r\n\n# c\nfoo",
       "error: key-value delimiter not found: line 4"},
      {"quoted key without delimiter", "\"a\" b\n", "error: key-value delimiter not found: line 1"},
      {"line starting with =", "= x\n", "error: empty key name: line 1"},
      {"line starting with :", "\n :x\n", "error: empty key name: line 2"},
      {"unclosed key quote", "\"token = x\n", "error: missing closing key quote: line 1"},
      {"unclosed backtick key", "`token = x\n", "error: missing closing key quote: line 1"},
      {"unclosed triple-quoted key", "\"\"\"token\" = x\n",
       "error: missing closing key quote: line 1"},
      {"empty quoted key", "\"\" = x\n", "error: error creating new key: empty key name"},
      {"blank quoted key", "` ` = x\n", "error: error creating new key: empty key name"},
      {"syntax error after the validations would fail", "[a]\nbroken\n",
       "error: key-value delimiter not found: line 2"},
      {"lines of a quoted value count", "endpoint = `a\nb`\n[a]\ntoken x\n",
       "error: key-value delimiter not found: line 4"},
      {"lines of a continued value count", "endpoint = a\\\nb\n\n[a]\ntoken x\n",
       "error: key-value delimiter not found: line 5"},
  });
}

TEST(ParseINITest, SyntaxMessagesNeverShowTheLine) {
  const std::string secret = "s3cr3t-T0ken";
  for (const std::string& line : {secret, "token " + secret, "=" + secret, "[" + secret,
                                  "\"token = " + secret, "token = `" + secret}) {
    SCOPED_TRACE(line);
    Result<HOLMACredentialINI> r = ParseHOLMACredentialsINI("endpoint=a\n[a]\n" + line + "\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().find(secret), std::string::npos) << r.error().message();
  }
}

TEST(ParseINITest, Values) {
  const std::string head = "endpoint=a\n[a]\n";
  RunCases({
      {"bare # cuts", head + "token = ab#cd\n", "a | a,a,ab"},
      {"; cuts and trims", head + "token = ab ; cd\n", "a | a,a,ab"},
      {"double quotes do not protect", head + "token = \"ab;cd\"\n", "a | a,a,\"ab"},
      {"backticks protect", head + "token = `ab#cd;ef` # c\n", "a | a,a,ab#cd;ef"},
      {"double quotes removed", head + "token = \"x y\"  # c\n", "a | a,a,x y"},
      {"single quotes removed", head + "token = 'x'\n", "a | a,a,x"},
      {"quote occurring inside is kept", head + "token = 'x'y'\n", "a | a,a,'x'y'"},
      {"only one pair removed", head + "token = '\"x\"'\n", "a | a,a,\"x\""},
      {"mixed quotes kept", head + "token = 'x\"\n", "a | a,a,'x\""},
      {"backtick to its last occurrence", head + "token = `a`b` c\n", "a | a,a,a`b"},
      {"backtick keeps blanks", head + "token = ` x `\n", "a | a,a, x "},
      {"triple quotes", head + "token = \"\"\"x\"y\"\"\"\n", "a | a,a,x\"y"},
      {"three quotes alone are not a quote", head + "token = \"\"\"", "a | a,a,\"\"\""},
      {"backtick over lines, taken exactly", head + "token = `l1\r\n  l2` trailing\n",
       "a | a,a,l1\r\n  l2"},
      {"triple quotes over lines", head + "token = \"\"\"l1\n# not a comment\n[no section]\"\"\"\n",
       "a | a,a,l1\n# not a comment\n[no section]"},
      {"quoted lines end at the last quote of the closing line",
       head + "token = `l1\nl2`x`\nbase_url=h\n", "a | a,h,l1\nl2`x"},
      {"continuation", head + "token = ab \\\n   cd\\\n\tef  \n", "a | a,a,ab cdef"},
      {"continued value gets no comment cut or unquoting", head + "token = 'a#\\\nb'\n",
       "a | a,a,'a#b'"},
      {"blank line ends a continuation", head + "token = ab\\\n\nbase_url = h\n", "a | a,h,ab"},
      {"continuation at the end of the file", head + "token = ab\\", "a | a,a,ab"},
      {"backslash inside stays", head + "token = a\\b\n", "a | a,a,a\\b"},
  });
}

TEST(ParseINITest, UnclosedQuotedValue) {
  RunCases({
      {"end of file with line end", "endpoint=a\n[a]\ntoken = `abc\nmore\n",
       "error: missing closing key quote from line 3 to line 4"},
      {"end of file without line end", "endpoint=a\n[a]\ntoken = \"\"\"abc\r\nmore",
       "error: missing closing key quote from line 3 to line 4"},
      {"opening line is the last one", "token = `abc",
       "error: missing closing key quote from line 1 to line 1"},
      {"comes before the empty-key check", "`` = `x\n",
       "error: missing closing key quote from line 1 to line 1"},
  });
}

TEST(ParseINITest, Substitution) {
  const std::string head = "endpoint=a\n[a]\ntoken=x\n";
  RunCases({
      {"same-section keys", head + "host=h\nport=8443\nbase_url=%(host)s:%(port)s\n",
       "a | a,h:8443,x"},
      {"later definitions count", head + "base_url=%(host)s\nhost=h\n", "a | a,h,x"},
      {"DEFAULT keys stay as written in sections",
       "endpoint=a\nhost=dh\n[a]\ntoken=x\nbase_url=%(host)s\n", "a | a,%(host)s,x"},
      {"endpoint from DEFAULT keys", "name=a\nendpoint=%(name)s\n[a]\ntoken=x\n", "a | a,a,x"},
      {"chain of keys", head + "base_url=%(b)s\nb=%(c)s\nc=%(d)s\nd=h\n", "a | a,h,x"},
      {"every occurrence", head + "base_url=%(h)s.%(h)s\nh=w\n", "a | a,w.w,x"},
      {"leftmost first, brought-in references follow",
       head + "base_url=%(a1)s-%(b1)s\na1=%(b1)s\nb1=B\n", "a | a,B-B,x"},
      {"stops at the first unresolvable reference", head + "base_url=%(no)s-%(h)s\nh=w\n",
       "a | a,%(no)s-%(h)s,x"},
      {"resolves up to the unresolvable one", head + "base_url=%(h)s-%(no)s-%(h2)s\nh=w\nh2=v\n",
       "a | a,w-%(no)s-%(h2)s,x"},
      {"self-reference in a section stays", "endpoint=a\n[a]\ntoken=%(token)s\n",
       "a | a,a,%(token)s"},
      {"not references", head + "base_url=%()s %(a)x %(a %h)s\nh=w\na=v\n",
       "a | a,%()s %(a)x %(a %h)s,x"},
      {"name runs to the first parenthesis", head + "base_url=%(a%(h)s\na%(h=v\nh=w\n",
       "a | a,v,x"},
      {"substituted value is used as written", head + "base_url=%(h)s\nh=\"q\" # c\n", "a | a,q,x"},
      {"references through the parent section",
       "endpoint=p.c\n[p]\nhost=ph\ntoken=t\n[p.c]\nbase_url=%(host)s\n", "p.c | p,p,t | p.c,ph,t"},
      {"an inherited key resolves in its own section",
       "endpoint=p\n[p]\nbase_url=%(host)s\nhost=ph\ntoken=t\n[p.c]\nhost=ch\n",
       "p | p,ph,t | p.c,ph,t"},
  });
}

TEST(ParseINITest, SubstitutionStopsAfter99Replacements) {
  // DEFAULT's own key resolves in DEFAULT even when it refers to itself.
  Result<HOLMACredentialINI> r =
      ParseHOLMACredentialsINI("endpoint = x%(endpoint)s\n[a]\ntoken=t\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "INI file specifies default endpoint »" + std::string(100, 'x') +
                                     "%(endpoint)s« but there is no such section");
}

TEST(ParseINITest, HostileInputEndsWithARecordOrAnError) {
  // Each replacement doubles the value: stopped by the size limit.
  Result<HOLMACredentialINI> doubling =
      ParseHOLMACredentialsINI("endpoint = %(endpoint)s%(endpoint)s\n[a]\ntoken=t\n");
  ASSERT_FALSE(doubling.ok());
  EXPECT_EQ(doubling.error().message(),
            "values of section »DEFAULT« grow beyond the size limit of the credentials file");

  // One long token inherited by many dotted sections.
  std::string many = "endpoint=p\n[p]\ntoken=" + std::string(1 << 20, 't') + "\n";
  for (int i = 0; i < 50000; ++i) many += "[p." + std::to_string(i) + "]\n";
  Result<HOLMACredentialINI> copies = ParseHOLMACredentialsINI(many);
  ASSERT_FALSE(copies.ok());
  EXPECT_NE(copies.error().message().find("size limit"), std::string::npos);
  // A token of ordinary length inherited by thousands of sections is fine.
  std::string children = "endpoint=p\n[p]\ntoken=" + std::string(1000, 't') + "\n";
  for (int i = 0; i < 10000; ++i) children += "[p." + std::to_string(i) + "]\n";
  Result<HOLMACredentialINI> inherited = ParseHOLMACredentialsINI(children);
  ASSERT_TRUE(inherited.ok()) << inherited.error().message();
  EXPECT_EQ(inherited->sections.at("p.9999").token, std::string(1000, 't'));

  // A megabyte line, deep dotted names and thousands of sections parse.
  std::string big =
      "endpoint = a\n[a]\ntoken = t\n[big]\ntoken = " + std::string(1 << 20, 'k') + "\n";
  std::string deep = "a";
  for (int i = 0; i < 1000; ++i) {
    deep += ".b";
    big += "[" + deep + "]\n";
  }
  big += "[" + std::string(200000, '.') + "]\ntoken=dots\n";
  for (int i = 0; i < 5000; ++i)
    big += "[s" + std::to_string(i) + "]\ntoken=%(x)s\nx=" + std::to_string(i) + "\n";
  Result<HOLMACredentialINI> r = ParseHOLMACredentialsINI(big);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->sections.size(), 2u + 1000u + 1u + 5000u);
  EXPECT_EQ(r->sections.at(deep).token, "t");
  EXPECT_EQ(r->sections.at("big").token.size(), size_t{1} << 20);
  EXPECT_EQ(r->sections.at("s4999").token, "4999");
}

class FailingFile : public platform::File {
 public:
  Result<std::string> ReadAll() override { return Error("read /x/marlo_client.ini: I/O error"); }
};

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
  EXPECT_EQ(r.error().message(), "read /x/marlo_client.ini: I/O error");

  StringFile good("endpoint=a\n[a]\ntoken=x\n");
  EXPECT_EQ(Describe(ParseHOLMACredentialsINI(good)), "a | a,a,x");
}

TEST(ParseINITest, ToHOLMAConfig) {
  Result<HOLMACredentialINI> r = ParseHOLMACredentialsINI(
      "endpoint=main\n[main]\nbase_url=m.example:8443\ntoken=tm\n[prod]\ntoken=tp\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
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
    ASSERT_TRUE(config.session_token);
    EXPECT_EQ(config.session_token(), c.token);
  }
}

TEST(ParseINITest, TokenFunctionOutlivesTheRecord) {
  holma::HOLMAConfig config;
  {
    Result<HOLMACredentialINI> r = ParseHOLMACredentialsINI("endpoint=a\n[a]\ntoken=secret\n");
    ASSERT_TRUE(r.ok());
    config = r->ToHOLMAConfig("", "9.9");
  }
  EXPECT_EQ(config.session_token(), "secret");
  EXPECT_EQ(config.session_token(), "secret");
}

}  // namespace
}  // namespace tarnhook::credentials
