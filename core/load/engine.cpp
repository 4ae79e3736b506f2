#include "core/load/engine.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/check/check.hpp"
#include "core/cookies/cookie_jar.hpp"
#include "core/http/send.hpp"
#include "core/http/url.hpp"
#include "core/load/plain_http.hpp"
#include "core/prepare/prepare.hpp"
#include "core/resolve/request.hpp"
#include "core/util/base64.hpp"
#include "core/util/task_hooks.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "core/util/utf8.hpp"

namespace molvek::load {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// ---- the stop channel ----------------------------------------------------------------------

namespace detail {
struct StopState {
  std::mutex mutex;
  bool changed = false;
  bool closed = false;
  std::function<void(bool changed)> listener;  // set by the engine while it runs
};
}  // namespace detail

namespace {
void notify(detail::StopState& s, bool change) {
  std::function<void(bool)> listener;
  {
    std::lock_guard lock(s.mutex);
    if (s.changed || s.closed) return;  // the engine hears the first event only
    (change ? s.changed : s.closed) = true;
    listener = s.listener;
  }
  if (listener) listener(change);
}
}  // namespace

StopSender::~StopSender() { notify(*s_, false); }
void StopSender::send() { notify(*s_, true); }

std::pair<std::unique_ptr<StopSender>, StopReceiver> stop_channel() {
  auto s = std::make_shared<detail::StopState>();
  return {std::make_unique<StopSender>(s), StopReceiver{s}};
}

// ---- small rules ---------------------------------------------------------------------------

std::optional<std::string> validate(const LoadConfig& c) {
  if (c.virtualUsers < 1 || c.virtualUsers > kMaxVirtualUsers)
    return "Virtual users must be between 1 and " + std::to_string(kMaxVirtualUsers) + ".";
  if (c.durationSecs == 0 && c.maxRequests == 0) return std::string("Set a duration or a request count.");
  if (c.durationSecs > kMaxDurationSecs)
    return "Duration can be at most " + std::to_string(kMaxDurationSecs) + " seconds.";
  return std::nullopt;
}

bool is_skipped_method(std::string_view method) {
  return util::iequals_ascii(method, "ws") || util::iequals_ascii(method, "grpc");
}

std::uint64_t start_delay_ms(std::uint64_t index, std::uint64_t ramp_up_secs, std::uint64_t users) {
  // Saturating: an absurd ramp-up (beyond what a u64 of milliseconds holds) waits "forever".
  const std::uint64_t n = std::max<std::uint64_t>(users, 1);
  const long double product = static_cast<long double>(index) * static_cast<long double>(ramp_up_secs) * 1000.0L;
  if (product >= 1.8e19L) return UINT64_MAX;
  return index * ramp_up_secs * 1000u / n;
}

std::string origin_key(const std::string& url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return url;
  return parsed->scheme + "://" + parsed->authority();
}

std::string failure_text(std::string_view error) {
  std::string text(error);
  auto at = text.find(" for url (");
  auto close = text.find("): ");
  if (at != std::string::npos && close != std::string::npos && at < close) text.erase(at, close + 1 - at);
  // At most 300 Unicode scalar values; invalid bytes count as one each once made lossless.
  text = util::lossy_utf8(text);
  std::size_t pos = 0;
  for (int n = 0; n < 300 && pos < text.size(); ++n) {
    bool whole = true;
    pos += util::utf8_step(text, pos, whole);
  }
  text.resize(std::min(pos, text.size()));
  return text;
}

void LoadShared::split_tally(std::size_t count) {
  shards.clear();
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) shards.push_back(std::make_unique<TallyShard>(requests.size()));
}

