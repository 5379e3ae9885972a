// The URL rules of RFC 3986 that redirects need (authority, dot segments,
// reference resolution), and the proxy variables read the way libcurl reads
// them on Linux.
#include "platform/portable/http_util.h"

#include <cstdint>
#include <vector>

namespace tarnhook::platform {
namespace {

// Splits http and https URLs and proxy addresses into their parts, resolves redirect targets
// against a base URL, and decides whether a host is on a no-proxy list. ParseHttpUrl and
// ParseProxy share SplitAuthority and ParsePort, so both follow the same host, port and bracket
// rules. ResolveReference encodes the reference, picks one of three forms, joins it with the
// pieces from SplitBase as needed, and has ParseHttpUrl check the outcome. No state is kept
// between calls.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// Empty text counts as no number, which keeps std::stoi in ParseIPv4 and EntryMatches from being
// handed an empty string and throwing.
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// 1..65535, or 0 when `s` is no port number.
int ParsePort(std::string_view s) {
  // Five digits keep the sum at 99999 at most, so it can't overflow; "65536" then fails the range
  // test, and "0" comes out as 0, which callers treat as invalid.
  if (!IsDigits(s) || s.size() > 5) return 0;
  int port = 0;
  for (char c : s) port = port * 10 + (c - '0');
  return port <= 65535 ? port : 0;
}

struct Authority {
  std::string userinfo, host;
  std::string port;  // as written, possibly empty
};

// [userinfo@]host[:port], with host possibly "[v6]" (brackets removed).
std::optional<Authority> SplitAuthority(std::string_view a) {
  Authority out;
  // The last '@' ends the userinfo, so "u:p@w@host" gives userinfo "u:p@w" and host "host".
  if (size_t at = a.rfind('@'); at != std::string_view::npos) {
    out.userinfo = std::string(a.substr(0, at));
    a.remove_prefix(at + 1);
  }
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(a.substr(1, close - 1));
    a.remove_prefix(close + 1);
    if (!a.empty() && a.front() != ':') return std::nullopt;
  } else {
    const size_t colon = a.find(':');
    out.host = std::string(a.substr(0, colon));
    // What remains is empty or starts with the colon, as after the bracket branch, so one line
    // below can cut out the port; "host:" gives an empty port, which callers replace by their
    // default.
    a.remove_prefix(colon == std::string_view::npos ? a.size() : colon);
  }
  if (!a.empty()) out.port = std::string(a.substr(1));
  if (out.host.empty()) return std::nullopt;
  return out;
}

bool HasBlanksOrControls(std::string_view s) {
  // Read as signed char, bytes from 0x80 up would be negative and pass for controls.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  const bool absolute = !path.empty() && path.front() == '/';
  size_t i = absolute ? 1 : 0;
  bool trailing_slash = false;
  // The bound includes path.size() so that a final slash yields one last empty segment: "/a/"
  // becomes "a" and "", joined again as "/a/".
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(i, end - i);
    trailing_slash = false;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = true;
    } else if (seg == ".") {
      trailing_slash = true;
    } else {
      out.push_back(seg);
    }
    i = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); k++) {
    if (k > 0) result += '/';
    result += out[k];
  }
  // A path ending in a dot segment names a directory: "/a/b/.." leaves "a" and needs the slash to
  // become "/a/"; for "/.." the result is "/" already.
  if (trailing_slash && !result.empty() && result.back() != '/') result += '/';
  return result;
}

