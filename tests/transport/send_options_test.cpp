/*
 * Pins how send options are read from JSON, how they are written back and which exact error text a
 * bad value gives. Each test parses a literal, passes it to a decoder and compares the decoded
 * record, or the message of its error, with what is expected. The decoders return a result that
 * has to be tested before it is read, except from_workspace, which returns plain options and falls
 * back to the defaults.
 */
#include <gtest/gtest.h>

#include "core/transport/send_options.hpp"

namespace molvek::transport {
namespace {

using Json = nlohmann::ordered_json;

// Json is the ordered variant, which keeps members as the text gives them. The row where "trace"
// fails ahead of "timeoutMs" needs this: sorted keys would put "timeoutMs" first and change the
// reported error.
Json parse(const char* text) { return Json::parse(text); }

TEST(SendOptions, EmptyObjectAndEmptyArrayGiveTheDefaults) {
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    auto o = SendOptions::deserialize(parse(text));
    ASSERT_TRUE(o) << o.error().message;
    EXPECT_EQ(*o, SendOptions{});
    // Equality with SendOptions{} would still hold if a default changed, so the values themselves
    // are pinned too.
    EXPECT_EQ(o->timeoutMs, 30000u);
    EXPECT_TRUE(o->followRedirects && o->verifyTls && o->trace && o->cookies && o->tls.useSystemCa);
    EXPECT_EQ(o->proxy.mode, ProxyMode::system);
  }
}

TEST(SendOptions, WhatANewWorkspaceStoresKeepsJarSystemProxyAndSystemCa) {
  auto o = SendOptions::deserialize(parse(R"({"timeoutMs":5000,"followRedirects":false,"verifyTls":false,"trace":false})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->timeoutMs, 5000u);
  EXPECT_FALSE(o->followRedirects || o->verifyTls || o->trace);
  EXPECT_TRUE(o->cookies);
  EXPECT_EQ(o->proxy.mode, ProxyMode::system);
  EXPECT_EQ(o->proxy.bypass, "");
  EXPECT_TRUE(o->tls.useSystemCa);
}

// One decode and its outcome. The error text is compared whole, so its wording and quotes count.
struct DecodeCase {
  const char* name;
  const char* input;
  const char* error;  // nullptr: decodes
};

// The number rows turn on how the parser types a literal: -1 is an integer out of range, while 1e3
// and 30000.0 are floating point and refused although they are whole. 18446744073709551616 is one
// past the largest u64, so it arrives as floating point and prints as 1.8446744073709552e19. Array
// elements are matched to members by position; eight are accepted and a ninth gives "invalid
// length 9".
const DecodeCase kCases[] = {
    {"timeout zero", R"({"timeoutMs":0})", nullptr},
    {"timeout u64 max", R"({"timeoutMs":18446744073709551615})", nullptr},
    {"timeout negative", R"({"timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
    {"timeout fraction", R"({"timeoutMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
    {"timeout exponent", R"({"timeoutMs":1e3})", "invalid type: floating point `1000.0`, expected u64"},
    {"timeout whole float", R"({"timeoutMs":30000.0})", "invalid type: floating point `30000.0`, expected u64"},
    {"timeout above u64", R"({"timeoutMs":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
    {"timeout string", R"({"timeoutMs":"30000"})", "invalid type: string \"30000\", expected u64"},
    {"boolean as number", R"({"verifyTls":1})", "invalid type: integer `1`, expected a boolean"},
    {"proxy null", R"({"proxy":null})", "invalid type: null, expected struct ProxySettings"},
    {"proxy empty object", R"({"proxy":{}})", nullptr},
    {"mode capital", R"({"proxy":{"mode":"System"}})", "unknown variant `System`, expected one of `system`, `none`, `manual`"},
    {"mode as unit map", R"({"proxy":{"mode":{"manual":null}}})", nullptr},
    {"mode map with map value", R"({"proxy":{"mode":{"manual":{}}}})", "invalid type: map, expected unit"},
    {"mode empty map", R"({"proxy":{"mode":{}}})", "invalid value: map, expected map with a single key"},
    {"mode two keys", R"({"proxy":{"mode":{"manual":null,"none":null}}})", "invalid value: map, expected map with a single key"},
    {"mode unknown key", R"({"proxy":{"mode":{"auto":null}}})", "unknown variant `auto`, expected one of `system`, `none`, `manual`"},
    {"mode number", R"({"proxy":{"mode":2}})", "invalid type: integer `2`, expected string or map"},
    {"mode null", R"({"proxy":{"mode":null}})", "invalid type: null, expected string or map"},
    {"passphrase null", R"({"tls":{"client":[{"passphrase":null}]}})", "invalid type: null, expected a string"},
    {"ca not a list", R"({"tls":{"ca":{}}})", "invalid type: map, expected a sequence"},
    {"ca element not a record", R"({"tls":{"ca":[true]}})", "invalid type: boolean `true`, expected struct CaCert"},
    {"insecure host element", R"({"tls":{"insecureHosts":["a",3]}})", "invalid type: integer `3`, expected a string"},
    {"tls string", R"({"tls":"x"})", "invalid type: string \"x\", expected struct TlsSettings"},
    {"options null", "null", "invalid type: null, expected struct SendOptions"},
    {"options string", R"("x")", "invalid type: string \"x\", expected struct SendOptions"},
    {"array too long", "[5000,true,true,true,true,{},{},false,1]", "invalid length 9, expected fewer elements in array"},
    {"array element wrong", "[5000,1]", "invalid type: integer `1`, expected a boolean"},
    {"first failing member ends the decode", R"({"trace":"no","timeoutMs":-1})", "invalid type: string \"no\", expected a boolean"},
};

TEST(SendOptions, DecodeTable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto o = SendOptions::deserialize(parse(c.input));
    if (c.error == nullptr) {
      // The streamed message is evaluated only if the check fails, so error() is not asked of a
      // decoded value.
      EXPECT_TRUE(o) << o.error().message;
    } else {
      // ASSERT ends the whole test, which keeps error() from being read on a success but also
      // leaves the later rows unrun.
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error().message, c.error);
      EXPECT_EQ(o.error().code, Errc::invalid_input);
    }
  }
}

// Mixes the accepted forms in one input: the mode as a single-key map, CA certificates as objects
// and a client certificate as an array. The unknown names "timeout" and "verifyTLS" are skipped
// without an error, so names match by exact case.
TEST(SendOptions, MembersReadTheirValues) {
  auto o = SendOptions::deserialize(parse(R"({
    "timeoutMs": 18446744073709551615, "cookies": false, "timeout": "ignored", "verifyTLS": false,
    "proxy": {"mode": {"manual": null}, "url": "p:3128", "username": "u", "password": "", "bypass": "a,b"},
    "tls": {"useSystemCa": false, "ca": [{"id": "1", "name": "dev", "path": "~/ca.pem", "enabled": true}, {"path": "x"}],
            "client": [["c1", "api.example.com", "c.pem", "k.pem"]], "insecureHosts": ["*.dev.local"]}})"));
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->timeoutMs, 18446744073709551615ull);
  EXPECT_FALSE(o->cookies);
  EXPECT_TRUE(o->verifyTls);  // verifyTLS is not a member
  EXPECT_EQ(o->proxy, (ProxySettings{ProxyMode::manual, "p:3128", "u", "", "a,b"}));
  EXPECT_FALSE(o->tls.useSystemCa);
  ASSERT_EQ(o->tls.ca.size(), 2u);
  EXPECT_EQ(o->tls.ca[0], (CaCert{"1", "dev", "~/ca.pem", true}));
  EXPECT_FALSE(o->tls.ca[1].enabled);  // enabled is false when absent
  ASSERT_EQ(o->tls.client.size(), 1u);
  // Four array elements fill the first four members in order; the last three stay empty, empty and
  // false.
  EXPECT_EQ(o->tls.client[0], (ClientCert{"c1", "api.example.com", "c.pem", "k.pem", "", "", false}));
  EXPECT_EQ(o->tls.insecureHosts, std::vector<std::string>{"*.dev.local"});
}

// One element sets only the first member, timeoutMs. The whole-record comparison checks that the
// places after it keep their defaults.
TEST(SendOptions, ArrayFormFillsMembersInOrder) {
  auto o = SendOptions::deserialize(parse("[5000]"));
  ASSERT_TRUE(o);
  SendOptions expected;
  expected.timeoutMs = 5000;
  EXPECT_EQ(*o, expected);
}

// The proxy, certificate and host values are set away from their defaults, so one lost or swapped
// on the way out or back breaks the equality.
TEST(SendOptions, WriterOutputReadsBackUnchanged) {
  SendOptions o;
  o.timeoutMs = 7;
  o.proxy = {ProxyMode::manual, "http://p:1", "u", "p", "localhost, 127.0.0.1"};
  o.tls.ca.push_back({"a", "b", "c", true});
  o.tls.client.push_back({"i", "h", "c", "k", "p", "s", true});
  o.tls.insecureHosts = {"x"};
  Json written = to_json(o);
  EXPECT_EQ(written["proxy"]["mode"], "manual");
  auto back = SendOptions::deserialize(written);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, o);
  // Comparing the dumped text fixes the member order as well as the values.
  // allowFilesOutsideCollection is off here and so does not appear.
  EXPECT_EQ(to_json(SendOptions{}).dump(),
            R"({"timeoutMs":30000,"followRedirects":true,"verifyTls":true,"trace":true,"cookies":true,)"
            R"("proxy":{"mode":"system","url":"","username":"","password":"","bypass":""},)"
            R"("tls":{"useSystemCa":true,"ca":[],"client":[],"insecureHosts":[]}})");
  // The setting is written only when on, so the records written before it read the same.
  o.allowFilesOutsideCollection = true;
  written = to_json(o);
  EXPECT_EQ(written["allowFilesOutsideCollection"], true);
  back = SendOptions::deserialize(written);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, o);
}

// One invalid member discards the whole options object: timeoutMs -1 beside verifyTls false gives
// verifyTls true, not a mix of read and default values.
TEST(SendOptions, ToolDecoderFallsBackToDefaultsAsAWhole) {
  struct Case {
    const char* name;
    const char* workspace;
    // Doubles as the choice of check: true is the default, so it marks the rows that must give
    // complete defaults.
    bool verify;
  };
  const Case cases[] = {
      {"no options member", R"({"collections":[]})", true},
      {"workspace not an object", R"([1,2])", true},
      {"options a string", R"({"options":"x"})", true},
      {"one bad member drops the valid ones too", R"({"options":{"timeoutMs":-1,"verifyTls":false}})", true},
      {"valid options apply", R"({"options":{"verifyTls":false,"proxy":{"mode":"manual","url":"p:1"}}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendOptions o = SendOptions::from_workspace(parse(c.workspace));
    EXPECT_EQ(o.verifyTls, c.verify);
    if (c.verify) EXPECT_EQ(o, SendOptions{});
    else EXPECT_EQ(o.proxy.mode, ProxyMode::manual);
  }
}

// The readers for a single certificate and for a proxy mode can be called on their own, and word
// their errors as the full decode does.
TEST(SendOptions, LoneClientCertAndProxyMode) {
  auto cert = read_client_cert(parse(R"({"host":"h","pfxPath":"a.p12","passphrase":"pw","enabled":true})"));
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->pfxPath, "a.p12");
  EXPECT_TRUE(cert->enabled);
  EXPECT_EQ(read_client_cert(parse("null")).error().message, "invalid type: null, expected struct ClientCert");
  EXPECT_EQ(*read_proxy_mode(parse(R"("none")")), ProxyMode::none);
  EXPECT_EQ(read_proxy_mode(parse(R"("proxy")")).error().message, "unknown variant `proxy`, expected one of `system`, `none`, `manual`");
}

}  // namespace
}  // namespace molvek::transport
