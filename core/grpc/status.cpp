// Status codes: names, the HTTP statuses they are shown as, texts of statuses and transport errors.

#include <array>

#include "core/grpc/grpc.hpp"

namespace molvek::grpc {

namespace {

// Turns numeric status codes into names, HTTP statuses and short texts, and implements a one-shot
// cancel flag. Both tables are indexed by the code itself, 0 to 16, so their order must match.
// CancelSignal keeps its flag and hook under one mutex and calls the hook after releasing it.
constexpr std::array<std::string_view, 17> kNames = {
    "OK",        "CANCELLED",          "UNKNOWN", "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED", "NOT_FOUND",
    "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",
    "OUT_OF_RANGE", "UNIMPLEMENTED", "INTERNAL", "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED"};
constexpr std::array<std::uint16_t, 17> kHttp = {200, 499, 500, 400, 504, 404, 409, 403, 429,
                                                 400, 409, 400, 501, 500, 503, 500, 401};

}  // namespace

std::string_view code_name(std::int32_t code) {
  return code >= 0 && code <= 16 ? kNames[static_cast<std::size_t>(code)] : "UNKNOWN";
}

std::uint16_t http_status(std::int32_t code) {
  return code >= 0 && code <= 16 ? kHttp[static_cast<std::size_t>(code)] : 500;
}

std::optional<std::string> status_error_text(const GrpcStatus& status) {
  // UNIMPLEMENTED yields no text; the other codes do, even 0, which reads "OK".
  if (status.code == 12) return std::nullopt;
  std::string text(code_name(status.code));
  if (!status.message.empty()) text += ": " + status.message;
  return text;
}

std::string error_text(const TransportError& error) {
  std::string text = error.kind;
  // A cause already contained in the text is skipped: "reset" adds nothing to "connection reset".
  for (const auto& cause : error.causes)
    if (text.find(cause) == std::string::npos) text += ": " + cause;
  return text;
}

void CancelSignal::fire() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    // Copied so the hook runs unlocked and may call back into this signal without deadlock.
    hook = hook_;
  }
  if (hook) hook();
}

bool CancelSignal::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void CancelSignal::watch(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    hook_ = hook;
    // If the signal has already fired, the hook runs now on the caller's thread, so a late
    // registration still sees the cancel.
    if (!fired_) return;
  }
  hook();
}

void CancelSignal::unwatch() {
  std::lock_guard lock(mutex_);
  hook_ = nullptr;
}

}  // namespace molvek::grpc
