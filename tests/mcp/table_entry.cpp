// A catalogue entry must carry its tool's body: this file compiles only with one. The tests
// compile it three ways: with a body (it must compile, so the other two fail for the body
// alone), without one, and with a null one (both must not compile).
#include "app/mcp/tools.hpp"

namespace tools = molvek_lib::mcp::tools;

namespace {

molvek_lib::mcp::json no_args() { return molvek_lib::mcp::json::object(); }

#if defined(TABLE_ENTRY_WITH_BODY)
constexpr tools::ToolDef kEntry{"ping_tool", "Ping", "Answers.", no_args, false, false, false, tools::list_collections};
#elif defined(TABLE_ENTRY_WITHOUT_BODY)
constexpr tools::ToolDef kEntry{"ping_tool", "Ping", "Answers.", no_args, false, false, false};
#elif defined(TABLE_ENTRY_NULL_BODY)
constexpr tools::ToolDef kEntry{"ping_tool", "Ping", "Answers.", no_args, false, false, false, nullptr};
#endif

}  // namespace

int main() { return kEntry.handler.body == nullptr ? 1 : 0; }
