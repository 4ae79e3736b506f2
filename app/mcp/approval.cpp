// The approval gate: access level, trust, one-time grants and the user's answer.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/mcp/tools.hpp"
#include "core/util/digest.hpp"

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

namespace {

GateResult allowed(Shown shown = {}) { return GateResult{true, {}, std::move(shown)}; }
GateResult refused(std::string_view text, OutcomeKind kind) { return GateResult{false, std::string(text), {}, kind}; }

/// What the access level and the session's trust decide without the user: none when the
/// user must be asked. Caller holds the lock.
std::optional<GateResult> settled_by_level(const Mcp& state, const PendingApproval& approval, bool force,
                                           const ToolCall& call) {
  const bool guarded = force || (approval.env && approval.env->isProtected);
  switch (state.settings.access) {
    case Access::write:
      if (!guarded) return allowed();
      break;
    case Access::read:
      return refused(kReadOnlyText, OutcomeKind::failed);
    case Access::ask:
      if (!guarded && call.session && state.trusted.count(*call.session)) return allowed();
      break;
  }
  return std::nullopt;
}

/// What the dialog of `approval` stands for: the tool's own account of what it drew, else what the
/// dialog shows.
std::string shown_digest(const PendingApproval& approval) {
  if (!approval.shown.same.empty()) return approval.shown.same;
  json env = nullptr;
  if (approval.env) env = json::array({approval.env->name, approval.env->color.value_or(""), approval.env->isProtected});
  return molvek::util::sha256_hex(json::array({approval.title, approval.detail, env, approval.destructive})
                                      .dump(-1, ' ', false, json::error_handler_t::replace));
}

/// Uses up the one-time grant for `key` the user gave while no call waited, when it allowed what
/// this call draws. A grant for the same arguments that allowed another request is dropped: the
/// workspace changed under it. Caller holds the lock.
std::optional<GateResult> take_grant(Mcp& state, const std::string& key, const std::string& same, Clock::time_point now) {
  std::erase_if(state.grants, [&](const Grant& g) {
    return expired(g.grantedAt, now) || (g.key == key && g.shown.same != same);
  });
  auto g = std::find_if(state.grants.begin(), state.grants.end(), [&](const Grant& x) { return x.key == key; });
  if (g == state.grants.end()) return std::nullopt;
  GateResult granted = allowed(std::move(g->shown));
  state.grants.erase(g);
  return granted;
}

/// Closes the pending entries nobody answered in their lifetime. Caller holds the lock.
void drop_expired_pending(Mcp& state, Clock::time_point now) {
  for (auto it = state.pending.begin(); it != state.pending.end();) {
    if (expired(it->queuedAt, now)) {
      it->cell->closed = true;
      it->cell->settle();
      it = state.pending.erase(it);
    } else {
      ++it;
    }
  }
}

/// The answer cell of the identical pending call that drew what this one draws, or of a new entry
/// asking the user; null when kPendingLimit calls already wait. Caller holds the lock.
std::shared_ptr<AnswerCell> join_or_queue(Mcp& state, PendingApproval& approval, const std::string& key,
                                          ToolCall& call, Clock::time_point now) {
  auto joined = std::find_if(state.pending.begin(), state.pending.end(), [&](const PendingEntry& p) {
    return p.key == key && p.approval.shown.same == approval.shown.same;
  });
  if (joined != state.pending.end()) return joined->cell;
  if (state.pending.size() >= kPendingLimit) return nullptr;
  approval.id = ++state.last_activity_id;
  approval.client = call.client;
  approval.tool = call.tool;
  approval.canTrust = call.session.has_value();
  auto cell = std::make_shared<AnswerCell>();
  cell->shown = approval.shown;
  state.pending.push_back(PendingEntry{approval, key, call.session.value_or(""), now, cell});
  call.host.request_attention("main");
  return cell;
}

/// The verdict of a settled, closed or still open cell once the call stops waiting. Caller
/// holds the lock.
GateResult verdict(const AnswerCell& cell, bool cancelled) {
  if (cell.answer) return *cell.answer ? allowed(cell.shown) : refused(kDeclinedText, OutcomeKind::declined);
  if (cell.closed) return refused(kWithdrawnText, OutcomeKind::failed);
  if (cancelled) return refused({}, OutcomeKind::failed);
  return refused(kStillWaitingText, OutcomeKind::waiting);
}

/// The agent cancelled the call or went away: its dialog closes unless another identical call
/// still waits on it, so no later Allow can leave a grant for it and its place is free for
/// another call, and the call goes no further whatever the user answered meanwhile. Caller
/// holds the lock.
GateResult withdraw_by_agent(Mcp& state, const std::shared_ptr<AnswerCell>& cell) {
  if (cell->watchers == 0 && !cell->answer) {
    auto entry = std::find_if(state.pending.begin(), state.pending.end(), [&](const PendingEntry& p) { return p.cell == cell; });
    if (entry != state.pending.end()) {
      cell->closed = true;
      cell->settle();
      state.pending.erase(entry);
      notify_subscribers(state);
    }
  }
  return refused({}, OutcomeKind::abandoned);
}

}  // namespace

