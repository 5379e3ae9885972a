// The one setting of the host's settings.json that the program needs, its
// Script.Timeout, read the way the hosts read the file (System.Text.Json with
// case-insensitive property names, trailing commas and skipped comments).
// Pure functions; thread-safe.
#ifndef TARNHOOK_HOST_SETTINGS_JSON_H_
#define TARNHOOK_HOST_SETTINGS_JSON_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"

namespace tarnhook::host {

// `json` with every comma that stands before a closing "}" or "]" (white
// space and comments between them) replaced by a blank, so that line and
// column numbers stay those of the file. Commas inside strings and comments
// stay.
std::string BlankTrailingCommas(std::string_view json);

// The Script.Timeout of a settings.json text, in seconds: property names in
// any letter case (the last of several that match counts), "//" and "/* */"
// comments, trailing commas and a UTF-8 byte order mark allowed. nullopt
// when the text has no Script section, no Timeout in it, or null for either:
// the host then takes its default. Fails when the text is no JSON object
// ("parse error at line 3, column 5: ..."), or when Script is not an object
// or Timeout not a whole number of seconds from 1 to 2147483647.
Result<std::optional<Duration>> ReadScriptTimeout(std::string_view json);

}  // namespace tarnhook::host

#endif  // TARNHOOK_HOST_SETTINGS_JSON_H_
