/*
 * Turns literal spec text and plain status, type and body values into inputs for the contract
 * tests; a spec that cannot be parsed is recorded as a test failure and replaced by an empty one.
 */
#pragma once
// Small builders shared by the contract tests.

#include <string>

#include <gtest/gtest.h>

#include "core/contract/spec.hpp"
#include "core/http/response.hpp"

namespace molvek::contract::test {

inline ContractSpec spec_of(const std::string& text) {
  auto spec = parse_spec(text);
  if (!spec) ADD_FAILURE() << spec.error().message;
  return spec ? std::move(*spec) : ContractSpec{};
}

inline http::HttpResponse response_of(std::uint16_t status, std::string content_type, std::string body) {
  http::HttpResponse r;
  r.status = status;
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

}  // namespace molvek::contract::test
