// The built-in tools, gathered into the registry a session offers.
#include <exception>

#include "app/agent/tool.hpp"
#include "app/agent/tools/tool_support.hpp"

namespace app::agent {

namespace {

// The last line of defence for "never an exception out of run": whatever
// a tool did not foresee (memory, a thread that cannot start) becomes an
// error outcome the model can read.
class Guarded final : public Tool {
 public:
  explicit Guarded(std::unique_ptr<Tool> inner) : inner_(std::move(inner)) {}
  std::string name() const override { return inner_->name(); }
  std::string description() const override { return inner_->description(); }
  nlohmann::json parameters() const override { return inner_->parameters(); }
  std::string preview(const nlohmann::json& args) const override {
    try {
      return inner_->preview(args);
    } catch (const std::exception&) {
      return {};
    }
  }
  bool needs_approval(const nlohmann::json& args, const Workspace& workspace) const override {
    try {
      return inner_->needs_approval(args, workspace);
    } catch (const std::exception&) {
      return true;  // when in doubt, ask
    }
  }
  ToolOutcome run(const nlohmann::json& args, const Workspace& workspace, CancelToken& cancel) override {
    try {
      return inner_->run(args, workspace, cancel);
    } catch (const std::exception& e) {
      return tools::failure(name() + " failed: " + tools::one_line(e.what()));
    }
  }

 private:
  std::unique_ptr<Tool> inner_;
};

}  // namespace

ToolRegistry make_tool_registry(const ToolSettings& settings) {
  ToolRegistry registry;
  auto add = [&](std::unique_ptr<Tool> tool) { registry.add(std::make_unique<Guarded>(std::move(tool))); };
  add(tools::make_read_file());
  add(tools::make_glob());
  add(tools::make_grep());
  add(tools::make_write_file());
  add(tools::make_edit_file());
  add(tools::make_multi_edit());
  add(tools::make_bash());
  add(tools::make_web_fetch());
  if (!settings.search_url.empty()) add(tools::make_web_search(settings.search_url));
  return registry;
}

}  // namespace app::agent
