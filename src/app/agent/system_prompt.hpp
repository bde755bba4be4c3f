// The system message of an agent session: what the assistant is, where it
// works (the working directory, the platform, the date), the tools it has
// and how to use them, and the project's own AGENTS.md when there is one.
#pragma once
#include <filesystem>
#include <string>

#include "app/agent/tool.hpp"

namespace app::agent {

struct PromptFacts {
  std::filesystem::path working_directory;
  std::string platform;  // "macOS 14.5 (arm64)", "Linux 6.1 (x86_64)"
  std::string date;      // "2026-12-13"
};

// The facts of this machine now: the platform from uname, today's local date.
PromptFacts current_facts(const std::filesystem::path& working_directory);

// The AGENTS.md that applies to `dir`: in `dir` itself, else at the root
// of the git work tree that holds it. Empty when there is none or it
// cannot be read; at most `max_bytes` of it.
std::string agents_file_text(const std::filesystem::path& dir, std::size_t max_bytes = 64 * 1024);

// The whole system message. `tools` may be empty (a server without tool
// support): the message then says so, so the model does not pretend.
std::string system_prompt(const PromptFacts& facts, const ToolRegistry& tools, const std::string& agents_text);

}  // namespace app::agent
