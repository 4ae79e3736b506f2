#pragma once
// Shell internals shared by its own sources; not part of the API.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/util/result.hpp"
#include "shell/uploads.hpp"
#include "shell/web_extension/sealed.hpp"

namespace molvek::shell {
class Application;
class Reply;
}

namespace molvek::shell::detail {

struct CallState;

/// The ordering marks of one page's queue: the sequence number of the last item queued on each
/// channel and of the last broadcast event. An answer waits only for what was queued on its own
/// channels (and for events) before it: a flood on one call's channel must not hold up the
/// answers of every other call. Guarded by the link's mutex.
class OrderMarks {
 public:
  /// Item `seq` was queued, on `channel` or (none) as an event.
  void queued(std::uint64_t seq, std::optional<std::uint32_t> channel);
  /// Items up to `seq` went to the page: their channels' marks may be forgotten, `seq` then
  /// standing in for any channel not remembered.
  void handed_over(std::uint64_t seq);
  /// What an answer of a call on `channels` waits for: the last item of those channels and the
  /// last event.
  std::uint64_t mark(std::span<const std::uint32_t> channels) const;
  void clear() { *this = OrderMarks{}; }

 private:
  // Channels with an item not yet handed over, past this many, go when items are handed over.
  static constexpr std::size_t kKeptChannels = 64;
  std::unordered_map<std::uint32_t, std::uint64_t> channels_;
  std::uint64_t events_ = 0;
  std::uint64_t forgotten_ = 0;  // the highest mark forgotten
};

/// Gives the shell's own code the state behind a Reply.
struct CallAccess {
  static CallState* state(const Reply& reply);
};

/// One window with its web view. The GTK pointers are touched on the main thread only; the
/// outbound queue is shared with any thread.
struct ViewLink {
  Application* app = nullptr;
  std::string label;
  std::string token;         // the bridge's secret for this view's pages
  bool isMain = false;       // may reach the command handler
  std::atomic<bool> alive{true};
  std::atomic<std::uint64_t> page{1};
  // Main thread: why the last web process ended ("crashed"), until the page asks once.
  std::string endReason;
  // Main thread: when the web processes ended lately (g_get_monotonic_time), for the reload bound.
  std::deque<gint64> ends;

  GtkWindow* window = nullptr;       // main thread
  WebKitWebView* view = nullptr;     // main thread
  WebKitUserContentManager* scripts = nullptr;  // main thread
  WebKitURISchemeRequest* pull = nullptr;  // main thread: the page's waiting pull request

  struct Item {
    std::uint64_t seq;
    std::string head;  // "c":7 or "e":"name"
    std::string body;  // the message as JSON text
  };
  // Big answers waiting to be fetched in parts, by part-set id. Main thread.
  struct Parts {
    std::shared_ptr<const std::string> body;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // offset, length
    std::size_t served = 0;
  };
  std::map<std::uint64_t, Parts> parts;
  std::uint64_t nextParts = 1;
  // Large arguments arriving in several uploads; main thread. The sweep drops abandoned sets
  // while any is open (its GLib source id, 0 when none runs).
  Uploads uploads;
  guint uploadSweep = 0;
  // Open calls the page may abort, by the id the page gave them; main thread. Entries of
  // answered calls go when the page aborts them, on the next page, or when the map is swept.
  std::map<std::uint64_t, std::weak_ptr<CallState>> abortable;