LoadTick tick_snapshot(LoadShared& shared, double previous) {
  const double elapsed = to_seconds(Clock::now() - shared.start);
  std::vector<Sample> window;
  std::uint64_t total = 0, window_failed = 0, failed = 0;
  for (auto& shard : shared.shards) {
    std::lock_guard lock(shard->mutex);
    LoadTally& t = shard->tally;
    total += t.samples.size();
    if (window.empty()) window.swap(t.window);
    else {
      window.insert(window.end(), t.window.begin(), t.window.end());
      t.window.clear();
    }
    window_failed += std::exchange(t.windowFailed, 0);
    failed += t.failed;
  }
  LatencySummary summary = latency_summary(window);
  LoadTick t;
  t.elapsedSecs = std::round(elapsed * 1000.0) / 1000.0;
  t.activeUsers = shared.activeUsers.load();
  t.requests = window.size();
  t.failed = window_failed;
  t.rps = static_cast<double>(window.size()) / std::max(elapsed - previous, 0.001);
  t.p50 = summary.p50;
  t.p95 = summary.p95;
  t.p99 = summary.p99;
  t.avg = summary.avg;
  t.totalRequests = total;
  t.totalFailed = failed;
  return t;
}

namespace {

// ---- the stop flag -------------------------------------------------------------------------

// One virtual user's handle for the engine: its loop's libcurl session, whose strand the user
// runs on, and the signal that cancels whatever it awaits. Sharing the strand matters: Asio
// 1.81's co_spawn forwards a cancellation by dispatching to the spawned coroutine's executor,
// and when that is not the emitting strand the forward is posted and may outlive the send it
// cancels. Emitted on the session's own strand, it runs at once.
struct UserSlot {
  explicit UserSlot(std::shared_ptr<http::Session> s) : session(std::move(s)), strand(session->strand()) {}
  std::shared_ptr<http::Session> session;
  http::Strand strand;
  asio::cancellation_signal signal;  // emitted on `strand` only
};

// The users' own event loops: one thread, one io_context and one libcurl session each. A user
// and its sends stay on one loop, so no completion hops between threads: on a shared pool every
// hand-off cost a futex wake-up, several per request. The users of a loop share its session (a
// multi handle each cost ~30 KB of hash tables, and a thousand of them thrashed the caches);
// each keeps its own connections in a pool of its own. One thread runs each loop, so the
// loop's own executor serves as the session's strand: no strand's queue on every hand-off.
class UserLoops {
 public:
  explicit UserLoops(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      ios_.push_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(ios_.back()->get_executor());
      sessions_.push_back(http::Session::create_on_loop(ios_.back()->get_executor()));
    }
    for (auto& io : ios_) threads_.emplace_back([&ctx = *io] { drive(ctx); });
  }
  ~UserLoops() { finish(); }
  UserLoops(const UserLoops&) = delete;
  UserLoops& operator=(const UserLoops&) = delete;

  const std::shared_ptr<http::Session>& session(std::size_t k) const { return sessions_[k % sessions_.size()]; }

  /// Lets each loop end once its work is done and waits for that. A session and its sockets
  /// belong to its strand: the loops' last references go there.
  void finish() {
    for (auto& s : sessions_) {
      auto strand = s->strand();
      asio::post(strand, [session = std::move(s)]() mutable { session.reset(); });
    }
    sessions_.clear();
    guards_.clear();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  static void drive(asio::io_context& ctx) {
    util::prepare_thread();
    for (;;) {
      try {
        ctx.run();
        return;
      } catch (...) {
        // A handler that threw ends alone, reported; the loop goes on with the others.
        util::report_task_failure(std::current_exception());
      }
    }
  }
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::shared_ptr<http::Session>> sessions_;
  std::vector<std::thread> threads_;
};

unsigned loop_count(unsigned asked, std::uint64_t users) {
  unsigned n = asked ? asked : util::usable_cores();
  return static_cast<unsigned>(std::min<std::uint64_t>(n, std::max<std::uint64_t>(users, 1)));
}

struct StopFlag {
  std::atomic<bool> raised{false};
  std::vector<std::shared_ptr<UserSlot>> users;  // filled before any user starts

