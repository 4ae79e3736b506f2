/*
 * Checks the settings blocks that a request carries for WebSocket and gRPC. Both consist of
 * members with defaults, so an empty array gives a complete block, whereas the saved WebSocket
 * messages inside have a required `body`. The tables go through the shared runner, which also
 * reads the written form again. A separate test shows how null differs from an empty block.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "tests/model/cases.hpp"

namespace molvek::model {
namespace {

using molvek::testing::ReadCase;

// A saved message has the order id, name, body, format. Since `body` is required and third,
// `["i","n"]` and `[]` both report length 2, while an empty string is a valid body. Ids are not
// checked for being unique: two messages with id `a` are both kept, in order. With just two
// variants the message says "expected `text` or `json`", without the "one of" used for longer
// lists.
const ReadCase kWsCases[] = {
    {"empty object", "{}", "", nullptr, R"({"message":"","format":"text","saved":[]})"},
    {"empty array", "[]", "", nullptr, R"({"message":"","format":"text","saved":[]})"},
    {"format json", R"({"format":"json"})", "", nullptr, R"({"message":"","format":"json","saved":[]})"},
    {"format upper case", R"({"format":"JSON"})", "unknown variant `JSON`, expected `text` or `json`"},
    {"format object", R"({"format":{"json":null}})", "", nullptr, R"({"message":"","format":"json","saved":[]})"},
    {"format object with empty object", R"({"format":{"json":{}}})", "invalid type: map, expected unit"},
    {"message null", R"({"message":null})", "invalid type: null, expected a string"},
    {"capital Message skipped", R"({"Message":"hi"})", "", nullptr, R"({"message":"","format":"text","saved":[]})"},
    {"string", R"("x")", "invalid type: string \"x\", expected struct WsSettings"},
    {"saved element string", R"({"saved":["x"]})", "invalid type: string \"x\", expected struct WsSavedMessage"},
    {"saved without body", R"({"saved":[{"id":"1","name":"n","format":"json"}]})", "missing field `body`"},
    {"saved empty body", R"({"saved":[{"body":""}]})", "", nullptr, R"({"message":"","format":"text","saved":[{"id":"","name":"","body":"","format":"text"}]})"},
    {"saved array of three", R"({"saved":[["i","n","b"]]})", "", nullptr,
     R"({"message":"","format":"text","saved":[{"id":"i","name":"n","body":"b","format":"text"}]})"},
    {"saved array of two", R"({"saved":[["i","n"]]})", "invalid length 2, expected struct WsSavedMessage with 4 elements"},
    {"saved empty array", R"({"saved":[[]]})", "invalid length 2, expected struct WsSavedMessage with 4 elements"},
    {"repeated ids kept", R"({"saved":[{"id":"a","body":"1"},{"id":"a","body":"2"}]})", "", nullptr,
     R"({"message":"","format":"text","saved":[{"id":"a","name":"","body":"1","format":"text"},{"id":"a","name":"","body":"2","format":"text"}]})"},
    {"too long", R"(["m","text",[],1])", "invalid length 4, expected fewer elements in array", "trailing characters at line 1 column 16"},
};

// In the row that is too long, the value reader counts all four elements, but the text reader
// stops at the fourth, the `1` in column 16.
TEST(WsSettings, ReadsEveryFormWithTheExactTexts) { molvek::testing::run_read_cases<WsSettings>(kWsCases); }

// The members are read one by one and not checked against each other, so `proto` as the source is
// accepted with an empty `protoFiles`. Code that uses the block has to handle that case. The
// strings in an array fill service, method and message in that order, and the rest keep their
// defaults.
const ReadCase kGrpcCases[] = {
    {"empty array", "[]", "", nullptr, R"({"service":"","method":"","message":"","source":"reflection","protoFiles":[],"importPaths":[],"saved":[]})"},
    {"three strings", R"(["s","m","{}"])", "", nullptr,
     R"({"service":"s","method":"m","message":"{}","source":"reflection","protoFiles":[],"importPaths":[],"saved":[]})"},
    {"proto without files", R"({"source":"proto"})", "", nullptr,
     R"({"service":"","method":"","message":"","source":"proto","protoFiles":[],"importPaths":[],"saved":[]})"},
    {"source unknown", R"({"source":"file"})", "unknown variant `file`, expected `reflection` or `proto`"},
    {"proto files null", R"({"protoFiles":null})", "invalid type: null, expected a sequence"},
    {"proto file number", R"({"protoFiles":["a.proto",1]})", "invalid type: integer `1`, expected a string"},
    {"string", "7", "invalid type: integer `7`, expected struct GrpcSettings"},
};

TEST(GrpcSettings, ReadsEveryFormWithTheExactTexts) { molvek::testing::run_read_cases<GrpcSettings>(kGrpcCases); }

// An absent block must stay apart from an empty one, because `[]` reads as settings full of
// defaults.
TEST(GrpcSettings, NullIsAnAbsentBlock) {
  auto r = json::read_text<std::optional<GrpcSettings>>("null");
  // There are two layers here: `r` says whether the read succeeded, and the optional inside it
  // says whether there was a block.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

}  // namespace
}  // namespace molvek::model
