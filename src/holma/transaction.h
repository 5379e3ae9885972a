// Transactions and statements: the ordered list of API statements that the
// challenge operations fill, its JSON wire form (the request body), and the
// decoded answer, one result per statement. Nothing here can fail.
#ifndef TARNHOOK_HOLMA_TRANSACTION_H_
#define TARNHOOK_HOLMA_TRANSACTION_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "holma/json_value.h"

namespace tarnhook::holma {

class TransactionEntry {
 public:
  virtual ~TransactionEntry() = default;
  // The entry's own JSON text.
  virtual std::string AsPart() const = 0;
};

// A value in a statement's map: the builders use texts and lists of texts.
using TAStatementValue = std::variant<std::string, std::vector<std::string>>;
// Keys are kept in ascending byte order, as the body needs them.
using TAStatementDataMap = std::map<std::string, TAStatementValue>;

struct TAStatement : TransactionEntry {
  std::string name;                           // "name": the API function
  std::optional<TAStatementDataMap> old_map;  // "old": what selects existing objects
  std::optional<TAStatementDataMap> new_map;  // "new": the values of an object to create

  TAStatement() = default;
  TAStatement(std::string name, std::optional<TAStatementDataMap> old_map,
              std::optional<TAStatementDataMap> new_map)
      : name(std::move(name)), old_map(std::move(old_map)), new_map(std::move(new_map)) {}
  std::string AsPart() const override;
};

class Transaction {
 public:
  virtual ~Transaction() = default;
  virtual void AddEntries(std::vector<TAStatement> entries) = 0;
  // The JSON request body.
  virtual std::string AsRequestBody() const = 0;
  virtual int NumEntries() const = 0;
};

class TransactionList : public Transaction {
 public:
  void AddEntries(std::vector<TAStatement> entries) override;
  std::string AsRequestBody() const override;
  int NumEntries() const override { return static_cast<int>(entries_.size()); }

 private:
  std::vector<TAStatement> entries_;
};

// The decoded answer: element i is the result of statement i.
struct TAResult {
  std::vector<JsonValue> results;
  int NumResults() const { return static_cast<int>(results.size()); }
};

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_TRANSACTION_H_