  /// Raises the flag once and cancels every user's current wait or send.
  void raise() {
    if (raised.exchange(true)) return;
    for (auto& u : users)
      asio::post(u->strand, [u] { u->signal.emit(asio::cancellation_type::terminal); });
  }
};

// ---- the virtual user ----------------------------------------------------------------------

struct UserState {
  Variables variables;
  // The run's saved secrets (made once for the run) for the gate of every hop; data rows and
  // extracted values are not saved secrets.
  resolve::SavedSecrets saved;
  std::shared_ptr<cookies::CookieJar> jar;
  std::shared_ptr<http::ConnectionPool> connections;  // the user's own, in its loop's session
  // One client per origin; unique_ptr keeps each address stable while a transfer uses it.
  std::map<std::string, std::unique_ptr<transport::Client>> clients;
  std::string lastUrl;                       // the URL of the last attempt
  transport::Client* lastClient = nullptr;  // and its client, one of `clients`
  http::UrlMemo urls;                        // the parse of the URL sent to last
  std::unique_ptr<PlainClient> plain;         // the user's own HTTP/1.1 client (http and https)
};

struct Attempt {
  AttemptOutcome outcome;
  std::map<std::string, std::string> extracted;
};

bool has_checks(const model::HttpRequest& r) {
  return std::any_of(r.assertions.begin(), r.assertions.end(), [](const auto& a) { return a.enabled; }) ||
         std::any_of(r.extract.begin(), r.extract.end(), [](const auto& e) { return e.enabled; });
}

// Whether an enabled check reads `source`: only then is any of the body kept (status, header and
// time checks never look at it), and only then do the plain path's answers carry every header.
bool checks_read(const model::HttpRequest& r, model::ValueSource source) {
  auto reads = [source](const auto& c) { return c.enabled && c.source == source; };
  return std::any_of(r.assertions.begin(), r.assertions.end(), reads) || std::any_of(r.extract.begin(), r.extract.end(), reads);
}

Result<transport::Client*> client_for(LoadShared& sh, UserState& u, const std::string& url) {
  // A user mostly sends to the URL it sent to last: no parse of it for the origin then.
  if (u.lastClient && u.lastUrl == url) return u.lastClient;
  std::string key = origin_key(url);
  if (auto it = u.clients.find(key); it != u.clients.end()) {
    u.lastUrl = url;
    u.lastClient = it->second.get();
    return u.lastClient;
  }
  std::shared_ptr<const transport::Client> settings;
  {
    std::lock_guard lock(sh.settingsMutex);
    if (auto it = sh.clientSettings.find(key); it != sh.clientSettings.end()) settings = it->second;
  }
  if (!settings) {
    // Built without the lock: it may read certificate files.
    auto built = transport::build_client(sh.options, url);
    if (!built) return built.error();
    settings = std::make_shared<const transport::Client>(std::move(*built));
    std::lock_guard lock(sh.settingsMutex);
    sh.clientSettings[key] = settings;
  }
  auto& slot = u.clients[key];
  slot = std::make_unique<transport::Client>(settings->copy());
  u.lastUrl = url;
  u.lastClient = slot.get();
  return slot.get();
}

// What an attempt got back, from either path: the checks and the tally read only this.
struct Answer {
  std::uint16_t status = 0;
  std::vector<http::HeaderPair> headers;
  std::string body;  // valid UTF-8, as the checks read it
  std::uint64_t sizeBytes = 0;
};

// The libcurl path: a proxy, a multipart body, a user name in the URL, or the rest of a redirect.
asio::awaitable<std::variant<Answer, Error>> send_by_curl(UserState& u, transport::Client* client, http::Request wire,
                                                          const transport::SendOptions& options,
                                                          std::uint64_t keep_bytes) {
  http::SendParams params;
  params.connections = u.connections;
  params.client = client;
  params.userAgent = kUserAgent;
  params.urlMemo = &u.urls;
  params.keepTimeline = false;  // checks read status, headers and body only
  params.keepBodyBytes = keep_bytes;
  auto ex = co_await asio::this_coro::executor;
  auto sent = co_await http::send_http(ex, std::move(wire), options, u.jar, std::move(params));
  if (auto* error = std::get_if<http::SendError>(&sent)) co_return std::move(error->error);
  auto& response = std::get<http::HttpResponse>(sent);
  Answer answer;
  answer.status = response.status;
  answer.headers = std::move(response.headers);
  if (response.bodyIsBase64) answer.body = util::lossy_utf8(util::base64_decode(response.body).value_or(""));
  else answer.body = std::move(response.body);
  answer.sizeBytes = response.sizeBytes;
  co_return answer;
}

// The rest of a plain send the plain client handed over (a redirect to where it does not go),
// through the libcurl path with what is left of the time limit.
asio::awaitable<std::variant<Answer, Error>> hand_over(LoadShared& sh, UserState& u, PlainHandOver rest,
                                                       std::uint64_t keep_bytes) {
  transport::SendOptions options = sh.options;
  options.timeoutMs = rest.timeoutMs;
  auto client = client_for(sh, u, rest.request.url);
  if (!client) co_return client.error();
  co_return co_await send_by_curl(u, *client, std::move(rest.request), options, keep_bytes);
}

// A plain send's response or failure as the checks and the tally read it.
std::variant<Answer, Error> plain_answer(PlainOutcome out) {
  if (auto* error = std::get_if<Error>(&out)) return std::move(*error);
  auto& response = std::get<PlainResponse>(out);
  Answer answer;
  answer.status = response.status;
  answer.headers = std::move(response.headers);
  answer.body = util::lossy_utf8(response.body);
  answer.sizeBytes = response.received;
  return answer;
}

asio::awaitable<Attempt> run_attempt(LoadShared& sh, UserState& u, std::size_t i) {
  Attempt a;
  a.outcome.index = i;
  const model::HttpRequest& saved = sh.requests[i];
  // Only a token step waits: without one the request's wire form is made at once, with no
  // coroutine frame and none of what only gRPC and file reads use. Two branches, not one
  // conditional expression: g++ 12 miscompiles a co_await inside ?: (the load tests abort with
  // an invalid free).
  http::Request wire;
  if (std::holds_alternative<model::OAuth2>(saved.auth)) {
    auto prepared = co_await prepare::prepare_request(saved, u.variables, sh.collection, *sh.tokens, sh.options, &u.saved);
    if (!prepared) {
      a.outcome.failure = prepared.error().message;
      co_return a;
    }
    wire = std::move(prepared->wire);
  } else {
    wire = prepare::prepare_wire_now(saved, u.variables, sh.collection, u.saved);
  }
  const auto started = Clock::now();
  // A flooding server cannot make each user hold its whole body: only what the checks read.
  const bool checks = has_checks(saved);
  const bool body_read = checks && checks_read(saved, model::ValueSource::body);
  // A body check may look at the content type; a status or time check looks at no header.
  const bool headers_read = body_read || (checks && checks_read(saved, model::ValueSource::header));
  const std::uint64_t keep_bytes = body_read ? kKeptBodyBytes : 0;
  if (!u.plain) u.plain = std::make_unique<PlainClient>(co_await asio::this_coro::executor, sh.plainTls);
  // The client is made on either path: its set-up fails the same way whichever path sends.
  auto client = client_for(sh, u, wire.url);
  // (Not a conditional expression: g++ 12 destroys a co_await's result twice in one.)
  std::variant<Answer, Error> sent;
  if (!client) sent = client.error();
  else if (u.plain->takes(wire, sh.options)) {
    // Awaited here, not in a coroutine of its own: a frame less to resume on each answer.
    PlainOutcome out = co_await u.plain->send(std::move(wire), sh.options, u.jar.get(), keep_bytes,
                                              http::kMaxResponseBytes, headers_read);
    if (auto* rest = std::get_if<PlainHandOver>(&out)) sent = co_await hand_over(sh, u, std::move(*rest), keep_bytes);
    else sent = plain_answer(std::move(out));
  } else {
    sent = co_await send_by_curl(u, *client, std::move(wire), sh.options, keep_bytes);
  }
  a.outcome.micros = to_sample(Clock::now() - started);
  if (auto* error = std::get_if<Error>(&sent)) {
    a.outcome.failure = failure_text(error->message);
    co_return a;
  }
  auto& response = std::get<Answer>(sent);
  a.outcome.status = response.status;
  a.outcome.bytes = response.sizeBytes;
  if (checks) {
    a.outcome.bodyCut = body_read && response.sizeBytes > kKeptBodyBytes;
    http::HttpResponse seen;
    seen.status = response.status;
    seen.headers = std::move(response.headers);
    seen.body = std::move(response.body);
    seen.sizeBytes = response.sizeBytes;
    seen.timeMs = a.outcome.micros / 1000;  // no check reads the final URL: none is copied in
    // Only a failure's message is read (the first one): the secret rule judges failed checks.
    auto checked = check::run_checks(saved, seen, u.variables, check::Judged::failed);
    a.extracted = std::move(checked.extracted);
    if (!checked.assertions.empty()) {
      for (const auto& r : checked.assertions)
        if (!r.passed) {
          a.outcome.failure = r.message;
          break;
        }
      co_return a;
    }
  }
  if (response.status >= 400) a.outcome.failure = "HTTP " + std::to_string(response.status);
  co_return a;
}

// Waits `ms` unless the run stops first; false when it stopped.
asio::awaitable<bool> pause(const StopFlag& flag, std::uint64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(std::min<std::uint64_t>(ms, 400'000'000'000ull)));
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !flag.raised.load();
}

asio::awaitable<void> virtual_user(std::shared_ptr<LoadShared> shared, std::shared_ptr<StopFlag> flag,
                                   std::shared_ptr<http::Session> session, std::uint64_t index) {
  LoadShared& sh = *shared;
  const LoadConfig& c = sh.config;
  TallyShard& shard = sh.shard_of(index);  // its loop's, as `session` is
  if (auto delay = start_delay_ms(index, c.rampUpSecs, c.virtualUsers); delay > 0) {
    if (!co_await pause(*flag, delay)) co_return;
  }
  if (flag->raised) co_return;

  ++sh.activeUsers;
  struct Active {
    LoadShared& sh;
    ~Active() { --sh.activeUsers; }
  } active{sh};

  UserState u;
  u.variables = sh.variables;
  // A copy of the run's set of its own: every request holds it, and a count shared by every
  // user would go between the cores on each one.
  u.saved = {std::make_shared<const secrets::WireSecrets>(sh.saved.get())};
  if (sh.options.cookies) u.jar = cookies::CookieJar::in_memory();
  u.connections = std::make_shared<http::ConnectionPool>(std::move(session));
  struct Release {
    UserState& u;
    // A cancelled transfer is taken down on the session's strand; the clients it used and the
    // user's connections go after it.
    ~Release() {
      auto strand = u.connections->session()->strand();
      asio::post(strand, [clients = std::move(u.clients), connections = std::move(u.connections)]() mutable {
        clients.clear();
        connections.reset();
      });
    }
  } release{u};

  try {
    for (;;) {
      if (!sh.data.empty()) {
        const auto n = sh.rowCounter.fetch_add(1);
        for (const auto& [k, v] : sh.data[n % sh.data.size()]) u.variables[k] = v;
      }
      for (std::size_t i = 0; i < sh.requests.size(); ++i) {
        if (flag->raised) co_return;
        if (c.maxRequests > 0 && sh.budgetUsed.fetch_add(1) >= c.maxRequests) co_return;
        Attempt a = co_await run_attempt(sh, u, i);
        if (flag->raised) co_return;  // dropped: nothing recorded, the budget slot stays used
        for (auto& [k, v] : a.extracted) u.variables[k] = std::move(v);
        std::lock_guard lock(shard.mutex);
        // Looked at again under the shard's lock: the engine raises the flag before it takes the
        // tick that follows, so no attempt lands behind that tick, in a last window too short to keep.
        if (flag->raised) co_return;
        record_attempt(shard.tally, a.outcome);
      }
      ++shard.iterations;
      if (c.thinkTimeMs > 0 && !co_await pause(*flag, c.thinkTimeMs)) co_return;
      if (flag->raised) co_return;
    }
  } catch (const boost::system::system_error&) {
    // A stop cancels the operation the user awaits; it surfaces here as operation_aborted.
  }
}

// ---- the engine ----------------------------------------------------------------------------

struct Engine {
  explicit Engine(asio::any_io_executor ex) : strand(asio::make_strand(ex)), wake(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer wake;
  // Only on `strand`:
  bool stopEvent = false;
  bool stopChanged = false;
  std::size_t usersLeft = 0;
};

// One task per virtual user, each on its own strand; a user that fails unexpectedly ends alone.
void spawn_users(const std::shared_ptr<Engine>& e, const std::shared_ptr<LoadShared>& shared,
                 const std::shared_ptr<StopFlag>& flag, const UserLoops& loops) {
  const auto users = shared->config.virtualUsers;
  for (std::uint64_t k = 0; k < users; ++k) flag->users.push_back(std::make_shared<UserSlot>(loops.session(k)));
  e->usersLeft = users;
  for (std::uint64_t k = 0; k < users; ++k) {
    auto& slot = flag->users[k];
    asio::co_spawn(slot->strand, virtual_user(shared, flag, slot->session, k),
                   asio::bind_cancellation_slot(slot->signal.slot(), [e](std::exception_ptr) {
                     asio::post(e->strand, [e] {
                       --e->usersLeft;
                       e->wake.cancel();
                     });
                   }));
  }
}

// The stop channel wakes the engine on its strand; a stop sent before the run began is heard at once.
void listen_for_stop(const std::shared_ptr<Engine>& e, StopReceiver& stop) {
  std::function<void(bool)> listener = [e](bool changed) {
    asio::post(e->strand, [e, changed] {
      e->stopEvent = true;
      e->stopChanged = changed;
      e->wake.cancel();
    });
  };
  bool fire = false, changed = false;
  {
    std::lock_guard lock(stop.s->mutex);
    stop.s->listener = listener;
    fire = stop.s->changed || stop.s->closed;
    changed = stop.s->changed;
  }
  if (fire) listener(changed);
}

// The report of a finished run from what the users tallied.
LoadReport build_report(LoadShared& sh, std::vector<std::string> skipped, std::vector<LoadTick> timeline,
                        bool stopped, std::uint64_t started_at_ms) {
  const auto duration = Clock::now() - sh.start;
  // The counts are summed; the samples are summarised where each shard holds them, not copied
  // into one list (the users have ended: nothing records any more).
  LoadTally tally(sh.requests.size());
  std::uint64_t iterations = 0;
  std::vector<std::vector<Sample>*> samples;
  std::vector<std::vector<std::vector<Sample>*>> per_request(sh.requests.size());
  for (auto& shard : sh.shards) {
    std::lock_guard lock(shard->mutex);
    LoadTally& t = shard->tally;
    merge_counts(tally, t);
    iterations += shard->iterations.load();
    samples.push_back(&t.samples);
    for (std::size_t i = 0; i < per_request.size() && i < t.perRequest.size(); ++i) per_request[i].push_back(&t.perRequest[i].samples);
  }
  auto count = [](const std::vector<std::vector<Sample>*>& parts) {
    std::size_t n = 0;
    for (const auto* part : parts) n += part->size();
    return n;
  };
  LoadReport r;
  r.config = sh.config;
  r.startedAtMs = started_at_ms;
  r.durationMs = to_millis(duration);
  r.stopped = stopped;
  r.requests = count(samples);
  r.failed = tally.failed;
  r.iterations = iterations;
  r.rps = per_second(r.requests, to_seconds(duration));
  r.errorRate = error_rate(r.failed, r.requests);
  r.bytesReceived = tally.bytesReceived;
  r.bodiesCut = tally.bodiesCut;
  r.latency = latency_summary(samples);
  for (std::size_t i = 0; i < sh.requests.size(); ++i) {
    const auto& q = sh.requests[i];
    RequestStats s;
    s.requestId = q.id;
    s.name = q.name.empty() ? q.method + " " + q.url : q.name;
    s.method = q.method;
    s.requests = count(per_request[i]);
    s.failed = tally.perRequest[i].failed;
    s.latency = latency_summary(per_request[i]);
    r.perRequest.push_back(std::move(s));
  }
  r.statuses = top_counts(tally.statuses);
  r.errors = top_counts(tally.errors, 10);
  r.timeline = std::move(timeline);
  r.thresholds = evaluate_thresholds(sh.config.thresholds, r);
  r.skipped = std::move(skipped);
  return r;
}

asio::awaitable<LoadReport> engine_loop(std::shared_ptr<Engine> e, std::shared_ptr<LoadShared> shared,
                                        std::vector<std::string> skipped, StopReceiver stop,
                                        std::function<void(const LoadTick&)> on_tick, std::uint64_t started_at_ms) {
  LoadShared& sh = *shared;
  auto flag = std::make_shared<StopFlag>();
  const unsigned loop_total = loop_count(sh.threads, sh.config.virtualUsers);
  sh.split_tally(loop_total);  // user k runs on loop k mod loop_total and records into its shard
  UserLoops loops(loop_total);
  spawn_users(e, shared, flag, loops);
  listen_for_stop(e, stop);

  std::optional<Clock::time_point> deadline;
  if (sh.config.durationSecs > 0) deadline = Clock::now() + std::chrono::seconds(sh.config.durationSecs);
  auto next_tick = Clock::now() + 1s;
  double previous = 0.0;
  bool stop_seen = false, stopped = false;
  std::vector<LoadTick> timeline;
  auto deliver = [&](const LoadTick& t) {
    try {
      if (on_tick) on_tick(t);
    } catch (...) {
      // A tick that cannot be delivered does not affect the run.
    }
    timeline.push_back(t);
  };

  for (;;) {
    if (e->stopEvent && !stop_seen) {
      stop_seen = true;
      if (e->stopChanged && !flag->raised) {
        stopped = true;
        flag->raise();
      }
    }
    const auto now = Clock::now();
    if (!flag->raised && deadline && now >= *deadline) flag->raise();
    if (now >= next_tick) {
      // Missed ticks come at once, one after the other: every second of the run yields one.
      LoadTick t = tick_snapshot(sh, previous);
      previous = t.elapsedSecs;
      deliver(t);
      next_tick += 1s;
      continue;
    }
    if (e->usersLeft == 0) break;
    auto until = next_tick;
    if (!flag->raised && deadline) until = std::min(until, *deadline);
    e->wake.expires_at(until);
    boost::system::error_code ec;
    try {
      co_await e->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    } catch (const boost::system::system_error&) {
    }
    // The caller's own cancellation (the page aborted the command) counts as a stop.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      co_await asio::this_coro::reset_cancellation_state();
      if (!e->stopEvent) {
        e->stopEvent = true;
        e->stopChanged = true;
      }
    }
  }
  {
    std::lock_guard lock(stop.s->mutex);
    stop.s->listener = nullptr;
  }
  // A session and its sockets belong to its strand: the last reference goes there.
  for (auto& u : flag->users) asio::post(u->strand, [session = std::move(u->session)]() mutable { session.reset(); });
  flag->users.clear();
  loops.finish();

  LoadTick last = tick_snapshot(sh, previous);
  if (timeline.empty() || (last.requests > 0 && last.elapsedSecs - previous >= 0.25)) deliver(last);

  co_return build_report(sh, std::move(skipped), std::move(timeline), stopped, started_at_ms);
}

}  // namespace

asio::awaitable<Result<LoadReport>> run_load(asio::any_io_executor ex, LoadRun run, StopReceiver stop,
                                             std::function<void(const LoadTick&)> on_tick) {
  if (auto refused = validate(run.config)) co_return make_error(Errc::invalid_input, *refused);
  auto shared = std::make_shared<LoadShared>();
  std::vector<std::string> skipped;
  for (auto& r : run.requests) {
    if (is_skipped_method(r.method)) skipped.push_back(r.name.empty() ? r.url : r.name);
    else shared->requests.push_back(std::move(r));
  }
  if (shared->requests.empty())
    co_return make_error(Errc::invalid_input,
                         "No HTTP requests to load test (WebSocket and gRPC requests are skipped).");
  const std::int64_t wall = util::now_ms();
  shared->config = run.config;
  shared->data = std::move(run.data);
  shared->options = std::move(run.options);
  shared->variables = std::move(run.variables);
  shared->saved = prepare::saved_secrets(shared->variables);
  shared->collection = std::move(run.collection);
  shared->tokens = run.tokens;
  shared->threads = run.threads;
  shared->start = Clock::now();
  auto engine = std::make_shared<Engine>(ex);
  co_return co_await asio::co_spawn(engine->strand,
                                    engine_loop(engine, shared, std::move(skipped), std::move(stop), std::move(on_tick),
                                                wall > 0 ? static_cast<std::uint64_t>(wall) : 0),
                                    asio::use_awaitable);
}

}  // namespace molvek::load
