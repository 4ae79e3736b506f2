// The handshake on the wire and the session loop against scripted servers on 127.0.0.1:
// the exact request bytes, refused answers, the close matrix, pings, faults and the queue.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <regex>

#include "core/cookies/cookie_jar.hpp"
#include "core/util/task_hooks.hpp"
#include "tests/ws/ws_harness.hpp"

namespace molvek::ws {
namespace {

using test::Client;
using test::kinds;
using test::ScriptedServer;
using Json = nlohmann::json;
namespace asio = boost::asio;

// A server's close frame: 0x88 is the final-fragment bit with opcode 8. The payload is built by
// close_payload, the same function the expected closes below use.
std::string close_frame(std::uint16_t code, const std::string& reason) {
  return ScriptedServer::frame(0x88, close_payload(code, reason));
}

// Options that add no trace headers, for tests that compare the request exactly or have no use for
// them.
transport::SendOptions no_trace() {
  transport::SendOptions o;
  o.trace = false;
  return o;
}

// The host and extension headers the user gave are dropped, the fragment stays off the wire, and
// the rest follows the fixed headers with lower-case names.
TEST(Handshake, TheRequestOnTheWireByteForByte) {
  ScriptedServer server([](ScriptedServer& s) {
    s.upgrade();
    s.wait_end();
  });
  Client client;
  auto opened = client.connect(server.url("/chat?room=1#frag"),
                               {{"User-Agent", "mine"}, {"host", "evil"}, {"X-Trace", "a"}, {"Sec-WebSocket-Extensions", "x"}},
                               no_trace());
  ASSERT_TRUE(opened) << opened.error().message;
  // Dropping the connection lets the script's wait_end return. Without it finished would wait for
  // a script that waits for us. The request is read after finished, when the script no longer
  // touches it.
  opened->connection.reset();
  server.finished();
  // The key is new for each handshake, so just its shape can be checked: 16 bytes in Base64 are 22
  // characters and "==". regex_match has to cover the whole text, so an extra header or a missing
  // line end fails.
  std::regex expected(
      "GET /chat\\?room=1 HTTP/1\\.1\r\nHost: 127\\.0\\.0\\.1:" + std::to_string(server.port()) +
      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\nuser-agent: mine\r\nx-trace: a\r\n\r\n");
  EXPECT_TRUE(std::regex_match(server.request, expected)) << server.request;
  // The event keeps the URL as the user gave it, with the fragment that was not sent.
  EXPECT_EQ(opened->open.url, server.url("/chat?room=1#frag"));
  EXPECT_EQ(opened->open.status, 101);
  EXPECT_FALSE(opened->open.protocol);
  EXPECT_FALSE(opened->open.traceId);
}

// The user's traceparent is sent in place of a generated one, and the traceId reported is its
// second field, the 32 digits between the dashes. The x-request-id is still added.
TEST(Handshake, TraceHeadersKeepTheUsersTraceparent) {
  ScriptedServer server([](ScriptedServer& s) {
    s.upgrade();
    s.wait_end();
  });
  Client client;
  const std::string tp = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  auto opened = client.connect(server.url(), {{"traceparent", tp}});
  ASSERT_TRUE(opened) << opened.error().message;
  opened->connection.reset();
  server.finished();
  EXPECT_EQ(opened->open.traceId, "0af7651916cd43dd8448eb211c80319c");
  // Equal first and last positions mean that the name does not occur twice.
  EXPECT_EQ(server.request.find("traceparent"), server.request.rfind("traceparent")) << server.request;
  EXPECT_NE(server.request.find("x-request-id: "), std::string::npos);
}

// Runs the texts of check_answer and declined_text through a real connection. The script reads the
// request, writes the row's answer and drops the connection; the empty answer tests a server that
// hangs up without a word. In the 599 row the server's own "Whatever" does not reach the error
// text.
TEST(Handshake, RefusedAnswers) {
  struct Row {
    const char* name;
    std::string answer;  // "{accept}" stands for the right accept
    std::string error;
  };
  const std::vector<Row> rows = {
      {"302", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
       "the server answered 302 Found instead of switching to WebSocket"},
      {"200 with early body", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n  Not here  ",
       "the server answered 200 OK instead of switching to WebSocket: Not here"},
      {"599", "HTTP/1.1 599 Whatever\r\n\r\n", "the server answered 599  instead of switching to WebSocket"},
      {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: AAAA\r\n\r\n",
       "WebSocket protocol error: the answer's Sec-WebSocket-Accept does not match the key sent"},
      {"protocol not asked for",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Protocol: chat\r\n\r\n",
       "WebSocket protocol error: the server chose the subprotocol \"chat\", which was not asked for"},
      {"closed before answering", "", "WebSocket protocol error: the server closed the connection before it answered"},
  };
  for (const auto& row : rows) {
    ScriptedServer server([&](ScriptedServer& s) {
      // Has to come first: s.key() below is taken from the request this reads.
      s.read_head();
      std::string answer = row.answer;
      // The right accept depends on the key of this handshake, so the table holds a placeholder; 8
      // is its length.
      if (auto at = answer.find("{accept}"); at != std::string::npos) answer.replace(at, 8, accept_for(s.key()));
      s.write(answer);
      s.drop();
    });
    Client client;
    auto opened = client.connect(server.url());
    ASSERT_FALSE(opened) << row.name;
    EXPECT_EQ(opened.error().message, row.error) << row.name;
  }
}

// A timeout of 0 does not mean "no limit": it is raised to 1 ms, and the error names the time
// really used. The script keeps the connection open, so the deadline alone can end the attempt.
TEST(Handshake, OneDeadlineOfAtLeastOneMillisecond) {
  ScriptedServer server([](ScriptedServer& s) {
    s.read_head();
    s.wait_end();  // never answers
  });
  Client client;
  auto options = no_trace();
  options.timeoutMs = 0;
  auto opened = client.connect(server.url(), {}, options);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "timed out after 1 ms");
}

// Regression: handshakes with a server that accepts and never answers all time out
// together, round after round, each connection on its own strand, and the next handshake works.
TEST(Handshake, HandshakesTimingOutTogether) {
  Client client;
  transport::SendOptions options = no_trace();
  options.timeoutMs = 100;
  // The coroutine takes its arguments by value, so its frame owns them while it waits, whatever
  // becomes of the caller's copies.
  auto connect = [](asio::any_io_executor ex, std::string url, transport::SendOptions o)
      -> asio::awaitable<std::optional<Result<Opened>>> {
    resolve::ResolvedRequest r;
    r.method = "GET";
    r.url = std::move(url);
    co_return co_await connect_websocket(ex, std::move(r), std::move(o), nullptr);
  };
  {
    // Lives in a block of its own, so the silent server is gone before the ordinary one is tried.
    const molvek::test::SilentPeer peer;
    const std::string silent = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/";
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      // All 250 handshakes are started before the first future is read, so their 100 ms run side
      // by side and their timeouts fall together. Waiting for each in turn would test them one at
      // a time.
      std::vector<std::future<std::optional<Result<Opened>>>> pending;
      for (int i = 0; i < 250; ++i)
        pending.push_back(asio::co_spawn(client.io(), connect(client.io().get_executor(), silent, options), asio::use_future));
      int timed_out = 0;
      for (auto& f : pending) {
        auto r = f.get();
        // Counted, not asserted, so that the whole round is collected before the next one starts.
        // A handshake that failed with another text lowers the count.
        timed_out += (!*r && r->error().message == "timed out after 100 ms") ? 1 : 0;
      }
      EXPECT_EQ(timed_out, 250);
    }
  }

