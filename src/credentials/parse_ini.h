// The credentials file "marlo_client.ini": the checks that turn a file of our
// INI dialect (credentials/ini.h) into a record of API endpoints. Parsing
// prints nothing and is safe to run on several threads at once.
#ifndef TARNHOOK_CREDENTIALS_PARSE_INI_H_
#define TARNHOOK_CREDENTIALS_PARSE_INI_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "holma/client.h"
#include "platform/file.h"

namespace tarnhook::credentials {

// One API endpoint of the file.
struct HOLMACredentialSection {
  std::string base_url;  // host, optionally ":port"; never empty
  std::string token;     // never empty
};

// A parsed, validated credentials file. Read-only once parsed.
struct HOLMACredentialINI {
  std::string endpoint;  // the default endpoint; always a key of `sections`
  std::map<std::string, HOLMACredentialSection> sections;  // by exact name
  std::vector<std::string> section_order;  // section names in order of first appearance

  // Connection settings for `endpoint` (the file's default endpoint when empty):
  // that section's host, or the production host when the file lacks it; the
  // token function reads a copy of this record that it keeps alive, and
  // returns empty text for a section the file lacks.
  holma::HOLMAConfig ToHOLMAConfig(std::string_view endpoint, std::string api_version) const;
};

// Parses and validates the bytes of a credentials file. Fails with the
// dialect's syntax messages or the three validation messages.
Result<HOLMACredentialINI> ParseHOLMACredentialsINI(std::string_view data);
// Reads `file` to its end first; a read failure is returned unchanged.
Result<HOLMACredentialINI> ParseHOLMACredentialsINI(platform::File& file);

}  // namespace tarnhook::credentials

#endif  // TARNHOOK_CREDENTIALS_PARSE_INI_H_
