#pragma once
// Shared by the importer tests: fixture files, and import results with their UUIDs normalised.

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/import/result.hpp"

namespace molvek::import::testing {

inline std::string fixture(const std::string& relative) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/import/fixtures/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Every version-4 UUID replaced by "<uuid-N>", numbered by first appearance.
inline std::string normalise_uuids(const std::string& text) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string out;
  std::vector<std::string> seen;
  auto begin = std::sregex_iterator(text.begin(), text.end(), uuid);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out.append(text, last, static_cast<std::size_t>(it->position()) - last);
    auto pos = std::find(seen.begin(), seen.end(), it->str());
    if (pos == seen.end()) {
      seen.push_back(it->str());
      pos = seen.end() - 1;
    }
    out += "<uuid-" + std::to_string(pos - seen.begin() + 1) + ">";
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  out.append(text, last);
  return out;
}

/// The result's JSON, pretty and with UUIDs normalised: what golden files hold.
inline std::string golden_text(const ImportResult& result) {
  return normalise_uuids(result.to_value().dump(2, ' ', false, json::Value::error_handler_t::replace)) + "\n";
}

/// Compares with a golden file; MOLVEK_UPDATE_GOLDEN=1 writes it instead.
inline std::string golden(const std::string& relative, const std::string& actual) {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  const std::string path = std::string(root ? root : ".") + "/tests/import/fixtures/" + relative;
  if (std::getenv("MOLVEK_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
  return fixture(relative);
}

}  // namespace molvek::import::testing
