#include "app/workspace/port.hpp"

#include <utility>

namespace molvek_lib::workspace {

molvek::Result<AgentEdited> publish_agent_edit(CurrentWorkspace& versions, const AgentChange& change, commands::Host& host) {
  auto made = versions.agent_edit(change.make, [&host](json edit, std::uint64_t seq) {
    edit["seq"] = seq;
    try {
      host.emit("mcp-change", edit);
    } catch (...) {
      // A page that cannot be reached misses the event; the version published already holds it.
    }
  });
  if (!made) return made.error();
  return AgentEdited{json(nullptr)};
}

// Made outside the coroutine's frame: nothing of the work is a temporary of a co_return.
boost::asio::awaitable<molvek::Result<AgentEdited>> AgentVersions::agent_edit(AgentChange change, commands::Host& host) {
  co_return publish_agent_edit(versions_, change, host);
}

}  // namespace molvek_lib::workspace
