// The INI dialect over tables of files: sections and keys, values, quoting
// and continuation, substitution and dotted fallback, and the syntax
// messages, which never show a line.
#include "credentials/ini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnhook::credentials {
namespace {

std::optional<size_t> SectionNamed(const IniFile& file, std::string_view name) {
  for (size_t i = 0; i < file.num_sections(); ++i) {
    if (file.section_name(i) == name) return i;
  }
  return std::nullopt;
}

struct Case {
  const char* what;
  std::string ini;
  // The keys read, in order, each as {section, key}.
  std::vector<std::pair<std::string, std::string>> reads;
  // The values read joined with " | "; "(none)" for a section the file
  // lacks; or "error: " and the message of the parse or of a read.
  std::string want;
  bool remove_default = false;  // DEFAULT is removed before the reads
};

std::string Describe(const Case& c) {
  Result<IniFile> file = IniFile::Parse(c.ini);
  if (!file.ok()) return "error: " + file.error().message();
  if (c.remove_default) file->RemoveDefaultSection();
  std::string out;
  for (const auto& [section, key] : c.reads) {
    if (!out.empty()) out += " | ";
    std::optional<size_t> index = SectionNamed(*file, section);
    if (!index) {
      out += "(none)";
      continue;
    }
    Result<std::string> value = file->Read(*index, key);
    if (!value.ok()) return "error: " + value.error().message();
    out += *value;
  }
  return out;
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(c), c.want);
  }
}

TEST(IniFileTest, SectionsInOrderOfFirstAppearanceDefaultFirst) {
  Result<IniFile> file = IniFile::Parse("[b]\nk=1\n[a]\n[DEFAULT]\nd=2\n[b]\nk=3\n[c]\n");
  ASSERT_TRUE(file.ok()) << file.error().message();
  std::vector<std::string> names;
  for (size_t i = 0; i < file->num_sections(); ++i) names.push_back(file->section_name(i));
  EXPECT_EQ(names, (std::vector<std::string>{"DEFAULT", "b", "a", "c"}));
  EXPECT_EQ(*file->Read(1, "k"), "3");
  EXPECT_EQ(*file->Read(0, "d"), "2");
}

TEST(IniFileTest, Sections) {
  RunCases({
      {"DEFAULT header continues the default section",
       "[a]\ntoken=x\n[DEFAULT]\nendpoint=a\n",
       {{"DEFAULT", "endpoint"}, {"a", "token"}},
       "a | x"},
      {"default in lower case is an ordinary section",
       "endpoint=a\n[default]\nk=v\n",
       {{"default", "k"}, {"DEFAULT", "k"}},
       "v | "},
      {"blanks inside brackets belong to the name",
       "[ a ]\ntoken=x\n",
       {{" a ", "token"}, {"a", "token"}},
       "x | (none)"},
      {"name runs to the last bracket", "[a]b] trailing text\ntoken=x\n", {{"a]b", "token"}}, "x"},
      {"repeated key: last value wins", "[a]\ntoken=x\ntoken=y\n", {{"a", "token"}}, "y"},
      {"dotted section inherits from its parent",
       "[a]\ntoken=x\nbase_url=h\n[a.b]\n",
       {{"a.b", "token"}, {"a.b", "base_url"}},
       "x | h"},
      {"missing intermediate sections are passed over",
       "[a]\ntoken=x\n[a.b.c]\n",
       {{"a.b.c", "token"}},
       "x"},
      {"nearest parent answers",
       "[a]\ntoken=x\n[a.b]\ntoken=y\n[a.b.c]\n",
       {{"a.b.c", "token"}},
       "y"},
      {"own key beats the parent", "[a]\ntoken=x\n[a.b]\ntoken=z\n", {{"a.b", "token"}}, "z"},
      {"no parent section", "[a]\ntoken=x\n[b.c]\n", {{"b.c", "token"}}, ""},
      {"parent is looked up by exact name", "[A]\ntoken=x\n[a.b]\n", {{"a.b", "token"}}, ""},
      {"DEFAULT is no parent", "token=x\n[DEFAULT.b]\n", {{"DEFAULT.b", "token"}}, ""},
      {"removed DEFAULT holds nothing", "endpoint=a\n[a]\n", {{"DEFAULT", "endpoint"}}, "", true},
  });
}

