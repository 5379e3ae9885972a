// The parser on an option set shaped like the program's: where options may
// stand, each form of a value, the error texts, and hostile argument vectors.
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnhook::cli {
namespace {

using namespace std::chrono_literals;

// A small option set shaped like the program's: text options with and
// without letters, switches, a duration.
class Options {
 public:
  // Each Add call returns a reference to the option stored in the set, which lets the `apiversion`
  // line mark it hidden after adding it. The order here matters to the expected texts below,
  // because Parse prints options in the order they were added.
  Options() {
    set_.AddText("apitoken", 'a', "", "token");
    set_.AddText("config", 'c', "", "config");
    set_.AddText("apiversion", '\0', "3.2", "version").hidden = true;
    set_.AddSwitch("quiet", 'q', false, "quiet");
    set_.AddSwitch("no-dns-wait", '\0', false, "no wait");
    set_.AddSwitch("extra", 'x', false, "extra");
    set_.AddDuration("dns-wait-timeout", '\0', 12h, "timeout");
    // The scope keeps a plain list of Flag pointers, so this comes after the last Add. An option
    // added to the set later would be unknown to the parser.
    scope_.Include(set_);
  }

  // The positional words joined by "|", or "error: <text>"; options that
  // were given as "name=value" after a ";".
  std::string Parse(const std::vector<std::string>& args, bool stop = true) {
    Result<std::vector<std::string>> r = ParseArgs(scope_, args, stop);
    if (!r) return "error: " + r.error().message();
    std::string out;
    // No separator goes before the first word, so an empty positional word still shows: {"", "-q"}
    // gives "|-q;".
    for (size_t i = 0; i < r->size(); i++) out += (i ? "|" : "") + (*r)[i];
    out += ";";
    // Walks the set, not the command line, so "-qatok" prints apitoken before quiet. Testing
    // `changed` instead of the value keeps "--apitoken=" visible, though its empty value equals
    // the default.
    for (Flag* f : set_.All()) {
      if (f->changed) out += " " + f->name + "=" + f->value;
    }
    return out;
  }

 private:
  // Owns the options. `scope_` only points at them, so both must live together for as long as
  // words are parsed.
  FlagSet set_;
  FlagScope scope_;
};

// Each row pairs an argument vector with the text Parse should build from it. Values come back in
// normal form, not as typed: "--quiet=0" reads as quiet=false and "90m" as 1h30m0s.
TEST(ParseArgsTest, OptionPlacementAndValueForms) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{}, ";"},
      {{"a", "b"}, "a|b;"},
      {{"--apitoken", "tok", "x"}, "x; apitoken=tok"},
      {{"--apitoken=tok"}, "; apitoken=tok"},
      {{"--apitoken="}, "; apitoken="},
      {{"--apitoken=a=b"}, "; apitoken=a=b"},
      {{"-a", "tok"}, "; apitoken=tok"},
      {{"-atok"}, "; apitoken=tok"},
      {{"-a=tok"}, "; apitoken=tok"},
      {{"-a="}, "; apitoken="},
      {{"-a", "-q"}, "; apitoken=-q"},  // a value may begin with a dash
      {{"--apitoken", "--"}, "; apitoken=--"},
      {{"--apiversion", "9"}, "; apiversion=9"},  // hidden, still accepted
      {{"-q"}, "; quiet=true"},
      {{"--quiet"}, "; quiet=true"},
      {{"--quiet=false"}, "; quiet=false"},
      {{"--quiet=0"}, "; quiet=false"},
      {{"-q=F"}, "; quiet=false"},
      {{"-qx"}, "; quiet=true extra=true"},
      {{"-qatok"}, "; apitoken=tok quiet=true"},
      {{"-qa", "tok"}, "; apitoken=tok quiet=true"},
      {{"--dns-wait-timeout", "90m"}, "; dns-wait-timeout=1h30m0s"},
      {{"--dns-wait-timeout=0"}, "; dns-wait-timeout=0s"},
      {{"-q", "-q"}, "; quiet=true"},
      {{"-a", "one", "-a", "two"}, "; apitoken=two"},  // the last one wins
      // Options end at the first positional word, at "--", not at a lone "-".
      {{"-q", "op", "-x", "--quiet"}, "op|-x|--quiet; quiet=true"},
      {{"--", "-q", "op"}, "-q|op;"},
      {{"-q", "--", "--"}, "--; quiet=true"},
      {{"-", "-q"}, "-|-q;"},
      {{"", "-q"}, "|-q;"},
  };
  for (const Case& c : cases) {
    // Parsing leaves `value` and `changed` set on the options, so every row needs its own set.
    // With a shared one, a "-q" from an earlier row would appear in all later results.
    Options fresh;
    std::string trace;
    // The brackets keep word boundaries and empty words visible when a row fails: {"-a", "tok"} is
    // shown as [-a][tok].
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(fresh.Parse(c.args), c.want);
  }
}

