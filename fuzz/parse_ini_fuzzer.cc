// Fuzz target of the credentials file reader: any bytes give a record that
// keeps the record's invariants, or an error with one of the reader's texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "credentials/parse_ini.h"

namespace {

// An error passes when its message begins with one of these; whatever follows the prefix is not
// checked. An error text of the reader that starts otherwise aborts the run, so a new or reworded
// one needs its prefix here.
constexpr std::string_view kErrorPrefixes[] = {
    "INI file does not contain an endpoint in the DEFAULT section",
    "section »",
    "INI file specifies default endpoint »",
    "unclosed section: ",
    "empty section name",
    "key-value delimiter not found: ",
    "empty key name: ",
    "missing closing key quote: ",
    "error creating new key: empty key name",
    "missing closing key quote from line ",
    "values of section »",
};

// Aborts rather than asserts, so the check also holds in builds with NDEBUG, and the fuzzer sees
// the abort as a crash.
void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckRecord(const tarnhook::credentials::HOLMACredentialINI& ini) {
  Check(!ini.endpoint.empty());
  // The at() calls at the end rely on this entry being there.
  Check(ini.sections.count(ini.endpoint) == 1);
  Check(ini.section_order.size() == ini.sections.size());
  for (const std::string& name : ini.section_order) {
    auto it = ini.sections.find(name);
    Check(it != ini.sections.end());
    Check(!it->second.base_url.empty() && !it->second.token.empty());
    Check(name != "DEFAULT");
  }
  // The config must carry the base_url and token of the section that endpoint names, not those of
  // another section.
  tarnhook::holma::HOLMAConfig config = ini.ToHOLMAConfig("", "3.2");
  Check(config.base_uri == ini.sections.at(ini.endpoint).base_url);
  Check(config.session_token() == ini.sections.at(ini.endpoint).token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tarnhook::Result<tarnhook::credentials::HOLMACredentialINI> ini =
      tarnhook::credentials::ParseHOLMACredentialsINI(bytes);
  if (ini.ok()) {
    CheckRecord(*ini);
    return 0;
  }
  const std::string& message = ini.error().message();
  bool known = false;
  // Once a prefix has matched, known stays true for the rest of the loop.
  for (std::string_view prefix : kErrorPrefixes) known = known || message.starts_with(prefix);
  Check(known);
  return 0;
}