TEST(IniFileTest, KeysAndLines) {
  const std::vector<std::pair<std::string, std::string>> both = {{"DEFAULT", "endpoint"},
                                                                 {"a", "token"}};
  RunCases({
      {"comments and blank lines",
       "# endpoint = b\n; endpoint = c\n   \n\t# indented\nendpoint = a\n[a]\n  ; x\ntoken = x\n",
       both, "a | x"},
      {"colon delimiter, first delimiter ends the key", "endpoint: a\n[a]\ntoken : x=y:z\n", both,
       "a | x=y:z"},
      {"key ends at the first colon",
       "[a]\ntoken:x\nbase_url=h:8443\n",
       {{"a", "token"}, {"a", "base_url"}},
       "x | h:8443"},
      {"quoted keys",
       "\"endpoint\" = a\n[a]\n`token` : x\n\"\"\"base_url\"\"\"=h\n",
       {{"DEFAULT", "endpoint"}, {"a", "token"}, {"a", "base_url"}},
       "a | x | h"},
      {"quoted key is trimmed, delimiter looked for after it",
       "\" endpoint \" junk = a\n[a]\n\"to=ken\"=y\ntoken=x\n",
       {{"DEFAULT", "endpoint"}, {"a", "token"}, {"a", "to=ken"}},
       "a | x | y"},
      {"CR LF and indentation", "endpoint = a\r\n  [a]\r\n\ttoken = x\r\n", both, "a | x"},
      {"last line without line end", "endpoint = a\n[a]\ntoken = x", both, "a | x"},
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "endpoint = a\r\n[a]\r\ntoken = x\r\n",
       both, "a | x"},
      {"UTF-16 byte-order mark, big-endian",
       "\xFE\xFF"
       "endpoint = a\n[a]\ntoken = x\n",
       both, "a | x"},
      {"UTF-16 byte-order mark, little-endian",
       "\xFF\xFE"
       "endpoint = a\n[a]\ntoken = x\n",
       both, "a | x"},
      {"UTF-8 bytes in names and values",
       "endpoint = ä.example\n[ä.example]\ntoken = 🔑\n",
       {{"DEFAULT", "endpoint"}, {"ä.example", "token"}},
       "ä.example | 🔑"},
  });
}

// Syntax messages name the line by number and never show its text, which may
// be a token.
TEST(IniFileTest, SyntaxMessages) {
  RunCases({
      {"unclosed section", "endpoint=a\n  [a\n", {}, "error: unclosed section: line 2"},
      {"unclosed section, CR LF", "[a\r\n", {}, "error: unclosed section: line 1"},
      {"empty section name", "[] x\n", {}, "error: empty section name"},
      {"bare word", "endpoint = a\nfoo\n", {}, "error: key-value delimiter not found: line 2"},
      {"bare word, indented, CR LF",
       "  foo bar\r\n",
       {},
       "error: key-value delimiter not found: line 1"},
      {"bare word on the last line",
       "a=b\r\n\n# c\nfoo",
       {},
       "error: key-value delimiter not found: line 4"},
      {"quoted key without delimiter",
       "\"a\" b\n",
       {},
       "error: key-value delimiter not found: line 1"},
      {"line starting with =", "= x\n", {}, "error: empty key name: line 1"},
      {"line starting with :", "\n :x\n", {}, "error: empty key name: line 2"},
      {"unclosed key quote", "\"token = x\n", {}, "error: missing closing key quote: line 1"},
      {"unclosed backtick key", "`token = x\n", {}, "error: missing closing key quote: line 1"},
      {"unclosed triple-quoted key",
       "\"\"\"token\" = x\n",
       {},
       "error: missing closing key quote: line 1"},
      {"empty quoted key", "\"\" = x\n", {}, "error: error creating new key: empty key name"},
      {"blank quoted key", "` ` = x\n", {}, "error: error creating new key: empty key name"},
      {"lines of a quoted value count",
       "endpoint = `a\nb`\n[a]\ntoken x\n",
       {},
       "error: key-value delimiter not found: line 4"},
      {"lines of a continued value count",
       "endpoint = a\\\nb\n\n[a]\ntoken x\n",
       {},
       "error: key-value delimiter not found: line 5"},
  });
}

