// The four mock commands over the `Mocks` state; the server itself lives in core/mock.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "app/commands/runtime.hpp"
#include "app/mock/mocks.hpp"

namespace molvek_lib::mock {

namespace asio = boost::asio;
namespace core = molvek::mock;

// The channel's single slot is the lock: the first lock() fills it and goes on, a second finds 1
// of 1 taken and suspends until a guard empties it.
Mocks::Mocks() : turn_(commands::runtime().get_executor(), 1) {}

Mocks::Guard::~Guard() {
  // A moved-from guard holds null and releases nothing, so one lock() is matched by one receive.
  // try_receive doesn't suspend, which a destructor couldn't do.
  if (m_) m_->turn_.try_receive([](boost::system::error_code) {});
}

asio::awaitable<Mocks::Guard> Mocks::lock() {
  boost::system::error_code ec;
  co_await turn_.async_send(boost::system::error_code{}, asio::redirect_error(asio::use_awaitable, ec));
  co_return Guard(*this);
}

namespace {

/// Stops what runs, if anything; the port is free when this returns. Under the lock.
void stop_running(Mocks& mocks) {
  // Moving out leaves `running` null before stop() is called; with nothing running this does
  // nothing.
  if (auto server = std::move(mocks.running)) server->stop();
}

}  // namespace

AsyncAnswer mock_start(Call& call) {
  auto mocks = commands::state_arg<Mocks>(call, "state");
  if (!mocks) co_return mocks.error();
  auto requests = commands::requests_arg(call);
  if (!requests) co_return requests.error();
  auto port = commands::u16_arg(call, "port");
  if (!port) co_return port.error();

  // Arguments are read before the lock, so a bad port or request list leaves the current server
  // running.
  auto guard = co_await (*mocks)->lock();
  // Before binding, so that a restart on the same port can take it again.
  stop_running(**mocks);
  auto server = core::MockServer::start(*port, core::build_routes(*requests));
  // The former server is already stopped here, so after a failed start `running` stays null and
  // mock_select answers that nothing runs.
  if (!server) co_return server.error();
  (*mocks)->running = *server;
  co_return core::status_json((*mocks)->running.get());
}

AsyncAnswer mock_stop(Call& call) {
  auto mocks = commands::state_arg<Mocks>(call, "state");
  if (!mocks) co_return mocks.error();
  auto guard = co_await (*mocks)->lock();
  stop_running(**mocks);
  // Null is also what mock_status passes when nothing runs, so stopping twice gives the same
  // answer.
  co_return core::status_json(nullptr);
}

AsyncAnswer mock_status(Call& call) {
  auto mocks = commands::state_arg<Mocks>(call, "state");
  if (!mocks) co_return mocks.error();
  auto guard = co_await (*mocks)->lock();
  co_return core::status_json((*mocks)->running.get());
}

AsyncAnswer mock_select(Call& call) {
  auto mocks = commands::state_arg<Mocks>(call, "state");
  if (!mocks) co_return mocks.error();
  auto key = commands::text_arg(call, "key");
  if (!key) co_return key.error();
  auto example_id = commands::text_arg(call, "exampleId");
  if (!example_id) co_return example_id.error();
  auto guard = co_await (*mocks)->lock();
  // Checked under the lock, which mock_stop and mock_start also take, so `running` can't become
  // null before select().
  if (!(*mocks)->running) co_return Answer::error_text("the mock server is not running");
  if (!(*mocks)->running->select(*key, *example_id))
    co_return Answer::error_text("that example is not part of the running server; press Reload");
  co_return core::status_json((*mocks)->running.get());
}

}  // namespace molvek_lib::mock
