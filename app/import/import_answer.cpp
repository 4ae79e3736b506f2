/*
 * Maps an import's outcome to its command answer.
 */
#include "app/import/import_answer.hpp"

namespace molvek_lib::commands {

Answer import_result(molvek::Result<std::string> json_text) {
  if (!json_text) return Answer::error_text(json_text.error().message);
  // Moved, since the JSON can reach hundreds of MB.
  return Answer::json_text(std::move(*json_text));
}

}  // namespace molvek_lib::commands