  std::mutex mutex;                  // guards the fields below
  std::vector<Item> outbox;          // in order
  std::uint64_t seq = 0;             // items queued on this page so far
  OrderMarks marks;
  bool flushPosted = false;
};

/// Queues one item for the page shown as `page`; false when the view is gone or shows
/// another page. Any thread.
bool enqueue(ViewLink& link, std::uint64_t page, std::string head, std::string body,
             std::optional<std::uint32_t> channel);
/// Hands the queued items to the page's waiting pull request, if there is one: the oldest ones
/// up to about kPullBatchBytes (at least one), so no batch costs the page a long task. Main thread.
inline constexpr std::size_t kPullBatchBytes = std::size_t{1} << 20;
void flush(ViewLink& link);
/// The view now shows a new page: drops what was queued for the old one. Main thread.
void next_page(ViewLink& link);
/// The ordering mark sent with an answer of a call on `channels` (OrderMarks::mark).
std::uint64_t queued_mark(ViewLink& link, std::span<const std::uint32_t> channels);

/// One open call.
struct CallState {
  std::string command;
  std::atomic<bool> answered{false};
  std::shared_ptr<ViewLink> link;
  // Exactly one of the two carries the answer; owned references, released on the main thread.
  WebKitURISchemeRequest* request = nullptr;  // a call that came as a scheme request
  WebKitScriptMessageReply* message = nullptr;  // a call that came as a script message
  JSCContext* js = nullptr;                     // the context to build the message answer in
  std::string bulkDoc;  // the page's document id when its bridge takes large answers through the extension
  bool bulkTexts = false;  // the caller reads the answer's texts itself: the extension hands over texts
  std::function<void()> onAbort;               // main thread: set by the handler, run once
  std::vector<std::uint32_t> channels;         // the channels its arguments name; set before dispatch
  ~CallState();
  bool answer(bool ok, std::string json_text);
};

/// Finishes a scheme request with a body; main thread; takes over the request reference.
void finish_request(WebKitURISchemeRequest* request, int status, std::string body, const char* content_type,
                    std::vector<std::pair<std::string, std::string>> headers);

/// As finish_request, with a slice of a shared body (no copy).
void finish_request_slice(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> body, std::size_t offset,
                          std::size_t length);

/// Answers a call on the main thread. An answer above `kPartThreshold` bytes is kept in the
/// view and the page fetches it in parts in parallel: WebKit reads a scheme response in small
/// chunks, one main-loop turn each, so one big response is slow and several overlap well.
inline constexpr std::size_t kPartThreshold = 1 << 20;
inline constexpr std::size_t kMaxParts = 16;
void answer_call(const std::shared_ptr<ViewLink>& link, WebKitURISchemeRequest* request, bool ok, std::uint64_t mark,
                 std::string body);
/// As answer_call, for a call that came as a script message.
void answer_message(const std::shared_ptr<ViewLink>& link, WebKitScriptMessageReply* reply, JSCContext* js, bool ok,
                    std::uint64_t mark, std::string body);
/// Returns {ok, mark, <key>: value} to a script message; main thread; takes over reply, js and value.
void return_answer(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, std::uint64_t mark, const char* key,
                   JSCValue* value);

/// Whether an answer of `size` bytes to a page that offered document id `doc` goes through
/// the web extension: above kBulkThreshold, and with the NUL its file adds at most
/// sealed::kMaxBytes. Any thread.
inline constexpr std::size_t kBulkThreshold = kPartThreshold;
bool takes_bulk(std::string_view doc, std::size_t size);
/// As answer_message, with the answer also sealed in `fd` (made by the answering thread): the
/// web extension hands it to the page as one string. When the fd is missing, the view is gone
/// or the page does not take it, the answer goes as answer_message sends it. Main thread.
void answer_bulk(const std::shared_ptr<ViewLink>& link, WebKitScriptMessageReply* reply, JSCContext* js, bool ok,
                 std::uint64_t mark, const std::string& doc, bool texts, Result<sealed::Fd> fd, std::string body);
/// The folder of the web extension beside `executable` ("web-extensions"), if it holds it.
std::optional<std::string> web_extension_dir(const std::filesystem::path& executable);
/// Lets the context's web processes load the extension found beside the running program (not
/// when MOLVEK_BULK_ANSWERS=0), told the app's origin. Main thread, before the first view.
void load_web_extension(WebKitWebContext* context, const std::string& origin);

/// Serves part `index` of part set `id`; false when there is no such part.
bool serve_part(ViewLink& link, WebKitURISchemeRequest* request, std::uint64_t id, std::size_t index);

/// Splits text into at most `parts` consecutive ranges that cut no UTF-8 sequence.
std::vector<std::pair<std::size_t, std::size_t>> split_utf8(std::string_view text, std::size_t parts);

/// The one way back to the main thread: runs fn on the thread of the default main context,
/// at once when already there, unless `defer` (modal dialogs run their own loop and must not
/// start inside a WebKit callback). Any thread; what is posted runs in the order posted, in one
/// batch per loop turn.
void on_main_context(std::function<void()> fn, bool defer = false);

/// The page-side bridge script for one view.
std::string bridge_script(const std::string& origin, const std::string& token);

/// A fresh per-view token: 32 lower-case hex digits of 16 bytes from OpenSSL's generator,
/// which the system's random source seeds (GLib's random UUIDs are documented as unfit for
/// security). Throws when no random bytes can be had. Any thread.
std::string view_token();

}  // namespace molvek::shell::detail