  // After 1250 timeouts the same client and loop still have to complete a normal handshake.
  ScriptedServer normal([](ScriptedServer& s) { s.upgrade(); });
  EXPECT_EQ(client.open(normal.url(), {}, no_trace()), "");
}

TEST(Handshake, BadUrlsAndAMissingCaFailBeforeTheNetwork) {
  Client client;
  auto empty = client.connect("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message.starts_with("invalid WebSocket URL ws://: ")) << empty.error().message;
  auto options = no_trace();
  options.tls.ca.push_back({"1", "ca", "/nonexistent/ca.pem", true});
  // The URL is plain ws, yet the missing CA file is an error. The message is about the file and
  // not about the connection, so the CA is read before anything is dialled.
  auto ca = client.connect("ws://127.0.0.1:1/", {}, options);
  ASSERT_FALSE(ca);
  EXPECT_TRUE(ca.error().message.starts_with("CA certificate /nonexistent/ca.pem")) << ca.error().message;
}

// The jar wants an http URL. If the upper-case scheme were missed on the way, the cookies would be
// filed under a wrong host, or not at all.
TEST(Handshake, CookiesStoredUnderTheRealHostWhateverTheSchemesCase) {
  ScriptedServer server([](ScriptedServer& s) {
    // The argument is added to the answer as raw header lines, so each needs its own line end.
    s.upgrade("Set-Cookie: sid=1; Path=/\r\nSet-Cookie: theme=dark; Path=/\r\n");
    s.wait_end();
  });
  Client client;
  auto jar = cookies::CookieJar::in_memory();
  auto opened = client.connect("WS://127.0.0.1:" + std::to_string(server.port()) + "/", {}, no_trace(), jar);
  ASSERT_TRUE(opened) << opened.error().message;
  opened->connection.reset();
  server.finished();
  auto stored = jar->list();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].domain, "127.0.0.1");
  EXPECT_EQ(jar->cookies("http://127.0.0.1/"), "sid=1; theme=dark");
  int cookie_lines = 0;
  // Adds one for each set-cookie entry: both lines must stay separate in the event and not be
  // joined into one value.
  for (const auto& [n, v] : opened->open.headers) cookie_lines += n == "set-cookie";
  EXPECT_EQ(cookie_lines, 2);
}

