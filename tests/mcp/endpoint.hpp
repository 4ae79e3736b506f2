#pragma once
// What the MCP server's tests share: one POST as an agent sends it, the statuses a subscribed
// page receives, the server switched on with a subscribed page and an agent's session, and a
// recording peer. The server's own command bodies are run directly, not through the command
// table, which names every command of the application: mcp_flood_test links the server alone.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/commands/bodies.hpp"
#include "app/commands/runtime.hpp"
#include "app/mcp/mcp.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek_lib::testing {

/// One POST to the endpoint with a blocking client of its own, as an agent sends it.
struct Posted {
  unsigned status = 0;
  std::string session;
  json body;
  std::string raw;  // the body's bytes as sent
};
inline Posted post_mcp(std::uint16_t port, const std::string& token, const std::string& session, const json& message) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  http::request<http::string_body> req{http::verb::post, "/mcp", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::authorization, "Bearer " + token);
  req.set(http::field::content_type, "application/json");
  if (!session.empty()) req.set("mcp-session-id", session);
  req.body() = message.dump();
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  Posted out;
  out.status = res.result_int();
  if (auto it = res.find("mcp-session-id"); it != res.end()) out.session = std::string(it->value());
  out.body = json::parse(res.body(), nullptr, false);
  out.raw = res.body();
  return out;
}

