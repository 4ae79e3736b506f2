// The approval gate: access level, trust, one-time grants and the user's answer.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/mcp/tools.hpp"

namespace molvek_lib::mcp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kEntryLifetime = std::chrono::seconds(599);

bool expired(Clock::time_point then, Clock::time_point now) {
  if (now < then) return false;  // an age that cannot be computed keeps the entry
  return std::chrono::duration_cast<std::chrono::seconds>(now - then) > kEntryLifetime;
}

using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

/// Waits at most `wait` for the wake-up; an agent that asked for progress is told between
/// slices, so a client with a shorter read time-out keeps waiting. True when cancelled.
asio::awaitable<bool> wait_for_answer(WakeChannel& wake, Clock::duration wait,
                                      const std::function<void(double, double)>& progress) {
  auto ex = co_await asio::this_coro::executor;
  const auto until = Clock::now() + wait;
  const Clock::duration slice = progress ? std::min<Clock::duration>(std::chrono::seconds(10), wait / 4) : wait;
  const double limit = std::chrono::duration<double>(wait).count();
  try {
    while (true) {
      const auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) co_return false;
      asio::steady_timer timer(ex, std::min(left, slice));
      auto woke = co_await (wake.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                            timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (woke.index() == 0) co_return false;
      if (progress && Clock::now() < until) progress(limit - std::chrono::duration<double>(until - Clock::now()).count(), limit);
    }
  } catch (...) {
    co_return true;
  }
}

}  // namespace

std::string approval_key(const std::string& tool, const json& args) {
  // The call's content only: clients that open a new session per call (inspectors, agents that
  // reconnect) find a late grant with the identical retry, and identical waiting calls share one
  // dialog. Trust stays bound to a session.
  return tool + "|" + args.dump(-1, ' ', false, json::error_handler_t::replace);
}

void withdraw_pending(Mcp& state) {
  for (auto& entry : state.pending) {
    entry.cell->closed = true;
    entry.cell->settle();
  }
  state.pending.clear();
}

asio::awaitable<GateResult> await_user_approval(PendingApproval approval, bool force, ToolCall& call) {
  Mcp& state = call.state;
  const std::string key = approval_key(call.tool, call.args);
  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(ex, 1);
  std::shared_ptr<AnswerCell> cell;
  std::uint64_t waiter = 0;
  Clock::duration wait{};
  {
    std::lock_guard lock(state.mutex);
    const bool guarded = force || (approval.env && approval.env->isProtected);
    switch (state.settings.access) {
      case Access::write:
        if (!guarded) co_return GateResult{true, {}};
        break;
      case Access::read:
        co_return GateResult{false, std::string(kReadOnlyText)};
      case Access::ask:
        if (!guarded && call.session && state.trusted.count(*call.session)) co_return GateResult{true, {}};
        break;
    }
    const auto now = state.now();
    std::erase_if(state.grants, [&](const Grant& g) { return expired(g.grantedAt, now); });
    if (auto g = std::find_if(state.grants.begin(), state.grants.end(), [&](const Grant& x) { return x.key == key; });
        g != state.grants.end()) {
      GateResult granted{true, {}, std::move(g->drawn)};
      state.grants.erase(g);
      co_return granted;
    }
    for (auto it = state.pending.begin(); it != state.pending.end();) {
      if (expired(it->queuedAt, now)) {
        it->cell->closed = true;
        it->cell->settle();
        it = state.pending.erase(it);
      } else {
        ++it;
      }
    }
    auto joined = std::find_if(state.pending.begin(), state.pending.end(), [&](const PendingEntry& p) { return p.key == key; });
    if (joined != state.pending.end()) {
      cell = joined->cell;
    } else {
      if (state.pending.size() >= kPendingLimit) co_return GateResult{false, std::string(kTooManyPendingText)};
      approval.id = ++state.last_activity_id;
      approval.client = call.client;
      approval.tool = call.tool;
      approval.canTrust = call.session.has_value();
      cell = std::make_shared<AnswerCell>();
      cell->drawn = approval.drawn;
      state.pending.push_back(PendingEntry{approval, key, call.session.value_or(""), now, cell});
      call.host.request_attention("main");
    }
    notify_subscribers(state);
    if (!cell->answer && !cell->closed) {
      waiter = ++cell->nextWaiter;
      cell->watchers++;
      cell->wake.emplace(waiter, [wake] { wake->try_send(boost::system::error_code{}); });
    }
    wait = state.approval_wait;
  }
  bool cancelled = false;
  if (waiter) {
    cancelled = co_await wait_for_answer(*wake, wait, call.progress);
    auto cs = co_await asio::this_coro::cancellation_state;
    cancelled = cancelled || cs.cancelled() != asio::cancellation_type::none;
  }
  std::lock_guard lock(state.mutex);
  if (waiter) {
    cell->watchers--;
    cell->wake.erase(waiter);
  }
  if (cell->answer) {
    if (*cell->answer) co_return GateResult{true, {}, cell->drawn};
    co_return GateResult{false, std::string(kDeclinedText)};
  }
  if (cell->closed) co_return GateResult{false, std::string(kWithdrawnText)};
  if (cancelled) co_return GateResult{false, {}};
  co_return GateResult{false, std::string(kStillWaitingText)};
}

void answer_approval(Mcp& state, std::uint64_t id, bool allow, bool trust) {
  std::lock_guard lock(state.mutex);
  auto it = std::find_if(state.pending.begin(), state.pending.end(), [&](const PendingEntry& p) { return p.approval.id == id; });
  if (it == state.pending.end()) return;
  PendingEntry entry = std::move(*it);
  state.pending.erase(it);
  entry.cell->answer = allow;
  if (allow) {
    if (entry.cell->watchers == 0) state.grants.push_back(Grant{entry.key, state.now(), entry.cell->drawn});
    // Trust goes to the session the server issued, never to a self-chosen name.
    if (trust && !entry.session.empty() && state.sessions.count(entry.session)) {
      state.trusted[entry.session] = entry.approval.client;
    }
  }
  entry.cell->settle();
  notify_subscribers(state);
}

}  // namespace molvek_lib::mcp