// Two runs with the same cookie in the jar. In the first it is sent; in the second the user's own
// Cookie header takes its place, and the two are not merged.
TEST(Handshake, TheJarIsReadUnlessTheUserSentACookie) {
  for (bool own : {false, true}) {
    ScriptedServer server([](ScriptedServer& s) {
      s.upgrade();
      s.wait_end();
    });
    Client client;
    auto jar = cookies::CookieJar::in_memory();
    jar->set_cookies({"sid=jar; Path=/"}, "http://127.0.0.1/");
    resolve::Pairs headers;
    if (own) headers.emplace_back("Cookie", "sid=mine");
    auto opened = client.connect(server.url(), headers, no_trace(), jar);
    ASSERT_TRUE(opened);
    opened->connection.reset();
    server.finished();
    EXPECT_NE(server.request.find(own ? "cookie: sid=mine\r\n" : "cookie: sid=jar\r\n"), std::string::npos) << server.request;
    // Starts one character behind the first "sid=". In the first run this skips the jar's cookie
    // itself and looks for a second copy; in the second run it looks for the jar's value after the
    // user's.
    EXPECT_EQ(server.request.find("sid=jar", server.request.find("sid=") + 1), std::string::npos);
  }
}

// A session against a server script; the events once "closed" has come.
std::vector<Json> session(const ScriptedServer::Script& script, const std::function<void(Client&)>& drive = {},
                          std::size_t closed_count = 1) {
  ScriptedServer server(script);
  Client client;
  // An EXPECT, because an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(client.open(server.url(), {}, no_trace()), "");
  if (drive) drive(client);
  // The client waits for its last event first; then finished waits for the script. After that the
  // caller can read what the script stored in its captured variables.
  auto events = client.until("closed", closed_count);
  server.finished();
  return events;
}

