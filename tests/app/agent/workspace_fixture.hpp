// A temporary working directory for the agent's tools, made per test: a
// workspace rooted there (symlinks resolved), a sibling folder outside it,
// helpers to lay files down, and the registry's tools run by name.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/agent/tool.hpp"
#include "vesk/host/stub_path.hpp"

namespace qm_test {

class AgentWorkspace : public ::testing::Test {
 protected:
  TempDir temp_{"qm-agent"};  // first: the members below live in it

  AgentWorkspace()
      : root_(fs::canonical(temp_.path()) / "project"),
        outside_(fs::canonical(temp_.path()) / "elsewhere"),
        registry_(app::agent::make_tool_registry({})) {
    fs::create_directories(root_);
    fs::create_directories(outside_);
    workspace_.root = root_;
  }

  // Writes `content` at `rel` below the root (folders made as needed).
  fs::path put(const std::string& rel, const std::string& content) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Sets a file's modification time to `seconds` after the epoch.
  static void set_mtime(const fs::path& p, long seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(p.c_str(), times);
  }

  app::agent::Tool& tool(const std::string& name) {
    app::agent::Tool* t = registry_.find(name);
    if (t == nullptr) throw std::runtime_error("no tool " + name);
    return *t;
  }
  app::agent::ToolOutcome run(const std::string& name, const nlohmann::json& args) {
    app::agent::CancelToken cancel;
    return tool(name).run(args, workspace_, cancel);
  }
  bool asks(const std::string& name, const nlohmann::json& args) {
    return tool(name).needs_approval(args, workspace_);
  }

  fs::path root_;
  fs::path outside_;
  app::agent::Workspace workspace_;
  app::agent::ToolRegistry registry_;
};

}  // namespace qm_test
