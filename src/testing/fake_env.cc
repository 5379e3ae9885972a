// The fake environment of the tests.
#include "testing/fake_env.h"

#include <optional>
#include <string_view>
#include <utility>

namespace tarnhook::testing {

// Moves the map into the returned closure, which answers by exact name: nullopt when absent,
// otherwise a copy of the value, even an empty one.
platform::EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace tarnhook::testing