// Who closes first, and with what, decides three things: the events, the contents of the closed
// event and the close frame the server gets. Each row fixes all three.
TEST(Session, TheCloseMatrix) {
  struct Row {
    const char* name;
    ScriptedServer::Script script;
    std::function<void(Client&)> drive;
    std::vector<std::string> kinds;
    // The braces in the rows make a JSON array, read by index below. nullptr becomes a JSON null,
    // which is how an absent code looks in the event.
    Json closed;  // code, reason, byClient
    std::string server_saw;  // the close the server received: "code:reason", "-" for none
  };
  // Written by the scripts and read after session has returned, when the script has ended.
  std::string saw;
  auto record_close = [&saw](ScriptedServer& s) {
    auto f = s.read_frame();
    // The first two payload bytes are the code, high byte first: 03 E9 gives 3 * 256 + 233 = 1001.
    // The casts are needed because char may be signed, and E9 would then turn negative. A payload
    // too short for a code is noted as "empty".
    saw = f.opcode == 8 ? (f.payload.size() >= 2 ? std::to_string((static_cast<unsigned char>(f.payload[0]) << 8) |
                                                                  static_cast<unsigned char>(f.payload[1])) +
                                                       ":" + f.payload.substr(2)
                                                 : std::string("empty"))
                        : "-";
  };
  // A valid code from the server is sent back as it came. The reserved 1005 must not appear in a
  // frame, so it is answered with 1002, which is also what the event reports. A dropped connection
  // is an error unless the client had already sent its close; then the client's own code and
  // reason stand. Losing the last sender acts as a close with 1001, but a close queued earlier
  // goes first.
  const std::vector<Row> rows = {
      {"client closes, server answers",
       [&](ScriptedServer& s) {
         s.upgrade();
         record_close(s);
         s.write(close_frame(1000, "bye"));
         s.wait_end();
       },
       [](Client& c) { c.send(WsClose{1000, "bye"}); }, {"closed"}, {1000, "bye", true}, "1000:bye"},
      {"server closes with 1001",
       [&](ScriptedServer& s) {
         s.upgrade();
         s.write(close_frame(1001, "restart"));
         record_close(s);
         s.wait_end();
       },
       {}, {"closed"}, {1001, "restart", false}, "1001:restart"},
      {"server closes with reserved 1005",
       [&](ScriptedServer& s) {
         s.upgrade();
         s.write(close_frame(1005, ""));
         record_close(s);
         s.wait_end();
       },
       {}, {"closed"}, {1002, "Protocol violation", false}, "1002:Protocol violation"},
      {"server closes without a code",
       [&](ScriptedServer& s) {
         s.upgrade();
         s.write(ScriptedServer::frame(0x88, ""));
         record_close(s);
         s.wait_end();
       },
       {}, {"closed"}, {nullptr, "", false}, "empty"},
      {"server drops the connection",
       [&](ScriptedServer& s) {
         s.upgrade();
         s.drop();
         saw = "-";
       },
       {}, {"error", "closed"}, {nullptr, "connection lost", false}, "-"},
      {"client closes, server drops",
       [&](ScriptedServer& s) {
         s.upgrade();
         record_close(s);
         s.drop();
       },
       [](Client& c) { c.send(WsClose{4000, "done"}); }, {"closed"}, {4000, "done", true}, "4000:done"},
      {"queue closed: going away",
       [&](ScriptedServer& s) {
         s.upgrade();
         record_close(s);
         s.write(close_frame(1001, "Going away"));
         s.wait_end();
       },
       [](Client& c) { c.queue->senders_gone(); }, {"closed"}, {1001, "Going away", true}, "1001:Going away"},
      {"a close queued just before the last sender went is still sent",
       [&](ScriptedServer& s) {
         s.upgrade();
         record_close(s);
         s.write(close_frame(4000, "x"));
         s.wait_end();
       },
       [](Client& c) {
         c.send(WsClose{4000, "x"});
         c.queue->senders_gone();
       },
       {"closed"}, {4000, "x", true}, "4000:x"},
  };
  for (const auto& row : rows) {
    // Otherwise a script that recorded nothing would be judged by the row before.
    saw.clear();
    auto events = session(row.script, row.drive);
    EXPECT_EQ(kinds(events), row.kinds) << row.name;
    const auto& last = events.back();
    EXPECT_EQ(last["code"], row.closed[0]) << row.name;
    EXPECT_EQ(last["reason"], row.closed[1]) << row.name;
    EXPECT_EQ(last["byClient"], row.closed[2]) << row.name;
    EXPECT_EQ(saw, row.server_saw) << row.name;
  }
}

// After its own close the client goes on reading for a while, so "late" is still reported. When no
// answer comes, the session ends with the client's code, and a note is put behind the client's
// reason. The reason was empty here, which leaves the space in front.
TEST(Session, ASilentServerIsGivenThreeSecondsAndMessagesMeanwhileAreReported) {
  auto events = session(
      [](ScriptedServer& s) {
        s.upgrade();
        s.read_frame();  // the close
        s.write(ScriptedServer::frame(0x81, "late"));
        // Keeps the connection open, so that the client's patience ends the session and not a
        // drop, which would give no note.
        s.wait_end();
      },
      [](Client& c) { c.send(WsClose{1000, ""}); });
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"message", "closed"}));
  EXPECT_EQ(events[0]["data"], "late");
  EXPECT_EQ(events[0]["direction"], "in");
  EXPECT_EQ(events[1]["code"], 1000);
  EXPECT_EQ(events[1]["reason"], " (server did not answer the close)");
  EXPECT_EQ(events[1]["byClient"], true);
}

