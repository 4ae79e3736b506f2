/*
 * Builds TOML text by appending finished lines, so the order of calls is the order of the output.
 * Each table collects its "key = value" lines, and strings pass through one scan that picks the
 * first quoting form able to hold the text. The document then joins the tables, leaving them
 * unchanged. Keys and paths are written as given, so the caller must pass valid TOML keys.
 */
#include "core/store/toml_write.hpp"

#include <cstdio>

namespace molvek::store {
namespace {

// Tab and line feed are left out because some unescaped string forms can hold them; a carriage
// return counts, so it ends up escaped.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

struct Scan {
  bool dquote = false, squote = false, backslash = false, newline = false, control = false;
  bool dquoteRun3 = false, squoteRun3 = false;
};

Scan scan(std::string_view t) {
  Scan s;
  int drun = 0, srun = 0;
  for (char ch : t) {
    const auto c = static_cast<unsigned char>(ch);
    drun = c == '"' ? drun + 1 : 0;
    srun = c == '\'' ? srun + 1 : 0;
    if (drun >= 3) s.dquoteRun3 = true;
    if (srun >= 3) s.squoteRun3 = true;
    if (c == '"') s.dquote = true;
    if (c == '\'') s.squote = true;
    if (c == '\\') s.backslash = true;
    if (c == '\n') s.newline = true;
    if (is_control(c)) s.control = true;
  }
  return s;
}

void append_control_escape(unsigned char c, std::string& out) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    }
  }
}

std::string basic_escaped(std::string_view t) {
  std::string out = "\"";
  for (char ch : t) {
    // Without the cast, UTF-8 bytes from 0x80 up could be negative chars and be taken for
    // controls.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      append_control_escape(c, out);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Multi-line basic string: line feeds stay, a double quote is escaped only as the third of a run.
std::string multiline_escaped(std::string_view t) {
  std::string out = "\"\"\"";
  if (t.find('\n') != std::string_view::npos) out += '\n';
  int run = 0;
  for (char ch : t) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      ++run;
      // The count restarts after the escape, so of five quotes in a row only the third is escaped,
      // and three bare ones never meet inside the text.
      if (run == 3) {
        out += "\\\"";
        run = 0;
      } else {
        out += '"';
      }
      continue;
    }
    run = 0;
    if (c == '\n') {
      out += '\n';
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      append_control_escape(c, out);
    } else {
      out += ch;
    }
  }
  return out + "\"\"\"";
}

}  // namespace

std::string toml_string(std::string_view t) {
  const Scan s = scan(t);
  // TOML drops a line feed right after the opening quotes, so this added one is not part of the
  // value and a leading one in the text survives.
  const std::string nl = s.newline ? "\n" : "";
  if (!s.dquote && !s.backslash && !s.newline && !s.control) return basic_escaped(t);
  if (!s.newline && !s.control && !s.squote) return "'" + std::string(t) + "'";
  // Up to two double quotes may touch the closing three, so only a run of three rules this form
  // out.
  if (!s.control && !s.backslash && !s.dquoteRun3)
    return "\"\"\"" + nl + std::string(t) + "\"\"\"";
  if (!s.control && !s.squoteRun3)
    return "'''" + nl + std::string(t) + "'''";
  return s.newline ? multiline_escaped(t) : basic_escaped(t);
}

void TomlTable::put_string(std::string_view key, std::string_view text) {
  lines_.append(key).append(" = ").append(toml_string(text)).append("\n");
}

void TomlTable::put_bool(std::string_view key, bool value) {
  lines_.append(key).append(value ? " = true\n" : " = false\n");
}

void TomlTable::put_uint(std::string_view key, std::uint64_t value) {
  lines_.append(key).append(" = ").append(std::to_string(value)).append("\n");
}

void TomlTable::put_string_array(std::string_view key, const std::vector<std::string>& items) {
  lines_.append(key).append(" = [");
  if (items.size() == 1) {
    lines_.append(toml_string(items.front()));
  } else if (!items.empty()) {
    lines_.append("\n");
    for (const auto& item : items) lines_.append("    ").append(toml_string(item)).append(",\n");
  }
  lines_.append("]\n");
}

void TomlTable::put_empty_array(std::string_view key) { lines_.append(key).append(" = []\n"); }

TomlDocument::TomlDocument() { tables_.emplace_back(); }

TomlTable& TomlDocument::table(std::string_view path) {
  // A deque grows at its end without moving the tables already there, which keeps references
  // handed out earlier good.
  TomlTable& t = tables_.emplace_back();
  t.path_ = std::string(path);
  return t;
}

TomlTable& TomlDocument::array_entry(std::string_view path) {
  TomlTable& t = table(path);
  t.array_entry_ = true;
  return t;
}

std::string TomlDocument::text() const {
  std::string out = tables_.front().lines_;
  for (std::size_t i = 1; i < tables_.size(); ++i) {
    const TomlTable& t = tables_[i];
    // An array entry keeps its header even when empty, since the header itself adds the element.
    if (!t.array_entry_ && t.lines_.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t.array_entry_ ? "[[" + t.path_ + "]]\n" : "[" + t.path_ + "]\n";
    out += t.lines_;
  }
  return out;
}

}  // namespace molvek::store
