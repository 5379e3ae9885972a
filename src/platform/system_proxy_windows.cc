// The machine's proxy through WinHTTP's own look-ups. The WinHTTP setting is
// read with WinHttpGetDefaultProxyConfiguration, the user's Internet settings
// with WinHttpGetIEProxyConfigForCurrentUser, and automatic detection and the
// configuration script run through WinHttpGetProxyForUrl. That call, rather
// than a session opened with WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, tells which
// proxy a request takes, so that NO_PROXY can be applied before it and the
// proxy named in failures; Wine takes the automatic access type for no proxy
// at all.
//
// The WinHTTP setting wins over the user's automatic settings: it is what an
// administrator sets for the services of a machine, while "Automatically
// detect settings" is on by default for every account.
#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "base/format.h"
#include "platform/system_proxy_windows.h"
#include "platform/util_windows.h"

namespace tarnhook::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Takes a string WinHTTP allocated: its UTF-8 form, or empty; frees it.
std::string TakeGlobal(LPWSTR text) {
  if (text == nullptr) return std::string();
  std::string out = Narrow(text);
  GlobalFree(text);
  return out;
}

// What the two settings say, read once.
struct Settings {
  std::string winhttp_proxy, winhttp_bypass;  // the WinHTTP setting's lists
  bool auto_detect = false;                   // "Automatically detect settings"
  std::string auto_config_url;                // "Use automatic configuration script"
};

Settings ReadSettings() {
  Settings s;
  WINHTTP_PROXY_INFO info{};
  if (WinHttpGetDefaultProxyConfiguration(&info)) {
    std::string proxy = TakeGlobal(info.lpszProxy);
    std::string bypass = TakeGlobal(info.lpszProxyBypass);
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
      s.winhttp_proxy = std::move(proxy);
      s.winhttp_bypass = std::move(bypass);
    }
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
    s.auto_detect = ie.fAutoDetect != FALSE;
    s.auto_config_url = TakeGlobal(ie.lpszAutoConfigUrl);
    TakeGlobal(ie.lpszProxy);
    TakeGlobal(ie.lpszProxyBypass);
  }
  return s;
}

// One look-up through WinHttpGetProxyForUrl: the proxy list it gives (empty
// for none), or the error code. Default credentials go to a script's server
// only when it asks for them, as Windows recommends.
Result<std::string, DWORD> AskWinHttp(HINTERNET session, const std::wstring& url,
                                      const std::wstring& script) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (script.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  for (BOOL logon : {FALSE, TRUE}) {
    options.fAutoLogonIfChallenged = logon;
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
      std::string list = TakeGlobal(info.lpszProxy);
      TakeGlobal(info.lpszProxyBypass);
      if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) list.clear();
      return list;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_WINHTTP_LOGIN_FAILURE || logon) return code;
  }
  return static_cast<DWORD>(ERROR_WINHTTP_LOGIN_FAILURE);
}

}  // namespace

// What one look-up gave: the route, and whether WinHTTP answered at all.
struct Answer {
  ProxyRoute route;
  bool answered = false;
};

struct SystemProxy::State {
  bool read = false;
  Settings settings;
  HINTERNET session = nullptr;                  // for the look-ups; no proxy of its own
  std::map<std::string, ProxyRoute> automatic;  // by scheme, host and port

  ~State() {
    if (session != nullptr) WinHttpCloseHandle(session);
  }
  ProxyRoute Automatic(const HttpUrl& url, Clock::time_point deadline);
  Answer Ask(const HttpUrl& url, const std::string& script);
};

SystemProxy::SystemProxy() : state_(std::make_unique<State>()) {}
SystemProxy::~SystemProxy() = default;

Result<ProxyRoute> SystemProxy::RouteFor(const HttpUrl& url, Clock::time_point deadline) {
  if (!state_->read) {
    state_->settings = ReadSettings();
    state_->read = true;
  }
  const Settings& s = state_->settings;
  if (!s.winhttp_proxy.empty()) {
    Result<std::optional<ProxySpec>> proxy = ProxyFromWinHttpList(s.winhttp_proxy, url.scheme);
    if (!proxy) return Error(proxy.error().message() + " (from the WinHTTP setting)");
    if (*proxy) {
      ProxyRoute route;
      route.source = ProxySource::kWinHttp;
      if (!WinHttpBypassMatches(s.winhttp_bypass, url)) route.proxy = **proxy;
      return route;
    }
  }
  if (s.auto_detect || !s.auto_config_url.empty()) return state_->Automatic(url, deadline);
  return ProxyRoute();
}

// Detection first, then the script the settings name, as Internet Explorer
// orders them; the first that answers decides.
ProxyRoute SystemProxy::State::Automatic(const HttpUrl& url, Clock::time_point deadline) {
  const std::string key = url.scheme + "://" + url.host + ":" + std::to_string(url.port);
  if (auto it = automatic.find(key); it != automatic.end()) return it->second;
  if (session == nullptr) {
    session = WinHttpOpen(L"WinHTTP tarnhook", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  Answer answer;
  answer.route.source = ProxySource::kAutomatic;
  if (session == nullptr) {
    answer.route.detail =
        "automatic detection cannot be started: " + SystemErrorText(GetLastError(), L"winhttp.dll");
    return answer.route;
  }
  // A script's download gets no more than is left of the request's budget.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const int ms = static_cast<int>(std::clamp<int64_t>(left.count(), 1, 30'000));
  WinHttpSetTimeouts(session, ms, ms, ms, ms);
  if (settings.auto_detect) answer = Ask(url, std::string());
  if (!answer.answered && !settings.auto_config_url.empty()) {
    answer = Ask(url, settings.auto_config_url);
  }
  automatic[key] = answer.route;
  return answer.route;
}

Answer SystemProxy::State::Ask(const HttpUrl& url, const std::string& script) {
  Answer answer;
  ProxyRoute& route = answer.route;
  route.source = ProxySource::kAutomatic;
  route.setting = script;
  const std::string host =
      url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  const std::string target =
      url.scheme + "://" + host + ":" + std::to_string(url.port) + url.path_query;
  Result<std::string, DWORD> list = AskWinHttp(session, Widen(target), Widen(script));
  if (!list) {
    if (list.error() == ERROR_WINHTTP_AUTODETECTION_FAILED) {
      route.detail = "automatic detection found no configuration script";
    } else {
      route.detail = Sprintf("%s cannot be used: %s", ProxySourceText(route),
                             SystemErrorText(list.error(), L"winhttp.dll"));
    }
    return answer;
  }
  answer.answered = true;
  Result<std::optional<ProxySpec>> proxy = ProxyFromWinHttpList(*list, url.scheme);
  if (proxy && *proxy && (*proxy)->scheme == "http") {
    route.proxy = **proxy;
  } else if (proxy && !*proxy) {
    route.detail = ProxySourceText(route) + " names no proxy for the host";
  } else {
    route.detail = ProxySourceText(route) + " names no proxy that WinHTTP can use";
  }
  return answer;
}

}  // namespace tarnhook::platform