// A frame as "opcode:payload", as the server received it.
std::string seen(const ScriptedServer::Frame& f) { return std::to_string(f.opcode) + ":" + f.payload; }

// One script goes through the frame kinds in a fixed order. Its reads and writes have to match
// what the client sends: text, binary and ping, then the pong it owes, then the close after the
// bad text.
TEST(Session, MessagesPingsAndFaults) {
  std::string pong, ping, fault_close;
  auto events = session(
      [&](ScriptedServer& s) {
        s.upgrade();
        auto text = s.read_frame();
        s.write(ScriptedServer::frame(0x81, text.payload));
        auto binary = s.read_frame();
        s.write(ScriptedServer::frame(0x82, binary.payload));
        auto p = s.read_frame();
        ping = std::to_string(p.opcode) + ":" + p.payload;
        // An answer to the client's ping. 0x8A is a final pong and 0x89 on the next line a final
        // ping.
        s.write(ScriptedServer::frame(0x8A, ""));
        s.write(ScriptedServer::frame(0x89, "are you there"));
        // The client must answer by itself and return the ping's payload.
        auto answer = s.read_frame();
        pong = std::to_string(answer.opcode) + ":" + answer.payload;
        // The four bytes "bad " have the positions 0 to 3, so the error names byte 4.
        s.write(ScriptedServer::frame(0x81, "bad \xFF"));
        fault_close = seen(s.read_frame());
        s.wait_end();
      },
      [](Client& c) {
        c.send(WsText{"h\xC3\xA9"});
        c.send(WsBinary{std::string("\0\1\2", 3)});
        c.send(WsPing{});
      });
  // Sent and received events interleave as the loop picks; each side keeps its own order.
  auto side = [&](const std::string& direction) {
    // The error and closed events have no direction. They are filtered with contains first,
    // because reading a missing key of a const JSON object is undefined.
    std::vector<Json> out;
    for (const auto& e : events)
      if (e.contains("direction") && e["direction"] == direction) out.push_back(e);
    return out;
  };
  auto out = side("out"), in = side("in");
  // There is no "pong" here: the automatic answer to the server's ping goes out without an event.
  ASSERT_EQ(kinds(out), (std::vector<std::string>{"message", "message", "ping"}));
  // The bad text is missing from this list; it shows as an error and not as a message.
  ASSERT_EQ(kinds(in), (std::vector<std::string>{"message", "message", "pong", "ping"}));
  // The size counts bytes: "h" and a two-byte letter make 3.
  EXPECT_EQ(out[0]["size"], 3);
  EXPECT_EQ(in[0]["data"], "h\xC3\xA9");
  EXPECT_EQ(in[1]["binary"], true);
  // Binary data is given as Base64; the bytes 00 01 02 become "AAEC", while size still counts the
  // 3 raw bytes.
  EXPECT_EQ(in[1]["data"], "AAEC");
  EXPECT_EQ(in[1]["size"], 3);
  EXPECT_EQ(ping, "9:");
  EXPECT_EQ(pong, "10:are you there");
  ASSERT_EQ(kinds(events).back(), "closed");
  EXPECT_EQ(events[events.size() - 2]["message"], "UTF-8 encoding error: invalid UTF-8 sequence at byte 4");
  EXPECT_EQ(fault_close, "8:" + close_payload(1007, "")) << "a text that is not UTF-8 is closed as invalid data";
  EXPECT_EQ(events.back()["reason"], "connection lost");
}

TEST(Session, AFrameOverTheLimitEndsTheSession) {
  std::string fault_close;
  auto events = session([&](ScriptedServer& s) {
    s.upgrade();
    // 0x82 is a final binary frame; the length 0x7F says that the real length follows in eight
    // bytes.
    std::string header = "\x82\x7F";
    // Writes 17 * 2^20 = 17825792 with the high byte first. The limit is 2^24 = 16777216. No
    // payload is sent, so the client has to refuse on the announced length without waiting for the
    // data.
    for (int sh = 56; sh >= 0; sh -= 8) header += static_cast<char>((std::uint64_t{17} << 20 >> sh) & 0xFF);
    s.write(header);
    fault_close = seen(s.read_frame());
    s.wait_end();
  });
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"error", "closed"}));
  EXPECT_EQ(events[0]["message"], "Space limit exceeded: Message too long: 17825792 > 16777216");
  EXPECT_EQ(fault_close, "8:" + close_payload(1009, "")) << "a frame over the limit is closed as too big";
}

