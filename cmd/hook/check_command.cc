// The run step of check: the sections in a renewal's order, each fact said
// as soon as it is known, the rehearsal when asked for, and the verdict over
// all of them. Without the rehearsal nothing is sent to HOLMA but the
// look-up transaction.
#include "hook/check_command.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/server_text.h"
#include "credentials/paths.h"
#include "holma/actions.h"
#include "holma/challenge_prefix.h"
#include "hook/commands.h"
#include "hook/debug.h"
#include "hook/host_wait.h"
#include "platform/https.h"
#include "platform/portable/proxy_route.h"
#include "platform/process.h"
#include "platform/random.h"

namespace tarnhook::hook {
namespace {

// The DNS limits in bytes for a name written without its final dot, and for one label.
constexpr size_t kMaxName = 253;
constexpr size_t kMaxLabel = 63;

// The findings of the run, each printed as it comes: the warnings, the
// problems and the verdict as problem lines, which --quiet still shows.
class Report {
 public:
  explicit Report(const DebugPrintfFunc& debug) : debug_(debug) {}

  // The line is passed as an argument to "%s", never as the format itself, so a percent sign in a
  // server's text or a path is printed as it stands. Each finding is also kept, for HasProblem and
  // the verdict.
  void Add(const std::vector<Finding>& findings) {
    for (const Finding& f : findings) {
      if (f.severity == Severity::kFine) {
        debug_("%s", f.line);
      } else {
        debug_.Problem("%s", f.line);
      }
      findings_.push_back(f);
    }
  }
  int Conclude(std::string_view domain) {
    const Verdict verdict = Decide(domain, findings_);
    debug_.Problem("%s", verdict.line);
    return verdict.status;
  }
  // Warnings do not count here, so they do not keep a rehearsal from running.
  bool HasProblem() const {
    for (const Finding& f : findings_) {
      if (f.severity == Severity::kProblem) return true;
    }
    return false;
  }

