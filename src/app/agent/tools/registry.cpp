// The built-in tools, gathered into the registry a session offers.
#include "app/agent/tool.hpp"
#include "app/agent/tools/tool_support.hpp"

namespace app::agent {

ToolRegistry make_tool_registry(const ToolSettings& settings) {
  ToolRegistry registry;
  registry.add(tools::make_read_file());
  registry.add(tools::make_glob());
  registry.add(tools::make_grep());
  registry.add(tools::make_write_file());
  registry.add(tools::make_edit_file());
  registry.add(tools::make_multi_edit());
  registry.add(tools::make_bash());
  registry.add(tools::make_web_fetch());
  if (!settings.search_url.empty()) registry.add(tools::make_web_search(settings.search_url));
  return registry;
}

}  // namespace app::agent
