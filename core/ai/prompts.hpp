#pragma once
// The three AI actions' prompts, the text of an exchange shown to the model (credentials masked,
// bodies shortened), and the lenient readers of the model's answers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/ai.hpp"
#include "core/check/suggest.hpp"
#include "core/http/response.hpp"
#include "core/model/request.hpp"
#include "core/resolve/variables.hpp"

namespace molvek::ai {

extern const std::string_view kTestsPrompt;
extern const std::string_view kExplainPrompt;
extern const std::string_view kRequestPrompt;
inline constexpr std::uint32_t kTestsTokens = 4096;
inline constexpr std::uint32_t kExplainTokens = 2048;
inline constexpr std::uint32_t kRequestTokens = 4096;

/// Request bodies are cut to this many characters in the prompt, response bodies to the other.
inline constexpr std::size_t kRequestBodyChars = 4000;
inline constexpr std::size_t kResponseBodyChars = 20000;
/// A generated request whose URL is longer than this is refused: no real endpoint needs it.
inline constexpr std::size_t kMaxGeneratedUrl = 16384;

/// The text when it has at most `limit` characters (Unicode scalar values), else its first
/// `limit` characters, a line feed and "…(truncated)". Pure.
std::string truncate_chars(std::string_view text, std::size_t limit);

/// The slice from the first "{" to the "}" that closes it (strings and escapes respected,
/// brackets not counted); none when there is no "{" or it is never closed. Pure.
std::optional<std::string_view> first_json_object(std::string_view text);

/// The exchange as the model reads it: the resolved request, its headers, body, the response
/// line, headers and body, every credential masked (mask.hpp). Ends with a line feed. Pure
/// apart from dynamic variables.
std::string describe_exchange(const model::HttpRequest& request, const Variables& variables,
                              const http::HttpResponse& response);

/// The user texts of the three actions.
std::string tests_user_text(const model::HttpRequest& request, const Variables& variables,
                            const http::HttpResponse& response, const std::optional<std::string>& language);
std::string explain_user_text(const model::HttpRequest& request, const Variables& variables,
                              const http::HttpResponse& response, const std::optional<std::string>& language);
std::string request_user_text(std::string_view description, const std::optional<model::HttpRequest>& current,
                              const std::vector<std::string>& variable_names);

/// One element of "tests" read leniently; none when it cannot be used. Pure.
std::optional<check::ProposedTest> read_proposed_test(const json::Value& element);
/// One element of "extract" read leniently; none when it cannot be used. Pure.
std::optional<check::ProposedExtraction> read_proposed_extraction(const json::Value& element);

/// The tests answer read, filtered and evaluated against the response; source "ai". Pure.
AiResult<check::TestSuggestions> read_tests_answer(std::string_view reply, const http::HttpResponse& response);
/// The request answer read: query split into parameters, method trimmed and upper-cased. Pure.
AiResult<model::HttpRequest> read_request_answer(std::string_view reply);

}  // namespace molvek::ai
