#pragma once
// Writing records: one Writer interface, two outputs that cannot disagree.
// TextWriter appends compact JSON text (no spaces); ValueWriter builds an ordered Value.
// Neither ever throws on invalid UTF-8: each invalid byte becomes U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/decode.hpp"

namespace molvek::json {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;  // inside an object, before each member's value
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void string(std::string_view s) = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(std::uint64_t n) = 0;
  virtual void i64(std::int64_t n) = 0;
  virtual void f64(double d) = 0;  // non-finite numbers are written as null
  virtual void null() = 0;
  /// Writes an already-built value as it is (used for free-form JSON members).
  virtual void value(const Value& v) = 0;
};

/// Appends compact JSON text to `out`.
class TextWriter final : public Writer {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void string(std::string_view s) override;
  void boolean(bool b) override;
  void u64(std::uint64_t n) override;
  void i64(std::int64_t n) override;
  void f64(double d) override;
  void null() override;
  void value(const Value& v) override;

 private:
  void comma();
  std::string& out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool after_key_ = false;
};

/// Builds a Value; take it with `take()` once the top value is complete.
class ValueWriter final : public Writer {
 public:
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void string(std::string_view s) override;
  void boolean(bool b) override;
  void u64(std::uint64_t n) override;
  void i64(std::int64_t n) override;
  void f64(double d) override;
  void null() override;
  void value(const Value& v) override;
  Value take() { return std::move(root_); }

 private:
  Value& slot();  // where the next value goes
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

/// Appends `s` as a JSON string literal: quotes, backslashes and control characters escaped,
/// other characters as UTF-8, invalid bytes as U+FFFD.
void append_quoted(std::string& out, std::string_view s);
/// A value whose every string (keys too) is valid UTF-8, so that dump() never throws.
Value sanitized(const Value& v);

}  // namespace molvek::json
