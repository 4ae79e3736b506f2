#include "shell/webview.hpp"

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/detail.hpp"

namespace molvek::shell {

namespace detail {

bool enqueue(ViewLink& link, std::uint64_t page, std::string head, std::string body) {
  bool post_flush = false;
  {
    std::lock_guard lock(link.mutex);
    if (!link.alive.load() || page != link.page.load()) return false;
    link.outbox.push_back({++link.seq, std::move(head), std::move(body)});
    post_flush = !std::exchange(link.flush_posted, true);
  }
  if (post_flush) {
    // The link outlives the posted flush: windows' links are kept by the application.
    post(*link.app, [l = &link] { flush(*l); });
  }
  return true;
}

std::uint64_t queued_mark(ViewLink& link) {
  std::lock_guard lock(link.mutex);
  return link.seq;
}

void flush(ViewLink& link) {
  std::vector<ViewLink::Item> items;
  {
    std::lock_guard lock(link.mutex);
    link.flush_posted = false;
    if (link.pull == nullptr || link.outbox.empty()) return;
    items.swap(link.outbox);
  }
  std::size_t size = 2;
  for (const auto& i : items) size += i.head.size() + i.body.size() + 32;
  std::string batch;
  batch.reserve(size);
  batch += '[';
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (n > 0) batch += ',';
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

void next_page(ViewLink& link) {
  {
    std::lock_guard lock(link.mutex);
    link.page.fetch_add(1);
    link.outbox.clear();
    link.seq = 0;
  }
  if (link.pull != nullptr) finish_request(std::exchange(link.pull, nullptr), 200, "[]", "application/json", {});
}

}  // namespace detail

const std::string& Webview::label() const {
  static const std::string none;
  return link_ ? link_->label : none;
}

Application& Webview::app() const { return *link_->app; }

bool Webview::alive() const { return link_ && link_->alive.load(); }

WebKitWebView* Webview::native() const { return link_ ? link_->view : nullptr; }

std::uint64_t Webview::page() const { return link_ ? link_->page.load() : 0; }

bool Webview::send_channel(std::uint64_t page, std::uint32_t id, std::string json_text) const {
  return link_ && detail::enqueue(*link_, page, "\"c\":" + std::to_string(id), std::move(json_text));
}

bool Webview::send_event(const std::string& event, std::string json_text) const {
  return link_ && detail::enqueue(*link_, link_->page.load(), "\"e\":" + nlohmann::json(event).dump(), std::move(json_text));
}

namespace {
template <class F>
void on_window(const std::shared_ptr<detail::ViewLink>& link, F f) {
  if (!link) return;
  detail::post(*link->app, [link, f = std::move(f)] {
    if (link->window != nullptr) f(link->window);
  });
}
}  // namespace

const std::string& Window::label() const { return Webview(link_).label(); }
void Window::show() const { on_window(link_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
void Window::hide() const { on_window(link_, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }
void Window::unminimize() const { on_window(link_, [](GtkWindow* w) { gtk_window_deiconify(w); }); }
void Window::focus() const { on_window(link_, [](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); }); }
void Window::present() const {
  show();
  unminimize();
  focus();
}
void Window::close() const { on_window(link_, [](GtkWindow* w) { gtk_window_close(w); }); }
void Window::set_title(std::string title) const {
  on_window(link_, [title = std::move(title)](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
}
GtkWindow* Window::native() const { return link_ ? link_->window : nullptr; }

}  // namespace molvek::shell
