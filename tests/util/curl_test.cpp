/*
 * Checks the libcurl wrappers: setting options on easy and multi handles with refusals reported as
 * errors, and reading single parts of a parsed URL. No transfer is started; the handles only take
 * options.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/util/curl.hpp"

using namespace molvek;

TEST(CurlOptions, NamesTheFirstRefusedOptionAndSkipsTheRest) {
  util::CurlEasy easy = util::make_curl_easy();
  ASSERT_TRUE(easy);
  util::CurlOptions ok(easy.get());
  // set returns the object, so calls chain and status() is asked once at the end. Numbers are
  // passed as long because libcurl's setopt is variadic and reads a long for these options.
  ok.set(CURLOPT_URL, "http://127.0.0.1/").set(CURLOPT_NOSIGNAL, 1L).set(CURLOPT_TIMEOUT_MS, 100L);
  EXPECT_TRUE(ok.status());

  // libcurl refuses strings over 8 MB, and a protocol list naming no protocol it knows.
  const std::string huge(9 * 1024 * 1024, 'a');
  // Starts afresh on the same handle. Two of the three values below are bad, and the error names
  // the first of them.
  util::CurlOptions refused(easy.get());
  refused.set(CURLOPT_NOSIGNAL, 1L).set(CURLOPT_USERAGENT, huge.c_str()).set(CURLOPT_PROTOCOLS_STR, "nothing");
  auto st = refused.status();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Errc::internal);
  EXPECT_EQ(st.error().message, "libcurl refused the option CURLOPT_USERAGENT");
  EXPECT_FALSE(st.error().detail.empty());

  auto one = util::set_curl_option(easy.get(), CURLOPT_PROTOCOLS_STR, "nothing");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "libcurl refused the option CURLOPT_PROTOCOLS_STR");

  // An id that libcurl does not know gives unsupported, where the known option with a bad value
  // above gave internal.
  auto unknown = util::set_curl_option(easy.get(), static_cast<CURLoption>(CURLOPTTYPE_LONG + 9999), 1L);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, Errc::unsupported);
}

TEST(CurlOptions, MultiOptionsAreChecked) {
  util::CurlMulti multi = util::make_curl_multi();
  ASSERT_TRUE(multi);
  EXPECT_TRUE(util::set_curl_option(multi.get(), CURLMOPT_MAXCONNECTS, 4L));
  EXPECT_FALSE(util::set_curl_option(multi.get(), static_cast<CURLMoption>(CURLOPTTYPE_LONG + 9999), 1L));
}

// The scheme comes back in lower case but the host keeps its case, and the path stays
// percent-encoded unless decoding is asked for.
TEST(CurlUrl, PartsOfAParsedUrl) {
  auto u = util::parse_curl_url("HTTPS://user:pw@Example.COM:8443/a%20b?q=1#f", CURLU_NON_SUPPORT_SCHEME);
  ASSERT_TRUE(u);
  EXPECT_EQ(util::url_part(u->get(), CURLUPART_SCHEME), "https");
  EXPECT_EQ(util::url_part(u->get(), CURLUPART_HOST), "Example.COM");
  EXPECT_EQ(util::url_part(u->get(), CURLUPART_PORT), "8443");
  EXPECT_EQ(util::url_part(u->get(), CURLUPART_PATH), "/a%20b");
  EXPECT_EQ(util::url_part(u->get(), CURLUPART_PATH, CURLU_URLDECODE), "/a b");
  auto bare = util::parse_curl_url("http://h/");
  ASSERT_TRUE(bare);
  // A part the URL leaves out is an empty optional; the port is not filled in with 80.
  EXPECT_EQ(util::url_part(bare->get(), CURLUPART_PORT), std::nullopt);
  EXPECT_EQ(util::url_part(bare->get(), CURLUPART_USER), std::nullopt);

  auto bad = util::parse_curl_url("http://exa mple.com/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, Errc::invalid_input);
}
