// Test host: the shell with a test page and a few commands, driven end to end by WebDriver
// until the application binary exists (and kept as the shell's own end-to-end subject).
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "shell/origin.hpp"

namespace molvek::shell {
// main hands the address of this table to the Application, so the reference must stay valid for as
// long as the app runs.
const AssetTable& e2e_assets();
}

using namespace molvek::shell;
using nlohmann::ordered_json;

namespace {

// Set by the keep_on_close command and read by the window event hook in main, which then hides the
// window where it would have closed.
struct KeepOnClose {
  std::atomic<bool> keep{false};
};

// One slot, empty until keep_channel fills it and read by send_kept. Both take the mutex first.
struct Kept {
  std::mutex mutex;
  std::optional<Channel> channel;
};

// What the setup hook found: the main window's page already loading, the window not yet shown.
struct SetupSeen {
  std::atomic<bool> ran{false};
  std::atomic<bool> viewKnown{false};
  std::atomic<bool> windowShown{false};
};

// The second-instance hook appends to this array and the launches command returns it whole, both
// under the mutex, since a JSON array must not be read while it grows.
struct Launches {
  std::mutex mutex;
  ordered_json seen = ordered_json::array();
};

// Returns true for a known command even when the reply is an error, and false only for an unknown
// name. Missing payload fields fall back to the defaults given here, but nlohmann's value() throws
// when the field has another type or the payload is not an object.
bool handle(Application& app, Invocation& call) {
  const ordered_json& p = call.payload;
  if (call.command == "echo") {
    call.reply.ok(p);
  } else if (call.command == "fail") {
    call.reply.error(p.value("message", std::string("failed")));
  } else if (call.command == "bytes_size") {
    if (call.bytes) call.reply.ok(call.bytes->size()); else call.reply.error("expected bytes");
  } else if (call.command == "blob") {
    // Answered from another thread, as asynchronous commands do.
    std::thread([reply = call.reply, size = p.value("size", 0)] { reply.ok(std::string(size, 'x')); }).detach();
  } else if (call.command == "repeat") {
    std::string unit = p.value("unit", std::string()), text;
    const int count = p.value("count", 0);
    // One reservation of the final length avoids regrowing a long text: "ab" with a count of 3
    // needs 6 bytes.
    text.reserve(unit.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) text += unit;
    call.reply.ok(ordered_json{{"text", text}, {"after", "end"}});
  } else if (call.command == "count") {
    // Sends `count` messages on the channel from a worker thread, then answers.
    auto id = parse_channel_ref(p.value("onEvent", std::string()));
    // A bad reference is answered with an error, yet the result is true, since the command itself
    // was recognised.
    if (!id) {
      call.reply.error("invalid channel");
      return true;
    }
    // The reply comes after the last send: a count of 3 sends n as 0, 1 and 2 and then answers 3.
    std::thread([reply = call.reply, ch = Channel(call.webview, *id), n = p.value("count", 0)] {
      for (int i = 0; i < n; ++i) ch.send(ordered_json{{"n", i}});
      reply.ok(n);
    }).detach();
  } else if (call.command == "emit") {
    app.emit(p.value("event", std::string()), p.value("payload", ordered_json()));
    call.reply.ok(nullptr);
  } else if (call.command == "drop") {
    // Takes the call and never answers: the shell must still settle the promise.
  } else if (call.command == "throw") {
    // Neither this function nor the lambda in main catches this, so the exception reaches the
    // shell with the call still unanswered.
    throw std::runtime_error("boom");
  } else if (call.command == "launches") {
    auto& l = app.state<Launches>();
    std::lock_guard lock(l.mutex);
    call.reply.ok(l.seen);
  } else if (call.command == "window_state") {
    auto w = app.window("main");
    int width = 0, height = 0;
    bool visible = false;
    // Without a window the answer is not an error but 0 by 0 and not visible.
    if (w && w->native()) {
      gtk_window_get_size(w->native(), &width, &height);
      visible = gtk_widget_get_visible(GTK_WIDGET(w->native()));
    }
    call.reply.ok(ordered_json{{"width", width}, {"height", height}, {"visible", visible}});
  } else if (call.command == "snapshot") {
    // WebDriver's own screenshot waits forever under Xvfb here; WebKit's snapshot does not.
    struct Job {
      Reply reply;
      std::string path;
    };
    // The snapshot ends after this function has returned, so its state lives on the heap and
    // travels through the user data pointer. The callback owns it from here on; it has to be a
    // lambda without captures to convert to a C function pointer.
    auto* job = new Job{call.reply, p.value("path", std::string())};
    webkit_web_view_get_snapshot(
        call.webview.native(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          // Takes ownership back at once, so the early return below frees the job too.
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
          if (surface == nullptr) {
            job->reply.error("no snapshot");
            return;
          }
          const bool ok = cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
          // The finish call gives the surface to the caller, so it is released here, once written
          // and before either answer.
          cairo_surface_destroy(surface);
          if (ok) job->reply.ok(job->path); else job->reply.error("could not write " + job->path);
        },
        job);
  } else if (call.command == "keep_channel") {
    // Keeps a channel past its call, as sessions do, to send on it later.
    auto id = parse_channel_ref(p.value("onEvent", std::string()));
    auto& k = app.state<Kept>();
    std::lock_guard lock(k.mutex);
    // Replaces a channel kept earlier, so send_kept uses the latest one.
    k.channel.emplace(call.webview, id.value_or(0));
    call.reply.ok(nullptr);
  } else if (call.command == "send_kept") {
    auto& k = app.state<Kept>();
    std::lock_guard lock(k.mutex);
    // Answers false when no channel is kept, without trying to send.
    call.reply.ok(k.channel && k.channel->send(p.value("message", ordered_json())));
  } else if (call.command == "setup_seen") {
    const auto& seen = app.state<SetupSeen>();
    call.reply.ok(ordered_json{{"ran", seen.ran.load()}, {"viewKnown", seen.viewKnown.load()}, {"windowShown", seen.windowShown.load()}});
  } else if (call.command == "keep_on_close") {
    app.state<KeepOnClose>().keep = p.value("keep", false);
    call.reply.ok(nullptr);
  } else if (call.command == "request_close") {
    if (auto w = app.window("main")) w->close();
    call.reply.ok(nullptr);
  } else if (call.command == "hide") {
    if (auto w = app.window("main")) w->hide();
    call.reply.ok(nullptr);
  } else if (call.command == "quit") {
    // The answer is given before the exit starts, so the caller's promise is not left to the
    // shutdown.
    call.reply.ok(nullptr);
    app.exit(p.value("code", 0));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* id = std::getenv("MOLVEK_TEST_APP_ID");
  Application app({.id = id != nullptr ? id : "dev.molvek.ShellHost",
                   .scheme = "molvek",
                   .assets = &e2e_assets(),
                   .windows = {{.label = "main", .title = "Shell Host", .width = 1000, .height = 700,
                                .minWidth = 600, .minHeight = 400}}});
  // The commands and hooks fetch these objects by type, so they are registered before run can call
  // any of them. A refusal ends the program with 101.
  if (!app.manage<Launches>() || !app.manage<KeepOnClose>() || !app.manage<Kept>() || !app.manage<SetupSeen>()) return 101;
  app.on_setup([](Application& a) {
    auto& seen = a.state<SetupSeen>();
    const auto main = a.window("main");
    seen.viewKnown = main && main->webview().native() != nullptr;
    seen.windowShown = main && main->native() != nullptr && gtk_widget_get_visible(GTK_WIDGET(main->native()));
    // Stored last, so whoever reads ran as true also finds the two other flags set.
    seen.ran = true;
  });
  app.on_window_event([&app](Window& w, WindowEvent& e) {
    // Hiding alone would not stop the close, so preventClose is set as well. The window then still
    // exists and a second launch can present it again.
    if (e.kind == WindowEvent::Kind::close_requested && app.state<KeepOnClose>().keep) {
      e.preventClose = true;
      w.hide();
    }
  });
  app.on_command([&app](Invocation& call) { return handle(app, call); });
  app.on_second_instance([&app](std::vector<std::string> args, std::string cwd) {
    {
      // The inner block releases the lock before the window is presented and the event goes out,
      // so a launches command arriving then does not wait for them.
      auto& l = app.state<Launches>();
      std::lock_guard lock(l.mutex);
      l.seen.push_back({{"args", args}, {"cwd", cwd}});
    }
    if (auto w = app.window("main")) w->present();
    app.emit("second-launch", ordered_json{{"args", args}});
  });
  return app.run(argc, argv);
}
