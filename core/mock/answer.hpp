#pragma once
// What the mock server answers to one parsed call, and the head it writes. Pure apart from the
// clock, the dynamic variables, the selection and the hit logs; any thread.
//
//   call head ─▶ host check ─▶ OPTIONS? ─▶ match_route ─▶ example choice ─▶ templating
//                                  │            │ none          │ none
//                                  ▼            ▼               ▼
//                                 204     404 "No mock…"   404 "No example…"

#include <atomic>
#include <cstdint>
#include <deque>
#include <forward_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mock/routes.hpp"

namespace molvek::mock {

/// One logged call.
struct MockHit {
  std::uint64_t at = 0;  // Unix milliseconds of the answer
  std::string method;
  std::string path;      // the request target as received, query included
  std::uint16_t status = 0;
  std::optional<std::string> matched;  // the route's name
  std::optional<std::string> example;  // the label of the example served
  std::optional<std::string> note;     // what the log says besides, for a person
  bool operator==(const MockHit&) const = default;
};

/// A hit with the order it was recorded in: the steady clock's nanoseconds, comparable across
/// the server's event loops.
struct StampedHit {
  std::uint64_t order = 0;
  MockHit hit;
};

/// The newest calls of one event loop, oldest first. Only its loop's thread touches it: a call
/// records its hit without a lock; the panel's copy is taken on that thread and merged.
class HitLog {
 public:
  static constexpr std::size_t kMaxHits = 500;
  void append(MockHit hit);
  std::vector<MockHit> snapshot() const;
  std::vector<StampedHit> stamped() const { return {hits_.begin(), hits_.end()}; }

 private:
  std::deque<StampedHit> hits_;
};

/// The newest `HitLog::kMaxHits` hits of several logs, oldest first.
std::vector<MockHit> merge_hits(std::vector<std::vector<StampedHit>> logs);

/// The example chosen per route key with mock_select. `set` from any thread (rare: a click);
/// `get` from any thread without a lock, as every call without a choice of its own asks it.
/// Each key and each id once chosen for it stays until the selection ends, so a reader never
/// holds text that a later `set` frees; they are bounded by the keys and ids chosen.
class Selection {
 public:
  Selection() = default;
  ~Selection();
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  void set(const std::string& key, const std::string& example_id);
  std::optional<std::string> get(const std::string& key) const;

 private:
  struct Entry {
    std::string key;
    std::atomic<const std::string*> chosen{nullptr};
    std::forward_list<std::string> ids;  // every id chosen for the key, under mutex_
    Entry* next = nullptr;               // fixed before the entry is published
  };
  std::mutex mutex_;  // writers only
  std::atomic<Entry*> head_{nullptr};
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// The parts of a call the answer depends on; texts already valid UTF-8.
struct CallHead {
  std::string method;  // upper-cased
  std::string target;  // as in the request line
  HeaderList headers;  // in order, values trimmed
};

/// What a call asks for with the x-mock-response-* headers and "__example".
struct ExampleChoice {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::uint16_t> code;
  bool operator==(const ExampleChoice&) const = default;
};

struct MockAnswer {
  std::uint16_t status = 200;
  HeaderList headers;
  std::string body;
  std::uint64_t delayMs = 0;           // already capped at kMaxDelayMs
  std::optional<std::string> matched;  // the route's name
  std::optional<std::string> example;  // the label of the example served
  bool cors = true;                    // false for a page of another site
  std::optional<std::string> note;     // why the answer differs from what the page may expect
};

inline constexpr std::uint64_t kMaxDelayMs = 60000;

/// The choice from the first header of each name and the first "__example" of the query.
ExampleChoice example_choice(const HeaderList& headers, std::optional<std::string_view> query);

/// True for a Host header that names localhost or a loopback address (any port), or for none.
/// A page whose DNS name rebinds to 127.0.0.1 still sends its own name and is refused.
bool host_allowed(std::optional<std::string_view> host);

/// True when the call carries no Origin, or one of a page on localhost or a loopback address:
/// only those get the CORS block, so a web site cannot read saved answers from the browser.
bool origin_allowed(std::optional<std::string_view> origin);

/// The answer to a call; looks up the route's selection in `selection`.
MockAnswer answer_call(const std::vector<MockRoute>& routes, const Selection& selection, const CallHead& call);

/// The 400 answer to a head that HTTP's grammar refuses (`why`: the parser's words).
MockAnswer bad_request_answer(std::string_view why);

/// The head written before the body: status line, Content-Type when none is set, the example's
/// headers, the CORS block, X-Mock-Example, X-Mocked-By, Content-Length, Connection: close.
std::string write_head(const MockAnswer& answer);

/// The text without control characters (U+0000 to U+001F, U+007F to U+009F).
std::string strip_controls(std::string_view text);

}  // namespace molvek::mock