// With stop_at_positional false, "op" does not end the options, so the "-q" after it still sets
// quiet. The "--" is dropped and does end them, which leaves "-x" as a positional word although it
// is a known switch.
TEST(ParseArgsTest, InterspersedModeKeepsParsingAfterPositionalWords) {
  EXPECT_EQ(Options().Parse({"op", "-q", "arg", "--", "-x"}, false), "op|arg|-x; quiet=true");
}

// Pins the exact wording, since users see it. In a group of letters, the text quotes only the part
// not yet consumed: "-qzx" fails on z and reports "-zx". A byte that is not valid UTF-8 is quoted
// as U+FFFD, while the word after "in" keeps its raw bytes. Value errors name an option with its
// letter when it has one, as in "-q, --quiet".
TEST(ParseArgsTest, ErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"--version"}, "unknown flag: --version"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"--Quiet"}, "unknown flag: --Quiet"},
      {{"-z"}, "unknown shorthand flag: 'z' in -z"},
      {{"-qzx"}, "unknown shorthand flag: 'z' in -zx"},
      {{"-=x"}, "unknown shorthand flag: '=' in -=x"},
      {{"-\xC3\xA9t"}, "unknown shorthand flag: '\xC3\xA9' in -\xC3\xA9t"},
      {{"-\xFF"}, "unknown shorthand flag: '\xEF\xBF\xBD' in -\xFF"},
      {{"--apitoken"}, "flag needs an argument: --apitoken"},
      {{"-q", "--config"}, "flag needs an argument: --config"},
      {{"-a"}, "flag needs an argument: 'a' in -a"},
      {{"-qa"}, "flag needs an argument: 'a' in -a"},
      {{"---quiet"}, "bad flag syntax: ---quiet"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--quiet=yes"},
       "invalid argument \"yes\" for \"-q, --quiet\" flag: strconv.ParseBool: parsing \"yes\": "
       "invalid syntax"},
      {{"--no-dns-wait="},
       "invalid argument \"\" for \"--no-dns-wait\" flag: strconv.ParseBool: parsing \"\": "
       "invalid syntax"},
      {{"--dns-wait-timeout", "30"},
       "invalid argument \"30\" for \"--dns-wait-timeout\" flag: time: missing unit in duration "
       "\"30\""},
      {{"--dns-wait-timeout=5 s"},
       "invalid argument \"5 s\" for \"--dns-wait-timeout\" flag: time: unknown unit \" s\" in "
       "duration \"5 s\""},
  };
  for (const Case& c : cases) {
    Options fresh;
    SCOPED_TRACE(c.want);
    EXPECT_EQ(fresh.Parse(c.args), std::string("error: ") + c.want);
  }
}

// The same two faults in both orders show that words are handled from left to right and that the
// first fault is the one reported.
TEST(ParseArgsTest, ErrorStopsAtFirstFault) {
  EXPECT_EQ(Options().Parse({"--nope", "--dns-wait-timeout", "30"}), "error: unknown flag: --nope");
  // 23 characters cover "error: " (7) and "invalid argument" (16), enough to tell which fault was
  // reported.
  EXPECT_EQ(Options().Parse({"--dns-wait-timeout", "30", "--nope"}).substr(0, 23),
            "error: invalid argument");
}

