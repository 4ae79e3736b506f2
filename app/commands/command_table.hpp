#pragma once
// The command table: every command the front end may call, as data. One row per command: its
// exact name, the order in which its body takes arguments and states (states in brackets), and
// its body, whose type says whether it is synchronous or asynchronous.

#include <span>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "app/commands/call.hpp"

namespace molvek_lib::commands {

using SyncBody = Answer (*)(Call&);
using AsyncBody = boost::asio::awaitable<Answer> (*)(Call&);

struct CommandEntry {
  std::string_view name;
  std::string_view args;  // decoding order, e.g. "request, variables, options, [auth]"
  std::variant<SyncBody, AsyncBody> body;

  bool is_async() const noexcept { return body.index() == 1; }
};

/// All 84 commands (31 synchronous, 53 asynchronous), grouped by feature.
std::span<const CommandEntry> command_table();

/// The entry whose name equals `name` byte for byte (case-sensitive, no trimming), or nullptr.
const CommandEntry* find_command(std::string_view name);

}  // namespace molvek_lib::commands

namespace molvek_lib::commands {

/// The answer of a command whose feature is not part of this build:
/// "Command {name} is not available in this build".
Answer not_available(const Call& call);

/// The commands whose feature is not built yet (app/commands/not_built.cpp), each answering
/// `not_available`.
std::span<const std::string_view> not_built_commands();

}  // namespace molvek_lib::commands
