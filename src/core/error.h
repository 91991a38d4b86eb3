// Error values. Nothing is thrown across module boundaries: operations return an Error, a Status
// (an Error or nothing) or a Result<T> (a value or an Error). Callers test kinds, never messages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vnl {

enum class ErrorKind {
  kFailed,      // any ordinary failure
  kBlocked,     // the site refused automated access; see Error::block()
  kCancelled,   // the context was cancelled (a job stop)
  kDeadline,    // the context's deadline passed
  kOwnAddress,  // the request would have reached the program's own server; refused unsent
  kProxy,       // the proxy refused the credentials, cannot be reached, or its address is unusable
};

// What a blocking answer looked like: the recognised reason and the address the caller asked for.
struct BlockInfo {
  std::string reason;
  std::string url;
};

class Error {
 public:
  // An ordinary failure with the given message.
  static Error failed(std::string message);
  // The blocked-by-site error; its message is "blocked by site (" + reason + ")".
  static Error blocked(std::string reason, std::string url);
  static Error cancelled();  // message "context canceled"
  static Error deadline();   // message "context deadline exceeded"
  // A request refused because it would have reached the program's own server; an address taken
  // from outside pointed there. Not worth a retry: the same address gives the same refusal.
  static Error ownAddress(std::string message);
  // The way out is closed: the proxy refused the user name and password, cannot be reached, or
  // its address cannot be used. Every later request would fail alike, so a job ends on it. The
  // message names the proxy by host and port, never by its credentials.
  static Error proxy(std::string message);

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // True when this error is, or wraps, the blocked-by-site error.
  bool isBlocked() const { return kind_ == ErrorKind::kBlocked; }
  // The block details when isBlocked(), else nullptr.
  const BlockInfo* block() const { return block_.get(); }
  // True when a request was refused because it would have reached the program's own server.
  bool isOwnAddress() const { return kind_ == ErrorKind::kOwnAddress; }
  // True when the proxy is what failed (see Error::proxy).
  bool isProxy() const { return kind_ == ErrorKind::kProxy; }
  // True for a cancel or a passed deadline.
  bool isContextEnd() const { return kind_ == ErrorKind::kCancelled || kind_ == ErrorKind::kDeadline; }

  // A new error whose message is context + ": " + this message. Kind and block details stay, so
  // callers still recognise a wrapped block or cancel.
  Error wrap(std::string_view context) const;

 private:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
  std::shared_ptr<const BlockInfo> block_;
};

// The result of an operation that gives nothing on success: empty means success.
using Status = std::optional<Error>;

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }
  // The error as a Status (empty when ok).
  Status status() const { return ok() ? Status() : Status(error()); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vnl
