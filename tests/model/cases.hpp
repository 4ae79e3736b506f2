#pragma once
// One table of cases runs through every reader: the JSON value reader (the command argument
// reader is the same code over the same parsed value) and the JSON text reader.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "core/json/json.hpp"

namespace molvek::testing {

struct ReadCase {
  const char* name;
  const char* json;
  const char* error;                 // "" when the read succeeds; the text without position
  const char* text_error = nullptr;  // the JSON text reader's full text, when it differs or to pin the position
  const char* written = nullptr;     // what both writers give back, when the read succeeds
};

inline json::Value parse_last_wins(const std::string& text) { return json::Value::parse(text); }

template <class T>
void run_read_cases(std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.json);
    auto from_text = json::read_text<T>(c.json);
    if (std::string(c.error).empty() && c.text_error) {  // only JSON text can hold this fault
      ASSERT_FALSE(from_text);
      EXPECT_EQ(from_text.error().message, c.text_error);
      continue;
    }
    auto from_value = json::read_value<T>(parse_last_wins(c.json));
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(from_value) << from_value.error().message;
      ASSERT_TRUE(from_text) << from_text.error().message;
      std::string text = json::to_text(*from_value);
      EXPECT_EQ(json::to_text(*from_text), text);
      EXPECT_EQ(json::to_value(*from_value).dump(), text);
      if (c.written) {
        EXPECT_EQ(text, c.written);
      }
      auto again = json::read_text<T>(text);
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(json::to_text(*again), text);
      continue;
    }
    ASSERT_FALSE(from_value);
    EXPECT_EQ(from_value.error().message, c.error);
    ASSERT_FALSE(from_text);
    if (c.text_error) {
      EXPECT_EQ(from_text.error().message, c.text_error);
    } else {
      EXPECT_EQ(from_text.error().message.substr(0, std::string(c.error).size() + 9), std::string(c.error) + " at line ");
    }
  }
}

}  // namespace molvek::testing
