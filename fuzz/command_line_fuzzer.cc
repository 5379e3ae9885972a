// Fuzz target of the command front end: the executable's own command tree
// (HookCommands), option parser, settings registry and run sequence, on
// argument words and environment entries taken from the input. A registry
// is made afresh for every run, help, version, error, fatal and verbose texts
// go to memory, and
// the first steps of create and delete and the run step of check are
// stand-ins (RunStepDeps): they handle the domain's prefix as the real ones
// do and read every setting, but build no working API client and do no
// file, API or DNS work.
//
// Input framing: the bytes are cut into items, each ended by a NUL byte or by
// the end of the input (neither an argument nor an environment entry can hold
// a NUL). An item that begins with '$' is an environment entry NAME=VALUE, cut
// at its first '=' (without one the value is empty; of two entries with one
// name the later wins); every other item is the next argument word. So
// "create\0-q\0$TARNHOOK_DNS_WAIT_TIMEOUT=30" is the command line "create -q"
// with TARNHOOK_DNS_WAIT_TIMEOUT set to 30.
//
// Every input runs twice and must have the same outcome both times; each
// outcome must keep the rules of the run sequence (CheckOutcome).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/exit_status.h"
#include "cli/settings.h"
#include "holma/challenge_prefix.h"
#include "holma/client.h"
#include "hook/check_command.h"
#include "hook/command_setup.h"
#include "hook/commands.h"
#include "hook/debug.h"
#include "hook/run_options.h"

namespace {

using namespace std::chrono_literals;
using tarnhook::Duration;
namespace cli = tarnhook::cli;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Input {
  std::vector<std::string> args;
  std::map<std::string, std::string, std::less<>> env;
};

Input Split(std::string_view bytes) {
  Input in;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\0');
    std::string_view item = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!item.starts_with('$')) {
      in.args.emplace_back(item);
      continue;
    }
    item.remove_prefix(1);
    const size_t eq = item.find('=');
    in.env[std::string(item.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1));
  }
  return in;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The message of `err` when it is one fatal line, "hh:mm:ss <name>.cc:<line>:
