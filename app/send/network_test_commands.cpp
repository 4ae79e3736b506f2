// The connection test of the settings panel.

#include <boost/asio/this_coro.hpp>

#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/record_args.hpp"
#include "core/http/network_test.hpp"

namespace molvek_lib::send {

// Both arguments are decoded before the first await, url first, so a bad one is answered before
// any test starts. The test then runs on the executor this coroutine already runs on.
AsyncAnswer network_test(Call& call) {
  auto url = commands::text_arg(call, "url");
  if (!url) co_return url.error();
  auto options = commands::options_arg(call);
  if (!options) co_return options.error();
  auto ex = co_await boost::asio::this_coro::executor;
  auto result = co_await molvek::http::network_test(ex, std::move(*url), std::move(*options));
  co_return molvek::http::to_json(result);
}

}  // namespace molvek_lib::send