asio::awaitable<GateResult> await_user_approval(PendingApproval approval, bool force, ToolCall& call) {
  Mcp& state = call.state;
  const auto gone = [&] { return call.connectionEnd && call.connectionEnd->ended(); };
  // An agent that went away before anything was done gets nothing done.
  if (gone()) co_return refused({}, OutcomeKind::abandoned);
  const std::string key = approval_key(call.tool, call.args);
  approval.shown.same = shown_digest(approval);
  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<WakeChannel>(ex, 1);
  std::shared_ptr<AnswerCell> cell;
  std::uint64_t waiter = 0;
  Clock::duration wait{};
  {
    std::lock_guard lock(state.mutex);
    if (auto settled = settled_by_level(state, approval, force, call)) co_return std::move(*settled);
    const auto now = state.now();
    if (auto granted = take_grant(state, key, approval.shown.same, now)) co_return std::move(*granted);
    drop_expired_pending(state, now);
    cell = join_or_queue(state, approval, key, call, now);
    if (!cell) co_return refused(kTooManyPendingText, OutcomeKind::failed);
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
    // The connection's end wakes the wait as an answer does.
    std::uint64_t watch = 0;
    if (call.connectionEnd) watch = call.connectionEnd->on_end([wake] { wake->try_send(boost::system::error_code{}); });
    cancelled = co_await wait_for_answer(*wake, wait, call.progress);
    if (call.connectionEnd) call.connectionEnd->forget(watch);
    auto cs = co_await asio::this_coro::cancellation_state;
    cancelled = cancelled || cs.cancelled() != asio::cancellation_type::none;
  }
  std::lock_guard lock(state.mutex);
  if (waiter) {
    cell->watchers--;
    cell->wake.erase(waiter);
  }
  // Cancelled (by its agent, or because its request was abandoned) or left by its agent: the
  // call's place and dialog are given back, as the agent will never read what follows.
  if (cancelled || (gone() && !cell->answer)) co_return withdraw_by_agent(state, cell);
  co_return verdict(*cell, cancelled);
}

void answer_approval(Mcp& state, std::uint64_t id, bool allow, bool trust) {
  std::lock_guard lock(state.mutex);
  auto it = std::find_if(state.pending.begin(), state.pending.end(), [&](const PendingEntry& p) { return p.approval.id == id; });
  if (it == state.pending.end()) return;
  PendingEntry entry = std::move(*it);
  state.pending.erase(it);
  entry.cell->answer = allow;
  if (allow) {
    if (entry.cell->watchers == 0) state.grants.push_back(Grant{entry.key, state.now(), entry.cell->shown});
    // Trust goes to the session the server issued, never to a self-chosen name.
    if (trust && !entry.session.empty() && state.sessions.holds(entry.session)) {
      state.trusted[entry.session] = entry.approval.client;
    }
  }
  entry.cell->settle();
  notify_subscribers(state);
}

}  // namespace molvek_lib::mcp
