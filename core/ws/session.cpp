// run_session: one task per session on the connection's strand. Two helpers wait on the
// queue and on the socket and each hand over one outcome at a time; the loop picks among the
// ready ones from a random start, so neither a busy queue nor a busy server starves the other.
// The hand-overs resume the waiting task at once on the strand (no timer, no trip through the
// thread pool's queue).

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/util/base64.hpp"
#include "core/util/time.hpp"
#include "core/ws/connection.hpp"
#include "core/util/task_hooks.hpp"

namespace molvek::ws {

namespace {

using boost::asio::use_awaitable;
using Clock = std::chrono::steady_clock;

std::uint64_t now_ms() {
  auto now = util::now_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

struct QueueClosed {};
struct ReadEnd {
  boost::system::error_code ec;
};
using QueueOutcome = std::variant<WsCommand, QueueClosed>;
using ReadOutcome = std::variant<Incoming, ReadEnd>;

// A wake-up between the tasks of one strand, which all run on its thread of the moment. A
// notify while nobody waits is kept, so the next wait returns at once (waiters check their
// condition again, so an extra wake-up is harmless). A waiter resumes inside notify, the way
// a strand dispatches to itself: posting instead would queue the strand again on the thread
// pool and wake another of its threads for every hand-over.
class Signal {
 public:
  explicit Signal(Connection::Strand strand) : strand_(std::move(strand)) {}
  auto wait() {
    return asio::async_initiate<decltype(use_awaitable), void()>(
        [this](auto handler) {
          if (std::exchange(set_, false)) asio::post(strand_, std::move(handler));
          else waiter_.emplace(std::move(handler));
        },
        use_awaitable);
  }
  /// Forgets a notify nobody waited for; the caller checks its condition next, so a wait after
  /// that check is not turned into a trip through the pool for a change already seen.
  void clear() { set_ = false; }
  /// The waiting task's handler, taken away without resuming it.
  std::optional<asio::any_completion_handler<void()>> take() { return std::exchange(waiter_, std::nullopt); }
  void notify() {
    if (!waiter_) {
      set_ = true;
      return;
    }
    auto handler = std::move(*waiter_);
    waiter_.reset();
    asio::dispatch(strand_, std::move(handler));
  }

 private:
  Connection::Strand strand_;
  std::optional<asio::any_completion_handler<void()>> waiter_;
  bool set_ = false;
};

// Where the queue resumes the command reader when a command arrives. A command sent while the
// loop is at work on this strand (the event sink answering a message at once) is kept and taken
// when the loop's step ends, on the same thread; one from anywhere else goes through the
// strand. The channel posts every hand-over otherwise, which queued the strand on the pool
// again and woke another of its threads for each message.
struct Inbox {
  struct Held {
    virtual ~Held() = default;
    virtual void run() = 0;
  };
  explicit Inbox(Connection::Strand s) : strand(std::move(s)) {}
  Connection::Strand strand;
  bool loopBusy = false;  // read and written on the strand only
  std::vector<std::unique_ptr<Held>> held;

  void run_held() {
    while (!held.empty()) {
      auto batch = std::move(held);
      held.clear();
      for (auto& h : batch) h->run();
    }
  }
};

class Handover {
 public:
  explicit Handover(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}

  template <class F>
  void execute(F f) const {
    // The channel calls this under its lock: nothing may run here.
    if (inbox_->strand.running_in_this_thread() && inbox_->loopBusy) {
      struct Function final : Inbox::Held {
        explicit Function(F&& g) : f(std::move(g)) {}
        void run() override { std::move(f)(); }
        F f;
      };
      inbox_->held.push_back(std::make_unique<Function>(std::move(f)));
    } else {
      // A plain lambda, so the post goes to the strand and not back through this executor.
      asio::post(inbox_->strand, [f = std::move(f)]() mutable { std::move(f)(); });
    }
  }
  // What the channel asks of a completion's executor; a held hand-over never runs inside it.
  Handover require(asio::execution::blocking_t::never_t) const { return *this; }
  asio::execution_context& query(asio::execution::context_t) const noexcept { return inbox_->strand.context(); }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  bool operator==(const Handover& other) const noexcept { return inbox_ == other.inbox_; }
  bool operator!=(const Handover& other) const noexcept { return inbox_ != other.inbox_; }

 private:
  std::shared_ptr<Inbox> inbox_;
};

struct State;

// The live sessions of one execution context. A task waiting on a Signal, or held in the
// Inbox, is owned by a handler stored in its session's State, which that task holds: no part
// of the context owns it. A context destroyed while a session waits there (its loop gone with
// the session still open) would leave the session, its connection and its frame buffer in a
// cycle until the process ends. The context's shutdown destroys those handlers, as it destroys
// the ones it holds itself, and the tasks they hold let go of the State.
class Sessions : public asio::execution_context::service {
 public:
  using Entry = std::list<std::weak_ptr<State>>::iterator;
  static inline asio::execution_context::id id;
  explicit Sessions(asio::execution_context& context) : service(context) {}

  /// Enlists a new session; its State leaves in its destructor.
  static void enlist(const std::shared_ptr<State>& st);
  void leave(Entry entry) {
    std::lock_guard lock(mutex_);
    live_.erase(entry);
  }

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::list<std::weak_ptr<State>> live_;
};

struct State {
  State(ConnectionPtr c, std::shared_ptr<WsQueue> q)
      : connection(std::move(c)), queue(std::move(q)), wake(connection->strand()),
        readTaken(connection->strand()), commandTaken(connection->strand()), closeTimer(connection->strand()),
        inbox(std::make_shared<Inbox>(connection->strand())) {}
  ConnectionPtr connection;
  std::shared_ptr<WsQueue> queue;
  std::optional<ReadOutcome> readSlot;
  std::optional<QueueOutcome> commandSlot;
  Signal wake, readTaken, commandTaken;
  // Runs only while a close waits for the server's answer.
  asio::steady_timer closeTimer;
  bool closeDeadlinePassed = false;
  bool stopped = false;
  std::shared_ptr<Inbox> inbox;
  Sessions* sessions = nullptr;
  Sessions::Entry entry;
  ~State() {
    if (sessions) sessions->leave(entry);
  }
};

void Sessions::enlist(const std::shared_ptr<State>& st) {
  auto& sessions = asio::use_service<Sessions>(asio::query(st->connection->strand(), asio::execution::context));
  std::lock_guard lock(sessions.mutex_);
  st->entry = sessions.live_.insert(sessions.live_.end(), st);
  st->sessions = &sessions;
}

void Sessions::shutdown() {
  // No thread runs the context any more. The handlers are destroyed after the states are let
  // go and outside the lock: a State may go with the last of them, and it leaves the list.
  std::vector<std::shared_ptr<State>> states;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : live_)
      if (auto st = weak.lock()) states.push_back(std::move(st));
  }
  std::vector<asio::any_completion_handler<void()>> waiters;
  std::vector<std::unique_ptr<Inbox::Held>> held;
  for (const auto& st : states) {
    for (Signal* signal : {&st->wake, &st->readTaken, &st->commandTaken})
      if (auto waiter = signal->take()) waiters.push_back(std::move(*waiter));
    for (auto& h : st->inbox->held) held.push_back(std::move(h));
    st->inbox->held.clear();
  }
  states.clear();
  waiters.clear();
  held.clear();
}

asio::awaitable<void> read_frames(std::shared_ptr<State> st) {
  while (!st->stopped) {
    auto incoming = st->connection->reader().next();
    if (!incoming) {
      boost::system::error_code ec;
      co_await st->connection->read_into_reader(ec);
      if (st->stopped) co_return;
      if (ec) {
        st->readSlot = ReadEnd{ec};
        st->wake.notify();
        co_return;
      }
      continue;
    }
    const bool last = std::holds_alternative<InFault>(*incoming) || std::holds_alternative<InClose>(*incoming);
    st->readSlot = std::move(*incoming);
    st->wake.notify();
    if (last) co_return;
    st->readTaken.clear();
    while (st->readSlot && !st->stopped) co_await st->readTaken.wait();
  }
}

asio::awaitable<void> read_commands(std::shared_ptr<State> st) {
  while (!st->stopped) {
    boost::system::error_code ec;
    WsCommand command;
    // What is queued already is taken without a wait; the channel's own hand-over goes
    // through the thread pool's queue.
    bool got = st->queue->channel().try_receive([&](boost::system::error_code e, WsCommand c) {
      ec = e;
      command = std::move(c);
    });
    if (!got && st->queue->gone()) {
      // Every sender has gone and nothing is queued: go away.
      ec = asio::error::eof;
    } else if (!got) {
      std::tie(ec, command) = co_await st->queue->channel().async_receive(
          asio::bind_executor(Handover(st->inbox), asio::as_tuple(use_awaitable)));
      if (ec == asio::error::operation_aborted && !st->stopped) continue;
    }
    if (st->stopped) co_return;
    if (ec) {
      st->commandSlot = QueueClosed{};
      st->wake.notify();
      co_return;
    }
    st->commandSlot = std::move(command);
    st->wake.notify();
    st->commandTaken.clear();
    while (st->commandSlot && !st->stopped) co_await st->commandTaken.wait();
  }
}

struct PendingClose {
  std::uint16_t code;
  std::string reason;
  Clock::time_point deadline;
};

class Loop {
 public:
  Loop(std::shared_ptr<State> st, WsEventSink sink) : st_(std::move(st)), sink_(std::move(sink)) {}

