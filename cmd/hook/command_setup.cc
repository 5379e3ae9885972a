// The program's option table, its registration and binding to the registry,
// the duration check and the preparation step.
#include "hook/command_setup.h"

#include <utility>

#include "base/format.h"
#include "build_info.h"
#include "hook/debug.h"

namespace tarnhook::hook {
namespace {

using namespace std::chrono_literals;

// Both bounds are inclusive: a time-out of exactly 5s passes. The defaults below, 12h and 10s, lie
// well above them.
constexpr Duration kMinimumTimeout = 5s;
constexpr Duration kMinimumBetween = 1s;

const std::vector<OptionSpec>& GlobalSpecs() {
  static const std::vector<OptionSpec> specs = {
      {.key = "config",
       .shorthand = 'c',
       .kind = cli::ValueKind::kText,
       .default_text = "",
       .usage = "Path to HOLMA config file containing api token [MARLO_CONFIG_FILE, "
                "HOLMA_CONFIG_FILE, TARNHOOK_CONFIG]",
       .env = {"MARLO_CONFIG_FILE", "HOLMA_CONFIG_FILE"}},
      {.key = "apiversion",
       .kind = cli::ValueKind::kText,
       .default_text = "3.2",
       .usage = "MARLO API version (setting this is a last resort; should normally be set in "
                "this binary) [MARLO_API_VERSION, HOLMA_API_VERSION, TARNHOOK_APIVERSION]",
       .hidden = true,
       .env = {"MARLO_API_VERSION", "HOLMA_API_VERSION"}},
      {.key = "apitoken",
       .shorthand = 'a',
       .kind = cli::ValueKind::kText,
       .default_text = "",
       .usage = "MARLO API token string [MARLO_API_TOKEN, HOLMA_API_TOKEN, TARNHOOK_APITOKEN]",
       .env = {"MARLO_API_TOKEN", "HOLMA_API_TOKEN"}},
      {.key = "endpoint",
       .shorthand = 'e',
       .kind = cli::ValueKind::kText,
       .default_text = "",
       .usage = "Alternative HOLMA API endpoint (either \"prod|test|devel\" or an existing "
                "section from marlo_client.ini) [MARLO_ENDPOINT, HOLMA_ENDPOINT, "
                "TARNHOOK_ENDPOINT]",
       .env = {"MARLO_ENDPOINT", "HOLMA_ENDPOINT"}},
      {.key = "quiet",
       .shorthand = 'q',
       .kind = cli::ValueKind::kSwitch,
       .default_text = "false",
       .usage = "Disable verbose output [TARNHOOK_QUIET, accepts 'true' or '1' as values]"},
      {.key = "keep-acme-prefix",
       .kind = cli::ValueKind::kSwitch,
       .default_text = "false",
       .usage = "Do not strip a \u201C_acme-challenge.\u201D-prefix from the domain name "
                "[TARNHOOK_KEEP_ACME_PREFIX]"},
  };
  return specs;
}

const std::vector<OptionSpec>& DNSWaitSpecs() {
  static const std::vector<OptionSpec> specs = {
      {.key = "no-dns-wait",
       .kind = cli::ValueKind::kSwitch,
       .default_text = "false",
       .usage = "Do not wait until challenge is propagated to all DNS servers "
                "([TARNHOOK_NO_DNS_WAIT, accepts 'true' or '1' as values]"},
      {.key = "no-dns-failure-logging",
       .kind = cli::ValueKind::kSwitch,
       .default_text = "false",
       .usage = "Do not output unsuccessful checks of DNS servers ([TARNHOOK_NO_FAILURE_LOGGING, "
                "accepts 'true' or '1' as values]",
       // The variable the help names, after the automatic one.
       .env = {"TARNHOOK_NO_FAILURE_LOGGING"}},
      {.key = "dns-wait-timeout",
       .kind = cli::ValueKind::kDuration,
       .default_text = "12h0m0s",
       .usage =
           "Time after which the DNS check will fail automatically [TARNHOOK_DNS_WAIT_TIMEOUT]"},
      {.key = "dns-wait-between",
       .kind = cli::ValueKind::kDuration,
       .default_text = "10s",
       .usage = "Time to wait between consecutive DNS checks [TARNHOOK_DNS_WAIT_BETWEEN]"},
      {.key = "dns-wait-after",
       .kind = cli::ValueKind::kDuration,
       .default_text = "10s",
       .usage = "Time to wait after all DNS checks succeed [TARNHOOK_DNS_WAIT_AFTER]"},
  };
  return specs;
}

// Adds the options in table order. FinalizeSettingsSetup looks them up by the same key, so it has
// to run after both tables are registered.
void Register(cli::Command& root, cli::Settings& settings, std::span<const OptionSpec> specs) {
  for (const OptionSpec& spec : specs) {
    cli::Flag f;
    f.name = spec.key;
    f.shorthand = spec.shorthand;
    f.kind = spec.kind;
    f.default_text = spec.default_text;
    f.usage = spec.usage;
    f.hidden = spec.hidden;
    root.PersistentFlags().Add(std::move(f));
    if (!spec.env.empty()) settings.BindEnv(spec.key, spec.env);
  }
}

// The message carries the key and both durations: a time-out of 3s against the 5s minimum ends in
// "(3s < 5s)" and the question about the unit.
Status CheckMinimum(const char* key, Duration value, Duration minimum) {
  if (value >= minimum) return Status::Ok();
  return Error(Sprintf("💀 Duration value for %s is too small (%s < %s). Did you omit a time unit?",
                       key, value, minimum));
}

}  // namespace

std::span<const OptionSpec> GlobalOptionSpecs() { return GlobalSpecs(); }
std::span<const OptionSpec> DNSWaitOptionSpecs() { return DNSWaitSpecs(); }

void CommonCommandSetup(cli::Command& command) { command.stop_at_positional = true; }

void CommonGlobalFlags(cli::Command& root, cli::Settings& settings) {
  Register(root, settings, GlobalSpecs());
  // The same version stands in the option table as the default text of apiversion; change both
  // together.
  settings.SetDefault("apiversion", "3.2");
}

void CommonDNSWaitFlags(cli::Command& root, cli::Settings& settings) {
  Register(root, settings, DNSWaitSpecs());
}

Status FinalizeSettingsSetup(cli::Command& root, cli::Settings& settings) {
  // All keys are checked before the first binding is made, so a failure leaves the registry's
  // option bindings as they were.
  for (auto specs : {GlobalOptionSpecs(), DNSWaitOptionSpecs()}) {
    for (const OptionSpec& spec : specs) {
      if (root.PersistentFlags().Find(spec.key) == nullptr) {
        return Error(Sprintf("flag for %q is nil", spec.key));
      }
    }
  }
  // This covers every inherited option of `root`, including any registered outside the two tables.
  for (cli::Flag* flag : root.PersistentFlags().All()) {
    cli::Settings::OptionBinding b;
    b.kind = flag->kind;
    b.default_text = flag->default_text;
    // Both functions read the flag at the time of the call, so words parsed after this set-up are
    // seen. They hold a plain pointer: the flag must neither move nor be destroyed while the
    // registry is in use. `given` tells an option set on the command line from one that merely has
    // its default.
    b.given = [flag] { return flag->changed; };
    b.value = [flag] { return flag->value; };
    settings.BindOption(flag->name, std::move(b));
  }
  // With this prefix the key dns-wait-timeout is looked up as TARNHOOK_DNS_WAIT_TIMEOUT, the name
  // its help text gives.
  settings.SetAutomaticEnv(true, "tarnhook");
  // The fatal report formats its own line (time of day, source location).
  return Status::Ok();
}

Status CheckTimeoutValues(const dns::WaitOptions& wait) {
  if (Status s = CheckMinimum("dns-wait-timeout", wait.timeout, kMinimumTimeout); !s.ok()) return s;
  return CheckMinimum("dns-wait-between", wait.between, kMinimumBetween);
}

StepResult<RunOptions> ReadAndCheckRunOptions(const cli::Settings& settings) {
  RunOptions options = ReadRunOptions(settings);
  if (Status checked = CheckTimeoutValues(options.wait); !checked.ok()) {
    return Failure(checked.error());
  }
  return options;
}

void PrepareRun(cli::Invocation& invocation, bool quiet, const PrinterDeps& deps) {
  invocation.debug = MakeDebugFunc(!quiet, invocation.command.printer_stream, deps);
  DebugPrintVersion(invocation.debug, build::kReleaseVersion);
}

}  // namespace tarnhook::hook