TEST(FlagTest, DefaultsAndKinds) {
  FlagSet set;
  // These references stay usable while more options are added, because the set holds each Flag in
  // its own allocation.
  Flag& text = set.AddText("t", '\0', "x", "");
  Flag& empty = set.AddText("e", '\0', "", "");
  Flag& sw = set.AddSwitch("s", '\0', false, "");
  Flag& on = set.AddSwitch("o", '\0', true, "");
  Flag& zero = set.AddDuration("z", '\0', 0s, "");
  Flag& dur = set.AddDuration("d", '\0', 10s, "");
  EXPECT_FALSE(text.DefaultIsZero());
  EXPECT_TRUE(empty.DefaultIsZero());
  EXPECT_TRUE(sw.DefaultIsZero());
  // Only false counts as zero for a switch, so one that defaults to true shows its default in the
  // help.
  EXPECT_FALSE(on.DefaultIsZero());
  EXPECT_TRUE(zero.DefaultIsZero());
  EXPECT_FALSE(dur.DefaultIsZero());
  // A new option starts with its default as the current value, in normal form, and DurationValue
  // reads that text back.
  EXPECT_EQ(dur.value, "10s");
  EXPECT_EQ(dur.DurationValue(), 10s);
  EXPECT_TRUE(on.BoolValue());
  EXPECT_EQ(text.KindName(), "string");
  EXPECT_EQ(sw.KindName(), "");
  EXPECT_EQ(dur.KindName(), "duration");
  // A second option of the same name is not added.
  EXPECT_EQ(&set.AddText("t", 'q', "other", ""), &text);
  // Six options were added above. The second "t" returned the existing one, so the count has not
  // grown.
  EXPECT_EQ(set.All().size(), 6u);
}

// The match is against a fixed list of spellings, without trimming or general case folding: " 1"
// and "tRUE" are errors although "1" and "TRUE" are accepted.
TEST(ParseSwitchTest, AcceptsExactlyTheBooleanTexts) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseSwitch(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_FALSE(*ParseSwitch(f)) << f;
  }
  for (const char* bad : {"", "yes", "on", " 1", "tRUE", "2"}) {
    // Checks ok() and not the value, because a rejected text must be an error and not quietly read
    // as false.
    EXPECT_FALSE(ParseSwitch(bad).ok()) << bad;
  }
}

// Very long, numerous or malformed words must still end in a normal result or error text.
TEST(ParseArgsTest, HostileArgumentVectorsEndInResultOrError) {
  std::vector<std::string> many;
  // Odd steps add "-q" and even ones a new token, so both options are set thousands of times
  // before "op" ends the options.
  for (int i = 0; i < 5000; i++) many.push_back(i % 2 ? "-q" : "--apitoken=" + std::to_string(i));
  many.push_back("op");
  // These words are not valid UTF-8, but they follow "op" and so pass through as positional words
  // without being read as options.
  for (int i = 0; i < 5000; i++) many.push_back("\xFF\xFE-" + std::to_string(i));
  std::string out = Options().Parse(many);
  EXPECT_EQ(out.substr(0, 3), "op|");

  // 65536 letters: after a single dash they are the switch q repeated, and after two dashes they
  // form one unknown long name.
  const std::string huge(1 << 16, 'q');
  EXPECT_EQ(Options().Parse({"-" + huge}), "; quiet=true");
  EXPECT_EQ(Options().Parse({"--" + huge}).substr(0, 25), "error: unknown flag: --qq");
  // The 11 extra characters are "; apitoken=", so the value came through at full length.
  EXPECT_EQ(Options().Parse({"-a", huge}).size(), huge.size() + 11);
  EXPECT_EQ(Options().Parse({"-\x80\x80", "", "\xC0"}),
            "error: unknown shorthand flag: '\xEF\xBF\xBD' in -\x80\x80");
  // The explicit length 3 keeps the NUL inside the word. Built from the bare literal, the string
  // would end after "-", which is a positional word. Only the first 30 characters are compared, so
  // the way the NUL is quoted is left open.
  EXPECT_EQ(Options().Parse({std::string("-\0q", 3)}).substr(0, 30),
            "error: unknown shorthand flag:");
}

}  // namespace
}  // namespace tarnhook::cli
