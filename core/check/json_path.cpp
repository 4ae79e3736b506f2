// The path language of body checks, and its lookup in both JSON representations: the ordered
// values other modules hold and the tape a check run parses the body into.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/check/check.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"

namespace molvek::check {

namespace {

struct Key {
  std::string name;
};
using Segment = std::variant<Key, std::int64_t>;

// A quoted bracket key starting at `open` (the quote): the closing quote is one that no
// backslash escapes and that only white space separates from "]". A backslash before the quote
// or before a backslash stands for that character; any other backslash is kept. Answers the
// key and the position of the "]", or nullopt when no such closing quote exists.
std::optional<std::pair<std::string, std::size_t>> quoted_key(std::string_view p, std::size_t open) {
  const char quote = p[open];
  std::string key;
  for (std::size_t i = open + 1; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size() && (p[i + 1] == quote || p[i + 1] == '\\')) {
      key += p[++i];
      continue;
    }
    if (c == quote) {
      std::size_t j = i + 1;
      while (j < p.size() && util::is_space_ascii(p[j])) ++j;
      if (j < p.size() && p[j] == ']') return std::make_pair(std::move(key), j);
    }
    key += c;
  }
  return std::nullopt;
}

std::optional<std::vector<Segment>> parse_path(std::string_view path) {
  std::string_view p = util::trim_unicode(path);
  if (!p.empty() && p.front() == '$') p.remove_prefix(1);
  std::vector<Segment> out;
  std::string key;
  auto end_key = [&] {
    if (!key.empty()) out.emplace_back(Key{std::move(key)});
    key.clear();
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '.') {
      end_key();
    } else if (c == '[') {
      end_key();
      std::size_t first = i + 1;
      while (first < p.size() && util::is_space_ascii(p[first])) ++first;
      if (first < p.size() && (p[first] == '\'' || p[first] == '"')) {
        if (auto quoted = quoted_key(p, first)) {
          out.emplace_back(Key{std::move(quoted->first)});
          i = quoted->second;
          continue;
        }
      }
      const std::size_t close = p.find(']', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      auto index = util::parse_int<std::int64_t>(util::trim_unicode(p.substr(i + 1, close - i - 1)), util::Plus::allowed);
      if (!index) return std::nullopt;
      out.emplace_back(*index);
      i = close;
    } else {
      key += c;
    }
  }
  end_key();
  return out;
}

// An array index from a key segment: digits with one optional "+", no "-", no overflow.
std::optional<std::uint64_t> key_index(const std::string& key) {
  return util::parse_int<std::uint64_t>(key, util::Plus::allowed);
}

std::optional<std::uint64_t> signed_index(std::int64_t n, std::size_t size) {
  if (n >= 0) return static_cast<std::uint64_t>(n);
  const std::uint64_t back = n == INT64_MIN ? std::uint64_t(INT64_MAX) + 1 : static_cast<std::uint64_t>(-n);
  if (back > size) return std::nullopt;
  return size - back;
}

// One segment applied to a value, for either representation: the adapter knows how to ask for a
// member, an element and the size.
template <class Node, class Adapter>
std::optional<Node> apply(const Node& at, const Segment& segment, const Adapter& a) {
  if (const auto* key = std::get_if<Key>(&segment)) {
    if (a.is_object(at)) return a.member(at, key->name);
    if (a.is_array(at)) {
      auto index = key_index(key->name);
      if (!index) return std::nullopt;
      return a.element(at, *index);
    }
    return std::nullopt;
  }
  const std::int64_t n = std::get<std::int64_t>(segment);
  if (a.is_object(at)) return a.member(at, std::to_string(n));
  if (a.is_array(at)) {
    auto index = signed_index(n, a.size(at));
    if (!index) return std::nullopt;
    return a.element(at, *index);
  }
  return std::nullopt;
}

template <class Node, class Adapter>
std::optional<Node> lookup(Node root, std::string_view path, const Adapter& a) {
  auto segments = parse_path(path);
  if (!segments) return std::nullopt;
  std::optional<Node> at = std::move(root);
  for (const auto& s : *segments) {
    at = apply(*at, s, a);
    if (!at) return std::nullopt;
  }
  return at;
}

struct ValueAdapter {
  using Node = const json::Value*;
  bool is_object(Node v) const { return v->is_object(); }
  bool is_array(Node v) const { return v->is_array(); }
  std::size_t size(Node v) const { return v->size(); }
  std::optional<Node> member(Node v, const std::string& key) const {
    auto it = v->find(key);
    if (it == v->end()) return std::nullopt;
    return &*it;
  }
  std::optional<Node> element(Node v, std::uint64_t i) const {
    if (i >= v->size()) return std::nullopt;
    return &(*v)[static_cast<std::size_t>(i)];
  }
};

struct TapeAdapter {
  bool is_object(const JsonNode& v) const { return v.is_object(); }
  bool is_array(const JsonNode& v) const { return v.is_array(); }
  std::size_t size(const JsonNode& v) const { return v.size(); }
  std::optional<JsonNode> member(const JsonNode& v, const std::string& key) const { return v.member(key); }
  std::optional<JsonNode> element(const JsonNode& v, std::uint64_t i) const { return v.element(i); }
};

}  // namespace

const json::Value* lookup_json_path(const json::Value& root, std::string_view path) {
  auto found = lookup<const json::Value*>(&root, path, ValueAdapter{});
  return found ? *found : nullptr;
}

std::optional<JsonNode> lookup_json_path(const JsonNode& root, std::string_view path) {
  return lookup<JsonNode>(root, path, TapeAdapter{});
}

}  // namespace molvek::check