 private:
  const DebugPrintfFunc& debug_;
  std::vector<Finding> findings_;
};

// The credentials as create finds them; the client is left in `kept`.
void CheckCredentials(const RunOptions& options, const std::string& domain, const CheckDeps& deps,
                      const DebugPrintfFunc& debug, Report& report,
                      std::optional<ChallengeRun>& kept) {
  // On failure `kept` stays empty, which is how RunCheck knows to leave out the API section and
  // the rehearsal.
  Result<credentials::LocalClient> built = deps.build_client(options.credentials, debug);
  CredentialFacts facts;
  if (!built.ok()) {
    facts.failure = built.error().message();
    report.Add(CredentialFindings(facts));
    return;
  }
  facts.token_source = options.token_source;
  facts.config_source = options.config_source;
  facts.file = built->file;
  // Only credentials that came from a file have readers to look for.
  if (facts.file) {
    facts.readers =
        deps.file_readers(credentials::NormalizePath(*facts.file, platform::PathSeparator()));
  }
  const holma::HOLMAConfig& config = built->client.config();
  facts.endpoint = built->endpoint;
  facts.base_uri = config.base_uri;
  facts.api_version = config.api_version;
  report.Add(CredentialFindings(facts));
  // The client is moved out last, after its config has been read for the facts.
  kept = ChallengeRun{std::move(built->client), domain};
}

// The API through the one look-up; the TXT values HOLMA holds, when it
// answered.
std::optional<std::vector<std::string>> CheckApi(const std::string& domain, ChallengeRun& run,
                                                 const CheckDeps& deps, Report& report) {
  const holma::HOLMAConfig& config = run.client.config();
  ApiFacts facts;
  facts.base_uri = config.base_uri;
  facts.route = deps.route(
      Sprintf("https://%s/api/%s/wapi/transaction/execute", config.base_uri, config.api_version));
  // Only the look-up lies between the two clock readings; a failed one gets its round trip too.
  const Duration start = deps.now();
  facts.lookup = deps.look_up(run.client, domain);
  facts.round_trip = deps.now() - start;
  report.Add(ApiFindings(domain, facts));
  // Nothing means that HOLMA did not answer; an empty list means that it answered and holds no TXT
  // value. ZoneFindings receives that difference.
  if (!facts.lookup.ok()) return std::nullopt;
  return facts.lookup->txt;
}

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
// pass for control characters.
bool IsBlankOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// The route a request to `url` takes, in words (never with credentials).
Result<std::string> RouteFor(const std::string& url) {
  Result<platform::ProxyRoute> route = platform::ProxyRouteFor(url);
  if (!route.ok()) return route.error();
  return platform::DescribeProxyRoute(*route);
}

constexpr size_t kMaxShownPath = 512;

// What the report says of the host of `limit`: its executable, its limit and
// where that is set; run by hand, where the hosts keep their settings.
HostFacts HostFactsOf(const host::HostLimit& limit,
                      const std::optional<std::string>& shared_settings) {
  HostFacts facts;
  facts.host = CutAndEscape(limit.host, kMaxShownPath);
  facts.script_timeout = limit.script_timeout;
  // Without a host there is no settings file to name, so the text tells where the hosts keep
  // theirs.
  if (!limit.found()) {
    facts.settings = "settings.json beside wacs.exe";
    if (shared_settings) {
      facts.settings += ", for simple-acme also " + CutAndEscape(*shared_settings, kMaxShownPath) +
                        " and the folders in it";
    }
    return facts;
  }
  std::vector<std::string> errors;
  for (const host::HostSettingsFile& file : limit.files) {
    if (!file.error.empty()) errors.push_back(CutAndEscape(file.error, kMaxShownPath));
  }
  // A file with an error takes precedence over the one that sets the limit, and only the first
  // error is shown.
  if (!errors.empty()) {
    facts.settings = errors.front();
  } else if (limit.limiting_file) {
    // `limiting_file` is an index into `files`, not a path.
    facts.settings = CutAndEscape(limit.files[*limit.limiting_file].path, kMaxShownPath);
  } else {
    facts.settings = "its default, no settings.json found";
  }
  return facts;
}

// "tarnhook-check-" and 24 hexadecimal digits: no ACME challenge value (43
// characters of Base64url) looks like it.
std::string RandomTestValue() {
  // Twelve bytes become 24 digits, which with the 15 characters of the prefix makes a value of 39.
  unsigned char bytes[12] = {};
  if (!platform::SecureRandomBytes(bytes, sizeof bytes)) {
    // Without random bytes the clock's count stands in: bytes 0 to 7 take its eight bytes from the
    // lowest up, and bytes 8 to 11 repeat the first four, since the shift starts again at i = 8.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(now >> (i % 8 * 8));
  }
  std::string value = "tarnhook-check-";
  constexpr char kHex[] = "0123456789abcdef";
  // The high half of the byte comes first: 0xA7 is written "a7".
  for (unsigned char b : bytes) {
    value.push_back(kHex[b >> 4]);
    value.push_back(kHex[b & 0xF]);
  }
  return value;
}

// When each nameserver of the wait first served the test value, from the
// moment it was created. Filled by the checker threads.
class ServedTimes {
 public:
  explicit ServedTimes(Duration start) : start_(start) {}
  // Called when the nameservers are discovered. This list, not the recorded times, decides which
  // hosts All returns and in what order.
  void Expect(const std::vector<std::string>& nameservers) {
    std::lock_guard<std::mutex> lock(mu_);
    expected_ = nameservers;
  }
  void Served(const std::string& nameserver, Duration now) {
    std::lock_guard<std::mutex> lock(mu_);
    served_.emplace(nameserver, now - start_);  // the first time counts
  }
  // A nameserver that has not served the value yet is listed without a time, so the report can
  // tell it from one that served it at once.
  std::vector<ServedAfter> All() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<ServedAfter> out;
    for (const std::string& ns : expected_) {
      auto it = served_.find(ns);
      out.push_back({ns, it == served_.end() ? std::nullopt : std::optional<Duration>(it->second)});
    }
    return out;
  }

