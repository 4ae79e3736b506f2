#include "shell/app.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/util/number.hpp"
#include "core/util/text.hpp"
#include "shell/builtins.hpp"
#include "shell/desktop.hpp"
#include "shell/drag_drop.hpp"
#include "shell/graphics.hpp"
#include "shell/detail.hpp"
#include "shell/origin.hpp"
#include "shell/start_trace.hpp"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace molvek::shell {

struct Application::Impl {
  Application* owner = nullptr;
  GtkApplication* gapp = nullptr;
  bool automation = false;
  bool started = false;
  WebKitWebContext* context = nullptr;  // made once, with our scheme registered, kept for the process
  int exitCode = -1;

  CommandHandler commandHandler;
  std::function<void(Application&)> setupHook;
  std::function<void(std::vector<std::string>, std::string)> secondInstanceHook;
  std::function<void(Window&, WindowEvent&)> windowHook;
  std::function<bool(Application&)> quitSignalHook;
  bool quitSignalled = false;         // main thread only
  std::vector<guint> signalSources;   // the GLib sources of the quit signals, while the loop runs

  mutable std::mutex linksMutex;
  std::vector<std::shared_ptr<detail::ViewLink>> links;  // kept for the life of the process

  std::shared_ptr<detail::ViewLink> link_of(WebKitWebView* view) const {
    std::lock_guard lock(linksMutex);
    for (const auto& l : links) {
      if (l->view == view) return l;
    }
    return nullptr;
  }
};

