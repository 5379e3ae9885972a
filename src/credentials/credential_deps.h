// What the credential step reaches outside the program: the environment,
// for the home directory of the search list. Production passes Default();
// tests hand in their own.
#ifndef TARNHOOK_CREDENTIALS_CREDENTIAL_DEPS_H_
#define TARNHOOK_CREDENTIALS_CREDENTIAL_DEPS_H_

#include "platform/process.h"

namespace tarnhook::credentials {

struct CredentialDeps {
  platform::EnvLookup env;  // looks an environment variable up

  // The process environment (platform::GetEnv).
  static CredentialDeps Default();
};

}  // namespace tarnhook::credentials

#endif  // TARNHOOK_CREDENTIALS_CREDENTIAL_DEPS_H_
