// The built-in tools, gathered into the registry a session offers.
#include "app/agent/tool.hpp"

namespace app::agent {

ToolRegistry make_tool_registry(const ToolSettings& /*settings*/) {
  ToolRegistry registry;
  return registry;
}

}  // namespace app::agent
