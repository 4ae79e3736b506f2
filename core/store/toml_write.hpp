#pragma once
// The one fixed layout of every TOML file of a collection folder. toml++ can print a document, but
// not this layout (its tables are sorted maps, and it picks string forms and array wrapping of its
// own), and the save compares text byte for byte, so the layout is written here by hand.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace molvek::store {

/// One table of a document being written: its header path and its "key = value" lines.
class TomlTable {
 public:
  void put_string(std::string_view key, std::string_view text);
  void put_bool(std::string_view key, bool value);
  void put_uint(std::string_view key, std::uint64_t value);
  void put_string_array(std::string_view key, const std::vector<std::string>& items);
  /// "key = []": an empty list of records stands among the plain values.
  void put_empty_array(std::string_view key);

  const std::string& path() const { return path_; }

 private:
  friend class TomlDocument;
  std::string path_;
  bool array_entry_ = false;
  std::string lines_;
};

/// A document as a list of tables in the order they were opened; the root comes first.
/// References returned stay valid while the document lives.
class TomlDocument {
 public:
  TomlDocument();
  TomlTable& root() { return tables_.front(); }
  /// Opens the standard table `[path]`.
  TomlTable& table(std::string_view path);
  /// Opens a new entry `[[path]]` of an array of tables.
  TomlTable& array_entry(std::string_view path);
  /// The text: root lines, then each table after one empty line; a standard table with no lines
  /// of its own gets no header.
  std::string text() const;

 private:
  std::deque<TomlTable> tables_;
};

/// The string form of a text in the order basic, literal, multi-line basic, multi-line literal,
/// escaped (see the layout rules); pure.
std::string toml_string(std::string_view text);

}  // namespace molvek::store