TEST(IniFileTest, SyntaxMessagesNeverShowTheLine) {
  const std::string secret = "s3cr3t-T0ken";
  for (const std::string& line : {secret, "token " + secret, "=" + secret, "[" + secret,
                                  "\"token = " + secret, "token = `" + secret}) {
    SCOPED_TRACE(line);
    Result<IniFile> r = IniFile::Parse("endpoint=a\n[a]\n" + line + "\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().find(secret), std::string::npos) << r.error().message();
  }
}

TEST(IniFileTest, Values) {
  const std::string head = "[a]\n";
  const std::vector<std::pair<std::string, std::string>> token = {{"a", "token"}};
  const std::vector<std::pair<std::string, std::string>> token_and_url = {{"a", "token"},
                                                                          {"a", "base_url"}};
  RunCases({
      {"bare # cuts", head + "token = ab#cd\n", token, "ab"},
      {"; cuts and trims", head + "token = ab ; cd\n", token, "ab"},
      {"double quotes do not protect", head + "token = \"ab;cd\"\n", token, "\"ab"},
      {"backticks protect", head + "token = `ab#cd;ef` # c\n", token, "ab#cd;ef"},
      {"double quotes removed", head + "token = \"x y\"  # c\n", token, "x y"},
      {"single quotes removed", head + "token = 'x'\n", token, "x"},
      {"quote occurring inside is kept", head + "token = 'x'y'\n", token, "'x'y'"},
      {"only one pair removed", head + "token = '\"x\"'\n", token, "\"x\""},
      {"mixed quotes kept", head + "token = 'x\"\n", token, "'x\""},
      {"backtick to its last occurrence", head + "token = `a`b` c\n", token, "a`b"},
      {"backtick keeps blanks", head + "token = ` x `\n", token, " x "},
      {"triple quotes", head + "token = \"\"\"x\"y\"\"\"\n", token, "x\"y"},
      {"three quotes alone are not a quote", head + "token = \"\"\"", token, "\"\"\""},
      {"backtick over lines, taken exactly", head + "token = `l1\r\n  l2` trailing\n", token,
       "l1\r\n  l2"},
      {"triple quotes over lines",
       head + "token = \"\"\"l1\n# not a comment\n[no section]\"\"\"\n",
       {{"a", "token"}, {"no section", "token"}},
       "l1\n# not a comment\n[no section] | (none)"},
      {"quoted lines end at the last quote of the closing line",
       head + "token = `l1\nl2`x`\nbase_url=h\n", token_and_url, "l1\nl2`x | h"},
      {"continuation", head + "token = ab \\\n   cd\\\n\tef  \n", token, "ab cdef"},
      {"continued value gets no comment cut or unquoting", head + "token = 'a#\\\nb'\n", token,
       "'a#b'"},
      {"blank line ends a continuation", head + "token = ab\\\n\nbase_url = h\n", token_and_url,
       "ab | h"},
      {"continuation at the end of the file", head + "token = ab\\", token, "ab"},
      {"backslash inside stays", head + "token = a\\b\n", token, "a\\b"},
  });
}

TEST(IniFileTest, UnclosedQuotedValue) {
  RunCases({
      {"end of file with line end",
       "endpoint=a\n[a]\ntoken = `abc\nmore\n",
       {},
       "error: missing closing key quote from line 3 to line 4"},
      {"end of file without line end",
       "endpoint=a\n[a]\ntoken = \"\"\"abc\r\nmore",
       {},
       "error: missing closing key quote from line 3 to line 4"},
      {"opening line is the last one",
       "token = `abc",
       {},
       "error: missing closing key quote from line 1 to line 1"},
      {"comes before the empty-key check",
       "`` = `x\n",
       {},
       "error: missing closing key quote from line 1 to line 1"},
  });
}

TEST(IniFileTest, Substitution) {
  const std::string head = "[a]\ntoken=x\n";
  const std::vector<std::pair<std::string, std::string>> url = {{"a", "base_url"}};
  RunCases({
      {"same-section keys", head + "host=h\nport=8443\nbase_url=%(host)s:%(port)s\n", url,
       "h:8443"},
      {"later definitions count", head + "base_url=%(host)s\nhost=h\n", url, "h"},
      {"DEFAULT keys answer while DEFAULT is there", "host=dh\n[a]\nbase_url=%(host)s\n", url,
       "dh"},
      {"removed DEFAULT answers no more", "host=dh\n[a]\nbase_url=%(host)s\n", url, "%(host)s",
       true},
      {"DEFAULT keys among themselves",
       "name=a\nendpoint=%(name)s\n",
       {{"DEFAULT", "endpoint"}},
       "a"},
      {"chain of keys", head + "base_url=%(b)s\nb=%(c)s\nc=%(d)s\nd=h\n", url, "h"},
      {"every occurrence", head + "base_url=%(h)s.%(h)s\nh=w\n", url, "w.w"},
      {"leftmost first, brought-in references follow",
       head + "base_url=%(a1)s-%(b1)s\na1=%(b1)s\nb1=B\n", url, "B-B"},
      {"stops at the first unresolvable reference", head + "base_url=%(no)s-%(h)s\nh=w\n", url,
       "%(no)s-%(h)s"},
      {"resolves up to the unresolvable one", head + "base_url=%(h)s-%(no)s-%(h2)s\nh=w\nh2=v\n",
       url, "w-%(no)s-%(h2)s"},
      {"self-reference in a section stays",
       "[a]\ntoken=%(token)s\n",
       {{"a", "token"}},
       "%(token)s",
       true},
      {"a self-reference in a section looks in DEFAULT",
       "token=d\n[a]\ntoken=%(token)s\n",
       {{"a", "token"}},
       "d"},
      {"not references", head + "base_url=%()s %(a)x %(a %h)s\nh=w\na=v\n", url,
       "%()s %(a)x %(a %h)s"},
      {"name runs to the first parenthesis", head + "base_url=%(a%(h)s\na%(h=v\nh=w\n", url, "v"},
      {"substituted value is used as written", head + "base_url=%(h)s\nh=\"q\" # c\n", url, "q"},
      {"references through the parent section",
       "[p]\nhost=ph\ntoken=t\n[p.c]\nbase_url=%(host)s\n",
       {{"p.c", "base_url"}, {"p.c", "token"}},
       "ph | t"},
      {"an inherited key resolves in its own section",
       "[p]\nbase_url=%(host)s\nhost=ph\ntoken=t\n[p.c]\nhost=ch\n",
       {{"p", "base_url"}, {"p.c", "base_url"}},
       "ph | ph"},
  });
}

TEST(IniFileTest, SubstitutionStopsAfter99Replacements) {
  // DEFAULT's own key resolves in DEFAULT even when it refers to itself.
  RunCases({{"self-reference in DEFAULT",
             "endpoint = x%(endpoint)s\n",
             {{"DEFAULT", "endpoint"}},
             std::string(100, 'x') + "%(endpoint)s"}});
}

TEST(IniFileTest, ValuesThatGrowPastTheAllowanceFail) {
  // Each replacement doubles the value: stopped by the size limit.
  RunCases({{"doubling",
             "endpoint = %(endpoint)s%(endpoint)s\n",
             {{"DEFAULT", "endpoint"}},
             "error: values of section »DEFAULT« grow beyond the size limit of the credentials "
             "file"}});
  // What the caller copies counts against the same allowance.
  Result<IniFile> file = IniFile::Parse("[a]\n");
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->Charge(1, 1000).ok());
  Status past = file->Charge(1, size_t{1} << 40);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message(),
            "values of section »a« grow beyond the size limit of the credentials file");
}

}  // namespace
}  // namespace tarnhook::credentials
