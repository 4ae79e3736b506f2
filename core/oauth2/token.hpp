#pragma once
// One stored OAuth 2.0 token: its JSON form (the token file and the commands' answers) and how
// it is read from a token endpoint's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/util/result.hpp"

namespace molvek::oauth2 {

struct Token {
  std::string accessToken;
  std::string tokenType;
  std::optional<std::string> refreshToken;
  std::optional<std::uint64_t> expiresAt;  // Unix milliseconds; none when no lifetime is known
  std::optional<std::string> scope;
  std::optional<std::string> idToken;
  std::uint64_t obtainedAt = 0;             // Unix milliseconds
  bool operator==(const Token&) const = default;
};

/// The seven members in order, absent ones as null.
nlohmann::ordered_json to_json(const Token& token);

/// A token object of the token file: every member optional, unknown members skipped, numbers
/// non-negative integers. Errors are for the loader only (the file is then treated as invalid).
Result<Token> token_from_json(const nlohmann::json& value);

/// The fields of a token endpoint's answer: its JSON object, else its form pairs (later repeats
/// win), as one JSON object. Pure.
nlohmann::json answer_fields(std::string_view body);

/// A member of the fields as text: a non-empty string, or a number's JSON text; else nothing.
std::optional<std::string> response_field(const nlohmann::json& fields, std::string_view name);

/// Reads a token endpoint's answer into a Token obtained at `now_ms`; the HTTP status only
/// serves the error text. Errors: Server (an "error" field), NoAccessToken.
Result<Token> read_token_answer(std::uint16_t status, std::string_view body, std::uint64_t now_ms);

}  // namespace molvek::oauth2
