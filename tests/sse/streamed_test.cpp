/*
 * Sends real requests to a local Node server and checks how an event-stream answer is delivered
 * record by record and then kept in the final response. The stream helper runs one send on a small
 * thread pool, collects what the callbacks receive and returns it with the outcome, so a test can
 * compare the live records with the kept ones. The cases cover redirects, stops before and after
 * the head, broken connections, timeouts and size bounds, and answers that are not event streams.
 * The tests share one server process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/http/streamed.hpp"
#include "tests/support/node_peer.hpp"

namespace asio = boost::asio;
using namespace molvek;
using namespace molvek::http;

namespace {

// One event-stream peer for the whole binary, plain HTTP/1.1 and TLS with h2.
struct SsePeer {
  // The order of these members matters: the certificates are written into the directory, and the
  // server is started with the certificate files. Destruction runs the other way, so the server
  // goes first.
  test::TempDir dir;
  test::TestCa ca{dir.path};
  test::ChildPeer peer{{"node", test::source_dir() + "/tests/peers/sse/server.js", "--cert", ca.server_pem, "--key",
                        ca.server_key}};
  std::string url(const std::string& path, bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer.port(tls ? "https" : "http")) +
           path;
  }
  // The server starts at the first use and stays up until the program exits, so tests must not
  // depend on its being fresh.
  static SsePeer& get() {
    static SsePeer p;
    return p;
  }
};

struct Run {
  Outcome<HttpResponse> outcome;
  std::vector<StreamOpen> opens;
  std::vector<SseEvent> delivered;

  // Reports the send's own error first; std::get would then throw and say only that the variant
  // held something else.
  const HttpResponse& ok() const {
    if (auto* e = std::get_if<SendError>(&outcome)) ADD_FAILURE() << "send failed: " << e->error.message;
    return std::get<HttpResponse>(outcome);
  }
  // Throws if the send succeeded, which fails the calling test.
  const SendError& failed() const { return std::get<SendError>(outcome); }
};

Request get(const std::string& url) {
  Request r;
  r.method = "GET";
  r.url = url;
  return r;
}

transport::SendOptions options(std::uint64_t timeout_ms = 10000) {
  transport::SendOptions o;
  o.timeoutMs = timeout_ms;
  // Without a proxy the requests go straight to the loopback address, whatever the machine is set
  // up to use. The server's certificate is signed by the test CA, so that CA has to be added for
  // the TLS sends.
  o.proxy.mode = transport::ProxyMode::none;
  o.tls.ca.push_back({"ca", "test CA", SsePeer::get().ca.ca_pem, true});
  return o;
}

// Runs one streamed send on a small pool; `on_record` may fire the stop signal.
Run stream(Request request, transport::SendOptions opts, StreamLimits limits = {},
           std::function<void(const SseEvent&, StopSignal&)> on_record = {},
           std::function<void(StopSignal&)> meanwhile = {}) {
  asio::thread_pool pool(2);
  auto stop = std::make_shared<StopSignal>(pool.get_executor());
  Run run;
  // The callbacks run on the pool's threads, so the lists they fill are guarded.
  std::mutex m;
  StreamSinks sinks;
  sinks.onOpen = [&](const StreamOpen& o) {
    std::lock_guard lock(m);
    run.opens.push_back(o);
  };
  sinks.onRecord = [&](const SseEvent& e) {
    {
      std::lock_guard lock(m);
      run.delivered.push_back(e);
    }
    // Called after the lock is released, so that a callback which fires the stop does not do so
    // while holding the mutex.
    if (on_record) on_record(e, *stop);
  };
  auto fut = asio::co_spawn(pool, send_streamed(pool.get_executor(), std::move(request), std::move(opts), nullptr, stop,
                                                sinks, limits),
                            asio::use_future);
  // Runs on the test's own thread while the send is under way on the pool.
  if (meanwhile) meanwhile(*stop);
  // Waits for the send to end. The join after it lets the pool's remaining work finish before the
  // mutex, the sinks and the local run, which the callbacks refer to, go out of scope.
  run.outcome = fut.get();
  pool.join();
  return run;
}

SseEvent ev(std::string data, std::string type = "message") {
  return SseEvent{std::move(type), std::move(data), std::nullopt, std::nullopt, false, 0};
}

// Records without their time stamps, to compare with what the parser gives.
std::vector<SseEvent> unstamped(std::vector<SseEvent> v) {
  // The time of arrival differs from run to run, so it is set to 0, the value the expected records
  // carry.
  for (auto& e : v) e.atMs = 0;
  return v;
}

}  // namespace

TEST(EventStreamHeader, MediaTypeRules) {
  // Header name and media type match in any case, with blanks and parameters left aside, but the
  // type must match whole: text/event-streams is refused although it begins with the right text.
  struct Case {
    std::vector<HeaderPair> headers;
    bool stream;
  } cases[] = {
      {{{"content-type", "text/event-stream"}}, true},
      {{{"Content-Type", "text/event-stream; charset=utf-8"}}, true},
      {{{"content-type", "TEXT/EVENT-STREAM"}}, true},
      {{{"content-type", "  text/event-stream  ;x=1"}}, true},
      {{{"content-type", "application/json"}}, false},
      {{{"content-type", "text/event-streams"}}, false},
      {{}, false},
      {{{"content-type", "application/json"}, {"content-type", "text/event-stream"}}, false},  // the first one counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? std::string("none") : c.headers[0].second);
    EXPECT_EQ(is_event_stream(c.headers), c.stream);
  }
}

TEST(StreamedSend, EventsArriveInOrderAndTheAnswerKeepsThem) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS, ALPN h2" : "plain HTTP/1.1");
    auto run = stream(get(SsePeer::get().url("/script/basic", tls)), options());
    const auto& r = run.ok();
    ASSERT_EQ(run.opens.size(), 1u);
    EXPECT_EQ(run.opens[0].status, 200);
    EXPECT_EQ(run.opens[0].sentAtMs, r.sentAtMs);
    EXPECT_EQ(run.opens[0].traceId, r.traceId);
    const std::vector<SseEvent> want = {
        ev("one"),
        SseEvent{"tick", "two", "7", 3000, false, 0},
        SseEvent{"", "a comment", std::nullopt, std::nullopt, true, 0},
        ev("three"),
    };
    EXPECT_EQ(unstamped(run.delivered), want);
    ASSERT_TRUE(r.sse.has_value());
    // Compared with the time stamps left in: the answer keeps the very records that were
    // delivered, not a second parse with times of its own.
    EXPECT_EQ(r.sse->events, run.delivered);
    EXPECT_FALSE(r.sse->stopped);
    // Equal stamps are allowed, since several records can arrive within the clock's resolution.
    for (size_t i = 1; i < run.delivered.size(); ++i) EXPECT_LE(run.delivered[i - 1].atMs, run.delivered[i].atMs);
    // The raw text is kept in the body beside the parsed records.
    EXPECT_NE(r.body.find("data: three"), std::string::npos);
    ASSERT_TRUE(r.timeline.has_value());
    ASSERT_EQ(r.timeline->exchanges.size(), 1u);
    // Sends offer only http/1.1 in ALPN, also to this h2-capable server.
    EXPECT_EQ(r.timeline->exchanges[0].httpVersion.value_or(""), "HTTP/1.1");
  }
}

TEST(StreamedSend, LineEndsAndMarksOverTheWire) {
  struct Case {
    const char* script;
    std::vector<SseEvent> want;
  } cases[] = {
      {"crlf", {ev("x"), ev("y")}},
      {"cr", {ev("c1"), ev("c2")}},
      {"bom", {ev("bom")}},
      {"multiline", {ev("a\nb")}},
      {"unterminated", {ev("first"), ev("last")}},  // completed by the end of the body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto run = stream(get(SsePeer::get().url(std::string("/script/") + c.script)), options());
    EXPECT_EQ(unstamped(run.ok().sse->events), c.want);
  }
}

TEST(StreamedSend, ErrorStatusStillStreams) {
  // The media type decides whether an answer is streamed, not the status, so a 404 still yields
  // its event.
  auto run = stream(get(SsePeer::get().url("/script/multiline?status=404")), options());
  EXPECT_EQ(run.ok().status, 404);
  ASSERT_TRUE(run.ok().sse.has_value());
  EXPECT_EQ(run.ok().sse->events.size(), 1u);
}

TEST(StreamedSend, FollowsARedirectBeforeStreaming) {
  auto run = stream(get(SsePeer::get().url("/redirect")), options());
  // The timeline has an entry for each hop, the 302 first, while the records come from the last
  // answer alone.
  ASSERT_EQ(run.ok().timeline->exchanges.size(), 2u);
  EXPECT_EQ(run.ok().timeline->exchanges[0].status, 302);
  EXPECT_EQ(run.ok().sse->events.size(), 4u);
}

TEST(StreamedSend, StopMidStreamKeepsWhatArrived) {
  auto run = stream(get(SsePeer::get().url("/stall")), options(), {},
                    [](const SseEvent&, StopSignal& stop) { stop.fire(); });
  const auto& r = run.ok();
  ASSERT_TRUE(r.sse.has_value());
  EXPECT_TRUE(r.sse->stopped);
  EXPECT_EQ(unstamped(r.sse->events), std::vector<SseEvent>{ev("before-stall")});
}

TEST(StreamedSend, StopBeforeTheHeadCancelsWithoutOpening) {
  auto run = stream(get(SsePeer::get().url("/slow-head?ms=5000")), options(), {}, {}, [](StopSignal& stop) {
    // Gives the request time to get under way, yet is far shorter than the 5000 ms the server is
    // asked to hold back the head. A stop at this stage is a cancelled error, unlike one after the
    // stream has opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop.fire();
  });
  EXPECT_EQ(run.failed().error.message, "Request cancelled.");
  EXPECT_EQ(run.failed().error.code, Errc::cancelled);
  EXPECT_FALSE(run.failed().exchanges.has_value());
  EXPECT_TRUE(run.opens.empty());
}

TEST(StreamedSend, BrokenConnectionEndsWithAStreamErrorComment) {
  auto run = stream(get(SsePeer::get().url("/break")), options());
  const auto& events = run.ok().sse->events;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].data, "complete");
  EXPECT_TRUE(events[1].comment);
  // Only the prefix is compared, because the rest is the text of the connection error. The comment
  // is placed before the half-received event, which is completed only when the body is closed off.
  EXPECT_EQ(events[1].data.rfind("stream error: ", 0), 0u) << events[1].data;
  EXPECT_EQ(events[2].data, "half");  // completed by the end of the body
  EXPECT_FALSE(run.ok().sse->stopped);
}

TEST(StreamedSend, OtherBodiesAnswerLikeAnOrdinarySend) {
  auto run = stream(get(SsePeer::get().url("/json")), options());
  EXPECT_TRUE(run.opens.empty());
  EXPECT_TRUE(run.delivered.empty());
  const auto& streamed = run.ok();
  EXPECT_FALSE(streamed.sse.has_value());

  asio::thread_pool pool(1);
  // The same address through the ordinary send gives the reference the streamed answer is measured
  // against.
  auto plain = asio::co_spawn(pool, send_http(pool.get_executor(), get(SsePeer::get().url("/json")), options(), nullptr),
                              asio::use_future)
                   .get();
  const auto& ordinary = std::get<HttpResponse>(plain);
  EXPECT_EQ(streamed.status, ordinary.status);
  EXPECT_EQ(streamed.body, ordinary.body);
  EXPECT_EQ(streamed.sizeBytes, ordinary.sizeBytes);
  EXPECT_EQ(streamed.finalUrl, ordinary.finalUrl);
  EXPECT_EQ(streamed.bodyIsBase64, ordinary.bodyIsBase64);
  // Everything but the per-send values (dates, ids, times) is the same record.
  auto comparable = [](HttpResponse r) {
    r.timeMs = r.sentAtMs = 0;
    r.traceId.reset();
    r.timeline.reset();
    r.network.reset();
    r.headers.clear();
    return json::to_text(to_json(r));
  };
  EXPECT_EQ(comparable(streamed), comparable(ordinary));
}

TEST(StreamedSend, SlowOtherBodyTimesOutWithTheHops) {
  auto run = stream(get(SsePeer::get().url("/slow-json?ms=3000")), options(200));
  EXPECT_EQ(run.failed().error.message, "timed out after 200 ms");
  EXPECT_EQ(run.failed().error.code, Errc::timeout);
  // A timeout carries the hops made so far, and the last of them repeats the error; the cancelled
  // send above has none.
  ASSERT_TRUE(run.failed().exchanges.has_value());
  ASSERT_EQ(run.failed().exchanges->size(), 1u);
  EXPECT_EQ(run.failed().exchanges->back().error.value_or(""), "timed out after 200 ms");
}

TEST(StreamedSend, EndlessStreamIsBoundedInTheRecordButFullyDelivered) {
  // These two limits cut only what the answer keeps. All 50 records still reach the callback,
  // while the answer holds the first 3 of them and 40 bytes of body.
  StreamLimits limits{/*maxBodyBytes=*/40, /*maxRecords=*/3};
  auto run = stream(get(SsePeer::get().url("/count?n=50")), options(), limits);
  const auto& r = run.ok();
  EXPECT_EQ(run.delivered.size(), 50u);
  ASSERT_EQ(r.sse->events.size(), 3u);
  EXPECT_EQ(r.sse->events[2].data, "2");
  EXPECT_EQ(r.body.size(), 40u);
  EXPECT_GT(r.sizeBytes, 40u);  // the whole size that arrived
}