  asio::awaitable<void> run() {
    std::minstd_rand rng(std::random_device{}());
    Inbox& inbox = *st_->inbox;
    while (true) {
      inbox.loopBusy = true;
      inbox.run_held();
      st_->wake.clear();
      const bool queue_chosen = !pending_ && commands_open_;
      const bool deadline_chosen = pending_.has_value();
      const bool ready[3] = {queue_chosen && st_->commandSlot.has_value(), st_->readSlot.has_value(),
                             deadline_chosen && (st_->closeDeadlinePassed || Clock::now() >= pending_->deadline)};
      int pick = -1;
      const int start = static_cast<int>(rng() % 3);
      for (int i = 0; i < 3 && pick < 0; ++i)
        if (ready[(start + i) % 3]) pick = (start + i) % 3;
      if (pick < 0) {
        inbox.loopBusy = false;
        co_await st_->wake.wait();
        continue;
      }
      bool go_on = true;
      if (pick == 0) {
        // Handed over through members, not parameters: g++ 12 destroys a coroutine's
        // by-value variant parameter twice.
        command_ = std::move(*st_->commandSlot);
        st_->commandSlot.reset();
        st_->commandTaken.notify();
        go_on = co_await on_command();
      } else if (pick == 1) {
        read_ = std::move(*st_->readSlot);
        st_->readSlot.reset();
        st_->readTaken.notify();
        go_on = co_await on_read();
      } else {
        closed(pending_->code, pending_->reason + " (server did not answer the close)");
        go_on = false;
      }
      if (!go_on) break;
    }
    inbox.loopBusy = false;
  }

