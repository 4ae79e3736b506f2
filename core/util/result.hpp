#pragma once
// Errors as values: every expected fault in core comes back as an Error inside a Result.
// Exceptions are kept for broken invariants; the command layer catches them at its boundary.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace molvek {

/// What kind of fault, for the program to branch on; the person reads `message`.
enum class Errc {
  invalid_input,  // the caller's data is malformed or out of range
  not_found,      // a named thing (file, id, route) does not exist
  io,             // the file system refused
  network,        // connect, DNS, protocol or peer fault
  timeout,        // a deadline passed
  tls,            // certificate or handshake fault
  cancelled,      // the user or a later command stopped it
  unsupported,    // not available on this machine or in this mode
  conflict,       // the state on disk or in memory says no
  internal,       // a bug: should never reach a person
};

/// One fault: a code, a sentence meant for a person, and the lower layer's own words. What a
/// program branches on is a field of its own, never read back out of the texts.
struct Error {
  Errc code = Errc::internal;
  std::string message;
  std::string detail;
  /// The system's error number (errno) behind the fault; 0 when there is none.
  int osError = 0;
  /// A finer kind named by the module that made the error ("oauth2.transport"): always a
  /// string literal, compared whole, read through that module's accessor; empty when none.
  std::string_view kind;
  /// Where in a text the fault lies, set by the readers of texts (JSON, TOML): the line from 1
  /// and the column as that reader counts it. Line 0 when the fault has no place.
  std::size_t line = 0;
  std::size_t column = 0;
};

inline Error make_error(Errc code, std::string message, std::string detail = {}) {
  return Error{code, std::move(message), std::move(detail)};
}

/// An io Error carrying the system's error number `osError` beside its texts.
inline Error make_os_error(std::string message, int os_error, std::string detail = {}) {
  Error e{Errc::io, std::move(message), std::move(detail)};
  e.osError = os_error;
  return e;
}

/// Either a value or an Error. Test with `if (!r)`, read with `*r` / `r->`, fault with `r.error()`.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}           // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}       // NOLINT: implicit on purpose

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& { return ok() ? value() : static_cast<T>(std::forward<U>(fallback)); }

 private:
  std::variant<T, Error> v_;
};

/// A Result that carries no value: success, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit on purpose

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace molvek
