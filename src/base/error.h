// Error values and results: failures stay visible and testable; no exception
// crosses a unit boundary.
#ifndef TARNHOOK_BASE_ERROR_H_
#define TARNHOOK_BASE_ERROR_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarnhook {

// The kinds that callers may tell apart. Most errors are kGeneric; the
// sockets name a refusal and a time-out, the files a path that is not there.
// A kind that only one folder raises
// and tells apart is named in that folder, as a FolderErrorKind (the API
// client's kinds: holma/api_error.h).
enum class ErrorKind : unsigned char {
  kGeneric,
  kRefused,   // the peer refused: TCP reset, or ICMP port unreachable for UDP
  kTimedOut,  // a deadline passed
  kNotFound,  // a file or folder that does not exist
  kFirstFolderKind = 32,
};

// The `n`th kind of a folder's own, past the shared ones. One folder names
// such kinds today (holma), so their numbers cannot meet.
constexpr ErrorKind FolderErrorKind(unsigned char n) {
  return static_cast<ErrorKind>(static_cast<unsigned char>(ErrorKind::kFirstFolderKind) + n);
}

// An error is its message text, a kind, and optionally the error it wraps.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kGeneric)
      : message_(std::move(message)), kind_(kind) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)),
        cause_(std::make_shared<Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kGeneric;
  std::shared_ptr<const Error> cause_;
};

// A value or an error (an Error, unless a caller needs another kind of
// failure, as the run steps do).
template <typename T, typename E = Error>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}         // NOLINT: implicit by design
  Result(E error) : v_(std::move(error)) {}         // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Success or an error.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT
  static Status Ok() { return Status(); }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace tarnhook

#endif  // TARNHOOK_BASE_ERROR_H_
