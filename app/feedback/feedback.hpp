#pragma once
// A message from the user to the people who build the program: checked, shaped and posted to
// the service's "/api/feedback".

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/service/system_info.hpp"
#include "core/json/json.hpp"
#include "core/util/result.hpp"

namespace molvek_lib::feedback {

/// Characters (Unicode scalar values) a message may have after trimming.
inline constexpr std::size_t kMaxMessage = 5000;

/// The `feedback` argument of feedback_send.
struct Feedback {
  std::string kind;
  std::string message;
  std::optional<std::string> email;
  bool system = false;
  std::optional<std::string> view;

  static const molvek::json::RecordDef<Feedback>& json_record() {
    static const auto def = molvek::json::RecordDef<Feedback>("Feedback")
                                .required("kind", &Feedback::kind)
                                .required("message", &Feedback::message)
                                .optional("email", &Feedback::email)
                                .required("system", &Feedback::system)
                                .optional("view", &Feedback::view);
    return def;
  }
};

/// The post's JSON object ({kind, message, email?, app, os, arch, bundle, view?}), or the
/// message's fault: "Write a message first." or "The message is longer than 5000 characters.". Pure.
molvek::Result<nlohmann::ordered_json> feedback_post(const Feedback& feedback, const service::SystemInfo& info);

/// The text a refused post fails with, from its status and body. Pure.
std::string feedback_refusal(long status, std::string_view body);

/// Posts `feedback` to "{base}/api/feedback" within 15 seconds. Blocking: off the main thread.
/// Success, or the text for the user as the Error's message.
molvek::Status send_feedback(const Feedback& feedback);

}  // namespace molvek_lib::feedback