// A server that never ends a line or an event cannot grow the parser without bound: the stream
// ends with an error record and the answer keeps what came before it.
TEST(StreamedSend, LineOrEventPastItsBoundEndsTheStream) {
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/flood?kind=line", "stream error: a line of the event stream is longer than 1 MiB"},
      {"/flood?kind=event", "stream error: an event of the event stream is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto run = stream(get(SsePeer::get().url(c.path)), options());
    const auto& r = run.ok();
    ASSERT_FALSE(run.delivered.empty());
    EXPECT_TRUE(run.delivered.back().comment);
    EXPECT_EQ(run.delivered.back().data, c.error);
    ASSERT_TRUE(r.sse);
    EXPECT_EQ(r.sse->events.back().data, c.error);
    // The parser's bound ended the stream, not the stop signal, so the flag stays unset; the error
    // record is the last one both delivered and kept.
    EXPECT_FALSE(r.sse->stopped);
  }
}

TEST(StreamedSend, OtherBodyPastItsBoundFails) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"announced", "/json"},
      {"chunked", "/slow-json?ms=10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamLimits limits;
    // Unlike maxBodyBytes, which shortens the kept body of a stream, this limit makes the send
    // fail. The two rows reach it by a size known ahead and by one that shows only as chunks
    // arrive.
    limits.maxResponseBytes = 5;
    auto run = stream(get(SsePeer::get().url(c.path)), options(), limits);
    EXPECT_EQ(run.failed().error.message, "the response is larger than 5 bytes");
    EXPECT_EQ(run.failed().error.kind, kResponseTooLarge);
    ASSERT_TRUE(run.failed().exchanges);
    // The head had arrived before the body was refused, so the hop still records its status.
    EXPECT_EQ(run.failed().exchanges->back().status, 200);
  }
}