 private:
  void emit(WsEvent event) { sink_(std::move(event)); }

  void closed(std::optional<std::uint16_t> code, std::string reason) {
    done_ = true;
    emit(ClosedEvent{code, std::move(reason), pending_.has_value(), now_ms()});
  }

  void lost(std::string message) {
    emit(ErrorEvent{std::move(message), now_ms()});
    closed(std::nullopt, "connection lost");
  }

  asio::awaitable<bool> send(Opcode op, std::string_view payload) {
    unsigned char mask[4];
    st_->connection->next_mask(mask);
    boost::system::error_code ec;
    const std::string frame = client_frame(op, payload, mask);
    co_await st_->connection->write_all(frame, ec);
    if (!ec) co_return true;
    lost(io_error_text(ec));
    co_return false;
  }

  // Not a coroutine: g++ 12 mishandles a coroutine's by-value text parameter awaited in a
  // co_return. The caller sends the payload.
  std::string start_close(std::uint16_t code, const std::string& reason) {
    pending_ = PendingClose{code, reason, Clock::now() + std::chrono::milliseconds(kCloseWaitMs)};
    st_->closeTimer.expires_at(pending_->deadline);
    st_->closeTimer.async_wait([st = st_](const boost::system::error_code& ec) {
      if (ec) return;
      st->closeDeadlinePassed = true;
      st->wake.notify();
    });
    return close_payload(code, reason);
  }

  asio::awaitable<bool> on_command() {
    QueueOutcome& outcome = command_;
    if (std::holds_alternative<QueueClosed>(outcome)) {
      commands_open_ = false;
      const std::string payload = start_close(1001, "Going away");
      const bool sent = co_await send(Opcode::close, payload);
      co_return sent;
    }
    auto& command = std::get<WsCommand>(outcome);
    if (auto* text = std::get_if<WsText>(&command)) {
      if (!co_await send(Opcode::text, text->text)) co_return false;
      std::uint64_t size = text->text.size();
      emit(MessageEvent{Direction::out, false, std::move(text->text), size, now_ms()});
      co_return true;
    }
    if (auto* binary = std::get_if<WsBinary>(&command)) {
      if (!co_await send(Opcode::binary, binary->bytes)) co_return false;
      emit(MessageEvent{Direction::out, true, util::base64_encode(binary->bytes), binary->bytes.size(), now_ms()});
      co_return true;
    }
    if (std::holds_alternative<WsPing>(command)) {
      if (!co_await send(Opcode::ping, std::string_view())) co_return false;
      emit(PingEvent{Direction::out, now_ms()});
      co_return true;
    }
    const auto& close = std::get<WsClose>(command);
    const std::string payload = start_close(close.code, close.reason);
    const bool sent = co_await send(Opcode::close, payload);
    co_return sent;
  }

