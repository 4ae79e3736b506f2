/*
 * Carries messages, call answers and window operations from the application to a web view.
 * Messages queue up under a lock and leave as one JSON array when the page has a pull request
 * waiting; large answers are stored on the link and fetched in parts. Moving to a new page drops
 * what was queued or stored for the old one. Window operations are posted to the main context.
 */
#include "shell/webview.hpp"

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/detail.hpp"
#include "core/util/text_input.hpp"

namespace molvek::shell {

namespace detail {

// Returns false, queueing nothing, when the view is gone or `page` is no longer the current one.
// That test shares the lock with next_page's increment, so a message for an old page cannot land
// in the new page's queue. `head` and `body` must already be JSON text, as flush pastes them in
// unchanged.
bool enqueue(ViewLink& link, std::uint64_t page, std::string head, std::string body,
             std::optional<std::uint32_t> channel) {
  bool post_flush = false;
  {
    std::lock_guard lock(link.mutex);
    if (!link.alive.load() || page != link.page.load()) return false;
    link.outbox.push_back({++link.seq, std::move(head), std::move(body)});
    link.marks.queued(link.seq, channel);
    // Only the call that turns the flag on posts a flush; later messages ride along until flush
    // clears it.
    post_flush = !std::exchange(link.flushPosted, true);
  }
  if (post_flush) {
    // The link outlives the posted flush: windows' links are kept by the application.
    on_main_context([l = &link] { flush(*l); }, true);
  }
  return true;
}

std::uint64_t queued_mark(ViewLink& link, std::span<const std::uint32_t> channels) {
  std::lock_guard lock(link.mutex);
  return link.marks.mark(channels);
}

void flush(ViewLink& link) {
  std::vector<ViewLink::Item> items;
  {
    std::lock_guard lock(link.mutex);
    // Cleared even when nothing can be sent, so that the next enqueue posts a flush again. Without
    // a pull the messages stay queued; without messages the pull stays open.
    link.flushPosted = false;
    if (link.pull == nullptr || link.outbox.empty()) return;
    // The page parses a batch and hands out its messages in one task: a flood of small messages
    // goes in batches of about kPullBatchBytes, the rest with the pulls that follow at once.
    std::size_t take = 0;
    // Takes at least one item, however big, and includes the one that crosses the limit: three
    // bodies of 0.6 times kPullBatchBytes give a batch of two. Since take is at least 1, the index
    // take - 1 below is valid.
    for (std::size_t bytes = 0; take < link.outbox.size() && (take == 0 || bytes < kPullBatchBytes); ++take)
      bytes += link.outbox[take].body.size();
    link.marks.handed_over(link.outbox[take - 1].seq);
    if (take == link.outbox.size()) {
      items.swap(link.outbox);
    } else {
      items.assign(std::make_move_iterator(link.outbox.begin()), std::make_move_iterator(link.outbox.begin() + static_cast<std::ptrdiff_t>(take)));
      link.outbox.erase(link.outbox.begin(), link.outbox.begin() + static_cast<std::ptrdiff_t>(take));
    }
  }
  // An estimate for reserve only: 2 for the brackets, 32 per item for punctuation and sequence
  // digits.
  std::size_t size = 2;
  for (const auto& i : items) size += i.head.size() + i.body.size() + 32;
  std::string batch;
  batch.reserve(size);
  batch += '[';
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (n > 0) batch += ',';
    // Sequence 7 with head "c":3 and body [1] becomes {"s":7,"c":3,"m":[1]}.
    batch += "{\"s\":";
    batch += std::to_string(items[n].seq);
    batch += ',';
    batch += items[n].head;
    batch += ",\"m\":";
    batch += items[n].body;
    batch += '}';
    std::string().swap(items[n].body);  // free big messages early
  }
  batch += ']';
  finish_request(std::exchange(link.pull, nullptr), 200, std::move(batch), "application/json", {});
}

std::vector<std::pair<std::size_t, std::size_t>> split_utf8(std::string_view text, std::size_t parts) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (parts == 0) parts = 1;
  // Rounded up, so there are no more ranges than `parts`: 10 bytes in 3 parts give a step of 4,
  // hence lengths 4, 4 and 2 if no cut needs moving. Empty text gives no ranges.
  const std::size_t step = (text.size() + parts - 1) / parts;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = std::min(text.size(), begin + std::max<std::size_t>(step, 1));
    end = util::utf8_boundary_after(text, end);  // never inside a character
    out.emplace_back(begin, end - begin);
    begin = end;
  }
  return out;
}

// A small body goes out directly. A larger one is kept in link->parts, and the reply is empty but
// for a header "id/count" telling the page what to fetch through serve_part. A body of 2.5 times
// kPartThreshold makes 3 parts, if kMaxParts allows.
void answer_call(const std::shared_ptr<ViewLink>& link, WebKitURISchemeRequest* request, bool ok, std::uint64_t mark,
                 std::string body) {
  const int status = ok ? 200 : 400;
  std::vector<std::pair<std::string, std::string>> headers = {{"X-Molvek-Mark", std::to_string(mark)}};
  if (body.size() <= kPartThreshold || !link->alive.load()) {
    finish_request(request, status, std::move(body), "application/json", std::move(headers));
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(body));
  auto ranges = split_utf8(*shared, std::min(kMaxParts, shared->size() / kPartThreshold + 1));
  const std::uint64_t id = link->nextParts++;
  headers.emplace_back("X-Molvek-Parts", std::to_string(id) + "/" + std::to_string(ranges.size()));
  // Stored before the reply goes out, so the page's first request for a part finds it.
  link->parts[id] = ViewLink::Parts{std::move(shared), std::move(ranges), 0};
  finish_request(request, status, "", "application/json", std::move(headers));
}