 private:
  const Duration start_;
  // Guards both containers below; mutable because All is const and locks it too.
  mutable std::mutex mu_;
  std::vector<std::string> expected_;
  std::map<std::string, Duration> served_;
};

// The wait of `deps`, with the times of each nameserver recorded in `times`.
// The probes of `new_probe`, each telling `times` when its nameserver
// serves the value.
std::function<dns::ProbeFunc()> TimedProbes(std::function<dns::ProbeFunc()> new_probe,
                                            std::function<dns::WaitTime()> now,
                                            std::shared_ptr<ServedTimes> times) {
  // Two layers: the outer function makes a new probe at each call, the inner one runs it. Both
  // hold `times` by shared pointer, so the record stays alive for a checker thread that is still
  // winding down after the wait has returned.
  return [new_probe = std::move(new_probe), now = std::move(now), times = std::move(times)] {
    return
        [probe = new_probe(), now, times](const std::string& nameserver, const std::string& domain,
                                          const std::string& challenge) {
          dns::ProbeResult result = probe(nameserver, domain, challenge);
          // The clock is read after the probe has returned, so the recorded time includes the
          // query itself.
          if (result.served) times->Served(nameserver, now());
          return result;
        };
  };
}

// Works on its own copy of `deps`, so the caller's functions stay unwrapped. Each wrapper captures
// a copy of the function it replaces before the assignment overwrites it.
dns::WaitDeps Timed(dns::WaitDeps deps, const std::shared_ptr<ServedTimes>& times) {
  deps.discover = [discover = deps.discover, times](std::string_view domain) {
    Result<dns::ZoneNameservers> found = discover(domain);
    if (found.ok()) times->Expect(found->hosts);
    return found;
  };
  deps.new_probe = TimedProbes(deps.new_probe, deps.now, times);
  // `zone_probes` may be empty. Wrapping an empty one would make it look present, and calling it
  // would then throw.
  if (deps.zone_probes) {
    // The probes of a signed zone, made once the zone is known.
    deps.zone_probes = [zone_probes = deps.zone_probes, now = deps.now, times](
                           const dns::ZoneNameservers& zone, const std::string& domain,
                           const DebugPrintfFunc& debug) {
      return TimedProbes(zone_probes(zone, domain, debug), now, times);
    };
  }
  return deps;
}

// The rehearsal's test value in HOLMA: deleted in this run's turn, once,
// explicitly or else when this goes (an exception's way out included).
class TestValue {
 public:
  TestValue(holma::HOLMAClient& client, std::string domain, std::string value,
            const CheckDeps& deps, const DebugPrintfFunc& debug)
      : client_(client),
        domain_(std::move(domain)),
        value_(std::move(value)),
        deps_(deps),
        debug_(debug) {}
  // A copy would have its own `deleted_` flag and delete the value a second time.
  TestValue(const TestValue&) = delete;
  TestValue& operator=(const TestValue&) = delete;
  // The status is dropped here, so a caller that wants to report a failure calls Delete itself
  // first.
  ~TestValue() { (void)Delete(); }

  const std::string& value() const { return value_; }

  Status Create() {
    // The turn ends when this method returns, so other runs for the name are not held up during
    // the DNS wait.
    std::unique_ptr<platform::MachineLock> turn = deps_.take_turn(domain_, debug_);
    return holma::DeployChallenge(client_, domain_, value_, debug_);
  }
  Status Delete() {
    // Ok here only means that a deletion was already attempted; its outcome went to the first
    // caller.
    if (deleted_) return Status::Ok();
    // Set before the attempt, so that the destructor does not try again after a deletion that
    // failed or threw.
    deleted_ = true;
    std::unique_ptr<platform::MachineLock> turn = deps_.take_turn(domain_, debug_);
    return holma::CleanChallenge(client_, domain_, value_, debug_);
  }

