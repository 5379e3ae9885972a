// A fake environment for the units that read environment variables through a
// look-up function (the settings registry, the home-directory search): only the
// given variables exist. Test code only.
#ifndef TARNHOOK_TESTING_FAKE_ENV_H_
#define TARNHOOK_TESTING_FAKE_ENV_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnhook::testing {

// A look-up (the type EnvLookup names) that finds exactly `vars`, empty values
// included, and nothing of the process environment. Safe to copy and to call
// from several threads.
std::function<std::optional<std::string>(std::string_view name)> FakeEnv(
    std::map<std::string, std::string> vars);

}  // namespace tarnhook::testing

#endif  // TARNHOOK_TESTING_FAKE_ENV_H_
