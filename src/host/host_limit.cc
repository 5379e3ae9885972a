// The host look-up: the line of processes searched for wacs(.exe), its
// settings files read (ReadScriptTimeout), the largest Script.Timeout taken;
// and the arithmetic that fits the DNS wait into the limit.
#include "host/host_limit.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/format.h"
#include "host/settings_json.h"
#include "platform/file.h"

namespace tarnhook::host {
namespace {

constexpr std::string_view kSettingsFile = "settings.json";

std::string Join(const std::string& dir, std::string_view name, bool windows) {
  const char separator = windows ? '\\' : '/';
  if (!dir.empty() && (dir.back() == separator || (windows && dir.back() == '/'))) {
    return dir + std::string(name);
  }
  return dir + separator + std::string(name);
}

// The folder of `path`, or nullopt when it names none.
std::optional<std::string> FolderOf(const std::string& path, bool windows) {
  const size_t cut = path.find_last_of(windows ? "\\/" : "/");
  if (cut == std::string::npos) return std::nullopt;
  return path.substr(0, cut == 0 ? 1 : cut);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

Duration FloorSeconds(Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d);  // toward zero; d >= 0 here
}

Result<std::string> ReadWholeFile(const std::string& path) {
  Result<std::unique_ptr<platform::File>> file = platform::OpenFile(path);
  if (!file.ok()) return file.error();
  return (*file)->ReadAll();
}

// Reads one settings file into `limit`; a file that does not exist is left
// out.
void ReadSettingsFile(const std::string& path, const HostLookupDeps& deps, HostLimit& limit) {
  Result<std::string> text = deps.read_file(path);
  if (!text.ok() && text.error().kind() == ErrorKind::kNotFound) return;
  HostSettingsFile file{path, std::nullopt, {}};
  if (!text.ok()) {
    file.error = text.error().message();
  } else if (Result<std::optional<Duration>> timeout = ReadScriptTimeout(*text); !timeout.ok()) {
    file.error = path + ": " + timeout.error().message();
  } else {
    file.script_timeout = timeout->value_or(kDefaultScriptTimeout);
  }
  limit.files.push_back(std::move(file));
}

// simple-acme's shared settings and the per-server ones below them, the
// folders in name order.
void ReadSharedSettings(const HostLookupDeps& deps, HostLimit& limit) {
  const std::optional<std::string> shared = SharedSettingsFolder(deps);
  if (!shared) return;
  ReadSettingsFile(Join(*shared, kSettingsFile, deps.windows), deps, limit);
  Result<std::vector<std::string>> servers = deps.list_folders(*shared);
  if (!servers.ok()) {
    if (servers.error().kind() != ErrorKind::kNotFound) {
      limit.files.push_back({*shared, std::nullopt, servers.error().message()});
    }
    return;
  }
  std::sort(servers->begin(), servers->end());
  for (const std::string& server : *servers) {
    ReadSettingsFile(Join(Join(*shared, server, deps.windows), kSettingsFile, deps.windows), deps,
                     limit);
  }
}

// The largest Script.Timeout of the files, when every one could be read.
void TakeLimit(HostLimit& limit) {
  Duration largest = kDefaultScriptTimeout;
  std::optional<size_t> largest_at;
  for (size_t i = 0; i < limit.files.size(); i++) {
    const std::optional<Duration>& timeout = limit.files[i].script_timeout;
    if (!timeout) return;  // not known
    if (!largest_at || *timeout > largest) {
      largest = *timeout;
      largest_at = i;
    }
  }
  limit.script_timeout = largest;
  limit.limiting_file = largest_at;
}

}  // namespace

Duration HostLimit::Remaining(Duration now) const {
  return script_timeout.value_or(Duration::zero()) - elapsed - (now - looked_up_at);
}

Duration SteadyNow() {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

HostLookupDeps HostLookupDeps::Default() {
  return {.lineage = platform::ProcessLineage,
          .read_file = ReadWholeFile,
          .list_folders = platform::ListFolders,
          .common_data_folder = platform::CommonDataFolder,
          .now = SteadyNow,
          .windows = platform::PathSeparator() == '\\'};
}

bool IsHostName(std::string_view name, bool windows) {
  if (!windows) return name == "wacs";
  constexpr std::string_view kHost = "wacs.exe";
  return name.size() == kHost.size() &&
         std::equal(name.begin(), name.end(), kHost.begin(),
                    [](char a, char b) { return Lower(a) == b; });
}

std::optional<std::string> SharedSettingsFolder(const HostLookupDeps& deps) {
  const std::optional<std::string> common = deps.common_data_folder();
  if (!common || common->empty()) return std::nullopt;
  return Join(*common, "simple-acme", deps.windows);
}

HostLimit LookUpHostLimit(const HostLookupDeps& deps) {
  HostLimit limit;
  limit.looked_up_at = deps.now();
  const std::vector<platform::ProcessRecord> line = deps.lineage(kHostGenerations);
  // The host counts from the start of the process it started, the one just
  // below it; when that start may not be read, the nearest one below that
  // may is the best known (a little later).
  std::optional<Duration> started_below;
  std::optional<size_t> host_at;
  for (size_t i = 0; i < line.size() && !host_at; i++) {
    if (i > 0 && IsHostName(line[i].name, deps.windows)) {
      host_at = i;
    } else if (line[i].age) {
      started_below = line[i].age;
    }
  }
  if (!host_at) return limit;
  const platform::ProcessRecord& host = line[*host_at];
  limit.host = host.image_path.empty() ? host.name : host.image_path;
  limit.elapsed = started_below.value_or(Duration::zero());

  if (std::optional<std::string> folder = FolderOf(host.image_path, deps.windows)) {
    ReadSettingsFile(Join(*folder, kSettingsFile, deps.windows), deps, limit);
  } else {
    limit.files.push_back({host.name, std::nullopt,
                           Sprintf("the path of %s may not be read, so neither may its %s",
                                   host.name, kSettingsFile)});
  }
  ReadSharedSettings(deps, limit);
  TakeLimit(limit);
  return limit;
}

WaitFit FitWait(Duration remaining, Duration timeout, Duration after) {
  const Duration budget = remaining - kEndMargin;
  const Duration settle = std::max(after, Duration::zero());
  timeout = std::max(timeout, Duration::zero());
  if (timeout <= budget && settle <= budget - timeout) return {false, timeout, after};
  if (settle <= budget) return {true, FloorSeconds(budget - settle), after};
  return {true, Duration::zero(), settle > Duration::zero()
                                      ? FloorSeconds(std::max(budget, Duration::zero()))
                                      : after};
}

}  // namespace tarnhook::host