 private:
  holma::HOLMAClient& client_;
  // Own copies, while the client, the dependencies and the printer are references and must outlive
  // this object, whose destructor still uses them.
  const std::string domain_;
  const std::string value_;
  const CheckDeps& deps_;
  const DebugPrintfFunc& debug_;
  bool deleted_ = false;
};

// A renewal's create, wait and delete, with a test value; the wait fitted
// into the host's limit as create fits it.
void Rehearse(const RunOptions& options, const std::string& domain, ChallengeRun& run,
              const host::HostLimit& limit, const HostFacts& host, const CheckDeps& deps,
              const DebugPrintfFunc& debug, Report& report) {
  TestValue test(run.client, domain, deps.test_value(), deps, debug);
  debug("✨ [%s] Rehearsing a renewal with the test value %s", domain, test.value());
  // A failed creation skips the wait but not the deletion below, which covers a value that was
  // stored although an error came back.
  if (Status created = test.Create(); !created.ok()) {
    report.Add({{Severity::kProblem, Sprintf("💀 [%s] Error deploying challenge. API error: »%s«",
                                             domain, created.error().message())}});
  } else {
    dns::WaitDeps wait = deps.wait();
    // The times count from here, after the creation has returned. The start and the probes use the
    // same clock, that of `wait`, so their difference is a true duration.
    auto times = std::make_shared<ServedTimes>(wait.now());
    const dns::WaitOptions fitted = FitWaitToHost(options.wait, limit, deps.now(), domain, debug);
    Status waited =
        dns::CheckChallengeOnAllNS(test.value(), domain, fitted, debug, Timed(wait, times));
    if (!waited.ok()) {
      report.Add({{Severity::kProblem, waited.error().message()}});
    } else {
      // Judged against the fitted options, the ones the wait really ran with, not those asked for.
      report.Add(RehearsalFindings(domain, times->All(), fitted, host));
    }
  }
  // Deleted explicitly, so that a failure reaches the report together with the value left behind.
  if (Status removed = test.Delete(); !removed.ok()) {
    report.Add({{Severity::kProblem,
                 Sprintf("💀 [%s] Error removing challenge. API error: »%s«; the test value %s "
                         "may be left in HOLMA",
                         domain, removed.error().message(), test.value())}});
  } else {
    // A successful deletion is not taken at its word: a second look-up must show that the value is
    // gone.
    Result<holma::ChallengeNameState> after = deps.look_up(run.client, domain);
    // The look-up's TXT data carries its quotation marks, so the value is compared with them
    // around it.
    const std::string data = "\"" + test.value() + "\"";
    // A look-up that fails counts as not gone, and the finding then gives its error as the reason.
    const bool gone =
        after.ok() && std::find(after->txt.begin(), after->txt.end(), data) == after->txt.end();
    report.Add(
        {gone
             ? Finding{Severity::kFine, Sprintf("✅ [%s] The test value is gone from HOLMA", domain)}
             : Finding{Severity::kProblem,
                       Sprintf("💀 [%s] The test value %s may still be in HOLMA (%s); "
                               "\"tarnhook_win-acme delete %s xxx %s\" removes it",
                               domain, test.value(),
                               after.ok() ? std::string("the look-up finds it")
                                          : "the look-up failed: " + after.error().message(),
                               domain, test.value())}});
  }
}

}  // namespace

std::string CheckLongDescription() {
  return LongDescription(
      "check looks at everything a renewal of the given domain needs, and changes nothing: the "
      "credentials, the HOLMA API (one look-up), the nameservers and what they serve, the host's "
      "time limit.\n"
      "Run it as the account that runs the renewals (SYSTEM); it exits with status 1 when a "
      "renewal would fail.\n"
      "With --rehearse it then does what a renewal does with a test value: it creates the value, "
      "waits until every nameserver serves it, and deletes it again.");
}

