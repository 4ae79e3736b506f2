// A saved documentation page opened in headless Chromium (open_page.mjs drives it over the
// DevTools pipe): its script runs without an error, the search field filters the navigation, the
// theme switch changes the theme, and a hostile request name stays text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/docs/docs.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/process.hpp"

namespace molvek::docs {
namespace {

bool shell_ok(const std::string& command) { return molvek::test::run_shell(command, true).status == 0; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr std::string_view kHostile = R"(<img src=x onerror="window.__injected=1">"><script>window.__injected=2</script>)";

model::Collection shop() {
  model::Collection c;
  c.id = "shop";
  c.name = "Shop";
  c.description = "The shop. [a link](javascript:window.__injected=3)";
  model::Folder orders;
  orders.id = "orders";
  orders.name = "Orders";
  c.folders = {orders};
  auto request = [](std::string name, std::string method, std::string url, std::optional<std::string> folder) {
    model::HttpRequest r;
    r.id = name;
    r.name = std::move(name);
    r.method = std::move(method);
    r.url = std::move(url);
    r.folderId = std::move(folder);
    return r;
  };
  c.requests.push_back(request("List orders", "GET", "https://shop.test/orders", "orders"));
  c.requests.push_back(request("Create order", "POST", "https://shop.test/orders", "orders"));
  c.requests.push_back(request("List users", "GET", "https://shop.test/users", std::nullopt));
  c.requests.push_back(request(std::string(kHostile), "DELETE", "https://shop.test/x", std::nullopt));
  model::Example ok;
  ok.id = "ok";
  ok.name = "OK";
  ok.status = 200;
  ok.body = R"({"items":[]})";
  c.requests[0].examples = {ok};
  return c;
}

TEST(DocsBrowser, SearchThemeAndHostileNameInChromium) {
  if (!shell_ok("command -v chromium")) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh)";
  if (!shell_ok("command -v node")) GTEST_SKIP() << "node is not installed";
  test::TempDir dir;
  const std::string page = dir.path + "/Shop.html";
  std::ofstream(page, std::ios::binary) << render_html(shop(), {});
  const std::string out = dir.path + "/out.json";
  const std::string err = dir.path + "/err.txt";
  // The script bounds its own visit at 60 s; timeout is the backstop.
  const std::string command = "timeout -k 5 90 node '" + test::source_dir() + "/tests/docs/open_page.mjs' '" + page +
                              "' 'orders' \"$MOLVEK_HOSTILE\" > '" + out + "' 2> '" + err + "'";
  ::setenv("MOLVEK_HOSTILE", std::string(kHostile).c_str(), 1);
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(err);
  auto seen = nlohmann::json::parse(read_file(out), nullptr, false);
  ASSERT_TRUE(seen.is_object()) << read_file(out) << read_file(err);

  EXPECT_EQ(seen["errors"], nlohmann::json::array());
  EXPECT_EQ(seen["navShown"].size(), 4u) << seen["navShown"];
  EXPECT_EQ(seen["navShownAfterSearch"], (nlohmann::json{"GET List orders", "POST Create order"}));
  EXPECT_EQ(seen["navShownAfterClear"], seen["navShown"]);

  // No theme stored: the page follows the system (light in a headless browser) until switched.
  EXPECT_TRUE(seen["themeBefore"].is_null());
  EXPECT_EQ(seen["themeAfter"], "dark");
  EXPECT_EQ(seen["themeBack"], "light");
  EXPECT_EQ(seen["backgroundBefore"], "rgb(255, 255, 255)");
  EXPECT_EQ(seen["backgroundAfter"], "rgb(11, 15, 23)");
  EXPECT_EQ(seen["backgroundBack"], "rgb(255, 255, 255)");

  EXPECT_EQ(seen["hostileText"], 1);
  EXPECT_EQ(seen["injected"], false);
}

}  // namespace
}  // namespace molvek::docs
