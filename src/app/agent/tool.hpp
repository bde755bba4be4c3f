// The agent's tools as the loop sees them: a name, a JSON schema offered to
// the model, whether a call needs the user's consent, and a run that turns
// the model's arguments into an outcome. Tools know nothing of the
// transcript or the UI: the chat screen turns an outcome into transcript
// entries. Arguments come from the model and are untrusted.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::agent {

// The working directory every tool call is relative to, and the limits of
// the session.
struct Workspace {
  std::filesystem::path root;  // absolute, symlinks resolved
};

// What a tool call came to. `summary` is the short text after the call's
// line ("42 lines", "3 matches in 2 files", "1 hunk", "exit 0");
// `result` is what the transcript shows (a unified diff for edits);
// `for_model` is what goes back to the model (empty: `result`).
struct ToolOutcome {
  std::string summary;
  std::string result;
  std::string for_model;
  bool error = false;
};

// Cancellation of a running tool: the flag is set from the UI thread (Esc);
// a tool that waits on something checks it at least every 50 ms, and a tool
// running a process group ends that group (TERM, then KILL after 2 s).
struct CancelToken {
  std::atomic<bool> cancelled{false};
  bool is_cancelled() const { return cancelled.load(std::memory_order_relaxed); }
};

class Tool {
 public:
  virtual ~Tool() = default;
  // The internal name, as the transcript's tool table knows it ("read_file").
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // The JSON schema of the arguments ({"type":"object","properties":…,"required":[…]}).
  virtual nlohmann::json parameters() const = 0;
  // The argument preview the transcript shows after the tool's header: the
  // command, the path, the pattern and folder, the URL.
  virtual std::string preview(const nlohmann::json& args) const = 0;
  // Whether this call asks the user first. Calls that reach outside the
  // workspace (through `..` or symlinks) always ask.
  virtual bool needs_approval(const nlohmann::json& args, const Workspace& workspace) const = 0;
  // Runs on the tool worker, never on the UI thread. Bad arguments and
  // failures are outcomes with `error` set, never exceptions.
  virtual ToolOutcome run(const nlohmann::json& args, const Workspace& workspace, CancelToken& cancel) = 0;
};

// The tools offered in one session, in the order offered.
class ToolRegistry {
 public:
  void add(std::unique_ptr<Tool> tool) { tools_.push_back(std::move(tool)); }
  Tool* find(const std::string& name) const {
    for (const auto& t : tools_)
      if (t->name() == name) return t.get();
    return nullptr;
  }
  const std::vector<std::unique_ptr<Tool>>& tools() const { return tools_; }
  // The request's "tools" member in the OpenAI function-calling form.
  nlohmann::json to_openai() const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& t : tools_)
      out.push_back({{"type", "function"},
                     {"function", {{"name", t->name()}, {"description", t->description()}, {"parameters", t->parameters()}}}});
    return out;
  }

 private:
  std::vector<std::unique_ptr<Tool>> tools_;
};

struct ToolSettings {
  // A SearXNG-style JSON endpoint; empty: web_search is not offered.
  std::string search_url;
};

// Every built-in tool: read_file, glob, grep, write_file, edit_file,
// multi_edit, bash, web_fetch, and web_search when a search endpoint is set.
ToolRegistry make_tool_registry(const ToolSettings& settings);

}  // namespace app::agent