namespace detail {

void finish_request(WebKitURISchemeRequest* request, int status, std::string body, const char* content_type,
                    std::vector<std::pair<std::string, std::string>> headers) {
  if (request == nullptr) return;
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  // Once custom headers are set WebKit takes the type from them alone; with nosniff a style
  // sheet without it would be refused.
  soup_message_headers_set_content_type(h, content_type, nullptr);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

void finish_request_slice(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> body, std::size_t offset,
                          std::size_t length) {
  auto* keep = new std::shared_ptr<const std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func((*keep)->data() + offset, length,
                                             [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                             keep);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

}  // namespace detail

namespace {

constexpr std::string_view kIpcPrefix = "/__molvek/";
constexpr double kMemoryPollSeconds = 24.0 * 60 * 60;
// A page whose process ends more often than this is left as it is: reloading it would only loop.
constexpr std::size_t kMaxReloads = 3;
constexpr std::chrono::seconds kReloadWindow{60};

std::string json_text(const std::string& s) { return nlohmann::json(s).dump(); }

// Answers a request that the shell refuses or cannot parse; takes a new reference.
void answer_now(WebKitURISchemeRequest* req, int status, const std::string& message) {
  detail::finish_request(static_cast<WebKitURISchemeRequest*>(g_object_ref(req)), status, json_text(message),
                         "application/json", {});
}

// The request's body, or nullopt once it passes `limit` bytes (the rest is left unread).
std::optional<std::string> read_body(WebKitURISchemeRequest* req, std::size_t limit) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  if (in == nullptr) return body;
  char chunk[64 * 1024];
  bool over = false;
  for (;;) {
    gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) > limit - body.size()) {
      over = true;
      break;
    }
    body.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  if (over) return std::nullopt;
  return body;
}

std::string header(WebKitURISchemeRequest* req, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* v = h != nullptr ? soup_message_headers_get_one(h, name) : nullptr;
  return v != nullptr ? v : "";
}

struct Shell {
  static void serve_asset(Application::Impl& impl, WebKitURISchemeRequest* req, std::string path) {
    const AppSettings& s = impl.owner->settings();
    if (path.empty() || path == "/") path = s.windows.empty() ? "/index.html" : s.windows.front().page;
    std::optional<Asset> asset = s.assets != nullptr ? s.assets->load(path) : std::nullopt;
    if (!asset) {
      answer_now(req, 404, "not found: " + path);
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Security-Policy", content_security_policy(s.scheme, s.inlineScriptHashes)},
        {"X-Content-Type-Options", "nosniff"},
    };
    if (!asset->hash.empty()) headers.emplace_back("ETag", "\"" + std::string(asset->hash) + "\"");
    detail::finish_request(static_cast<WebKitURISchemeRequest*>(g_object_ref(req)), 200, std::move(asset->bytes),
                           std::string(asset->mime).c_str(), std::move(headers));
  }

  static bool allowed(Application::Impl& impl, const std::shared_ptr<detail::ViewLink>& link,
                      WebKitURISchemeRequest* req) {
    if (!link) return false;
    const std::string origin = header(req, "Origin");
    const std::string token = header(req, "X-Molvek-Token");
    return command_allowed({link->isMain, origin, token, link->token, impl.owner->settings().scheme});
  }

  static void pull(const std::shared_ptr<detail::ViewLink>& link, WebKitURISchemeRequest* req) {
    // A newer pull replaces an older one (the page reloaded, or its fetch was dropped).
    if (link->pull != nullptr) {
      detail::finish_request(std::exchange(link->pull, nullptr), 200, "[]", "application/json", {});
    }
    link->pull = static_cast<WebKitURISchemeRequest*>(g_object_ref(req));
    detail::flush(*link);
  }

  static void invoke(Application::Impl& impl, const std::shared_ptr<detail::ViewLink>& link,
                     WebKitURISchemeRequest* req, std::string_view encoded_name) {
    char* decoded = g_uri_unescape_string(std::string(encoded_name).c_str(), nullptr);
    const std::string name = decoded != nullptr ? decoded : "";
    g_free(decoded);
    if (std::strcmp(webkit_uri_scheme_request_get_http_method(req), "POST") != 0) {
      answer_now(req, 405, "commands are sent with POST");
      return;
    }
    auto parts = arguments_of(*link, req, name);
    if (!parts) {
      answer_now(req, 400, parts.error().message);
      return;
    }
    std::size_t size = 0;
    for (const auto& p : *parts) size += p.size();
    auto call = std::make_shared<Invocation>();
    call->command = name;
    const bool bytes = header(req, "Content-Type").starts_with("application/octet-stream");
    if (bytes) {
      const std::string body = joined(std::move(*parts));
      call->bytes.emplace(body.begin(), body.end());
    } else if (size > 0 && size <= kParseAsideBytes) {
      auto payload = parse_payload(joined(std::move(*parts)));
      if (!payload) {
        answer_now(req, 400, "the arguments of command " + name + " are not valid JSON");
        return;
      }
      call->payload = std::move(*payload);
    }
    auto state = std::make_shared<detail::CallState>();
    state->command = name;
    state->link = link;
    state->request = static_cast<WebKitURISchemeRequest*>(g_object_ref(req));
    call->reply = Reply(state);
    call->webview = Webview(link);
    if (!bytes && size > kParseAsideBytes) {
      parse_aside(impl, std::move(call), std::move(*parts));
      return;
    }
    dispatch(impl, *call);
  }

  static std::vector<std::string> one_part(std::string text) {
    std::vector<std::string> parts;
    parts.push_back(std::move(text));
    return parts;
  }

  // The parts of a call's arguments as one text (the one part itself when there is one).
  static std::string joined(std::vector<std::string> parts) {
    if (parts.size() == 1) return std::move(parts.front());
    return util::join(parts, "");
  }

  // Arguments above this many bytes are parsed off the main thread: the JSON reader takes
  // seconds for a workspace of hundreds of MB, and meanwhile the window would neither repaint
  // nor pass input to the page.
  static constexpr std::size_t kParseAsideBytes = std::size_t{4} << 20;

  // A call whose arguments are being read off the main thread.
  struct Aside {
    Application::Impl* impl;
    std::shared_ptr<Invocation> call;
    std::optional<nlohmann::ordered_json> payload;  // written by the reading thread before it wakes us
    std::shared_ptr<PayloadHome> home = std::make_shared<PayloadHome>();
    int wake = -1;  // eventfd: the reading thread writes to it once the payload is read
  };

  // Joins and parses `parts` on a thread of its own, then dispatches the call on the main thread
  // (calls that arrive meanwhile may go first); invalid JSON is answered as an error. The thread
  // stays until the call is done and frees the payload itself (see PayloadHome); all else that
  // other threads touch (the wake-up, its source, the call's state) is made here, on the main
  // thread, so no other thread frees into the reading thread's memory arena.
  static void parse_aside(Application::Impl& impl, std::shared_ptr<Invocation> call, std::vector<std::string> parts) {
    auto aside = std::make_shared<Aside>();
    aside->impl = &impl;
    aside->call = std::move(call);
    aside->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto text = std::make_shared<std::vector<std::string>>(std::move(parts));
    auto read = [text](Aside& a) {
      try {
        a.payload = parse_payload(joined(std::move(*text)));
      } catch (...) {
        a.payload.reset();  // out of memory: answered as arguments that could not be read
      }
    };
    if (aside->wake >= 0) {
      auto* held = new std::shared_ptr<Aside>(aside);  // released by the callback's destroy notify
      g_unix_fd_add_full(G_PRIORITY_DEFAULT, aside->wake, G_IO_IN, on_read_aside, held,
                         [](gpointer p) { delete static_cast<std::shared_ptr<Aside>*>(p); });
      try {
        std::thread([aside, read, state = aside->home->state()]() mutable {
          read(*aside);
          std::atomic_thread_fence(std::memory_order_release);  // the payload, before the wake-up
          wake_loop(aside->wake);  // the eventfd is closed only after this wakes the loop
          // Let go first: a call that never reaches the loop (the program ending) then still
          // releases the home, and this thread does not wait for ever.
          aside.reset();
          PayloadHome::free_when_back(state);
        }).detach();
        return;
      } catch (const std::system_error&) {
        wake_loop(aside->wake);  // dispatched from the loop, as with a thread
      }
    }
    read(*aside);  // no thread (or eventfd) to be had: read here rather than fail the call
    aside->home.reset();
    if (aside->wake < 0) finish_aside(*aside);
  }

  static void wake_loop(int eventfd) {
    const std::uint64_t one = 1;
    (void)!::write(eventfd, &one, sizeof one);
  }

  static gboolean on_read_aside(gint fd, GIOCondition, gpointer data) {
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
    std::atomic_thread_fence(std::memory_order_acquire);
    Aside& aside = **static_cast<std::shared_ptr<Aside>*>(data);
    finish_aside(aside);
    ::close(std::exchange(aside.wake, -1));
    return G_SOURCE_REMOVE;
  }

  // Main thread: answers or dispatches a call whose arguments were read aside.
  static void finish_aside(Aside& aside) {
    auto call = std::move(aside.call);
    if (!aside.payload) {
      call->reply.error("the arguments of command " + call->command + " are not valid JSON");
      return;
    }
    call->payload = std::move(*aside.payload);
    call->home = std::move(aside.home);
    dispatch(*aside.impl, *call);
    // A handler that answered at once and left the tree here: back to its home now.
    if (auto back = std::move(call->home)) back->give_back(std::move(call->payload));
  }

  // The text of a call's arguments in parts: its body, or the parts of the upload set that
  // X-Molvek-Upload names ("<id>/<count>"). Errors (invalid_input): a bad or unfinished set, a
  // body over the cap.
  static Result<std::vector<std::string>> arguments_of(detail::ViewLink& link, WebKitURISchemeRequest* req, const std::string& name) {
    const std::size_t cap = link.uploads.limits().maxBytes;
    if (const std::string named = header(req, "X-Molvek-Upload"); !named.empty()) {
      const auto set = detail::parse_upload_spec(named);
      if (!set) return make_error(Errc::invalid_input, "command " + name + " names a malformed upload: " + named);
      return link.uploads.take(set->first, set->second, detail::Uploads::Clock::now());
    }
    auto body = read_body(req, cap);
    if (!body) return make_error(Errc::invalid_input, "the arguments of command " + name + " are larger than the " + detail::size_text(cap) + " a call may carry");
    return one_part(std::move(*body));
  }

  // upload/<id>/<index>: one part of a call's arguments; upload/<id>/drop: the page gave the set up.
  static void upload(detail::ViewLink& link, WebKitURISchemeRequest* req, std::string_view spec) {
    if (std::strcmp(webkit_uri_scheme_request_get_http_method(req), "POST") != 0) {
      answer_now(req, 405, "uploads are sent with POST");
      return;
    }
    const auto slash = spec.find('/');
    const auto id = util::parse_int<std::uint64_t>(spec.substr(0, slash));
    const std::string_view what = slash == std::string_view::npos ? std::string_view() : spec.substr(slash + 1);
    const auto index = util::parse_int<std::size_t>(what);
    if (!id || (!index && what != "drop")) {
      answer_now(req, 404, "no such upload: " + std::string(spec));
      return;
    }
    if (!index) {
      link.uploads.drop(*id);
      answer_now(req, 200, "dropped");
      return;
    }
    const std::size_t cap = link.uploads.limits().maxPartBytes;
    auto body = read_body(req, cap);
    if (!body) {
      link.uploads.drop(*id);
      answer_now(req, 413, "a part of upload " + std::to_string(*id) + " is larger than the " + detail::size_text(cap) + " a part may hold");
      return;
    }
    if (auto added = link.uploads.add(*id, *index, std::move(*body), detail::Uploads::Clock::now()); !added) {
      answer_now(req, 400, added.error().message);
      return;
    }
    sweep_uploads_soon(link);
    answer_now(req, 200, "stored");
  }

  // While a set is open, a timer drops the sets the page abandoned, each within a quarter of the
  // idle bound after it expires, so their memory does not outstay the bound by much (its links
  // live as long as the process, so the raw pointer stays valid).
  static void sweep_uploads_soon(detail::ViewLink& link) {
    if (link.uploadSweep != 0 || link.uploads.open() == 0) return;
    const auto period = static_cast<guint>(link.uploads.limits().idle.count() / 4 + 1);
    link.uploadSweep = g_timeout_add(period, +[](gpointer data) -> gboolean {
      auto& l = *static_cast<detail::ViewLink*>(data);
      l.uploads.drop_idle(detail::Uploads::Clock::now());
      if (l.uploads.open() > 0) return G_SOURCE_CONTINUE;
      l.uploadSweep = 0;
      return G_SOURCE_REMOVE;
    }, &link);
  }

  // Builds the call, hands it to the handler and makes sure it is answered.
  static void dispatch(Application::Impl& impl, Invocation& call) {
    const std::string name = call.command;
    // Its answer then waits only for the messages queued on its own channels before it.
    if (auto* state = detail::CallAccess::state(call.reply)) state->channels = channels_in(call.payload);
    bool handled = false;
    try {
      handled = impl.commandHandler && impl.commandHandler(call);
    } catch (const std::exception& e) {
      // A command that throws answers with its message instead of leaving the page waiting.
      call.reply.error(std::string(e.what()));
      handled = true;
    } catch (...) {
      call.reply.error("command " + name + " failed");
      handled = true;
    }
    if (!handled && !call.reply.answered()) handled = handle_builtin(call);
    if (!handled) call.reply.error("Command " + name + " not found");
  }

  static std::string js_property(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out;
    if (v != nullptr && jsc_value_is_string(v)) {
      char* text = jsc_value_to_string(v);
      out = text != nullptr ? text : "";
      g_free(text);
    }
    if (v != nullptr) g_object_unref(v);
    return out;
  }

  static bool js_flag(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    const bool out = v != nullptr && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
    if (v != nullptr) g_object_unref(v);
    return out;
  }

  // A positive whole number property (a call id), or 0.
  static std::uint64_t js_call_id(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::uint64_t out = 0;
    if (v != nullptr && jsc_value_is_number(v)) {
      const double d = jsc_value_to_double(v);
      if (d >= 1 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<std::uint64_t>(d))) {
        out = static_cast<std::uint64_t>(d);
      }
    }
    if (v != nullptr) g_object_unref(v);
    return out;
  }

  // The page aborted call `id`: its command hears of it once; unknown or answered ids do nothing.
  static void abort_call(detail::ViewLink& link, std::uint64_t id) {
    auto it = link.abortable.find(id);
    if (it == link.abortable.end()) return;
    auto state = it->second.lock();
    link.abortable.erase(it);
    if (!state || state->answered.load() || !state->onAbort) return;
    auto hook = std::move(state->onAbort);
    state->onAbort = nullptr;
    hook();
  }

  // Keeps a call the page may abort; sweeps the entries of finished calls now and then.
  static void keep_abortable(detail::ViewLink& link, std::uint64_t id, const std::shared_ptr<detail::CallState>& state) {
    if (link.abortable.size() >= 64) std::erase_if(link.abortable, [](const auto& e) { return e.second.expired(); });
    link.abortable[id] = state;
  }

  // A call as a script message {token, cmd, args, call?}: args is the JSON text of the
  // arguments, call the id of a call the page may abort. {token, cancel: id} aborts one.
  static gboolean on_script_message(WebKitUserContentManager* scripts, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    std::shared_ptr<detail::ViewLink> link;
    {
      std::lock_guard lock(impl.linksMutex);
      for (const auto& l : impl.links) {
        if (l->scripts == scripts) link = l;
      }
    }
    const bool object = jsc_value_is_object(value);
    const std::string token = object ? js_property(value, "token") : "";
    if (!link || !command_allowed({link->isMain, "", token, link->token, impl.owner->settings().scheme})) {
      webkit_script_message_reply_return_error_message(reply, "this page may not call commands");
      return TRUE;
    }
    if (const std::uint64_t id = js_call_id(value, "cancel")) {
      abort_call(*link, id);
      JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
      webkit_script_message_reply_return_value(reply, none);
      g_object_unref(none);
      return TRUE;
    }
    auto call = std::make_shared<Invocation>();
    call->command = js_property(value, "cmd");
    if (start_traced()) trace_start("page command " + call->command);
    std::string args = js_property(value, "args");
    if (!args.empty() && args.size() <= kParseAsideBytes) {
      auto payload = parse_payload(args);
      if (!payload) {
        webkit_script_message_reply_return_error_message(reply, "the arguments are not valid JSON");
        return TRUE;
      }
      call->payload = std::move(*payload);
    }
    auto state = std::make_shared<detail::CallState>();
    state->command = call->command;
    state->link = link;
    state->message = webkit_script_message_reply_ref(reply);
    state->js = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
    if (std::string doc = js_property(value, "bulk"); doc.size() <= 64) state->bulkDoc = std::move(doc);
    state->bulkTexts = js_flag(value, "texts");
    if (const std::uint64_t id = js_call_id(value, "call")) keep_abortable(*link, id, state);
    call->reply = Reply(state);
    call->webview = Webview(link);
    if (args.size() > kParseAsideBytes) {
      parse_aside(impl, std::move(call), one_part(std::move(args)));
      return TRUE;
    }
    dispatch(impl, *call);
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
    if (start_traced()) trace_start("scheme request " + path);
    if (!path.starts_with(kIpcPrefix)) {
      serve_asset(impl, req, path);
      return;
    }
    auto link = impl.link_of(webkit_uri_scheme_request_get_web_view(req));
    const std::string_view rest = std::string_view(path).substr(kIpcPrefix.size());
    if (!allowed(impl, link, req)) {
      answer_now(req, 403, "this page may not call commands");
      return;
    }
    if (rest == "pull") {
      pull(link, req);
    } else if (rest.starts_with("part/")) {
      // part/<id>/<index>
      const std::string spec(rest.substr(5));
      const auto slash = spec.find('/');
      const auto id = util::parse_int<std::uint64_t>(std::string_view(spec).substr(0, slash));
      const auto index = slash == std::string::npos ? std::nullopt : util::parse_int<std::size_t>(std::string_view(spec).substr(slash + 1));
      auto* ref = static_cast<WebKitURISchemeRequest*>(g_object_ref(req));
      if (!id || !index || !detail::serve_part(*link, ref, *id, *index)) {
        g_object_unref(ref);
        answer_now(req, 404, "no such part: " + spec);
      }
    } else if (rest.starts_with("upload/")) {
      upload(*link, req, rest.substr(7));
    } else if (rest.starts_with("invoke/")) {
      invoke(impl, link, req, rest.substr(7));
    } else {
      answer_now(req, 404, "not found: " + path);
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool user = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action);
    switch (judge_navigation(uri != nullptr ? uri : "", user, impl.owner->settings().scheme)) {
      case NavigationVerdict::allow:
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(decision);  // one window per page: no pop-ups of our own
        } else {
          webkit_policy_decision_use(decision);
        }
        return TRUE;
      case NavigationVerdict::open_externally:
        webkit_policy_decision_ignore(decision);
        if (auto st = open_url(uri); !st) std::cerr << st.error().message << ": " << st.error().detail << "\n";
        return TRUE;
      case NavigationVerdict::refuse:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (start_traced()) trace_start("page load event " + std::to_string(static_cast<int>(event)));
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (auto link = static_cast<Application::Impl*>(data)->link_of(view)) {
      detail::next_page(*link);
      link->uploads.clear();  // the old page's unfinished arguments
    }
  }

  static const char* end_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "memory";
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated";
    }
    return "crashed";
  }

  // The page's process ended (a crash, the memory limit, a kill): WebKit keeps the last frame and
  // nothing answers. The old page's queue and waiting pull go, and the page loads again, which
  // starts a new process; the new page asks why (webview_reload_reason) and says so. A page that
  // keeps ending is not reloaded more than kMaxReloads times in kReloadWindow.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    auto link = impl.link_of(view);
    if (!link) return;
    detail::next_page(*link);
    link->uploads.clear();
    link->endReason = end_reason(reason);
    const gint64 now = g_get_monotonic_time();
    const gint64 window_us = std::chrono::duration_cast<std::chrono::microseconds>(kReloadWindow).count();
    while (!link->ends.empty() && now - link->ends.front() > window_us) link->ends.pop_front();
    link->ends.push_back(now);
    WindowEvent ev{WindowEvent::Kind::page_ended};
    if (link->window != nullptr) window_event(impl, GTK_WIDGET(link->window), ev);
    if (link->ends.size() > kMaxReloads) {
      std::fprintf(stderr, "shell: the web process of window \"%s\" ended again (%s); it is not reloaded\n",
                   link->label.c_str(), link->endReason.c_str());
      return;
    }
    std::fprintf(stderr, "shell: the web process of window \"%s\" ended (%s); reloading its page\n", link->label.c_str(),
                 link->endReason.c_str());
    // Not inside WebKit's own signal: the reload starts the new process from the loop.
    detail::on_main_context([link] {
      if (link->view != nullptr) webkit_web_view_reload(link->view);
    }, true);
  }

  static void window_event(Application::Impl& impl, GtkWidget* widget, WindowEvent& ev) {
    if (!impl.windowHook) return;
    std::shared_ptr<detail::ViewLink> link;
    {
      std::lock_guard lock(impl.linksMutex);
      for (const auto& l : impl.links) {
        if (GTK_WIDGET(l->window) == widget) link = l;
      }
    }
    if (!link) return;
    Window w(link);
    impl.windowHook(w, ev);
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    WindowEvent ev{WindowEvent::Kind::close_requested};
    window_event(*static_cast<Application::Impl*>(data), widget, ev);
    return ev.preventClose ? TRUE : FALSE;
  }

  static gboolean on_focus(GtkWidget* widget, GdkEvent*, gpointer data) {
    WindowEvent ev{WindowEvent::Kind::focused};
    window_event(*static_cast<Application::Impl*>(data), widget, ev);
    return FALSE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    WindowEvent ev{WindowEvent::Kind::destroyed};
    window_event(impl, widget, ev);
    std::lock_guard lock(impl.linksMutex);
    for (const auto& l : impl.links) {
      if (GTK_WIDGET(l->window) != widget) continue;
      {
        std::lock_guard q(l->mutex);
        l->alive = false;
        l->outbox.clear();
      }
      if (l->pull != nullptr) detail::finish_request(std::exchange(l->pull, nullptr), 200, "[]", "application/json", {});
      l->window = nullptr;
      l->view = nullptr;
      l->parts.clear();
      l->uploads.clear();
    }
  }

  // A web process measures its own memory every 30 s by default, on its main thread, from
  // /proc/self/smaps: once the page holds a large workspace that takes 150-650 ms and stalls
  // the window each time. The page is our own and keeps no caches worth freeing on its own
  // count, so it measures once a day; the system-wide monitor still tells it to free memory
  // when the machine runs low.
  static WebKitWebContext* new_web_context() {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return ctx;
  }

  static WebKitWebContext* context(Application::Impl& impl) {
    if (impl.context != nullptr) return impl.context;
    WebKitWebContext* ctx = impl.context = new_web_context();
    // Every page comes from the app's own scheme and there is no back/forward navigation: the
    // browser model's page and resource caches only hold memory.
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string& scheme = impl.owner->settings().scheme;
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_scheme_request, &impl, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
    detail::load_web_extension(ctx, app_origin(scheme));
    if (start_traced()) {
      // The WebKitGTK 4.1 name of the signal (6.0 calls it initialize-web-process-extensions).
      g_signal_connect(ctx, "initialize-web-extensions",
                       G_CALLBACK(+[](WebKitWebContext*, gpointer) { trace_start("web process launching"); }), nullptr);
    }
    if (impl.automation) {
      webkit_web_context_set_automation_allowed(ctx, TRUE);
      g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), &impl);
    }
    return ctx;
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    create_windows(impl);
    std::lock_guard lock(impl.linksMutex);
    for (const auto& l : impl.links) {
      if (l->isMain && l->view != nullptr) return l->view;
    }
    return nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl.owner->settings().id.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &impl);
  }

  // The view of one window, its page already loading: WebKit starts its web process for it, the
  // longest step of a start, while the rest of the start-up runs.
  static std::shared_ptr<detail::ViewLink> open_view(Application::Impl& impl, const WindowSettings& ws, bool is_main) {
    const AppSettings& s = impl.owner->settings();
    auto link = std::make_shared<detail::ViewLink>();
    link->app = impl.owner;
    link->label = ws.label;
    link->isMain = is_main;
    link->token = detail::view_token();

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string origin = app_origin(s.scheme);
    // WebKit's URL patterns do not take custom schemes, so the script checks its own page.
    WebKitUserScript* script = webkit_user_script_new(detail::bridge_script(origin, link->token).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-with-reply-received::__molvek", G_CALLBACK(on_script_message), &impl);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "__molvek", nullptr);
    link->scripts = ucm;

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(impl), "user-content-manager",
                                              ucm, "is-controlled-by-automation", impl.automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    // Owned by its window once framed; until then by the link.
    g_object_ref_sink(view);
    link->view = view;
    {
      std::lock_guard lock(impl.linksMutex);
      impl.links.push_back(link);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);
    if (is_main) watch_drag_drop(GTK_WIDGET(view), link);
    if (start_traced()) trace_draws(view);
    trace_start("web view created");
    webkit_web_view_load_uri(view, (origin + ws.page).c_str());
    trace_start("page load asked");
    return link;
  }

  // The first draws of a traced view: when the page's frames reach the window.
  static void trace_draws(WebKitWebView* view) {
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
      trace_start("view drawn");
      return FALSE;
    }), nullptr);
  }

  // The window around an opened view.
  static void frame_view(Application::Impl& impl, const WindowSettings& ws, detail::ViewLink& link) {
    GtkWidget* window = gtk_application_window_new(impl.gapp);
    gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), ws.width, ws.height);
    if (ws.minWidth > 0 || ws.minHeight > 0) {
      GdkGeometry hints{};
      hints.min_width = ws.minWidth;
      hints.min_height = ws.minHeight;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(link.view));
    g_object_unref(link.view);
    link.window = GTK_WINDOW(window);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &impl);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), &impl);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &impl);
    gtk_widget_show(GTK_WIDGET(link.view));
    if (ws.visible) gtk_widget_show(window);
    trace_start("window shown");
  }

  // The pages start loading first; the setup hook runs while WebKit starts their processes (no
  // page request is served before it returns: both run in this one turn of the main loop).
  static void create_windows(Application::Impl& impl) {
    if (impl.started) return;
    impl.started = true;
    const auto& windows = impl.owner->settings().windows;
    std::vector<std::shared_ptr<detail::ViewLink>> opened;
    for (std::size_t i = 0; i < windows.size(); ++i) opened.push_back(open_view(impl, windows[i], i == 0));
    trace_start("setup begins");
    if (impl.setupHook) impl.setupHook(*impl.owner);
    trace_start("setup ends");
    for (std::size_t i = 0; i < windows.size(); ++i) frame_view(impl, windows[i], *opened[i]);
  }

  // A quit signal, on the main loop (never in the raw handler). The first one lets the hook finish
  // what must not be lost, bounded by kQuitSignalGrace; a second one, or no hook, ends at once.
  static gboolean on_quit_signal(gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    const bool again = impl.quitSignalled;
    impl.quitSignalled = true;
    if (again || !impl.quitSignalHook || !impl.quitSignalHook(*impl.owner)) {
      impl.owner->exit(0);
      return G_SOURCE_CONTINUE;
    }
    const auto grace = static_cast<guint>(std::chrono::milliseconds(kQuitSignalGrace).count());
    g_timeout_add(grace, +[](gpointer d) -> gboolean {
      static_cast<Application::Impl*>(d)->owner->exit(0);
      return G_SOURCE_REMOVE;
    }, &impl);
    return G_SOURCE_CONTINUE;
  }

  static void watch_quit_signals(Application::Impl& impl) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) impl.signalSources.push_back(g_unix_signal_add(signo, on_quit_signal, &impl));
  }

  // Once the loop has ended the signals take their default course again: the program only waits
  // for saves under way then, which a signal may cut short (files are replaced by rename).
  static void unwatch_quit_signals(Application::Impl& impl) {
    for (guint id : impl.signalSources) g_source_remove(id);
    impl.signalSources.clear();
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto& impl = *static_cast<Application::Impl*>(data);
    if (g_application_command_line_get_is_remote(cmdline)) {
      std::vector<std::string> args;
      int argc = 0;
      gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
      for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
      g_strfreev(argv);
      const char* cwd = g_application_command_line_get_cwd(cmdline);
      if (impl.secondInstanceHook) impl.secondInstanceHook(std::move(args), cwd != nullptr ? cwd : "");
      return 0;
    }
    trace_start("command line");
    create_windows(impl);
    return 0;
  }
};

}  // namespace

