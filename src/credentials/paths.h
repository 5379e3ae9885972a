// The home directory and path joining, for the credentials file search.
// Functions of their arguments (the home directory: of the environment that
// `deps` looks up); thread-safe.
#ifndef TARNHOOK_CREDENTIALS_PATHS_H_
#define TARNHOOK_CREDENTIALS_PATHS_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/credential_deps.h"

namespace tarnhook::credentials {

// HOME if non-empty, else USERPROFILE if non-empty, else HOMEDRIVE followed by
// HOMEPATH when both are non-empty; nullopt when there is none.
std::optional<std::string> HomeDirectory(const CredentialDeps& deps = CredentialDeps::Default());

// `path` in its shortest equivalent form for `separator` ('/' or '\\'):
// repeated separators collapse, "." elements vanish, ".." cancels the element
// before it (and vanishes at a root; a relative path keeps leading ".."), no
// trailing separator. With '\\', forward slashes become backslashes and a
// drive ("C:") or share ("\\host\share") prefix is kept as it is. An empty
// path stays empty; one that cancels out entirely becomes ".".
std::string NormalizePath(std::string_view path, char separator);

// The non-empty `parts` joined with `separator`, then normalised.
std::string JoinPath(std::initializer_list<std::string_view> parts, char separator);
// The same with the platform's separator.
std::string JoinPath(std::initializer_list<std::string_view> parts);

}  // namespace tarnhook::credentials

#endif  // TARNHOOK_CREDENTIALS_PATHS_H_
