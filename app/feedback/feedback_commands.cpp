#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/runtime.hpp"
#include "app/feedback/feedback.hpp"
#include "app/service/system_info.hpp"

namespace molvek_lib::feedback {

Answer feedback_info(Call&) { return service::to_json(service::system_info()); }

AsyncAnswer feedback_send(Call& call) {
  auto feedback = commands::arg<Feedback>(call, "feedback");
  if (!feedback) co_return feedback.error();
  // libcurl's easy interface blocks: run the post on the blocking pool.
  auto sent = co_await commands::run_blocking([&] { return send_feedback(*feedback); });
  if (!sent) co_return Answer::error_text(sent.error().message);
  co_return nullptr;
}

}  // namespace molvek_lib::feedback
