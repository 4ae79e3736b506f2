#pragma once
// A saved secret under the plain name `p` in each body type a request can have. One table for
// every sender that follows a redirect (the send pipeline, the load engine, an agent's send):
// each walks `plain_named_bodies()` with `{{secret:pw}}` and with a plain value, and checks what
// the other origin received.

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/model/body.hpp"

namespace molvek::secrets::testing {

/// A saved secret and a plain value, both long enough to be found wherever they go.
inline const std::string kSavedPassword = "Zq8-Kp2.Vw9_Lr4Tx6N";
inline const std::string kPlainValue = "ann-the-user";

struct PlainNamedBody {
  std::string what;
  model::Body body;  // with VALUE where the value goes
};

/// The body with every VALUE replaced by `value` ("{{secret:pw}}", "{{user}}").
inline model::Body with_value(model::Body body, const std::string& value) {
  auto put = [&](std::string& text) {
    for (auto at = text.find("VALUE"); at != std::string::npos; at = text.find("VALUE", at + value.size()))
      text.replace(at, 5, value);
  };
  std::visit(
      [&](auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, model::BodyRaw> || std::is_same_v<B, model::BodyJson>) put(b.content);
        else if constexpr (std::is_same_v<B, model::BodyGraphQl>) put(b.variables);
        else if constexpr (std::is_same_v<B, model::BodyFormUrlEncoded> || std::is_same_v<B, model::BodyMultipart>)
          for (auto& f : b.fields) put(f.value);
      },
      static_cast<model::BodyVariant&>(body));
  return body;
}

inline std::vector<PlainNamedBody> plain_named_bodies() {
  return {
      {"JSON", model::BodyJson{R"({"p": "VALUE"})"}},
      {"GraphQL variables", model::BodyGraphQl{"query Q($p: String) { q(p: $p) }", R"({"p": "VALUE"})", std::nullopt}},
      {"raw text that is the value", model::BodyRaw{"VALUE", "text/plain"}},
      {"form p=", model::BodyFormUrlEncoded{{{"p", "VALUE"}}}},
      {"multipart p", model::BodyMultipart{{{"p", "VALUE"}}}},
  };
}

}  // namespace molvek::secrets::testing