std::string PercentEncodeUnsafe(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // '%' passes unchanged, so escapes already present aren't encoded twice; a space becomes "%20"
    // and the bytes C3 A9 become "%C3%A9".
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // An incomplete or malformed escape is kept as written: "50%" and "%zz" come out unchanged.
    // Decoded output isn't scanned again, so "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<uint32_t> ParseIPv4(std::string_view s) {
  uint32_t value = 0;
  int parts = 0;
  while (parts < 4) {
    const size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (!IsDigits(part) || part.size() > 3) return std::nullopt;
    const int n = std::stoi(std::string(part));
    if (n > 255) return std::nullopt;
    value = (value << 8) | static_cast<uint32_t>(n);
    parts++;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  if (parts != 4 || s.find('.') != std::string_view::npos) return std::nullopt;
  return value;
}

bool EntryMatches(std::string entry, const std::string& host) {
  if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
    entry = entry.substr(1, entry.size() - 2);
  }
  if (const size_t slash = entry.find('/'); slash != std::string::npos) {
    const auto net = ParseIPv4(std::string_view(entry).substr(0, slash));
    const std::string bits_text = entry.substr(slash + 1);
    const auto addr = ParseIPv4(host);
    if (!net || !addr || !IsDigits(bits_text) || bits_text.size() > 2) return false;
    const int bits = std::stoi(bits_text);
    if (bits > 32) return false;
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (*net & mask) == (*addr & mask);
  }
  while (!entry.empty() && entry.front() == '.') entry.erase(entry.begin());
  while (!entry.empty() && entry.back() == '.') entry.pop_back();
  if (entry.empty()) return false;
  if (host == entry) return true;
  return host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
         host[host.size() - entry.size() - 1] == '.';
}

// The parts of a base URL that a reference is resolved against.
struct BaseParts {
  std::string_view scheme, authority;
  std::string_view path_query;  // from the first "/" or "?" on; may be empty
  std::string_view path;        // of path_query, before its "?"
};

std::optional<BaseParts> SplitBase(std::string_view base) {
  const size_t scheme_end = base.find("://");
  if (!ParseHttpUrl(base) || scheme_end == std::string_view::npos) return std::nullopt;
  BaseParts parts;
  parts.scheme = base.substr(0, scheme_end);
  std::string_view after = base.substr(scheme_end + 3);
  if (size_t hash = after.find('#'); hash != std::string_view::npos) after = after.substr(0, hash);
  const size_t path_at = after.find_first_of("/?");
  parts.authority = after.substr(0, path_at);
  parts.path_query = path_at == std::string_view::npos ? "" : after.substr(path_at);
  parts.path = parts.path_query.substr(0, parts.path_query.find('?'));
  return parts;
}

// A reference without scheme or authority ("", "?query", "/path", "path"):
// its path replaces or is merged with the base's, its query replaces the
// base's.
std::string MergedWithBase(const BaseParts& base, std::string_view r) {
  const std::string prefix = std::string(base.scheme) + "://" + std::string(base.authority);
  const std::string_view ref_path = r.substr(0, r.find('?'));
  const std::string_view ref_query = r.substr(ref_path.size());
  if (ref_path.empty()) {
    const std::string_view base_query = base.path_query.substr(base.path.size());
    return prefix + (base.path.empty() ? "/" : std::string(base.path)) +
           std::string(ref_query.empty() ? base_query : ref_query);
  }
  if (ref_path.front() == '/') return prefix + RemoveDotSegments(ref_path) + std::string(ref_query);
  // Whatever follows the base's last slash is replaced: "/a/b" with "../c" merges to "/a/../c" and
  // is cleaned to "/c".
  const size_t last_slash = base.path.rfind('/');
  const std::string merged =
      last_slash == std::string_view::npos
          ? std::string("/").append(ref_path)  // not "/" + string: GCC 12's false -Wrestrict
          : std::string(base.path.substr(0, last_slash + 1)) + std::string(ref_path);
  return prefix + RemoveDotSegments(merged) + std::string(ref_query);
}

// An absolute or network-path reference keeps its own path, cleaned of dots;
// nullopt when it has no "://".
std::optional<std::string> WithoutDotSegments(std::string target) {
  const size_t scheme_end = target.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  const size_t path_at = target.find_first_of("/?", scheme_end + 3);
  if (path_at != std::string::npos && target[path_at] == '/') {
    // The query is set aside so that dots within it survive: "/a/../b?x=/../y" becomes
    // "/b?x=/../y".
    const size_t q = target.find('?', path_at);
    const std::string path =
        target.substr(path_at, q == std::string::npos ? std::string::npos : q - path_at);
    target = target.substr(0, path_at) + RemoveDotSegments(path) +
             (q == std::string::npos ? "" : target.substr(q));
  }
  return target;
}

}  // namespace

