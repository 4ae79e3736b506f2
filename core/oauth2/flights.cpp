/*
 * Lets callers with the same key share one running grant. The first to find an empty slot leads
 * and runs it, while later ones queue a mailbox and suspend until the leader posts a copy of the
 * outcome. The mutex guards the map and the waiter lists.
 */
#include "core/oauth2/flights.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace molvek::oauth2 {

namespace asio = boost::asio;

size_t GrantFlights::running() const {
  std::lock_guard lock(mu_);
  return flights_.size();
}

asio::awaitable<Result<Token>> GrantFlights::join(const std::string& key, Grant grant) {
  std::shared_ptr<Flight> flight;
  std::shared_ptr<Mailbox> mailbox;
  auto ex = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(mu_);
    auto& slot = flights_[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
    } else {
      mailbox = std::make_shared<Mailbox>(ex, 1);
      slot->waiters.push_back(mailbox);
    }
    flight = slot;
  }
  if (mailbox) {
    auto [ec, result] = co_await mailbox->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || !result) co_return make_error(Errc::cancelled, "the token request was abandoned");
    co_return std::move(*result);
  }

  std::optional<Result<Token>> outcome;
  try {
    outcome.emplace(co_await grant());
  } catch (const std::exception& e) {
    // Turned into a result so that the cleanup and the hand-over below still run.
    outcome.emplace(make_error(Errc::internal, e.what()));
  }
  std::vector<std::shared_ptr<Mailbox>> waiters;
  {
    std::lock_guard lock(mu_);
    // Erased under the same lock that takes the waiters: a caller either is in this list or starts
    // a new grant.
    flights_.erase(key);
    waiters.swap(flight->waiters);
  }
  // The one-slot buffer keeps the result even if the waiter has not begun receiving.
  for (auto& w : waiters) w->try_send(boost::system::error_code{}, outcome);
  co_return std::move(*outcome);
}

}  // namespace molvek::oauth2
