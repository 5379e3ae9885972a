// A fake environment for the units that read environment variables through a
// look-up function (the settings registry, the home-directory search): only the
// given variables exist. Test code only.
#ifndef TARNHOOK_TESTING_FAKE_ENV_H_
#define TARNHOOK_TESTING_FAKE_ENV_H_

#include <map>
#include <string>

#include "platform/process.h"

namespace tarnhook::testing {

// A look-up that finds exactly `vars`, empty values included, and nothing of
// the process environment. Safe to copy and to call from several threads.
platform::EnvLookup FakeEnv(std::map<std::string, std::string> vars);

}  // namespace tarnhook::testing

#endif  // TARNHOOK_TESTING_FAKE_ENV_H_