// An exception inside a session reaches the crash hook once, and the session still ends with
// its one "closed".
std::atomic<int> g_reported{0};

TEST(Session, AnExceptionInTheSessionIsReportedOnce) {
  // The hooks are shared by the whole process, so the counter is a global and the hook needs no
  // capture.
  molvek::util::install_task_hooks({[](std::exception_ptr) { ++g_reported; }, nullptr});
  ScriptedServer server([](ScriptedServer& s) {
    s.upgrade();
    s.write(ScriptedServer::frame(0x81, "hello"));
  });
  Client client;
  // Set before open starts the session, because the server's message can arrive right after the
  // handshake.
  client.throw_once();
  ASSERT_EQ(client.open(server.url()), "");
  auto events = client.until("closed");
  // Takes the hook out again, so that later tests do not add to the count. It waits for "closed",
  // as the session is still running before that.
  molvek::util::install_task_hooks({});
  EXPECT_EQ(g_reported.load(), 1);
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"error", "closed"}));
  EXPECT_EQ(events[0]["message"], "the session failed");
}

// The client may read past the end of the answer's head. Those bytes must be handed to the
// session, or it would wait for frames that have already arrived.
TEST(Session, FramesThatCameWithTheAnswerAreRead) {
  auto events = session([](ScriptedServer& s) {
    s.read_head();
    // The answer, a message and a close go out in one write, so that they can reach the client in
    // a single read.
    s.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
            accept_for(s.key()) + "\r\n\r\n" + ScriptedServer::frame(0x81, "early") + close_frame(1000, ""));
    // Takes the client's answer to the close, so the closing handshake is complete before the
    // script waits for the end.
    s.read_frame();
    s.wait_end();
  });
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"message", "closed"}));
  EXPECT_EQ(events[0]["data"], "early");
}

// A close is the last thing the client sends. The text queued behind it reaches neither the server
// nor the event list, which has one "message" and not two.
TEST(Session, CommandsBehindACloseAreNeverSent) {
  std::vector<int> opcodes;
  auto events = session(
      [&](ScriptedServer& s) {
        s.upgrade();
        // A negative opcode means that the connection has ended. Reading on after the close is the
        // point: a frame sent too late would be caught here.
        for (auto f = s.read_frame(); f.opcode >= 0; f = s.read_frame()) {
          opcodes.push_back(f.opcode);
          if (f.opcode == 8) s.write(close_frame(1000, ""));
        }
      },
      [](Client& c) {
        c.send(WsText{"one"});
        c.send(WsClose{1000, ""});
        c.send(WsText{"never"});
      });
  EXPECT_EQ(opcodes, (std::vector<int>{1, 8}));
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"message", "closed"}));
}

// Regression: a session still open when its loop's context goes, waiting for the server or for
// the answer to its close, lets go of itself, its connection and its queue; it kept them in a
// cycle until the process ended.
TEST(Session, ASessionOpenWhenItsContextGoesIsReleased) {
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing);
    ScriptedServer server([](ScriptedServer& s) {
      s.upgrade();
      s.read_frame();
    });
    // A weak pointer does not keep the queue alive, so it can tell whether the session still does.
    std::weak_ptr<WsQueue> queue;
    {
      // The client and its loop end with this block, while the session is still waiting.
      Client client;
      ASSERT_EQ(client.open(server.url()), "");
      queue = client.queue;
      // The two waits: for the answer to the client's close, which never comes, or for the next
      // frame of an open session.
      if (closing) {
        client.send(WsClose{1000, ""});
      } else {
        client.send(WsText{"one"});
      }
      // The script ends when it has read a frame, so the session has sent its command by now and
      // is really waiting when the client is destroyed.
      server.finished();
    }
    // Expired means that the last owner let go. A session that held itself in a cycle would keep
    // its queue, and this would be false.
    EXPECT_TRUE(queue.expired());
  }
}

}  // namespace
}  // namespace molvek::ws