Status CheckDomainWord(std::string_view domain) {
  if (domain.empty()) return Error("the domain is empty");
  // One final dot is allowed, so "example.com." is checked as "example.com". A lone "." is kept
  // whole and fails below for its empty label, as does "a..", which is cut to "a.".
  const std::string_view name =
      domain.size() > 1 && domain.back() == '.' ? domain.substr(0, domain.size() - 1) : domain;
  if (name.size() > kMaxName) {
    return Error(
        Sprintf("the domain is %d bytes long, more than a DNS name's %d", name.size(), kMaxName));
  }
  for (char c : domain) {
    if (IsBlankOrControl(static_cast<unsigned char>(c))) {
      return Error(Sprintf("the domain %q holds a blank or a control character", domain));
    }
  }
  size_t start = 0;
  // Runs one step past the last character, so the end of the name closes the last label as a dot
  // would. In "ab.c" the labels end at i = 2 and i = 4, with lengths 2 and 1; in "a..b" the second
  // dot finds length 0.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.') continue;
    const size_t length = i - start;
    if (length == 0) return Error(Sprintf("the domain %q has an empty label", domain));
    if (length > kMaxLabel) {
      return Error(Sprintf("the domain %q has a label longer than %d bytes", domain, kMaxLabel));
    }
    start = i + 1;
  }
  return Status::Ok();
}

cli::ArgsRule CheckArgs() {
  return [exactly_one = cli::ExactArgs(1)](const std::vector<std::string>& args) -> Status {
    // The count comes first: with no argument there would be no front() to check.
    if (Status s = exactly_one(args); !s.ok()) return s;
    return CheckDomainWord(args.front());
  };
}

// RunCheck and its helpers reach the credentials, the API, the zone, the host, the clock and the
// lock through these functions, so a caller can replace each one separately.
CheckDeps CheckDeps::Default() {
  return {
      .build_client =
          [](const credentials::CredentialOptions& options, const DebugPrintfFunc& debug) {
            return credentials::BuildLocalClient(options, debug);
          },
      .file_readers = platform::OtherReaders,
      .route = RouteFor,
      .look_up = holma::LookUpChallengeName,
      .check_zone = [](std::string_view domain) { return dns::CheckZone(domain); },
      .host = [] { return host::LookUpHostLimit(); },
      .shared_settings = [] { return host::SharedSettingsFolder(host::HostLookupDeps::Default()); },
      .now = host::SteadyNow,
      .test_value = RandomTestValue,
      .take_turn = TakeTurn,
      .wait = dns::WaitDeps::Default};
}

// A section that fails becomes a finding and the next one still runs, so one run shows all it can.
// The client stays in the caller's `kept`, which therefore decides how long it lives.
StepResult<int> RunCheck(const RunOptions& options, cli::Invocation& invocation,
                         std::optional<ChallengeRun>& kept, const CheckDeps& deps) {
  const DebugPrintfFunc& debug = invocation.debug;
  Report report(debug);
  const std::string domain =
      holma::HandleChallengePrefix(invocation.args.at(0), options.strip_acme_prefix, debug);

  CheckCredentials(options, domain, deps, debug, report, kept);
  std::optional<std::vector<std::string>> holma_txt;
  if (kept) holma_txt = CheckApi(domain, *kept, deps, report);
  // `holma_txt` is empty both when there was no client and when the look-up failed; the zone is
  // checked either way.
  report.Add(ZoneFindings(domain, deps.check_zone(domain), holma_txt));
  // Looked up once, so the host findings and the rehearsal's fitted wait rest on the same limit.
  const host::HostLimit limit = deps.host();
  const HostFacts host = HostFactsOf(limit, deps.shared_settings());
  report.Add(HostFindings(host, options.wait));
  const cli::Flag* rehearse = invocation.command.LocalFlags().Find(kRehearseFlag);
  if (rehearse != nullptr && rehearse->BoolValue()) {
    // Nothing is written to HOLMA once a problem is known. Past this test `kept` holds a client,
    // as Rehearse needs.
    if (report.HasProblem() || !kept) {
      debug("✨ [%s] No rehearsal: a renewal would fail already", domain);
    } else {
      Rehearse(options, domain, *kept, limit, host, deps, debug, report);
    }
  }
  // Comes last, so that the rehearsal's findings count towards the verdict and the status too.
  return report.Conclude(domain);
}

}  // namespace tarnhook::hook