// <message>\n" (the message without its line feed); otherwise nullopt.
std::optional<std::string> FatalMessage(std::string_view err) {
  if (err.size() < 9 || !err.ends_with('\n')) return std::nullopt;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (!IsDigit(err[i])) return std::nullopt;
  }
  if (err[2] != ':' || err[5] != ':' || err[8] != ' ') return std::nullopt;
  std::string_view rest = err.substr(9);
  const size_t name_end = rest.find(".cc:");
  if (name_end == std::string_view::npos || name_end == 0) return std::nullopt;
  rest.remove_prefix(name_end + 4);
  size_t digits = 0;
  while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
  if (digits == 0 || !rest.substr(digits).starts_with(": ")) return std::nullopt;
  rest.remove_prefix(digits + 2);
  rest.remove_suffix(1);
  if (rest.find('\n') != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

// What one run showed, and the registry's values it was checked against.
struct Outcome {
  int status = -1;
  std::optional<std::string> fatal;  // the fatal report's message, without time and place
  std::string out, err;              // standard output and standard error (but the report)
  std::vector<std::string> lines;    // verbose lines
  std::string ran;                   // the command whose run step was reached, or ""
  std::vector<std::string> args;     // the positional words that run step got
  Duration timeout{}, between{};
  bool quiet = false;

  bool operator==(const Outcome&) const = default;
};

// The first steps of create and delete without the credentials, API and DNS
// work: the domain's prefix, and every setting of the registry read; the run
// gets a client that reaches nothing.
tarnhook::hook::StepResult<tarnhook::hook::ChallengeRun> ChallengeStandIn(
    const cli::Settings& settings, const tarnhook::hook::RunOptions& options,
    cli::Invocation& inv) {
  std::string domain =
      tarnhook::holma::HandleChallengePrefix(inv.args.at(0), options.strip_acme_prefix, inv.debug);
  for (auto specs : {tarnhook::hook::GlobalOptionSpecs(), tarnhook::hook::DNSWaitOptionSpecs()}) {
    for (const tarnhook::hook::OptionSpec& spec : specs) {
      (void)settings.GetString(spec.key);
      (void)settings.GetBool(spec.key);
      (void)settings.GetDuration(spec.key);
      (void)settings.IsSet(spec.key);
    }
  }
  return tarnhook::hook::ChallengeRun{
      tarnhook::holma::HOLMAClient(tarnhook::holma::HOLMAConfig{}, nullptr), std::move(domain)};
}

Outcome Run(const Input& in) {
  cli::Settings settings({.env = [&in](std::string_view name) -> std::optional<std::string> {
    auto it = in.env.find(name);
    if (it == in.env.end()) return std::nullopt;
    return it->second;
  }});
  Outcome o;
  {
    const tarnhook::hook::PrinterDeps printer{
        [] { return tarnhook::platform::LocalTime{2024, 6, 6, 19, 42, 37}; },
        [&o](tarnhook::platform::Stream, std::string_view line) { o.lines.emplace_back(line); }};
    tarnhook::hook::RunStepDeps steps = tarnhook::hook::RunStepDeps::Default();
    steps.prepare = [printer](cli::Invocation& inv, bool quiet) {
      tarnhook::hook::PrepareRun(inv, quiet, printer);
    };
    steps.top_level = [&o, real = steps.top_level](cli::Invocation& inv) {
      o.ran = inv.command.Name();
      o.args = inv.args;
      return real(inv);
    };
    steps.start_challenge = [&o, &settings](const tarnhook::hook::RunOptions& options,
                                            cli::Invocation& inv) {
      o.ran = inv.command.Name();
      o.args = inv.args;
      return ChallengeStandIn(settings, options, inv);
    };
    steps.create = steps.remove =
        [](const tarnhook::hook::RunOptions&, tarnhook::hook::ChallengeRun&,
           cli::Invocation&) -> tarnhook::hook::StepStatus { return tarnhook::hook::Done{}; };
    steps.check = [&o, &settings](const tarnhook::hook::RunOptions& options, cli::Invocation& inv,
                                  std::optional<tarnhook::hook::ChallengeRun>& kept)
        -> tarnhook::hook::StepResult<int> {
      o.ran = inv.command.Name();
      o.args = inv.args;
      tarnhook::hook::StepResult<tarnhook::hook::ChallengeRun> run =
          ChallengeStandIn(settings, options, inv);
      kept = std::move(run).value();
      return cli::kSuccessStatus;
    };
    tarnhook::hook::HookCommands commands(settings, steps);
    const cli::Output output{[&o](std::string_view s) { o.out += s; },
                             [&o](std::string_view s) { o.err += s; }};
    o.status = cli::Execute(commands.root, in.args, output);
    if (std::optional<std::string> message = FatalMessage(o.err)) {
      o.fatal = std::move(message);
      o.err.clear();
    }
    const tarnhook::hook::RunOptions read = tarnhook::hook::ReadRunOptions(settings);
    o.timeout = read.wait.timeout;
    o.between = read.wait.between;
    o.quiet = read.quiet;
  }
  return o;
}

void CheckOutcome(const Outcome& o) {
  if (o.fatal) {
    // Only the duration check ends a run this way, before anything else is
    // printed, and with the fatal status.
    const std::string key = o.timeout < 5s ? "dns-wait-timeout" : "dns-wait-between";
    Check(o.status == cli::kFatalStatus);
    Check(o.timeout < 5s || o.between < 1s);
    Check(o.fatal->starts_with("💀 Duration value for " + key + " is too small ("));
    Check(o.out.empty() && o.err.empty() && o.lines.empty() && o.ran.empty());
    return;
  }
  if (o.status == cli::kFatalStatus) {
    // A command-line error: the report and the usage block on standard error.
    Check(o.err.starts_with("Error: ") && o.err.find("\nUsage:\n") != std::string::npos);
    Check(o.err.ends_with("\n\n"));
    Check(o.out.empty() && o.lines.empty() && o.ran.empty());
    return;
  }
  Check(o.err.empty() &&
        (o.status == cli::kSuccessStatus || o.status == cli::kMissingCommandStatus));
  if (o.ran.empty()) {
    // Help or version: standard output only; no printer was made.
    Check(o.status == cli::kSuccessStatus && !o.out.empty() && o.lines.empty());
    return;
  }
  // A run step: the checks passed, then the version line unless quiet.
  Check(o.timeout >= 5s && o.between >= 1s && o.out.empty());
  if (o.quiet) {
    Check(o.lines.empty());
  } else {
    Check(!o.lines.empty() && o.lines[0].find(" ✨ Running hook ") != std::string::npos);
  }
  if (o.ran == tarnhook::hook::kTopLevelName) {
    Check((o.status == cli::kMissingCommandStatus) == o.args.empty());
    // The operation word is printed verbatim, never read as a template.
    if (!o.quiet && !o.args.empty()) {
      Check(o.lines.back() == "tarnhook 2024/06/06 19:42:37 👎 operation »" + o.args[0] +
                                  "« is not implemented in this plugin\n");
    }
  } else if (o.ran == "check") {
    // One word, and one that can be a DNS name.
    Check(o.status == cli::kSuccessStatus && o.args.size() == 1);
    Check(tarnhook::hook::CheckDomainWord(o.args[0]).ok());
  } else {
    Check(o.status == cli::kSuccessStatus && o.args.size() == 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input in = Split(std::string_view(reinterpret_cast<const char*>(data), size));
  const Outcome first = Run(in);
  CheckOutcome(first);
  Check(Run(in) == first);
  return 0;
}
