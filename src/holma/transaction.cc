// The wire form of a transaction: each statement as a JSON object with its
// name and its non-empty old and new maps, the list as the request body.
#include "holma/transaction.h"

#include <utility>

#include "holma/json_encode.h"

namespace tarnhook::holma {
namespace {

void AppendValue(std::string& out, const TAStatementValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    AppendJsonString(out, *text);
  } else {
    AppendJsonStringArray(out, std::get<std::vector<std::string>>(value));
  }
}

// std::map keeps the keys in ascending byte order, as the body wants them.
void AppendMap(std::string& out, const TAStatementDataMap& map) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, key);
    out.push_back(':');
    AppendValue(out, value);
  }
  out.push_back('}');
}

// The values a map can hold are texts and lists of texts, so encoding a
// statement cannot fail.
void AppendStatement(std::string& out, const TAStatement& statement) {
  out += "{\"name\":";
  AppendJsonString(out, statement.name);
  if (statement.old_map && !statement.old_map->empty()) {
    out += ",\"old\":";
    AppendMap(out, *statement.old_map);
  }
  if (statement.new_map && !statement.new_map->empty()) {
    out += ",\"new\":";
    AppendMap(out, *statement.new_map);
  }
  out.push_back('}');
}

}  // namespace

std::string TAStatement::AsPart() const {
  std::string out;
  AppendStatement(out, *this);
  return out;
}

void TransactionList::AddEntries(std::vector<TAStatement> entries) {
  for (TAStatement& entry : entries) entries_.push_back(std::move(entry));
}

std::string TransactionList::AsRequestBody() const {
  std::string out = "[";
  for (size_t i = 0; i < entries_.size(); i++) {
    if (i > 0) out.push_back(',');
    AppendStatement(out, entries_[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace tarnhook::holma
