// Transactions and statements, their JSON wire form, the decoding of results
// into records, and the HOLMA API client that posts a transaction over HTTPS.
#ifndef TARNHOOK_HOLMA_CLIENT_H_
#define TARNHOOK_HOLMA_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "json_value.h"
#include "platform/https.h"

namespace tarnhook {

// ---------------------------------------------------------------------------
// Transactions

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
  std::string Name;
  std::optional<TAStatementDataMap> Old;
  std::optional<TAStatementDataMap> New;

  TAStatement() = default;
  TAStatement(std::string name, std::optional<TAStatementDataMap> old_map,
              std::optional<TAStatementDataMap> new_map)
      : Name(std::move(name)), Old(std::move(old_map)), New(std::move(new_map)) {}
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

// ---------------------------------------------------------------------------
// Records decoded from results

// One FQDN as "dns.fqdn.list" returns it. Only `Type` is read further; the
// other fields are kept only so that a value of the wrong type in an answer
// fails the decoding.
struct DnsFqdn {
  std::string Description;
  std::string Gpk;
  bool HasRr = false;
  bool IsDhcp = false;
  bool IsEmptyNonterminal = false;
  bool IsHost = false;
  bool IsNonterminal = false;
  bool IsOwn = false;
  bool IsWildcard = false;
  std::string Label;
  std::string ParentValue;
  uint64_t RadType = 0;
  std::vector<std::string> RrChainTargetBcdList;
  bool RrChainTargetIsOwn = false;
  uint64_t SubFqdnCount = 0;
  std::string Type;
  std::string Value;
  std::string ValueIDNA;
  std::string Zone;
};

// One resource record as "dns.record.list" returns it. Only the number of
// records is used; the fields are kept only so that a value of the wrong type
// in an answer fails the decoding.
struct DnsRecord {
  std::string Data;
  std::string Fqdn;
  std::string FqdnDescription;
  std::string FqdnType;
  std::string Gpk;
  bool HostIsNws = false;
  bool IsOwn = false;
  std::vector<std::string> TargetBcdList;
  std::string TargetDataUnref;
  std::string TargetFqdn;
  std::string TargetFqdnType;
  std::string TargetIpaddr;
  bool TargetIsReverseUnique = false;
  bool TargetIsSingleton = false;
  int64_t TTL = 0;
  std::string TTLResetDate;
  std::string TTLResetDays;
  int64_t TTLZoneDefault = 0;
  std::string Type;
  std::string Zone;
};

// Decode one statement's result (a JSON array, or null for none) into records.
// All errors are reported in one text: their count, then the errors sorted,
// one a line, as long as the text stays within kMaxDecodingText bytes (which
// the first error always does), then a line "… and N more" for the rest. The
// server values an error quotes are shown as ServerText, with `token` hidden.
inline constexpr size_t kMaxDecodingText = 8192;
Result<std::vector<DnsFqdn>> DecodeDnsFqdns(const JsonValue& result, std::string_view token = {});
Result<std::vector<DnsRecord>> DecodeDnsRecords(const JsonValue& result,
                                                std::string_view token = {});

// ---------------------------------------------------------------------------
// Byte streams

// A stream of bytes: Read fills up to `size` bytes of `buf` and returns how
// many, 0 at the end, or the failure that stopped the reading.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual Result<size_t> Read(char* buf, size_t size) = 0;
};

// The body of a response as a stream: its bytes, then its read failure if any.
class ResponseBodyReader : public ByteReader {
 public:
  explicit ResponseBodyReader(const platform::HttpsResponse& response);
  Result<size_t> Read(char* buf, size_t size) override;

 private:
  const platform::HttpsResponse& response_;
  size_t offset_ = 0;
};

// Everything `reader` holds; a read failure ends the reading quietly and the
// text read until then is returned.
std::string ReaderToString(ByteReader& reader);

// ---------------------------------------------------------------------------
// The API client

using GetSessionToken = std::function<std::string()>;

struct HOLMAConfig {
  std::string BaseURI;     // host, optionally ":port"; no scheme
  std::string APIVersion;  // "3.2"
  GetSessionToken SessionToken;
};

class HOLMAClient : public HOLMAConfig {
 public:
  HOLMAClient(HOLMAConfig config, std::unique_ptr<platform::Https> client);
  // Posts `ta`; an empty transaction sends nothing and returns no results.
  // Errors: the transport's failure, "unable to decode result as JSON: ...",
  // or one of the four API kinds (ErrorKind) with the body text (400/401/500,
  // and what stopped its reading) or the status line (others). Server text in
  // them is cut and escaped (ServerText), and the token that an answer may
  // echo back is hidden in every error text (RedactToken).
  Result<TAResult> ExecuteTA(const Transaction& ta);

  std::unique_ptr<platform::Https> Client;
};

HOLMAClient NewHOLMAClient(HOLMAConfig config);
// For tests: the same over a given transport.
HOLMAClient NewHOLMAClient(HOLMAConfig config, std::unique_ptr<platform::Https> transport);

}  // namespace tarnhook

#endif  // TARNHOOK_HOLMA_CLIENT_H_