std::optional<HttpUrl> ParseHttpUrl(std::string_view url) {
  if (HasBlanksOrControls(url)) return std::nullopt;
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  HttpUrl out;
  out.scheme = Lower(url.substr(0, colon));
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t path_at = rest.find_first_of("/?");
  const auto authority = SplitAuthority(rest.substr(0, path_at));
  if (!authority) return std::nullopt;
  out.host = Lower(authority->host);
  out.port = out.scheme == "https" ? 443 : 80;
  if (!authority->port.empty()) {
    out.port = ParsePort(authority->port);
    if (out.port == 0) return std::nullopt;
  }
  out.path_query = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (out.path_query.front() == '?') out.path_query.insert(out.path_query.begin(), '/');
  return out;
}

std::optional<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  // Encoding comes first because ParseHttpUrl refuses blanks and control characters and would fail
  // a target such as "/a b". r is a view, so safe_ref has to stay alive.
  const std::string safe_ref = PercentEncodeUnsafe(ref);
  std::string_view r = safe_ref;
  if (size_t hash = r.find('#'); hash != std::string_view::npos) r = r.substr(0, hash);
  const std::optional<BaseParts> parts = SplitBase(base);
  if (!parts) return std::nullopt;

  std::optional<std::string> target;
  const size_t ref_colon = r.find(':');
  const size_t ref_delim = r.find_first_of("/?");
  if (ref_colon != std::string_view::npos &&
      (ref_delim == std::string_view::npos || ref_colon < ref_delim)) {
    target = WithoutDotSegments(std::string(r));  // absolute
  } else if (r.substr(0, 2) == "//") {
    target = WithoutDotSegments(std::string(parts->scheme) + ":" + std::string(r));
  } else {
    target = MergedWithBase(*parts, r);
  }
  if (!target || !ParseHttpUrl(*target)) return std::nullopt;
  return target;
}

bool NoProxyMatches(std::string_view no_proxy, std::string_view host_in) {
  std::string host = Lower(host_in);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  size_t i = 0;
  while (i <= no_proxy.size()) {
    size_t end = no_proxy.find(',', i);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string_view entry = no_proxy.substr(i, end - i);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    // "*" counts only as a whole entry; "*.example.test" is compared as plain text.
    if (entry == "*") return true;
    if (!entry.empty() && EntryMatches(Lower(entry), host)) return true;
    i = end + 1;
  }
  return false;
}

Result<ProxySpec> ParseProxy(std::string_view value, int default_port) {
  std::string_view rest = value;
  ProxySpec out;
  if (const size_t sep = rest.find("://"); sep != std::string_view::npos) {
    out.scheme = Lower(rest.substr(0, sep));
    if (out.scheme != "http" && out.scheme != "https" && out.scheme != "socks4" &&
        out.scheme != "socks4a" && out.scheme != "socks5" && out.scheme != "socks5h") {
      return Error("proxy scheme \"" + out.scheme + "\" is not supported");
    }
    rest.remove_prefix(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (HasBlanksOrControls(rest)) return Error("invalid proxy address");
  const auto authority = SplitAuthority(rest);
  if (!authority) return Error("invalid proxy address");
  // SplitAuthority took the brackets off; a host with a colon gets them back, so "[::1]:3128"
  // gives host "[::1]".
  out.host = authority->host.find(':') != std::string::npos ? "[" + authority->host + "]"
                                                           : authority->host;
  // A default_port of 0 leaves the choice to the scheme; a value without "://" falls back on the
  // scheme that ProxySpec starts with.
  if (default_port == 0) default_port = out.scheme == "https" ? 443 : 1080;
  out.port = authority->port.empty() ? default_port : ParsePort(authority->port);
  // The default is no longer 0 by now, so 0 means a port that was written but isn't a number from
  // 1 to 65535.
  if (out.port == 0) return Error("invalid proxy port");
  if (!authority->userinfo.empty()) {
    const size_t colon = authority->userinfo.find(':');
    // Splitting before decoding keeps an encoded colon in its part: "a%3Ab:p:q" gives user "a:b"
    // and password "p:q".
    out.user = PercentDecode(authority->userinfo.substr(0, colon));
    if (colon != std::string::npos) out.password = PercentDecode(authority->userinfo.substr(colon + 1));
  }
  return out;
}

}  // namespace tarnhook::platform
