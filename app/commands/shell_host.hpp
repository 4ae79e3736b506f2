#pragma once
// The command layer over the real shell: the Host and the shell's command handler.

#include "app/commands/call.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace molvek_lib::commands {

/// The Host of a running shell application; lives as long as the application.
class ShellHost final : public Host {
 public:
  explicit ShellHost(molvek::shell::Application& app) : app_(app) {}
  molvek::shell::StateRegistry& states() override { return app_.states(); }
  void emit(const std::string& event, const json& payload) override { app_.emit(event, payload); }
  void post_to_main(std::function<void()> fn) override { app_.post_to_main(std::move(fn)); }
  void request_attention(const std::string& label) override {
    if (auto window = app_.window(label)) {
      window->show_unfocused();
      window->unminimize();
      window->request_attention();
    }
  }

 private:
  molvek::shell::Application& app_;
};

/// The shell's command handler: turns the invocation into a Call (answers through its Reply,
/// channels on its web view) and hands it to `invoke_handler`. Main thread.
bool handle_invocation(Host& host, molvek::shell::Invocation& invocation);

}  // namespace molvek_lib::commands
