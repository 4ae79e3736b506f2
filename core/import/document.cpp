#include "core/import/document.hpp"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/util/text.hpp"

namespace molvek::import {

namespace {

Error too_large() { return make_error(Errc::invalid_input, "the document is too large"); }
Error too_deep() { return make_error(Errc::invalid_input, "the document is nested too deeply"); }

// The deepest nesting of arrays and objects in valid JSON text (strings skipped).
std::size_t json_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

bool all_of(std::string_view s, std::string_view allowed) {
  if (s.empty()) return false;
  for (char c : s)
    if (allowed.find(c) == std::string_view::npos) return false;
  return true;
}

std::optional<json::Value> integer_value(std::string_view digits, int base, bool negative) {
  std::uint64_t u = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (p != digits.data() + digits.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    double d = 0;
    for (char c : digits) d = d * base + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    return json::Value(negative ? -d : d);
  }
  if (ec != std::errc()) return std::nullopt;
  if (!negative) return json::Value(u);
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
    return json::Value(static_cast<std::int64_t>(0 - u));
  return json::Value(-static_cast<double>(u));
}

class YamlReader {
 public:
  YamlReader(std::size_t budget, std::size_t max_depth) : budget_(budget), max_depth_(max_depth) {}

  Result<json::Value> read(const YAML::Node& node, std::size_t depth) {
    if (budget_ == 0) return too_large();
    --budget_;
    if (depth > max_depth_) return too_deep();
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return json::Value(nullptr);
      case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        if (tag == "?") return core_schema_scalar(node.Scalar());
        return json::Value(node.Scalar());  // quoted, block and explicitly tagged scalars stay text
      }
      case YAML::NodeType::Sequence: {
        json::Value out = json::Value::array();
        for (const auto& child : node) {
          auto v = read(child, depth + 1);
          if (!v) return v;
          out.push_back(std::move(*v));
        }
        return out;
      }
      case YAML::NodeType::Map: {
        json::Value out = json::Value::object();
        for (const auto& entry : node) {
          std::string key;
          if (entry.first.IsScalar()) {
            key = entry.first.Scalar();
          } else if (!entry.first.IsNull()) {
            auto k = read(entry.first, depth + 1);
            if (!k) return k;
            key = k->dump(-1, ' ', false, json::Value::error_handler_t::replace);
          }
          auto v = read(entry.second, depth + 1);
          if (!v) return v;
          out[key] = std::move(*v);
        }
        return out;
      }
    }
    return json::Value(nullptr);
  }

 private:
  std::size_t budget_;
  std::size_t max_depth_;
};

}  // namespace

json::Value core_schema_scalar(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  std::string_view s = text;
  bool negative = false;
  std::string_view unsigned_part = s;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    unsigned_part = s.substr(1);
  }
  if (all_of(unsigned_part, "0123456789")) {
    if (auto v = integer_value(unsigned_part, 10, negative)) return *v;
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), "01234567")) {
    if (auto v = integer_value(s.substr(2), 8, false)) return *v;
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), "0123456789abcdefABCDEF")) {
    if (auto v = integer_value(s.substr(2), 16, false)) return *v;
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  {
    std::string_view u = unsigned_part;
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++int_digits;
    bool dot = false;
    if (i < u.size() && u[i] == '.') {
      dot = true;
      ++i;
      while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++frac_digits;
    }
    bool ok = int_digits > 0 || (dot && frac_digits > 0);
    if (ok && i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
      ++i;
      if (i < u.size() && (u[i] == '+' || u[i] == '-')) ++i;
      std::size_t exp_digits = 0;
      while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++exp_digits;
      ok = exp_digits > 0;
    }
    if (ok && i == u.size()) {
      double d = 0;
      auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), d);
      if (p == u.data() + u.size() && (ec == std::errc() || ec == std::errc::result_out_of_range))
        return negative ? -d : d;
    }
  }
  return text;
}

Result<std::optional<Document>> load_document(std::string_view text, const DocumentLimits& limits) {
  if (text.size() > limits.max_bytes) return too_large();
  {
    json::Value v = json::Value::parse(text.begin(), text.end(), nullptr, false);
    if (!v.is_discarded()) {
      if (json_depth(text) > limits.max_depth) return too_deep();
      return std::optional<Document>(Document{std::move(v), DocumentKind::json});
    }
  }
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::DeepRecursion&) {
    return too_deep();
  } catch (const std::exception&) {
    return std::optional<Document>();
  }
  try {
    YamlReader reader(limits.base_nodes + text.size(), limits.max_depth);
    auto v = reader.read(root, 0);
    if (!v) return std::move(v).error();
    return std::optional<Document>(Document{std::move(*v), DocumentKind::yaml});
  } catch (const std::exception&) {
    return std::optional<Document>();
  }
}

}  // namespace molvek::import
