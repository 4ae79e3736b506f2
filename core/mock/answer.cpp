/*
 * Decides what the mock server answers to one request and writes the head of that answer.
 * answer_call checks the Host, then handles OPTIONS, then looks for a route and at last for one of
 * its examples, whose text is filled with the values captured from the path. write_head turns the
 * result into bytes and derives length and content type from the finished body, which stays in the
 * answer. Beside this, HitLog and merge_hits keep the latest calls, and Selection holds the
 * example chosen per route, which answer_call reads without taking a lock.
 */
#include "core/mock/answer.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/resolve/substitute.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "core/util/utf8.hpp"

namespace molvek::mock {

namespace {

using ordered_json = nlohmann::ordered_json;

// The last header lets a page's script read X-Mock-Example, which a browser otherwise hides from a
// cross-origin caller.
constexpr std::string_view kCorsBlock =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\n"
    "Access-Control-Expose-Headers: X-Mock-Example\r\n";

/// Pretty JSON with two-space indentation; invalid text never throws (inputs are lossy UTF-8).
std::string pretty(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// Sets the content type itself, so write_head does not have to parse the body to find it.
MockAnswer json_error(std::uint16_t status, const ordered_json& body) {
  MockAnswer a;
  a.status = status;
  a.headers.emplace_back("Content-Type", "application/json");
  a.body = pretty(body);
  return a;
}

// Names compare without regard to ASCII case and the first of several equal headers wins. The
// pointer refers into the list and is valid only as long as the list is unchanged.
const std::string* first_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (util::iequals_ascii(k, name)) return &v;
  return nullptr;
}

// A header that holds only blanks counts as absent; otherwise it would be a criterion that no
// example meets.
std::optional<std::string> header_choice(const HeaderList& headers, std::string_view name) {
  const std::string* v = first_header(headers, name);
  if (!v) return std::nullopt;
  std::string_view trimmed = util::trim_unicode(*v);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// False for empty text, so a host that ends in a bare colon, as "localhost:", is refused.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

/// A dotted quad of 127.0.0.0/8.
bool is_loopback_ipv4(std::string_view host) {
  // Takes one part per round, with start set just past the dot. Because the loop also runs when
  // start equals the size, the empty part after a trailing dot is seen and refused. "127.1" fails
  // at the end with two parts.
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    std::string_view part = host.substr(start, dot - start);
    auto n = util::parse_int<unsigned>(part);
    if (!all_digits(part) || part.size() > 3 || !n || *n > 255) return false;
    if (parts == 0 && *n != 127) return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

bool has_header(const HeaderList& headers, std::string_view name) { return first_header(headers, name) != nullptr; }

}  // namespace

void HitLog::append(MockHit hit) {
  // The steady clock never steps back and is common to the whole process, so stamps from separate
  // logs can be compared in merge_hits.
  const auto order = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  hits_.push_back(StampedHit{static_cast<std::uint64_t>(order.count()), std::move(hit)});
  while (hits_.size() > kMaxHits) hits_.pop_front();
}

std::vector<MockHit> HitLog::snapshot() const {
  std::vector<MockHit> hits;
  hits.reserve(hits_.size());
  for (const auto& h : hits_) hits.push_back(h.hit);
  return hits;
}

std::vector<MockHit> merge_hits(std::vector<std::vector<StampedHit>> logs) {
  std::vector<StampedHit> all;
  for (auto& log : logs) std::move(log.begin(), log.end(), std::back_inserter(all));
  // A stable sort, so hits with equal stamps keep the order in which their logs were passed.
  std::stable_sort(all.begin(), all.end(), [](const StampedHit& a, const StampedHit& b) { return a.order < b.order; });
  // Merged logs can together exceed the limit of one. The oldest are at the front, so 20 too many
  // means that the first 20 are skipped.
  const std::size_t skip = all.size() > HitLog::kMaxHits ? all.size() - HitLog::kMaxHits : 0;
  std::vector<MockHit> hits;
  hits.reserve(all.size() - skip);
  for (auto it = all.begin() + static_cast<std::ptrdiff_t>(skip); it != all.end(); ++it) hits.push_back(std::move(it->hit));
  return hits;
}

Selection::~Selection() {
  // exchange moves e to the next entry and hands back the old one, so next is read before its
  // entry is deleted. No reader may still be walking the list.
  for (Entry* e = head_.load(); e;) delete std::exchange(e, e->next);
}

// Writers take turns on the mutex while get walks the list without it. That holds only because a
// published entry is never removed and its key and next never change.
void Selection::set(const std::string& key, const std::string& example_id) {
  std::lock_guard lock(mutex_);
  Entry* entry = head_.load(std::memory_order_relaxed);
  while (entry && entry->key != key) entry = entry->next;
  if (!entry) {
    // The entry is complete before the release store makes it the head, so a reader sees key and
    // next filled in. Until the choice is stored below, get finds a null pointer and reports no
    // choice.
    entry = new Entry{key, {}, {}, head_.load(std::memory_order_relaxed)};
    head_.store(entry, std::memory_order_release);
  }
  auto id = std::find(entry->ids.begin(), entry->ids.end(), example_id);
  // Ids are added and never erased, and insert_after leaves existing nodes where they are, so a
  // pointer a reader has just loaded stays valid. Choosing A, B and A again stores two strings.
  if (id == entry->ids.end()) id = entry->ids.insert_after(entry->ids.before_begin(), example_id);
  entry->chosen.store(&*id, std::memory_order_release);
}

std::optional<std::string> Selection::get(const std::string& key) const {
  for (const Entry* e = head_.load(std::memory_order_acquire); e; e = e->next)
    if (e->key == key) {
      // The acquire pairs with the release in set, so the string behind the pointer is complete.
      // The caller gets a copy, whatever is chosen later.
      const std::string* chosen = e->chosen.load(std::memory_order_acquire);
      if (chosen) return *chosen;
      return std::nullopt;
    }
  return std::nullopt;
}

std::string strip_controls(std::string_view text) {
  // A control is an ASCII byte below 0x20 or 0x7F, or U+0080 to U+009F, which UTF-8 writes
  // as 0xC2 and a second byte: text with none of these bytes is kept as it is.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || b == 0xC2;
  });
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = util::decode_utf8_at(text, i, cp);
    if (n == 0) {  // not a sequence: keep the byte unless it is an ASCII control
      if (static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7F) out.push_back(text[i]);
      ++i;
      continue;
    }
    if (!(cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// Headers are read first and the query second, so __example replaces a code or name given by
// header but leaves the other criteria standing; answer_call then requires all of them.
ExampleChoice example_choice(const HeaderList& headers, std::optional<std::string_view> query) {
  ExampleChoice choice;
  choice.id = header_choice(headers, "x-mock-response-id");
  choice.name = header_choice(headers, "x-mock-response-name");
  // A code that does not parse leaves the field empty, as if the header were not there.
  if (auto code = header_choice(headers, "x-mock-response-code")) choice.code = util::parse_int<std::uint16_t>(*code);
  if (!query) return choice;
  std::string_view q = *query;
  std::size_t start = 0;
  while (start <= q.size()) {
    auto amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view piece = q.substr(start, amp - start);
    start = amp + 1;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos || piece.substr(0, eq) != "__example") continue;
    std::string value(piece.substr(eq + 1));
    // Plus signs become blanks before percent decoding, so an encoded plus survives: "a+b%2Bc"
    // gives "a b+c".
    for (char& c : value)
      if (c == '+') c = ' ';
    value = percent_decode(value);
    // A number from 100 to 599 is a status and everything else a name: "404" asks for that status,
    // "42" for an example called 42.
    auto n = util::parse_int<unsigned>(value);
    if (n && *n >= 100 && *n <= 599)
      choice.code = static_cast<std::uint16_t>(*n);
    else
      choice.name = std::move(value);
    // Only the first __example that has an equals sign counts.
    break;
  }
  return choice;
}

// Judges the name the client used, not the address it reached: a foreign name can resolve to
// loopback too, and its Host header still shows that name.
bool host_allowed(std::optional<std::string_view> host) {
  if (!host) return true;  // HTTP/1.0 clients; a browser always names the host
  std::string_view h = util::trim_ascii(*host);
  // IPv6 hosts stand in brackets so that their colons are not taken for a port: "[::1]:8080"
  // passes. Only the spelling ::1 is accepted.
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = h.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && all_digits(rest.substr(1)))) return false;
    return h.substr(1, close - 1) == "::1";
  }
  // The text after the last colon must be a port: "localhost:8080" becomes "localhost". A bare ::1
  // loses its last group here and is refused.
  if (auto colon = h.rfind(':'); colon != std::string_view::npos) {
    if (!all_digits(h.substr(colon + 1))) return false;
    h = h.substr(0, colon);
  }
  // One final dot marks a fully qualified name, so "localhost." is the same host.
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return util::iequals_ascii(h, "localhost") || is_loopback_ipv4(h);
}