Application::Application(AppSettings settings) : settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
}

Application::~Application() {
  if (impl_->gapp != nullptr) g_object_unref(impl_->gapp);
}

void Application::on_command(CommandHandler handler) { impl_->commandHandler = std::move(handler); }
void Application::on_setup(std::function<void(Application&)> hook) { impl_->setupHook = std::move(hook); }
void Application::on_second_instance(std::function<void(std::vector<std::string>, std::string)> hook) {
  impl_->secondInstanceHook = std::move(hook);
}
void Application::on_window_event(std::function<void(Window&, WindowEvent&)> hook) {
  impl_->windowHook = std::move(hook);
}
void Application::on_quit_signal(std::function<bool(Application&)> hook) { impl_->quitSignalHook = std::move(hook); }

int Application::run(int argc, char** argv) {
  trace_start("shell run");
  prepare_graphics_environment();
  prepare_session_bus_environment();
  const char* automation = std::getenv("MOLVEK_AUTOMATION");
  impl_->automation = automation != nullptr && std::string_view(automation) == "1";
  if (!g_application_id_is_valid(settings_.id.c_str())) {
    std::cerr << "invalid application id: " << settings_.id << "\n";
    return 101;
  }
  impl_->gapp = gtk_application_new(settings_.id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(impl_->gapp, "command-line", G_CALLBACK(Shell::on_command_line), impl_.get());
  if (start_traced()) {
    g_signal_connect(impl_->gapp, "startup", G_CALLBACK(+[](GApplication*, gpointer) { trace_start("toolkit started"); }), nullptr);
  }
  trace_start("registering on the session bus");
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl_->gapp), nullptr, &error)) {
    std::cerr << "could not register the application: " << (error != nullptr ? error->message : "unknown") << "\n";
    g_clear_error(&error);
    return 101;
  }
  trace_start("registered on the session bus");
  const bool primary = !g_application_get_is_remote(G_APPLICATION(impl_->gapp));
  if (primary) Shell::watch_quit_signals(*impl_);
  const int status = g_application_run(G_APPLICATION(impl_->gapp), argc, argv);
  if (primary) Shell::unwatch_quit_signals(*impl_);
  return impl_->exitCode >= 0 ? impl_->exitCode : status;
}

void Application::exit(int code) {
  post_to_main([this, code] {
    impl_->exitCode = code;
    if (impl_->gapp != nullptr) g_application_quit(G_APPLICATION(impl_->gapp));
  });
}

void Application::post_to_main(std::function<void()> fn) { detail::on_main_context(std::move(fn), true); }

void Application::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  const std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::vector<std::shared_ptr<detail::ViewLink>> links;
  {
    std::lock_guard lock(impl_->linksMutex);
    links = impl_->links;
  }
  for (const auto& l : links) Webview(l).send_event(event, text);
}

std::optional<Window> Application::window(const std::string& label) const {
  std::lock_guard lock(impl_->linksMutex);
  for (const auto& l : impl_->links) {
    if (l->label == label && l->alive.load()) return Window(l);
  }
  return std::nullopt;
}

}  // namespace molvek::shell