// Uses up the caller's references to `reply`, `js` and `value`; none of them may be used by the
// caller afterwards.
void return_answer(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, std::uint64_t mark, const char* key,
                   JSCValue* value) {
  JSCValue* answer = jsc_value_new_object(js, nullptr, nullptr);
  auto set = [&](const char* name, JSCValue* v) {
    jsc_value_object_set_property(answer, name, v);
    g_object_unref(v);
  };
  set("ok", jsc_value_new_boolean(js, ok));
  set("mark", jsc_value_new_number(js, static_cast<double>(mark)));
  set(key, value);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  webkit_script_message_reply_unref(reply);
  g_object_unref(js);
}

void answer_message(const std::shared_ptr<ViewLink>& link, WebKitScriptMessageReply* reply, JSCContext* js, bool ok,
                    std::uint64_t mark, std::string body) {
  // The page gets {ok, mark, text} or, for a big answer, {ok, mark, parts} and fetches the parts.
  if (body.size() > kPartThreshold && link->alive.load()) {
    auto shared = std::make_shared<const std::string>(std::move(body));
    auto ranges = split_utf8(*shared, std::min(kMaxParts, shared->size() / kPartThreshold + 1));
    const std::uint64_t id = link->nextParts++;
    const std::string spec = std::to_string(id) + "/" + std::to_string(ranges.size());
    link->parts[id] = ViewLink::Parts{std::move(shared), std::move(ranges), 0};
    return_answer(reply, js, ok, mark, "parts", jsc_value_new_string(js, spec.c_str()));
    return;
  }
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());  // copied by JSC before we return
  // Built from bytes with a length, so a NUL inside the body does not cut the text short.
  JSCValue* text = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  return_answer(reply, js, ok, mark, "text", text);
}

bool serve_part(ViewLink& link, WebKitURISchemeRequest* request, std::uint64_t id, std::size_t index) {
  auto it = link.parts.find(id);
  if (it == link.parts.end() || index >= it->second.ranges.size()) return false;
  const auto [offset, length] = it->second.ranges[index];
  finish_request_slice(request, it->second.body, offset, length);
  // served counts requests, not distinct indexes; the body is let go when the count reaches the
  // number of ranges.
  if (++it->second.served == it->second.ranges.size()) link.parts.erase(it);
  return true;
}

void next_page(ViewLink& link) {
  link.parts.clear();
  link.abortable.clear();
  {
    std::lock_guard lock(link.mutex);
    // Increment and clearing share one lock: a message for the old page is either queued before
    // and cleared here, or refused by enqueue. Numbering restarts, so the new page's first message
    // is 1.
    link.page.fetch_add(1);
    link.outbox.clear();
    link.seq = 0;
    link.marks.clear();
  }
  // The waiting pull gets an empty batch, which leaves the slot free for the next one.
  if (link.pull != nullptr) finish_request(std::exchange(link.pull, nullptr), 200, "[]", "application/json", {});
}

}  // namespace detail

const std::string& Webview::label() const {
  static const std::string none;
  return link_ ? link_->label : none;
}

// Needs a link, unlike the accessors around it, which fall back to a default.
Application& Webview::app() const { return *link_->app; }

bool Webview::alive() const { return link_ && link_->alive.load(); }

WebKitWebView* Webview::native() const { return link_ ? link_->view : nullptr; }

std::uint64_t Webview::page() const { return link_ ? link_->page.load() : 0; }

bool Webview::send_channel(std::uint64_t page, std::uint32_t id, std::string json_text) const {
  return link_ && detail::enqueue(*link_, page, "\"c\":" + std::to_string(id), std::move(json_text), id);
}

// Goes to whatever page is current now; dump() quotes and escapes the event name.
bool Webview::send_event(const std::string& event, std::string json_text) const {
  return link_ && detail::enqueue(*link_, link_->page.load(), "\"e\":" + nlohmann::json(event).dump(), std::move(json_text),
                                 std::nullopt);
}

namespace {
// The task holds the shared link, keeping it alive until it runs, and looks at the window only
// then, as it may be null by that time.
template <class F>
void on_window(const std::shared_ptr<detail::ViewLink>& link, F f) {
  if (!link) return;
  detail::on_main_context([link, f = std::move(f)] {
    if (link->window != nullptr) f(link->window);
  }, true);
}
}  // namespace

// The reference outlives the temporary Webview: it points into the link or to a static string.
const std::string& Window::label() const { return Webview(link_).label(); }
void Window::show() const { on_window(link_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
void Window::hide() const { on_window(link_, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }
void Window::unminimize() const { on_window(link_, [](GtkWindow* w) { gtk_window_deiconify(w); }); }
void Window::focus() const { on_window(link_, [](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); }); }
void Window::show_unfocused() const {
  on_window(link_, [](GtkWindow* w) {
    // Focus on map is off only while the window is shown, then gets its earlier value back.
    gboolean before = gtk_window_get_focus_on_map(w);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_set_focus_on_map(w, before);
  });
}
void Window::request_attention() const { on_window(link_, [](GtkWindow* w) { gtk_window_set_urgency_hint(w, TRUE); }); }
void Window::present() const {
  show();
  unminimize();
  focus();
}
// Acts like the window's close button, so a delete-event handler can still refuse.
void Window::close() const { on_window(link_, [](GtkWindow* w) { gtk_window_close(w); }); }
void Window::set_title(std::string title) const {
  on_window(link_, [title = std::move(title)](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
}
GtkWindow* Window::native() const { return link_ ? link_->window : nullptr; }

}  // namespace molvek::shell