bool origin_allowed(std::optional<std::string_view> origin) {
  if (!origin) return true;
  std::string_view o = util::trim_ascii(*origin);
  auto scheme = o.find("://");
  if (scheme == std::string_view::npos) return false;  // "null" and anything unreadable
  std::string_view s = o.substr(0, scheme);
  if (!util::iequals_ascii(s, "http") && !util::iequals_ascii(s, "https")) return false;
  std::string_view authority = o.substr(scheme + 3);
  // An origin is scheme, host and port only. A path or user part is refused here, before
  // host_allowed reads the rest as a host.
  if (authority.empty() || authority.find_first_of("/?#@") != std::string_view::npos) return false;
  return host_allowed(authority);
}

MockAnswer answer_call(const std::vector<MockRoute>& routes, const Selection& selection, const CallHead& call) {
  // The path ends at the first ? or #, and the query stops before #: "/a?x=1#f" gives "/a" and
  // "x=1".
  const std::string_view target = call.target;
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  std::optional<std::string_view> query;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    std::string_view rest = target.substr(q + 1);
    query = rest.substr(0, rest.find('#'));
  }
  std::optional<std::string_view> host, origin;
  if (auto* h = first_header(call.headers, "host")) host = *h;
  if (auto* o = first_header(call.headers, "origin")) origin = *o;
  const bool cors = origin_allowed(origin);

  MockAnswer answer;
  // Comes before routing, so a refused caller does not get the list of routes. An absent host is
  // accepted, so *host has a value in this branch.
  if (!host_allowed(host)) {
    answer = json_error(403, ordered_json{{"error", "The mock server answers only requests for localhost or a "
                                                    "loopback address"},
                                          {"host", std::string(*host)}});
  } else if (call.method == "OPTIONS") {
    // Answers a browser's preflight for any path without consulting the routes, so a route with
    // the method OPTIONS is not reached.
    answer.status = 204;
  } else if (auto match = match_route(routes, call.method, path); !match) {
    ordered_json list = ordered_json::array();
    for (const auto& r : routes) list.push_back(r.method + " " + r.path);
    answer = json_error(404, ordered_json{{"error", "No mock for this route"},
                                          {"method", call.method},
                                          {"path", std::string(path)},
                                          {"routes", std::move(list)}});
  } else {
    const MockRoute& route = *match->route;
    const ExampleChoice choice = example_choice(call.headers, query);
    const model::Example* served = nullptr;
    // Without wishes in the request, the choice made while running goes first, then the route's
    // own. An id that matches no example falls back to the first one, so a route must have at
    // least one.
    if (!choice.id && !choice.name && !choice.code) {
      std::optional<std::string> id = selection.get(route.key);
      if (!id) id = route.selected;
      for (const auto& e : route.exampleRecords)
        if (id && e.id == *id) {
          served = &e;
          break;
        }
      if (!served) served = &route.exampleRecords.front();
    } else {
      // Every criterion given must hold, and the first example that meets them all is served.
      for (const auto& e : route.exampleRecords) {
        if (choice.id && e.id != *choice.id) continue;
        if (choice.name && !util::iequals_ascii(example_label(e), *choice.name)) continue;
        if (choice.code && e.status != *choice.code) continue;
        served = &e;
        break;
      }
    }
    // Reached only with a choice in the request, as the other branch falls back to the first
    // example. So when neither id nor name is set, the code is, and reading it is valid. Only the
    // first criterion set is named in the message.
    if (!served) {
      std::string what = choice.id     ? "id \"" + *choice.id + "\""
                         : choice.name ? "name \"" + *choice.name + "\""
                                       : "status " + std::to_string(*choice.code);
      ordered_json list = ordered_json::array();
      for (const auto& e : route.exampleRecords) list.push_back(std::to_string(e.status) + " " + example_label(e));
      answer = json_error(404, ordered_json{{"error", "No example with " + what + " for this route"},
                                            {"route", route.method + " " + route.path},
                                            {"examples", std::move(list)}});
    } else {
      answer.status = served->status;
      for (const auto& h : served->headers) {
        if (!h.enabled || h.key.empty()) continue;
        // Captured segments are decoded, so they may hold CR LF: keep them out of the head.
        answer.headers.emplace_back(strip_controls(h.key),
                                    strip_controls(resolve::resolve_text(h.value, match->captures)));
      }
      // Control characters stay in the body, where line breaks are ordinary content.
      answer.body = resolve::resolve_text(served->body, match->captures);
      answer.delayMs = std::min(served->delayMs, kMaxDelayMs);
      answer.example = example_label(*served);
    }
    // Set for the 404 about a missing example too, since the route itself did match.
    answer.matched = route.name;
  }
  // Has to follow the branches, because json_error replaces the whole answer. An absent origin is
  // allowed, so *origin below has a value whenever cors is false.
  answer.cors = cors;
  // A browser page of another site gets no CORS headers, so the browser hides the answer from it:
  // the log says so, or the mock would seem to answer and the page to ignore it.
  if (!cors) answer.note = "No CORS headers: the page's origin " + std::string(util::trim_ascii(*origin)) +
                           " is not on this computer, so its browser keeps the answer from it";
  return answer;
}

