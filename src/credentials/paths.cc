// The home directory from the environment, and path normalising and joining
// with either separator (a Windows drive or share prefix kept), so that the
// search list of each build is testable on the other system as well.
#include "credentials/paths.h"

#include <vector>

#include "platform/process.h"

namespace tarnhook::credentials {
namespace {

std::string NonEmpty(const platform::EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  return value ? *value : std::string();
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a Windows volume prefix: "C:" or "\\host\share" (slashes already
// turned into backslashes); 0 when there is none.
size_t VolumeLength(std::string_view p) {
  if (p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == ':') return 2;
  if (p.size() < 5 || p[0] != '\\' || p[1] != '\\' || p[2] == '\\') return 0;
  size_t host_end = p.find('\\', 2);
  if (host_end == std::string_view::npos || host_end + 1 >= p.size() || p[host_end + 1] == '\\') {
    return 0;
  }
  size_t share_end = p.find('\\', host_end + 1);
  return share_end == std::string_view::npos ? p.size() : share_end;
}

}  // namespace

std::optional<std::string> HomeDirectory(const CredentialDeps& deps) {
  const platform::EnvLookup& env = deps.env;
  if (std::string home = NonEmpty(env, "HOME"); !home.empty()) return home;
  if (std::string profile = NonEmpty(env, "USERPROFILE"); !profile.empty()) return profile;
  std::string drive = NonEmpty(env, "HOMEDRIVE");
  std::string path = NonEmpty(env, "HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return std::nullopt;
}

std::string NormalizePath(std::string_view path, char separator) {
  if (path.empty()) return std::string();
  std::string p(path);
  size_t volume = 0;
  if (separator == '\\') {
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
    volume = VolumeLength(p);
  }
  std::string_view rest = std::string_view(p).substr(volume);
  const bool rooted = !rest.empty() && rest[0] == separator;

  std::vector<std::string_view> elements;
  size_t leading_up = 0;  // ".." elements a relative path cannot cancel
  while (!rest.empty()) {
    size_t end = rest.find(separator);
    std::string_view element = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      elements.push_back(element);
    } else if (!elements.empty()) {
      elements.pop_back();
    } else if (!rooted) {
      ++leading_up;
    }
  }

  std::string out = p.substr(0, volume);
  if (rooted) out.push_back(separator);
  for (size_t i = 0; i < leading_up; ++i) {
    if (i > 0) out.push_back(separator);
    out += "..";
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0 || leading_up > 0) out.push_back(separator);
    out += elements[i];
  }
  // A share prefix stands for itself; a bare drive or nothing at all means
  // the current directory.
  if (out.size() == volume && (volume == 0 || volume == 2)) out += ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts, char separator) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back(separator);
    joined += part;
  }
  return NormalizePath(joined, separator);
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  return JoinPath(parts, platform::PathSeparator());
}

}  // namespace tarnhook::credentials
