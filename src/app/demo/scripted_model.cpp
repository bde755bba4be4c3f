// The demo's sample project and the scripted model that works on it.
#include "app/demo/scripted_model.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace app::demo {

namespace fs = std::filesystem;

// reply_for compares the last user message with this text byte for byte; only an exact match
// starts the scripted turn, and the same comparison marks where that turn begins in the message
// history.
const char* const kPrompt = "The config loader crashes when the file is empty. Can you find out why and fix it?";

namespace {

using nlohmann::json;

// Relative to the sample folder, and used by both the first read_file call and the edit_file call,
// so the two always name the same file.
constexpr const char* kLoader = "tinyconf/config_loader.py";
// Run through the bash tool in step 2; final_answer counts the tests as passed only when that
// tool's result holds "[exit status 0]".
constexpr const char* kTestCommand = "python3 -m unittest discover -s tests";

// The sample project the demo's agent works on, written to a temporary
// folder at start. Its loader has the bug the scripted turn fixes.
struct SampleFile {
  const char* path;
  const char* text;
};
// sample_project copies these entries in this order; the loader's text must contain kOldLookups
// exactly, or the scripted edit's old_string has nothing to match.
constexpr SampleFile kSample[] = {
    {"README.md", "# tinyconf\n\nReads an application's settings from an INI file.\n"},
    {"tinyconf/__init__.py", "from .config_loader import Config, load_config\n"},
    {"tinyconf/config_loader.py",
     "\"\"\"Reads the [runtime] settings of an INI file.\"\"\"\n"
     "import configparser\n"
     "from dataclasses import dataclass\n"
     "from pathlib import Path\n"
     "\n"
     "DEFAULT_MODEL = \"gemma-4-26b-it-iq3\"\n"
     "DEFAULT_PORT = 8081\n"
     "\n"
     "\n"
     "@dataclass\n"
     "class Config:\n"
     "    model: str\n"
     "    port: int\n"
     "\n"
     "\n"
     "def load_config(path: Path) -> Config:\n"
     "    parser = configparser.ConfigParser()\n"
     "    parser.read_string(path.read_text())\n"
     "    runtime = parser[\"runtime\"]\n"
     "    return Config(\n"
     "        model=runtime[\"model\"],\n"
     "        port=int(runtime[\"port\"]),\n"
     "    )\n"},
    {"tests/test_config_loader.py",
     "import tempfile\n"
     "import unittest\n"
     "from pathlib import Path\n"
     "\n"
     "from tinyconf import load_config\n"
     "\n"
     "\n"
     "class LoadConfig(unittest.TestCase):\n"
     "    def load(self, text):\n"
     "        with tempfile.TemporaryDirectory() as folder:\n"
     "            path = Path(folder) / \"settings.ini\"\n"
     "            path.write_text(text)\n"
     "            return load_config(path)\n"
     "\n"
     "    def test_empty_file_gives_the_defaults(self):\n"
     "        self.assertEqual(self.load(\"\").port, 8081)\n"
     "\n"
     "    def test_missing_runtime_table_gives_the_defaults(self):\n"
     "        self.assertEqual(self.load(\"[other]\\nx = 1\\n\").model, \"gemma-4-26b-it-iq3\")\n"
     "\n"
     "    def test_complete_file(self):\n"
     "        config = self.load(\"[runtime]\\nmodel = m\\nport = 9000\\n\")\n"
     "        self.assertEqual((config.model, config.port), (\"m\", 9000))\n"
     "\n"
     "\n"
     "if __name__ == \"__main__\":\n"
     "    unittest.main()\n"},
};

// Must equal the four lines of the sample loader character for character, spaces included, because
// it is sent as the edit's old_string; any change to the loader text in kSample needs the same
// change here.
constexpr const char* kOldLookups =
    "    runtime = parser[\"runtime\"]\n"
    "    return Config(\n"
    "        model=runtime[\"model\"],\n"
    "        port=int(runtime[\"port\"]),\n";
// Same indentation and line count as kOldLookups, so the loader's closing ")" line stays valid
// after the replacement; has_section guards the missing table and .get supplies the defaults.
constexpr const char* kNewLookups =
    "    runtime = parser[\"runtime\"] if parser.has_section(\"runtime\") else {}\n"
    "    return Config(\n"
    "        model=runtime.get(\"model\", DEFAULT_MODEL),\n"
    "        port=int(runtime.get(\"port\", DEFAULT_PORT)),\n";

// Sent only with the first step; the later steps return an empty reasoning string.
constexpr const char* kFirstReasoning =
    "An empty file parses to no sections at all, so the crash is most likely a section looked up without a "
    "default.\n"
    "I should read the loader, find where it reads [runtime], check the settings file, make those lookups "
    "tolerant, and run the tests.";

constexpr const char* kFirstAnswer = "I'll read the loader first and look for where it reads its keys.\n";

constexpr const char* kEditAnswer =
    "`load_config` indexes `parser[\"runtime\"]` directly, and an empty file has no sections, so it raises "
    "`KeyError: 'runtime'`. I'll fall back to the defaults instead.\n";

constexpr const char* kTestAnswer = "Now the tests.\n";

constexpr const char* kWhatWasWrong =
    "### What was wrong\n"
    "\n"
    "`load_config` indexed the parsed file directly, so an **empty file** (which has no sections) "
    "raised `KeyError: 'runtime'` before any default could apply.\n"
    "\n";

// Repeats kNewLookups inside the full function, and the table's three rows follow the sample
// project's three tests.
constexpr const char* kFixCode =
    "```python\n"
    "def load_config(path: Path) -> Config:\n"
    "    parser = configparser.ConfigParser()\n"
    "    parser.read_string(path.read_text())\n"
    "    runtime = parser[\"runtime\"] if parser.has_section(\"runtime\") else {}\n"
    "    return Config(\n"
    "        model=runtime.get(\"model\", DEFAULT_MODEL),\n"
    "        port=int(runtime.get(\"port\", DEFAULT_PORT)),\n"
    "    )\n"
    "```\n"
    "\n"
    "| Case | Before | After |\n"
    "|------|--------|-------|\n"
    "| empty file | `KeyError` | defaults |\n"
    "| no `[runtime]` table | `KeyError` | defaults |\n"
    "| complete file | works | works |\n"
    "\n";

// Puts "> " at the start and after every newline, so "a\nb" becomes "> a\n> b"; a trailing newline
// leaves a last line holding only "> ".
std::string quoted(const std::string& message) {
  std::string out = "> ";
  for (const char c : message) {
    out += c;
    if (c == '\n') out += "> ";
  }
  return out;
}

// The arguments travel as compact JSON text, e.g. {"path":"tinyconf/config_loader.py"}, which is
// what CannedCall::arguments holds.
CannedCall call(std::string id, std::string name, const json& arguments) {
  return {std::move(id), std::move(name), arguments.dump()};
}

// rfind from position 0 is a prefix test: true only when the result starts with "The user denied".
bool denied(const std::string& tool_result) { return tool_result.rfind("The user denied", 0) == 0; }

// The last answer, from what the tools really did.
std::string final_answer(const std::vector<std::string>& results) {
  // Step 0 makes three calls (results 0 to 2), step 1 the edit (3) and step 2 the tests (4); a
  // missing result is an empty string, which reads as an edit made and tests that did not pass.
  const std::string edit = results.size() >= 4 ? results[3] : std::string();
  const std::string tests = results.size() >= 5 ? results[4] : std::string();
  std::string a = kWhatWasWrong;
  a += denied(edit) ? "### The fix (not applied: you denied the edit)\n\n" : "### The fix\n\n";
  a += kFixCode;
  if (denied(tests)) {
    a += "You denied the test run, so the fix is untested.\n";
  } else if (tests.find("[exit status 0]") != std::string::npos) {
    a += "All 3 tests in `tests/test_config_loader.py` pass.\n";
  } else {
    a += "The tests did not pass here; their output is above.\n";
  }
  return a;
}

void write_file(const fs::path& path, const std::string& text) {
  // O_EXCL makes an existing file an error, so the folder must be new; O_NOFOLLOW refuses a
  // symlink at the last path component; 0600 keeps the files to the user.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "the demo's sample project");
  // One write call; any short write counts as a failure below rather than being retried.
  const ssize_t n = ::write(fd, text.data(), text.size());
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    throw std::system_error(n < 0 ? err : EIO, std::generic_category(), "the demo's sample project");
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& sample_project() {
  // Built once, on the first call, from kSample; later calls return the same vector by reference.
  static const std::vector<std::pair<std::string, std::string>> files = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : kSample) out.emplace_back(f.path, f.text);
    return out;
  }();
  return files;
}

