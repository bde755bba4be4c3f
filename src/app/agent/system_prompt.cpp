// The system message: identity, working directory, platform, date, tools, AGENTS.md.
#include "app/agent/system_prompt.hpp"

#include <sys/utsname.h>

#include <ctime>
#include <fstream>
#include <system_error>

namespace app::agent {

namespace fs = std::filesystem;

// When uname fails, the platform is "unknown". The date is the local date, written as YYYY-MM-DD.
PromptFacts current_facts(const fs::path& working_directory) {
  PromptFacts facts;
  facts.working_directory = working_directory;
  struct utsname u {};
  if (::uname(&u) == 0) {
    const std::string system = u.sysname;
    // uname gives the Darwin kernel's version, not the macOS release.
    facts.platform = system == "Darwin" ? std::string("macOS (Darwin ") + u.release + ", " + u.machine + ")"
                                        : system + " " + u.release + " (" + u.machine + ")";
  } else {
    facts.platform = "unknown";
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Ten characters and the NUL fit easily.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  facts.date = buf;
  return facts;
}

namespace {

// Anything that is not a regular file, or a file that cannot be opened, yields empty. gcount trims
// the buffer to the bytes actually read, so a longer file is cut at max_bytes.
std::string read_text(const fs::path& file, std::size_t max_bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(max_bytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(max_bytes));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The root of the git work tree holding `dir` (a folder with a ".git"
// folder or file), or empty.
fs::path git_root(fs::path dir) {
  std::error_code ec;
  // The root path is its own parent, so the break ends the climb at "/". A filesystem error counts
  // as no .git there.
  for (; !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / ".git", ec)) return dir;
    if (dir == dir.parent_path()) break;
  }
  return {};
}

}  // namespace

std::string agents_file_text(const fs::path& dir, std::size_t max_bytes) {
  std::string text = read_text(dir / "AGENTS.md", max_bytes);
  // An empty or unreadable AGENTS.md in `dir` is treated as absent, and the work tree root's is
  // tried next.
  if (!text.empty()) return text;
  const fs::path root = git_root(dir);
  // When the root is `dir` itself, its file was already read above.
  if (root.empty() || root == dir) return {};
  return read_text(root / "AGENTS.md", max_bytes);
}

std::string system_prompt(const PromptFacts& facts, const ToolRegistry& tools, const std::string& agents_text) {
  std::string s =
      "You are Quillmere, a coding assistant running on the user's own computer through a local language "
      "model. You help with the project in the working directory: you read and search its files, edit them, "
      "and run commands, then say briefly what you did and what you found.\n\n";
  s += "Working directory: " + facts.working_directory.string() + "\n";
  s += "Platform: " + facts.platform + "\n";
  s += "Date: " + facts.date + "\n\n";
  // With no tools, the message says so, and no tool list is sent.
  if (tools.tools().empty()) {
    s += "You have no tools in this session: you cannot read files or run commands. Answer from what the user "
         "tells you, and ask for the contents you need.\n";
  } else {
    s += "Tools: call them to do the work rather than telling the user what to run. Paths are relative to the "
         "working directory. Calls run one at a time, in the order you make them; each result comes back to you "
         "before you go on. Some calls ask the user first; a denied call is not run, so do not repeat it "
         "unchanged. Read a file before you edit it. When a call fails, read the error and correct the call.\n";
    for (const auto& t : tools.tools()) s += "- " + t->name() + ": " + t->description() + "\n";
  }
  if (!agents_text.empty()) {
    s += "\nThe project's AGENTS.md (instructions from its maintainers):\n\n";
    s += agents_text;
    // Ensures the message ends with a newline, whatever the file's last line.
    if (s.back() != '\n') s += '\n';
  }
  return s;
}

}  // namespace app::agent
