#include "app/import/import_answer.hpp"

namespace molvek_lib::commands {

Answer import_result(const molvek::import::ImportOutcome& outcome) {
  if (!outcome) return Answer::error_text(outcome.error().message);
  return Answer::json_text(outcome->to_json());
}

}  // namespace molvek_lib::commands