  asio::awaitable<bool> on_read() {
    ReadOutcome& outcome = read_;
    if (auto* end = std::get_if<ReadEnd>(&outcome)) {
      const auto& ec = end->ec;
      const bool ended = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
      if (ended && pending_) closed(pending_->code, pending_->reason);
      else if (ended) lost("WebSocket protocol error: Connection reset without closing handshake");
      else lost(io_error_text(ec));
      co_return false;
    }
    auto& incoming = std::get<Incoming>(outcome);
    if (auto* text = std::get_if<InText>(&incoming)) {
      std::uint64_t size = text->text.size();
      emit(MessageEvent{Direction::in, false, std::move(text->text), size, now_ms()});
      co_return true;
    }
    if (auto* binary = std::get_if<InBinary>(&incoming)) {
      emit(MessageEvent{Direction::in, true, util::base64_encode(binary->bytes), binary->bytes.size(), now_ms()});
      co_return true;
    }
    if (auto* ping = std::get_if<InPing>(&incoming)) {
      emit(PingEvent{Direction::in, now_ms()});
      // The automatic answer repeats the payload and has no event of its own.
      const bool sent = co_await send(Opcode::pong, ping->payload);
      co_return sent;
    }
    if (std::holds_alternative<InPong>(incoming)) {
      emit(PongEvent{Direction::in, now_ms()});
      co_return true;
    }
    if (auto* fault = std::get_if<InFault>(&incoming)) {
      // Tell the server why before the connection goes, as RFC 6455 asks of a failing side.
      unsigned char mask[4];
      st_->connection->next_mask(mask);
      boost::system::error_code ignored;
      const std::string frame = client_frame(Opcode::close, close_payload(fault->closeCode, ""), mask);
      co_await st_->connection->write_all(frame, ignored);
      lost(std::move(fault->message));
      co_return false;
    }
    auto& close = std::get<InClose>(incoming);
    if (!pending_) {
      std::optional<std::uint16_t> code = close.code;
      std::string reason = std::move(close.reason);
      if (code && !sendable_close_code(*code)) {
        code = 1002;
        reason = "Protocol violation";
      }
      unsigned char mask[4];
      st_->connection->next_mask(mask);
      boost::system::error_code ignored;
      // Built before the wait: g++ 12 drops temporaries of a conditional inside co_await.
      std::string payload;
      if (code) payload = close_payload(*code, reason);
      const std::string frame = client_frame(Opcode::close, payload, mask);
      co_await st_->connection->write_all(frame, ignored);
      co_await st_->connection->shutdown();
      closed(code, std::move(reason));
      co_return false;
    }
    co_await st_->connection->shutdown();
    closed(close.code, std::move(close.reason));
    co_return false;
  }

  std::shared_ptr<State> st_;
  WsEventSink sink_;
  std::optional<PendingClose> pending_;
  QueueOutcome command_ = QueueClosed{};
  ReadOutcome read_ = ReadEnd{};
  bool commands_open_ = true;
  bool done_ = false;

 public:
  bool done() const { return done_; }
};

asio::awaitable<void> run_on_strand(std::shared_ptr<State> st, WsEventSink sink) {
  auto strand = st->connection->strand();
  asio::co_spawn(strand, read_frames(st), ::molvek::util::report_detached);
  asio::co_spawn(strand, read_commands(st), ::molvek::util::report_detached);
  Loop loop(st, sink);
  try {
    co_await loop.run();
  } catch (...) {
    // Nothing in the loop throws but an exhausted random source or memory: reported as a
    // crash, and the session still ends with its one "closed".
    util::report_task_failure(std::current_exception());
    if (!loop.done()) {
      sink(ErrorEvent{"the session failed", now_ms()});
      sink(ClosedEvent{std::nullopt, "connection lost", false, now_ms()});
    }
  }
  st->stopped = true;
  st->inbox->loopBusy = false;
  st->inbox->run_held();  // a command reader still held sees the end and goes
  st->closeTimer.cancel();
  st->connection->close();
  st->queue->end();
  st->readTaken.notify();
  st->commandTaken.notify();
}

}  // namespace

asio::awaitable<void> run_session(ConnectionPtr connection, std::shared_ptr<WsQueue> commands,
                                  WsEventSink sink) {
  auto st = std::make_shared<State>(std::move(connection), std::move(commands));
  Sessions::enlist(st);
  auto strand = st->connection->strand();
  co_await asio::co_spawn(strand, run_on_strand(std::move(st), std::move(sink)), use_awaitable);
}

}  // namespace molvek::ws
