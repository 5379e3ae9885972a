// The checks that turn a credentials file, read in our INI dialect
// (credentials/ini.h), into a record of API endpoints.
#include "credentials/parse_ini.h"

#include <memory>
#include <utility>

#include "base/format.h"
#include "build_info.h"
#include "credentials/ini.h"

namespace tarnhook::credentials {

Result<HOLMACredentialINI> ParseHOLMACredentialsINI(std::string_view data) {
  Result<IniFile> file = IniFile::Parse(data);
  if (!file.ok()) return file.error();
  IniFile& ini_file = *file;
  HOLMACredentialINI ini;
  Result<std::string> endpoint = ini_file.Read(0, "endpoint");
  if (!endpoint.ok()) return endpoint.error();
  if (endpoint->empty()) {
    return Error("INI file does not contain an endpoint in the DEFAULT section");
  }
  ini.endpoint = std::move(endpoint).value();

  // The endpoint is all that DEFAULT holds for us: the sections do not see
  // its keys.
  ini_file.RemoveDefaultSection();
  for (size_t i = 1; i < ini_file.num_sections(); ++i) {
    Result<std::string> base_url = ini_file.Read(i, "base_url");
    if (!base_url.ok()) return base_url.error();
    Result<std::string> token = ini_file.Read(i, "token");
    if (!token.ok()) return token.error();
    const std::string& name = ini_file.section_name(i);
    if (token->empty()) return Error(Sprintf("section »%s« has no token value", name));
    if (base_url->empty()) {
      if (Status s = ini_file.Charge(i, name.size()); !s.ok()) return s.error();
    }
    ini.section_order.push_back(name);
    ini.sections[name] = HOLMACredentialSection{
        base_url->empty() ? name : std::move(base_url).value(), std::move(token).value()};
  }
  if (ini.sections.find(ini.endpoint) == ini.sections.end()) {
    return Error(Sprintf("INI file specifies default endpoint »%s« but there is no such section",
                         ini.endpoint));
  }
  return ini;
}

Result<HOLMACredentialINI> ParseHOLMACredentialsINI(platform::File& file) {
  Result<std::string> data = file.ReadAll();
  if (!data.ok()) return data.error();
  return ParseHOLMACredentialsINI(*data);
}

holma::HOLMAConfig HOLMACredentialINI::ToHOLMAConfig(std::string_view endpoint,
                                                     std::string api_version) const {
  auto record = std::make_shared<const HOLMACredentialINI>(*this);
  std::string name(endpoint.empty() ? std::string_view(this->endpoint) : endpoint);
  auto it = record->sections.find(name);
  holma::HOLMAConfig config;
  config.base_uri = it != record->sections.end() ? it->second.base_url : build::kProdHost;
  config.api_version = std::move(api_version);
  config.session_token = [record, name]() -> std::string {
    auto found = record->sections.find(name);
    return found != record->sections.end() ? found->second.token : std::string();
  };
  return config;
}

}  // namespace tarnhook::credentials
