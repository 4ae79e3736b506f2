#pragma once
// One load test from start to report.
//
//   run_load ── validate ── split off ws/grpc ── LoadShared ── spawn N virtual users (on T
//     │                                         loops, one session each; each user its own pool)
//     └─ loop on the engine's strand: tick every second (missed ticks in a burst), stop command,
//        deadline, end of users ── stop flag: atomic + each user's cancellation signal
//        └─ final tick, figures, thresholds ─▶ LoadReport
//
// A virtual user works through the requests pass after pass with its own variables, cookie jar,
// connections (kept alive and reused by it alone, in its loop's libcurl session) and one client
// per origin; raising the stop flag cancels whatever it awaits, so a stop ends a run at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/load/plain_tls.hpp"
#include "core/load/records.hpp"
#include "core/load/stats.hpp"
#include "core/model/request.hpp"
#include "core/oauth2/token_store.hpp"
#include "core/prepare/prepare.hpp"
#include "core/resolve/variables.hpp"
#include "core/transport/client.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/version.hpp"

namespace molvek::load {

inline constexpr std::uint64_t kMaxVirtualUsers = 1000;
inline constexpr std::uint64_t kMaxDurationSecs = 3600;
inline constexpr const char* kUserAgent = util::kLoadTestUserAgent;

using Clock = std::chrono::steady_clock;
using DataRow = std::map<std::string, std::string>;

namespace detail {
struct StopState;
}

/// The sending side of a run's stop channel, kept by the command. Dropping it closes the
/// channel (the run can no longer be stopped by command). Any thread.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopState> s) : s_(std::move(s)) {}
  ~StopSender();
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  /// Asks the run to stop; later calls change nothing.
  void send();

 private:
  std::shared_ptr<detail::StopState> s_;
};

/// The receiving side, handed to run_load.
struct StopReceiver {
  std::shared_ptr<detail::StopState> s;
};

/// A new stop channel, not yet sent on.
std::pair<std::unique_ptr<StopSender>, StopReceiver> stop_channel();

/// One loop's part of a run's tally, on a cache line of its own.
struct alignas(64) TallyShard {
  explicit TallyShard(std::size_t requests) : tally(requests) {}
  std::mutex mutex;
  LoadTally tally;                          // only under mutex
  std::atomic<std::uint64_t> iterations{0};  // passes of this loop's users
};

/// The state of one run shared by its engine and its virtual users.
struct LoadShared {
  LoadConfig config;
  std::vector<model::HttpRequest> requests;  // HTTP requests only, in selection order
  std::vector<DataRow> data;
  transport::SendOptions options;
  Clock::time_point start = Clock::now();
  Variables variables;
  /// The secrets of `variables` every hop's gate reads, made once for the run; each user holds
  /// a copy of its own (read only).
  resolve::SavedSecrets saved;
  oauth2::TokenStore* tokens = nullptr;
  prepare::CollectionRef collection;  // whose OAuth 2.0 tokens and folder the requests use
  unsigned threads = 0;               // the users' event loops; 0: one per core

  /// A part of the tally for each of the users' loops (user k records into k mod their count),
  /// each behind a lock of its own: no lock or cache line goes between cores on every attempt.
  /// Made by split_tally before any user starts.
  std::vector<std::unique_ptr<TallyShard>> shards;
  void split_tally(std::size_t count);
  TallyShard& shard_of(std::uint64_t user) { return *shards[user % shards.size()]; }

  std::atomic<std::uint64_t> budgetUsed{0};
  std::atomic<std::uint64_t> rowCounter{0};
  std::atomic<std::uint64_t> activeUsers{0};

  std::mutex settingsMutex;
  /// Per origin key, the client the first user built; others copy it. Only under settingsMutex.
  std::map<std::string, std::shared_ptr<const transport::Client>> clientSettings;
  /// The TLS contexts of the users' own client, per host:port, made once for the run.
  std::shared_ptr<PlainTls> plainTls = std::make_shared<PlainTls>();
};

/// What run_load needs besides the requests.
struct LoadRun {
  std::vector<model::HttpRequest> requests;  // the selection, ws and grpc among them
  Variables variables;
  std::vector<DataRow> data;
  LoadConfig config;
  transport::SendOptions options;
  oauth2::TokenStore* tokens = nullptr;  // must outlive the run
  prepare::CollectionRef collection;      // whose tokens and folder (multipart files) the requests use
  /// Event loops (threads) the virtual users are spread over; 0: one per core.
  unsigned threads = 0;
};

/// Runs one load test; `on_tick` is called on the engine's strand once per kept tick, in order.
/// Returns after every virtual user has ended. Errors: the validation texts, nothing having run.
/// Any thread; the users run on strands of `ex`.
boost::asio::awaitable<Result<LoadReport>> run_load(boost::asio::any_io_executor ex, LoadRun run, StopReceiver stop,
                                                    std::function<void(const LoadTick&)> on_tick);

/// The progress of the window since `previous` (the last tick's elapsedSecs, 0.0 at first),
/// from every shard of the tally.
LoadTick tick_snapshot(LoadShared& shared, double previous);

/// The configuration's first broken rule, as its text; none when it may run.
std::optional<std::string> validate(const LoadConfig& config);

/// Whether the method names a WebSocket or gRPC request ("ws", "grpc", any case).
bool is_skipped_method(std::string_view method);

/// User `index`'s start delay in milliseconds: index × rampUpSecs × 1000 ÷ max(users, 1).
std::uint64_t start_delay_ms(std::uint64_t index, std::uint64_t ramp_up_secs, std::uint64_t users);

/// The origin of a URL ("http://host:port", default port left out), or the text when it does not parse.
std::string origin_key(const std::string& url);

/// A client error's text without its " for url (...)" part, cut to 300 characters.
std::string failure_text(std::string_view error);

}  // namespace molvek::load
