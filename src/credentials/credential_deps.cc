// The production wiring of the credential step.
#include "credentials/credential_deps.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnhook::credentials {

CredentialDeps CredentialDeps::Default() {
  return CredentialDeps{.env = [](std::string_view name) { return platform::GetEnv(name); }};
}

}  // namespace tarnhook::credentials