// The reason is a JSON string value, so quotes or line breaks in it are escaped on output.
MockAnswer bad_request_answer(std::string_view why) {
  return json_error(400, ordered_json{{"error", "Bad request: " + std::string(why)}});
}

std::string write_head(const MockAnswer& a) {
  // A status without a known phrase gets an empty one; the blank after the number is written all
  // the same.
  const std::string_view reason = reason_phrase(a.status).value_or("");
  std::string head;
  // Only an estimate that saves reallocations; a head that turns out longer simply grows.
  std::size_t size = 160 + reason.size() + kCorsBlock.size() + (a.example ? a.example->size() : 0);
  for (const auto& [k, v] : a.headers) size += k.size() + v.size() + 4;
  head.reserve(size);
  head += "HTTP/1.1 ";
  head += std::to_string(a.status);
  head += ' ';
  head += reason;
  head += "\r\n";
  // The guess parses the whole body: 42 is valid JSON and gives application/json, hello gives
  // text/plain. An empty body gets no type.
  if (!has_header(a.headers, "content-type") && !a.body.empty()) {
    head += "Content-Type: ";
    head += ordered_json::accept(a.body) ? "application/json" : "text/plain; charset=utf-8";
    head += "\r\n";
  }
  for (const auto& [k, v] : a.headers) {
    // An example's own framing headers are dropped, since the length is computed below from the
    // resolved body and a second statement could contradict it.
    if (util::iequals_ascii(k, "content-length") || util::iequals_ascii(k, "transfer-encoding")) continue;
    head += k;
    head += ": ";
    head += v;
    head += "\r\n";
  }
  // An example that sets its own allowed origin keeps it, and then none of the block is added.
  if (a.cors && !has_header(a.headers, "access-control-allow-origin")) head += kCorsBlock;
  if (a.example) {
    head += "X-Mock-Example: ";
    // The label has not been filtered yet, unlike the example's headers, which answer_call already
    // stripped; a line break in it would start a new header.
    head += strip_controls(*a.example);
    head += "\r\n";
  }
  head += "X-Mocked-By: Molvek\r\nContent-Length: ";
  // Counts bytes, not characters, as HTTP requires. The body must therefore be sent exactly as it
  // is in the answer.
  head += std::to_string(a.body.size());
  head += "\r\nConnection: close\r\n\r\n";
  return head;
}

}  // namespace molvek::mock
