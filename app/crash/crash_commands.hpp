#pragma once
// The steps of the crash commands that tests and the panic path share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/commands/call.hpp"
#include "app/crash/report.hpp"

namespace molvek_lib::crash {

/// The time limit of one report's POST, answer included.
inline constexpr std::uint64_t kSendTimeoutMs = 15000;

/// The decoded arguments of crash_record.
struct RecordInput {
  std::string kind;
  bool fatal = false;
  std::string message;
  std::string stack;
  std::optional<std::string> view;
};

/// The store step of crash_record: a kind other than "error", "rejection" or "render" becomes
/// "error"; the report is built (scrubbed) and written. Errors: "Crash reports are not set up",
/// "Could not save the crash report: {os error}". `saved`: the user's saved secrets, taken out
/// in any form. Any thread.
molvek::Result<Report> save_record(const RecordInput& input, const molvek::secrets::SecretSet& saved = {});

/// The file beside the reports that mirrors the page's "Send crash reports" choice: the page's
/// storage reaches the disk behind a timer, and a crash right after the switch changed must
/// still find the choice at the next start.
inline constexpr const char* kConsentFile = "consent";

/// Writes "yes" or "no" through at once (a sibling, fsync, rename; 0600). Any thread.
molvek::Status write_consent(const std::filesystem::path& dir, std::string_view consent);

/// The mirrored choice; none when the file is missing or holds anything else. Any thread.
std::optional<std::string> read_consent(const std::filesystem::path& dir);

/// POSTs each stored report of `ids`, one after another, to `url`; 2xx and 409 delete it.
/// Answers the count sent, or "Could not send the crash report: {last failure}" when nothing
/// was sent and something failed. On a task of the async runtime.
boost::asio::awaitable<commands::Answer> send_reports(std::filesystem::path dir, std::vector<std::string> ids,
                                                      std::string url, std::uint64_t timeout_ms = kSendTimeoutMs);

}  // namespace molvek_lib::crash
