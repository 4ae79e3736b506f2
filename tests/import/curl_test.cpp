// curl command lines into requests: the options that shape a request, browser copies, errors.

#include <gtest/gtest.h>

#include "core/import/curl.hpp"
#include "tests/import/support.hpp"

namespace molvek::import::curl {
namespace {

using model::KeyValue;

// A parse error is recorded as a test failure together with the command, and an empty request is
// returned so that the remaining rows of a table still run.
model::HttpRequest parse(std::string_view text) {
  auto r = parse_curl(text);
  if (auto* e = std::get_if<ParseError>(&r)) {
    ADD_FAILURE() << text << ": " << e->message;
    return {};
  }
  return std::get<model::HttpRequest>(r);
}

// The marker for success is no possible error text, so a command that parses by mistake fails the
// comparison with a readable value.
std::string error_of(std::string_view text) {
  auto r = parse_curl(text);
  if (auto* e = std::get_if<ParseError>(&r)) return e->message;
  return "<parsed>";
}

TEST(ParseCurl, ProgramWordAndUrl) {
  struct Case {
    const char* text;
    const char* url;
  };
  const Case cases[] = {
      {"curl api/users", "http://api/users"},
      {"/usr/bin/curl https://a.test", "https://a.test"},
      {"CURL https://a.test", "https://a.test"},
      {"'C:\\tools\\curl.exe' https://a.test", "https://a.test"},
      {"-X GET https://a.test", "https://a.test"},
      {"https://a.test/x", "https://a.test/x"},
      {"curl a b", "http://a"},
      {"curl a --url b", "http://b"},
      {"curl --max-time 30 https://a.test", "https://a.test"},
      {"curl --compressed https://a.test", "https://a.test"},
      {"curl -- -weird", "http://-weird"},
      {"curl 'https://a.test/p?a=1&b#frag'", "https://a.test/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse(c.text);
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.method, "GET");
  }
  // The query is cut from the URL and split into params, the fragment is dropped, and "b" without
  // "=" becomes an empty value.
  EXPECT_EQ(parse("curl 'https://a.test/p?a=1&b#frag'").params,
            (std::vector<KeyValue>{{"a", "1", true}, {"b", "", true}}));
}

TEST(ParseCurl, Errors) {
  EXPECT_EQ(error_of("wget x"), "not a curl command");
  // Empty text fails earlier than a lone "curl": the first has no command at all, the second is a
  // command without a URL.
  EXPECT_EQ(error_of(""), "not a curl command");
  EXPECT_EQ(error_of("curl"), "no URL found in the curl command");
  // The message repeats the option as it was typed, short or long.
  EXPECT_EQ(error_of("curl x -d"), "option -d needs a value");
  EXPECT_EQ(error_of("curl x --data"), "option --data needs a value");
  EXPECT_EQ(error_of("curl 'x"), "unterminated single quote");
  EXPECT_EQ(error_of("curl $'x"), "unterminated $' quote");
}

TEST(ParseCurl, MethodForms) {
  // The value may be attached, separate or joined by "=", and is put in capitals. With no -X at
  // all, data implies POST.
  for (const char* text : {"curl -XPOST x", "curl -X POST x", "curl --request=post x", "curl -d a x"})
    EXPECT_EQ(parse(text).method, "POST") << text;
  EXPECT_EQ(parse("curl -I x").method, "HEAD");
  // An explicitly empty method is kept as empty and does not fall back to GET.
  EXPECT_EQ(parse("curl -X '' x").method, "");
  EXPECT_EQ(parse("curl -F a=1 x").method, "POST");
  // -G moves the data into the query, so it no longer implies POST.
  EXPECT_EQ(parse("curl -G -d a=1 x").method, "GET");
}

TEST(ParseCurl, Bodies) {
  struct Case {
    const char* text;
    model::Body body;
    std::vector<KeyValue> headers;
  };
  // Data becomes form pairs when it splits cleanly, and raw text with the form type otherwise: the
  // JSON text, the bad escape %zz and the trailing "&" all stay raw. "a+b%21" decodes to "a b!". A
  // plain application/json header is absorbed by the JSON body, while application/vnd.api+json
  // also stays as a header, so the exact type is not lost. With both -F and -d the multipart body
  // wins, and --form-string takes "@b" literally.
  const Case cases[] = {
      {"curl -sSLk -d a=1 x", model::BodyFormUrlEncoded{{{"a", "1", true}}}, {}},
      {"curl -d a=1 -d b=2 x", model::BodyFormUrlEncoded{{{"a", "1", true}, {"b", "2", true}}}, {}},
      {"curl -d '{\"a\":1}' x", model::BodyRaw{"{\"a\":1}", std::string("application/x-www-form-urlencoded")}, {}},
      {"curl -H 'Content-Type: application/json' -d '{\"a\":1}' x", model::BodyJson{"{\"a\":1}"}, {}},
      {"curl --json '{\"a\":1}' x", model::BodyJson{"{\"a\":1}"}, {{"Accept", "application/json", true}}},
      {"curl -H 'Content-Type: text/plain' -d a=1 x", model::BodyRaw{"a=1", std::nullopt},
       {{"Content-Type", "text/plain", true}}},
      {"curl -H 'Content-Type: application/vnd.api+json' -d a x", model::BodyJson{"a"},
       {{"Content-Type", "application/vnd.api+json", true}}},
      {"curl -d a=%zz x", model::BodyRaw{"a=%zz", std::string("application/x-www-form-urlencoded")}, {}},
      {"curl -d 'a=1&' x", model::BodyRaw{"a=1&", std::string("application/x-www-form-urlencoded")}, {}},
      {"curl -d 'q=a+b%21' x", model::BodyFormUrlEncoded{{{"q", "a b!", true}}}, {}},
      {"curl --data-urlencode 'q=a b&c' x", model::BodyFormUrlEncoded{{{"q", "a b&c", true}}}, {}},
      {"curl --data-urlencode '=x y' x", model::BodyRaw{"x%20y", std::string("application/x-www-form-urlencoded")}, {}},
      {"curl --data-urlencode 'name@notes' x", model::BodyRaw{"name@notes", std::string("application/x-www-form-urlencoded")}, {}},
      {"curl -F 'file=@photo.png;type=image/png' -d a=1 x", model::BodyMultipart{{{"file", "photo.png", true, true}}}, {}},
      {"curl --form-string 'a=@b' -F a x", model::BodyMultipart{{{"a", "@b", false, true}, {"a", "", false, true}}}, {}},
      {"curl --json '' x", model::BodyJson{""}, {{"Accept", "application/json", true}}},
      {"curl -G -d a=1 x", model::BodyNone{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse(c.text);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers, c.headers);
  }
  const auto get = parse("curl -G -d a=1 -d b=2 'x?z=0'");
  // Data moved by -G is appended after the parameters already in the URL, so z comes first.
  EXPECT_EQ(get.params, (std::vector<KeyValue>{{"z", "0", true}, {"a", "1", true}, {"b", "2", true}}));
}

TEST(ParseCurl, HeadersAndAuth) {
  // A trailing semicolon is curl's way to send a header with an empty value. A header with neither
  // colon nor semicolon is dropped.
  EXPECT_EQ(parse("curl -H 'X-Empty;' -H NoColon x").headers, (std::vector<KeyValue>{{"X-Empty", "", true}}));
  // An argument of -b without "=" names a cookie file, so cookies.txt adds nothing to the Cookie
  // header.
  EXPECT_EQ(parse("curl -b 'a=1; b=2' -b cookies.txt -e r -A ua x").headers,
            (std::vector<KeyValue>{{"Cookie", "a=1; b=2", true}, {"Referer", "r", true}, {"User-Agent", "ua", true}}));
  EXPECT_EQ(parse("curl -u alice x").auth, model::Auth(model::AuthBasic{"alice", ""}));
  // The split is at the first colon, so a password may contain more of them.
  EXPECT_EQ(parse("curl -u a:b:c x").auth, model::Auth(model::AuthBasic{"a", "b:c"}));
  EXPECT_EQ(parse("curl --oauth2-bearer t x").auth, model::Auth(model::AuthBearer{"t"}));
  // "alice:s3cret" in base64.
  const auto basic = parse("curl -H 'Authorization: Basic YWxpY2U6czNjcmV0' -H 'X: 1' x");
  EXPECT_EQ(basic.auth, model::Auth(model::AuthBasic{"alice", "s3cret"}));
  // The decoded header is taken out of the list; left in, it would state the credentials a second
  // time beside the auth.
  EXPECT_EQ(basic.headers, (std::vector<KeyValue>{{"X", "1", true}}));
  const auto bearer = parse("curl -H 'Authorization: Bearer abc' x");
  // Bearer is handled differently from Basic: the header stays as written and auth remains none,
  // whereas --oauth2-bearer sets the auth.
  EXPECT_TRUE(bearer.auth.is_none());
  EXPECT_EQ(bearer.headers.size(), 1u);
  // Without a colon there is no user and password to split, so no Basic auth is made.
  EXPECT_TRUE(parse("curl -H 'Authorization: Basic bm9jb2xvbg==' x").auth.is_none());  // "nocolon"
}

TEST(ParseCurl, BrowserCopiesGiveTheExpectedRequest) {
  for (const char* name : {"get", "post_json", "form", "multipart"}) {
    SCOPED_TRACE(name);
    const auto posix = parse(testing::fixture(std::string("curl/") + name + ".bash"));
    const auto cmd = parse(testing::fixture(std::string("curl/") + name + ".cmd"));
    // The two shells quote the same request in different ways, so equal results tie the cmd form
    // to the golden file, which is compared with the POSIX form alone.
    EXPECT_EQ(cmd, posix);
    // Parsing and dumping again gives indented text, so a difference shows as a few lines rather
    // than one long one.
    const std::string expected = testing::golden(std::string("curl/") + name + ".request.json",
                                                 json::Value::parse(posix.to_json()).dump(2) + "\n");
    EXPECT_EQ(json::Value::parse(posix.to_json()).dump(2) + "\n", expected);
  }
}

}  // namespace
}  // namespace molvek::import::curl