/// The statuses the page's subscription receives, awaited as they come.
class StatusFeed {
 public:
  bool send(const json& status) {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
    cv_.notify_all();
    return true;
  }
  /// The first status from now on (or already received) that `pred` accepts; null after 20 s.
  json wait_for(const std::function<bool(const json&)>& pred) {
    std::unique_lock lock(mutex_);
    json found;
    cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& s : statuses_) {
        if (pred(s)) {
          found = s;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> statuses_;
};

/// The server switched on through the page's command, a subscribed page, and an agent with a session.
struct Endpoint {
  molvek::test::TempDir dir;
  molvek_lib::testing::FakeHost host;
  mcp::Mcp& state = **host.registry.manage<mcp::Mcp>();
  std::shared_ptr<StatusFeed> feed = std::make_shared<StatusFeed>();
  std::uint16_t port = 0;
  std::string token;
  std::string session;

  /// `data`: the data folder, to start again where an earlier endpoint quit; its own otherwise.
  explicit Endpoint(std::chrono::milliseconds wait, const std::optional<std::filesystem::path>& data = std::nullopt) {
    state.dir_override = data ? *data : std::filesystem::path(dir.path);
    state.socket_override = *state.dir_override / "run" / "mcp.sock";
    state.approval_wait = wait;
    mcp::set_workspace_snapshot(state, json{{"collections", json::array()}, {"environments", json::array()},
                                            {"history", json::array()}});
    {
      boost::asio::io_context io;
      boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
      port = a.local_endpoint().port();
    }
    subscribe();
    const json first = feed->wait_for([](const json&) { return true; });
    token = first["settings"]["token"];
    json settings = first["settings"];
    settings["enabled"] = true;
    settings["port"] = port;
    settings["access"] = "ask";
    EXPECT_EQ(command("mcp_configure", {{"settings", settings}}), "ok null");
    EXPECT_FALSE(feed->wait_for([](const json& s) { return s["running"] == true; }).is_null());
    auto init = post_mcp(port, token, "", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                            {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                                                        {"clientInfo", {{"name", "test-agent"}}}}}});
    session = init.session;
    EXPECT_FALSE(session.empty());
  }
  ~Endpoint() { stop(); }
  void stop() {
    std::lock_guard lock(state.mutex);
    if (state.server) state.server->stop();
    state.server.reset();
  }
  void subscribe() {
    auto record = std::make_shared<CallRecord>();
    auto f = feed;
    molvek_lib::commands::Call call(
        "mcp_subscribe", molvek_lib::commands::Payload(json{{"onEvent", "__CHANNEL__:3"}}),
        [record](molvek_lib::commands::Answer a) { record->answer(std::move(a)); },
        [f](std::uint32_t id) { return molvek_lib::commands::Channel(id, [f](const json& m) { return f->send(m); }); },
        host);
    molvek_lib::commands::spawn_command(&mcp::mcp_subscribe, std::move(call));
    ASSERT_EQ(show(record->wait()), "ok null");
  }
  /// One of the server's own commands (mcp_configure, mcp_answer), run by its body as the
  /// command table runs it; its answer shown as "ok ..." or "error ...".
  std::string command(const std::string& name, const json& payload) {
    auto record = std::make_shared<CallRecord>();
    auto call = make_payload_call(host, record, name, molvek_lib::commands::Payload(payload));
    if (name == "mcp_configure") {
      molvek_lib::commands::spawn_command(&mcp::mcp_configure, std::move(call));
    } else if (name == "mcp_answer") {
      call.answer(mcp::mcp_answer(call));
    } else {
      ADD_FAILURE() << name << " is none of the server's commands here";
      return "unanswered";
    }
    return show(record->wait());
  }
  std::future<Posted> call_tool(const std::string& tool, const json& args) {
    return std::async(std::launch::async, [this, tool, args] {
      return post_mcp(port, token, session, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                                             {"params", {{"name", tool}, {"arguments", args}}}});
    });
  }
  std::size_t collections() { return (*mcp::workspace_snapshot(state))->value()["collections"].size(); }
  void set_access(const std::string& access) {
    json settings = feed->wait_for([](const json& s) { return s["running"] == true; })["settings"];
    settings["access"] = access;
    EXPECT_EQ(command("mcp_configure", {{"settings", settings}}), "ok null");
    EXPECT_FALSE(feed->wait_for([&](const json& s) { return s["settings"]["access"] == access && s["running"] == true; }).is_null());
  }
  /// The text of a finished call; fails the test when it did not finish.
  json result(std::future<Posted>& call) {
    if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      stop();
      ADD_FAILURE() << "the call did not finish";
      return json();
    }
    return call.get().body["result"];
  }
  /// The same, failing the test when none came, after stopping the server so that the waiting
  /// call ends and the next row of a table can run.
  json asked(const std::string& needle, const std::string& failure) {
    json found = approval_with(needle);
    if (found.is_null()) {
      stop();
      ADD_FAILURE() << failure;
    }
    return found;
  }
  /// Whether `pred` (called under the state's lock) holds within `limit`, looked at as it goes:
  /// what a call does when its connection ends is published only where it changes the dialogs.
  bool holds_within(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      {
        std::lock_guard lock(state.mutex);
        if (pred()) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  /// The first approval whose detail holds `needle`, waited for; null when none came.
  json approval_with(const std::string& needle) {
    json status = feed->wait_for([&](const json& s) {
      for (const auto& p : s["pending"]) {
        if (p["detail"].get<std::string>().find(needle) != std::string::npos) return true;
      }
      return false;
    });
    if (status.is_null()) return status;
    for (const auto& p : status["pending"]) {
      if (p["detail"].get<std::string>().find(needle) != std::string::npos) return p;
    }
    return json();
  }
};

/// Writes a tools/call on a connection of the caller's, which the caller may close unanswered.
inline void write_tool_call(boost::beast::tcp_stream& stream, const Endpoint& e, const std::string& tool, const json& args) {
  namespace http = boost::beast::http;
  stream.connect({boost::asio::ip::make_address_v4("127.0.0.1"), e.port});
  http::request<http::string_body> req{http::verb::post, "/mcp", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(e.port));
  req.set(http::field::authorization, "Bearer " + e.token);
  req.set(http::field::content_type, "application/json");
  req.set("mcp-session-id", e.session);
  req.body() = json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", args}}}}.dump();
  req.prepare_payload();
  http::write(stream, req);
}

/// A peer that records every request it gets (tests/peers/http): the collection's own host or
/// the agent's.
struct Recorder {
  molvek::test::ChildPeer peer{{"node", molvek::test::source_dir() + "/tests/peers/http/server.js"}};
  std::string base() const { return "http://127.0.0.1:" + std::to_string(peer.port("plain")); }
  json log() const { return json::parse(molvek::test::plain_get(base() + "/__log"), nullptr, false); }
  void reset() const { (void)molvek::test::plain_get(base() + "/__reset"); }
};

}  // namespace molvek_lib::testing
