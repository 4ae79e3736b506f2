#include "app/commands/shell_host.hpp"

#include "app/commands/command_table.hpp"
#include "app/commands/dispatcher.hpp"

namespace molvek_lib::commands {

namespace shell = molvek::shell;

bool handle_invocation(Host& host, shell::Invocation& invocation) {
  // The shell's own commands (dialogs, clipboard, zoom) come next and need their arguments:
  // take the payload only for a command of the table.
  if (find_command(invocation.command) == nullptr) return false;
  Payload payload = invocation.bytes ? Payload(std::move(*invocation.bytes)) : Payload(std::move(invocation.payload));
  Replier reply = [r = invocation.reply](Answer answer) {
    if (const std::string* text = answer.text()) {
      r.ok_raw(std::move(*text));
    } else if (answer.ok()) {
      r.ok(std::move(answer).value());
    } else {
      r.error(std::move(answer).value());
    }
  };
  ChannelFactory channels = [view = invocation.webview](std::uint32_t id) {
    shell::Channel channel(view, id);  // bound to the page the view shows now
    return Channel(id, [channel](const json& message) { return channel.send(message); });
  };
  Call call(invocation.command, std::move(payload), std::move(reply), std::move(channels), host);
  if (auto home = std::move(invocation.home)) call.set_payload_home([home](json value) { home->give_back(std::move(value)); });
  invocation.reply.on_abort([cancellation = call.cancellation()] { cancellation->cancel(); });
  return invoke_handler(std::move(call));
}

}  // namespace molvek_lib::commands
