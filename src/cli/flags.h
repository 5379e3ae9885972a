// Command-line options: their definitions and the parsing of one command line
// into option values and positional words. Parse errors come back as Error
// values with the texts users see after "Error: ". Not thread-safe.
#ifndef TARNHOOK_CLI_FLAGS_H_
#define TARNHOOK_CLI_FLAGS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace tarnhook::cli {

// What an option's value is: any text, a switch (true or false), a duration.
enum class ValueKind { kText, kSwitch, kDuration };

// One option. Its value is kept as text in a normal form: "true"/"false" for
// switches, the hour-minute-second notation for durations.
struct Flag {
  std::string name;       // long name, without the dashes
  char shorthand = '\0';  // the letter after a single dash, or '\0'
  ValueKind kind = ValueKind::kText;
  std::string usage;         // help text
  std::string default_text;  // the default, in normal form
  bool hidden = false;       // accepted, but not listed in help
  bool builtin = false;      // the parser's own help/version options

  std::string value;     // the current value, in normal form
  bool changed = false;  // given on the command line

  // Takes `text` from the command line; fails with the value parser's
  // explanation (as in: time: missing unit in duration "30").
  Status Set(std::string_view text);
  bool BoolValue() const { return value == "true"; }
  Duration DurationValue() const;
  // Whether the default is the empty text, false or zero.
  bool DefaultIsZero() const;
  // The kind as shown in help: "string", "duration", or "" for switches.
  std::string_view KindName() const;
};

// An ordered collection of options owned by one command. Flag addresses stay
// valid as long as the set lives.
class FlagSet {
 public:
  // Adds an option; when the name is taken, returns the existing one unchanged.
  Flag& Add(Flag flag);
  Flag& AddText(std::string name, char shorthand, std::string default_value, std::string usage);
  Flag& AddSwitch(std::string name, char shorthand, bool default_value, std::string usage);
  Flag& AddDuration(std::string name, char shorthand, Duration default_value, std::string usage);

  Flag* Find(std::string_view name) const;
  Flag* FindShort(char shorthand) const;
  std::vector<Flag*> All() const;  // in the order of adding
  bool empty() const { return flags_.empty(); }

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Reads a switch value as the command line does: "1", "t", "T", "TRUE",
// "true", "True" and the matching false texts; anything else is an error.
Result<bool> ParseSwitch(std::string_view text);

// The options one command accepts: its own first, then inherited ones.
class FlagScope {
 public:
  void Include(const FlagSet& set);  // options of `set` whose name is not yet taken
  Flag* Find(std::string_view name) const;
  Flag* FindShort(char shorthand) const;
  const std::vector<Flag*>& flags() const { return flags_; }

 private:
  std::vector<Flag*> flags_;
};

// Parses `args`, setting the options of `scope`, and returns the positional
// words. With `stop_at_positional`, every word from the first positional one
// on is positional; otherwise options and positional words may mix. A word
// "--" ends the options.
Result<std::vector<std::string>> ParseArgs(const FlagScope& scope,
                                           const std::vector<std::string>& args,
                                           bool stop_at_positional);

}  // namespace tarnhook::cli

#endif  // TARNHOOK_CLI_FLAGS_H_
