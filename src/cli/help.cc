// The help and usage texts, built from the command tree: commands and options
// sorted by name and padded to one column, hidden options left out.
#include "cli/help.h"

#include <algorithm>

#include "base/quote.h"

namespace tarnhook::cli {
namespace {

// Smallest width of the command name column. With two leading spaces and one space after the name,
// descriptions start after 14 characters unless a name is longer than 11.
constexpr size_t kMinNamePadding = 11;

// Works on its own copy; a text made only of white space becomes empty.
std::string TrimTrailingSpace(std::string s) {
  while (!s.empty() && std::string_view(" \t\n\r\v\f").find(s.back()) != std::string_view::npos) {
    s.pop_back();
  }
  return s;
}

// False for an empty list and for one with only hidden options, so callers can leave out the
// section heading as well as the lines.
bool AnyVisible(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
}

// The part of an option line before its help text.
std::string LeftPart(const Flag& f) {
  std::string line;
  if (f.shorthand != '\0') {
    line = "  -";
    line += f.shorthand;
    line += ", --";
  } else {
    // Six spaces take the place of "  -q, ", so the long names line up whether or not an option
    // has a letter.
    line = "      --";
  }
  line += f.name;
  // Switches have an empty kind name and get nothing after the name, not even a space.
  if (!f.KindName().empty()) {
    line += ' ';
    line += f.KindName();
  }
  return line;
}

// An empty, false or zero default is not mentioned. Text defaults go through Quote, while the
// others are added bare, as in "(default 10s)".
std::string RightPart(const Flag& f) {
  std::string text = f.usage;
  if (f.DefaultIsZero()) return text;
  if (f.kind == ValueKind::kText) return text + " (default " + Quote(f.default_text) + ")";
  return text + " (default " + f.default_text + ")";
}

// Listed in "Available Commands:": commands that do something, and `help`.
bool IsListed(const Command& c) { return c.run || !c.commands().empty() || c.Name() == "help"; }

// Unlike IsListed, this does not count `help`, so a command whose only sub-command is `help` gets
// no command section at all.
bool HasAvailableSubCommands(const Command& command) {
  return std::any_of(command.commands().begin(), command.commands().end(), [](const Command* c) {
    return (c->run || !c->commands().empty()) && c->Name() != "help";
  });
}

std::string CommandList(const Command& command) {
  // Sorting a separate list leaves the order in the command tree untouched.
  std::vector<Command*> subs;
  for (Command* c : command.commands()) {
    if (IsListed(*c)) subs.push_back(c);
  }
  std::sort(subs.begin(), subs.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  size_t pad = kMinNamePadding;
  // Measures all sub-commands, not just the listed ones, so a long name that is left out still
  // widens the column.
  for (const Command* c : command.commands()) pad = std::max(pad, c->Name().size());
  std::string out;
  for (const Command* c : subs) {
    std::string name = c->Name();
    name.resize(std::max(pad, name.size()), ' ');
    // The line feed comes first because the list is appended directly to the "Available Commands:"
    // heading.
    out += "\n  " + name + " " + c->short_description;
  }
  return out;
}

}  // namespace

// Takes the vector by value, so sorting does not reorder the caller's list.
std::string FlagUsages(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  size_t width = 0;
  for (const Flag* f : flags) {
    // Hidden options must not count here, or their names would widen the column without being
    // shown.
    if (!f->hidden) width = std::max(width, LeftPart(*f).size());
  }
  std::string out;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    std::string left = LeftPart(*f);
    // Pads to three more than the widest left part. If that is "  -c, --config string" (21
    // characters), each help text starts after 24.
    left.resize(width + 3, ' ');
    out += left + RightPart(*f) + "\n";
  }
  return out;
}

std::string UseLine(const Command& command) {
  std::string line = command.parent() != nullptr
                         ? command.parent()->CommandPath() + " " + command.use
                         : command.use;
  const bool has_flags = AnyVisible(command.OwnFlags()) || AnyVisible(command.InheritedFlags());
  // A command can place "[flags]" itself by writing it in `use`; it is then not added a second
  // time.
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Each optional block brings its own leading line feeds, so leaving one out leaves no gap. Only
// the last line feed is added at the end.
std::string UsageText(const Command& command) {
  std::string out = "Usage:";
  if (command.run) out += "\n  " + UseLine(command);
  const bool has_subs = HasAvailableSubCommands(command);
  if (has_subs) out += "\n  " + command.CommandPath() + " [command]";
  if (!command.example.empty()) out += "\n\nExamples:\n" + command.example;
  if (has_subs) out += "\n\nAvailable Commands:" + CommandList(command);
  const std::vector<Flag*> own = command.OwnFlags();
  // FlagUsages ends with a line feed. Without the trimming, the next block's two would make two
  // empty lines instead of one.
  if (AnyVisible(own)) out += "\n\nFlags:\n" + TrimTrailingSpace(FlagUsages(own));
  const std::vector<Flag*> inherited = command.InheritedFlags();
  if (AnyVisible(inherited)) {
    out += "\n\nGlobal Flags:\n" + TrimTrailingSpace(FlagUsages(inherited));
  }
  if (has_subs) {
    out += "\n\nUse \"" + command.CommandPath() +
           " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string HelpText(const Command& command) {
  std::string out;
  const std::string& text =
      command.long_description.empty() ? command.short_description : command.long_description;
  if (!text.empty()) out = TrimTrailingSpace(text) + "\n\n";
  // A command that neither runs nor has sub-commands gets its description alone.
  if (command.run || !command.commands().empty()) out += UsageText(command);
  return out;
}

}  // namespace tarnhook::cli
