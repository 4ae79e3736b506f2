// Two readings every consumer shares: passwords written on command lines, and a URL as it may
// be shown with its credentials hidden.

#include <algorithm>
#include <array>

#include "core/secrets/secrets.hpp"
#include "core/util/text.hpp"

namespace molvek::secrets {

namespace {

struct Token {
  std::size_t begin = 0, end = 0;
};

// The words of one line, split at ASCII blanks outside quotes ('ann:a b' is one word).
std::vector<Token> words_of(std::string_view s, std::size_t from, std::size_t to) {
  std::vector<Token> out;
  std::size_t i = from;
  while (i < to) {
    while (i < to && util::is_space_ascii(s[i])) ++i;
    const std::size_t b = i;
    while (i < to && !util::is_space_ascii(s[i])) {
      if (s[i] == '"' || s[i] == '\'') {
        const std::size_t close = s.substr(0, to).find(s[i], i + 1);
        i = close == std::string_view::npos ? i + 1 : close + 1;
      } else {
        ++i;
      }
    }
    if (i > b) out.push_back({b, i});
  }
  return out;
}

// The program a word names, as a shell finds it: the part after the last "/".
std::string_view program(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

template <std::size_t N>
bool one_of(std::string_view w, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

enum class Tool { none, mysql, sshpass, redis, registry };

Tool tool_of(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kMysql{"mysql", "mysqldump", "mysqladmin", "mariadb", "mariadb-dump"};
  static constexpr std::array<std::string_view, 4> kRegistry{"docker", "podman", "nerdctl", "helm"};
  const std::string_view p = program(word);
  if (one_of(p, kMysql)) return Tool::mysql;
  if (p == "sshpass") return Tool::sshpass;
  if (p == "redis-cli") return Tool::redis;
  if (one_of(p, kRegistry)) return Tool::registry;
  return Tool::none;
}

// A value as the command receives it: without the quotes around it. Shell references ("$PASS")
// and `{{...}}` references name a password without holding it.
void push_value(std::string_view s, std::size_t b, std::size_t e, std::vector<Span>& out) {
  if (e > b + 1 && (s[b] == '"' || s[b] == '\'') && s[e - 1] == s[b]) {
    ++b;
    --e;
  }
  const std::string_view v = s.substr(b, e - b);
  if (v.empty() || v.front() == '$' || !is_literal_secret(v) || is_placeholder(v)) return;
  out.push_back({b, e});
}

// "ann:pw" from `at`: the part after the first ":" when a user stands before it.
void push_user_password(std::string_view s, std::size_t b, std::size_t e, std::vector<Span>& out) {
  if (b < e && (s[b] == '"' || s[b] == '\'')) {
    ++b;
    if (e > b && s[e - 1] == s[b - 1]) --e;
  }
  const std::size_t colon = s.substr(b, e - b).find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  push_value(s, b + colon + 1, e, out);
}

void line_passwords(std::string_view s, std::size_t from, std::size_t to, std::vector<Span>& out) {
  const std::vector<Token> w = words_of(s, from, to);
  Tool tool = Tool::none;
  bool login = false;
  auto word = [&](std::size_t i) { return s.substr(w[i].begin, w[i].end - w[i].begin); };
  auto next = [&](std::size_t i) {
    if (i + 1 < w.size()) push_value(s, w[i + 1].begin, w[i + 1].end, out);
  };
  for (std::size_t i = 0; i < w.size(); ++i) {
    const std::string_view t = word(i);
    const std::size_t b = w[i].begin, e = w[i].end;
    if (const Tool found = tool_of(t); found != Tool::none) {
      tool = found;
      login = false;
      continue;
    }
    if (t.starts_with("SSHPASS=")) {
      push_value(s, b + 8, e, out);  // where "sshpass -e" reads it
      continue;
    }
    // Any client's "user:password" flag: curl -u, --user, --proxy-user, -U.
    if (t == "-u" || t == "-U" || t == "--user" || t == "--proxy-user") {
      if (i + 1 < w.size()) push_user_password(s, w[i + 1].begin, w[i + 1].end, out);
      continue;
    }
    if (t.starts_with("--user=") || t.starts_with("--proxy-user=")) {
      push_user_password(s, b + t.find('=') + 1, e, out);
      continue;
    }
    if ((t.starts_with("-u") || t.starts_with("-U")) && t.size() > 2 && t[2] != '-') {
      push_user_password(s, b + 2, e, out);
      if (tool != Tool::mysql) continue;
    }
    switch (tool) {
      case Tool::mysql:
        if (t.starts_with("-p") && t.size() > 2) push_value(s, b + 2, e, out);
        else if (t.starts_with("--password=")) push_value(s, b + 11, e, out);
        break;
      case Tool::sshpass:
        if (t == "-p") next(i);
        else if (t.starts_with("-p")) push_value(s, b + 2, e, out);
        break;
      case Tool::redis:
        if (t == "-a" || t == "--pass") next(i);
        else if (t.starts_with("--pass=")) push_value(s, b + 7, e, out);
        break;
      case Tool::registry:
        if (t == "login") login = true;
        else if (login && (t == "-p" || t == "--password")) next(i);
        else if (login && t.starts_with("--password=")) push_value(s, b + 11, e, out);
        break;
      case Tool::none: break;
    }
  }
}

}  // namespace

std::vector<Span> command_line_passwords(std::string_view text) {
  std::vector<Span> out;
  // Cheap refusal: every rule needs a "-" flag or "SSHPASS=".
  if (text.find('-') == std::string_view::npos && text.find("SSHPASS=") == std::string_view::npos) return out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string_view::npos) to = text.size();
    line_passwords(text, from, to, out);
    from = to + 1;
  }
  std::stable_sort(out.begin(), out.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> kept;
  for (const Span& sp : out)
    if (kept.empty() || sp.begin >= kept.back().end) kept.push_back(sp);
  return kept;
}

std::string mask_url(std::string_view url, std::string_view marker) {
  std::vector<Span> spans;
  // The user information's password; a user name stays unless its value is a credential (a
  // token written as the user, found below by its shape).
  if (const auto info = url_user_info(url); !info.password.empty()) {
    if (is_literal_secret(url.substr(info.password.begin, info.password.end - info.password.begin))) spans.push_back(info.password);
  }
  // Every query and fragment pair whose name is secret (OAuth's "code" included); a value that
  // is only a reference stays.
  const std::size_t scheme = url.find("://");
  std::size_t i = url.find_first_of("?#", scheme == std::string_view::npos ? 0 : scheme + 3);
  if (scheme == std::string_view::npos) i = std::string_view::npos;  // not a URL: no pairs of its own
  auto separates = [](char c) { return c == '&' || c == ';' || c == '#' || c == '?'; };
  while (i != std::string_view::npos && i < url.size()) {
    const std::size_t name_begin = ++i;
    while (i < url.size() && url[i] != '=' && !separates(url[i])) ++i;
    if (i >= url.size() || url[i] != '=') continue;
    const std::string name = form_decoded(url.substr(name_begin, i - name_begin));
    const std::size_t value_begin = ++i;
    while (i < url.size() && !separates(url[i])) ++i;
    const std::string_view value = url.substr(value_begin, i - value_begin);
    if (!is_literal_secret(value) || is_placeholder(value)) continue;
    if (is_secret_query_pair(name, value)) spans.push_back({value_begin, i});
  }
  // A credential by its value anywhere else: a token in the path, a webhook URL as a whole.
  for (const Span& s : secret_value_parts(url)) spans.push_back(s);
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  return replace_spans(url, spans, marker);
}

}  // namespace molvek::secrets
