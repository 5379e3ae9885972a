// The command tree at work: names and option scopes along the tree, the
// parser's own help and version switches and `help` command, the selection
// of the command a command line names, and Execute's fixed sequence (parse,
// help or version, argument rule, duration check, preparation, run).
#include "cli/command.h"

#include <utility>

#include "base/format.h"
#include "cli/exit_status.h"
#include "cli/help.h"

namespace tarnhook::cli {

void AddBuiltins(Command& command);

Output Output::Standard() {
  return Output{[](std::string_view s) { platform::Write(platform::Stream::kStdout, s); },
                [](std::string_view s) { platform::Write(platform::Stream::kStderr, s); }};
}

ArgsRule ArbitraryArgs() {
  return [](const std::vector<std::string>&) { return Status::Ok(); };
}

ArgsRule ExactArgs(int n) {
  return [n](const std::vector<std::string>& args) -> Status {
    if (args.size() == static_cast<size_t>(n)) return Status::Ok();
    return Error(Sprintf("accepts %d arg(s), received %d", n, args.size()));
  };
}

std::string Command::Name() const {
  const size_t end = use.find(' ');
  return use.substr(0, end);
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

void Command::AddCommand(Command* sub) {
  sub->parent_ = this;
  commands_.push_back(sub);
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

FlagScope Command::Scope() const {
  FlagScope scope;
  scope.Include(local_flags_);
  scope.Include(persistent_flags_);
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    scope.Include(c->persistent_flags_);
  }
  return scope;
}

std::vector<Flag*> Command::InheritedFlags() const {
  FlagScope own;
  own.Include(local_flags_);
  own.Include(persistent_flags_);
  FlagScope inherited;
  for (const Command* c = parent_; c != nullptr; c = c->parent_)
    inherited.Include(c->persistent_flags_);
  std::vector<Flag*> out;
  for (Flag* f : inherited.flags()) {
    if (own.Find(f->name) == nullptr) out.push_back(f);
  }
  return out;
}

std::vector<Flag*> Command::OwnFlags() const {
  FlagScope own;
  own.Include(local_flags_);
  own.Include(persistent_flags_);
  return own.flags();
}

namespace {

// The parser's own switch, added once; its letter only when still free.
void AddBuiltinSwitch(Command& command, const char* name, char letter, std::string usage) {
  const FlagScope scope = command.Scope();
  if (scope.Find(name) != nullptr) return;
  Flag f;
  f.name = name;
  f.shorthand = scope.FindShort(letter) == nullptr ? letter : '\0';
  f.kind = ValueKind::kSwitch;
  f.default_text = "false";
  f.usage = std::move(usage);
  f.builtin = true;
  command.LocalFlags().Add(std::move(f));
}

// Whether `word` (an option without "=") takes the next word as its value
// while the sub-command is sought. The parser's own options are not taken for
// switches here, nor are unknown options.
bool ConsumesValue(const FlagScope& scope, std::string_view word) {
  if (word.find('=') != std::string_view::npos) return false;
  const Flag* f = nullptr;
  if (word.size() > 2 && word[1] == '-') {
    f = scope.Find(word.substr(2));
  } else if (word.size() == 2) {
    f = scope.FindShort(word[1]);
  } else {
    return false;  // joined letters or a value glued on: "-qx", "-avalue"
  }
  return f == nullptr || f->builtin || f->kind != ValueKind::kSwitch;
}

Command* FindSubCommand(const Command& command, std::string_view name) {
  for (Command* c : command.commands()) {
    if (c->Name() == name) return c;
  }
  return nullptr;
}

struct Selection {
  Command* command;
  std::vector<std::string> args;
};

// The command named by `args`: the first word that is neither an option nor
// an option's value, when it names a sub-command (taken out of the words).
Selection Select(Command& command, std::vector<std::string> args) {
  const FlagScope scope = command.Scope();
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (word.size() >= 2 && word[0] == '-') {
      if (ConsumesValue(scope, word)) i++;
      continue;
    }
    Command* sub = FindSubCommand(command, word);
    if (sub == nullptr) break;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    return Select(*sub, std::move(args));
  }
  return {&command, std::move(args)};
}

// Runs the `help` sub-command: the help of the command its words name.
int RunHelp(Invocation& inv) {
  Command* target = Select(inv.command.Root(), inv.args).command;
  AddBuiltins(*target);
  inv.output.out(HelpText(*target));
  return kSuccessStatus;
}

}  // namespace

void AddBuiltins(Command& command) {
  AddBuiltinSwitch(command, "help", 'h', "help for " + command.Name());
  if (command.parent() == nullptr && !command.version.empty()) {
    AddBuiltinSwitch(command, "version", 'v', "version for " + command.Name());
  }
  if (command.parent() != nullptr || command.commands().empty() || command.help_command_) return;
  if (FindSubCommand(command, "help") != nullptr) return;
  auto help = std::make_unique<Command>("help [command]");
  help->short_description = "Help about any command";
  help->long_description = "Help provides help for any command in the application.\nSimply type " +
                           command.Name() + " help [path to command] for full details.";
  help->run = [](Invocation& inv) { return RunHelp(inv); };
  command.help_command_ = std::move(help);
  command.AddCommand(command.help_command_.get());
}

namespace {

void ReportError(const Command& command, const Error& error, const Output& output) {
  output.err("Error: " + error.message() + "\n");
  output.err(UsageText(command) + "\n");
}

const Step* DurationCheck(const Command& command) {
  for (const Command* c = &command; c != nullptr; c = c->parent()) {
    if (c->duration_check) return &c->duration_check;
  }
  return nullptr;
}

}  // namespace

int Execute(Command& root, const std::vector<std::string>& args, const Output& output) {
  AddBuiltins(root);
  Selection sel = Select(root, args);
  Command& command = *sel.command;
  AddBuiltins(command);

  Result<std::vector<std::string>> positional =
      ParseArgs(command.Scope(), sel.args, command.stop_at_positional);
  if (!positional) {
    ReportError(command, positional.error(), output);
    return kFatalStatus;
  }
  const FlagScope scope = command.Scope();
  if (scope.Find("help")->BoolValue()) {
    output.out(HelpText(command));
    return kSuccessStatus;
  }
  if (!command.version.empty() && command.parent() == nullptr) {
    if (const Flag* v = scope.Find("version"); v != nullptr && v->builtin && v->BoolValue()) {
      output.out(command.Name() + " version " + command.version + "\n");
      return kSuccessStatus;
    }
  }
  if (!command.run) {
    output.out(HelpText(command));
    return kSuccessStatus;
  }
  if (command.args_rule) {
    if (Status s = command.args_rule(*positional); !s) {
      ReportError(command, s.error(), output);
      return kFatalStatus;
    }
  }
  Invocation inv{command, std::move(positional).value(), DebugPrintfFunc(), output};
  if (const Step* check = DurationCheck(command)) {
    if (int status = (*check)(inv); status != kSuccessStatus) return status;
  }
  if (command.prepare) {
    if (int status = command.prepare(inv); status != kSuccessStatus) return status;
  }
  return command.run(inv);
}

}  // namespace tarnhook::cli