// Creates the tinyconf and tests folders as needed; write_file throws at the first file that
// already exists, and files written before it stay on disk.
void write_sample_project(const fs::path& folder) {
  for (const auto& [path, text] : sample_project()) {
    const fs::path file = folder / path;
    fs::create_directories(file.parent_path());
    write_file(file, text);
  }
}

CannedReply reply_for(const json& messages, bool thinking) {
  const std::string message = last_user_message(messages);
  if (message == kPrompt) {
    // The scripted turn: each step follows the results of the one before
    // (the tool messages after the prompt, in order).
    std::vector<std::string> results;
    int steps = 0;
    // Each user message restarts the count, so only the steps after the most recent prompt count,
    // and a repeated prompt starts the script over.
    bool after_prompt = false;
    for (const auto& m : messages) {
      if (!m.is_object()) continue;
      const std::string role = m.value("role", "");
      if (role == "user") {
        after_prompt = m.value("content", "") == kPrompt;
        steps = 0;
        results.clear();
      } else if (after_prompt && role == "assistant") {
        // Each assistant message after the prompt is one finished step: prompt, assistant, three
        // tool messages gives steps 1 and three results, so the edit comes next.
        ++steps;
      } else if (after_prompt && role == "tool") {
        // A tool message without string content still takes its place, keeping the edit result at
        // index 3 and the test result at index 4.
        results.push_back(m.contains("content") && m["content"].is_string() ? m["content"].get<std::string>() : "");
      }
    }
    switch (steps) {
      case 0:
        return {kFirstReasoning, kFirstAnswer,
                {call("call_read", "read_file", {{"path", kLoader}}),
                 call("call_grep", "grep", {{"pattern", "runtime"}, {"path", "tinyconf"}}),
                 call("call_settings", "read_file", {{"path", "settings.ini"}})}};
      case 1:
        return {"", kEditAnswer,
                {call("call_edit", "edit_file",
                      {{"path", kLoader}, {"old_string", kOldLookups}, {"new_string", kNewLookups}})}};
      case 2:
        return {"", kTestAnswer, {call("call_test", "bash", {{"command", kTestCommand}})}};
      // Three or more steps: the turn ends with the summary and no tool calls.
      default:
        return {"", final_answer(results), {}};
    }
  }
  CannedReply r;
  if (thinking) {
    // The first 60 bytes, newlines turned to spaces; "…" is added only when the message is longer.
    std::string gist = message.substr(0, 60);
    for (char& c : gist)
      if (c == '\n') c = ' ';
    r.reasoning = "The user wrote \"" + gist + (message.size() > 60 ? "…" : "") +
                  "\".\nThis is the demo, so no model runs: the answer is a canned one.";
  }
  r.content = "This is the demo: no model runs here, so every answer is canned. You wrote:\n\n" + quoted(message) +
              "\n\nStart `quillmere` without `--demo` to chat with the model on your Mac.";
  return r;
}

}  // namespace app::demo
