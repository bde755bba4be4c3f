// The quillmere demo: in-memory configuration, simulated bootstrap and the scripted conversation.
#include "app/demo/demo.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "app/agent/agent_loop.hpp"
#include "tui/app.hpp"
#include "vesk/host/http_client.hpp"

namespace app::demo {

namespace fs = std::filesystem;

const char* const kPrompt = "The config loader crashes when the file is empty. Can you find out why and fix it?";

namespace {

using nlohmann::json;

constexpr const char* kLoader = "tinyconf/config_loader.py";
constexpr const char* kTestCommand = "python3 -m unittest discover -s tests";

// The sample project the demo's agent works on, written to a temporary
// folder at start. Its loader has the bug the scripted turn fixes.
struct SampleFile {
  const char* path;
  const char* text;
};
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

constexpr const char* kOldLookups =
    "    runtime = parser[\"runtime\"]\n"
    "    return Config(\n"
    "        model=runtime[\"model\"],\n"
    "        port=int(runtime[\"port\"]),\n";
constexpr const char* kNewLookups =
    "    runtime = parser[\"runtime\"] if parser.has_section(\"runtime\") else {}\n"
    "    return Config(\n"
    "        model=runtime.get(\"model\", DEFAULT_MODEL),\n"
    "        port=int(runtime.get(\"port\", DEFAULT_PORT)),\n";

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

std::string quoted(const std::string& message) {
  std::string out = "> ";
  for (const char c : message) {
    out += c;
    if (c == '\n') out += "> ";
  }
  return out;
}

CannedCall call(std::string id, std::string name, const json& arguments) {
  return {std::move(id), std::move(name), arguments.dump()};
}

bool denied(const std::string& tool_result) { return tool_result.rfind("The user denied", 0) == 0; }

// The last answer, from what the tools really did.
std::string final_answer(const std::vector<std::string>& results) {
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

// The stand-ins put first on PATH while the demo runs.
void write_guard(const fs::path& dir) {
  const std::pair<const char*, const char*> scripts[] = {
      {"sysctl",
       "if [ \"$1\" = -n ] && [ \"$2\" = hw.memsize ]; then echo 68719476736; exit 0; fi\nexit 1\n"},
      {"lsof", "exit 1\n"},
      {"kill", "exit 0\n"},
      {"pkill", "exit 1\n"},
      {"ollama", "exit 1\n"},
      {"osascript", "exit 1\n"},
  };
  for (const auto& [name, body] : scripts) {
    // Plain POSIX writes: this runs before the first frame, and the first
    // use of a file stream costs milliseconds of locale set-up.
    const std::string file = (dir / name).string();
    const std::string text =
        std::string("#!/bin/sh\n# quillmere --demo: this machine's ") + name + " is left alone\n" + body;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0) continue;
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
  }
}

void write_file(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "the demo's sample project");
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    throw std::system_error(n < 0 ? err : EIO, std::generic_category(), "the demo's sample project");
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& sample_project() {
  static const std::vector<std::pair<std::string, std::string>> files = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : kSample) out.emplace_back(f.path, f.text);
    return out;
  }();
  return files;
}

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
    bool after_prompt = false;
    for (const auto& m : messages) {
      if (!m.is_object()) continue;
      const std::string role = m.value("role", "");
      if (role == "user") {
        after_prompt = m.value("content", "") == kPrompt;
        steps = 0;
        results.clear();
      } else if (after_prompt && role == "assistant") {
        ++steps;
      } else if (after_prompt && role == "tool") {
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
      default:
        return {"", final_answer(results), {}};
    }
  }
  CannedReply r;
  if (thinking) {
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

// --- the scripted turn ------------------------------------------------------------

// Starts the scripted turn once the chat shows and answers an approval
// prompt nobody answers within `approval_wait` seconds. The agent loop
// does the rest.
class Director {
 public:
  Director(DemoOptions options, fs::path project) : options_(options), project_(std::move(project)) {}

  void start(ChatScreen& chat) {
    chat_ = &chat;
    auto ended = std::move(chat.on_turn_ended);
    chat.on_turn_ended = [this, ended = std::move(ended)](bool completed) {
      if (ended) ended(completed);
      scripted_ = false;
      if (watch_) watch_->stop();
      watch_ = nullptr;
    };
    chat.set_timer(0.4 * options_.pace, [this] {
      chat_->transcript().append_info("The demo works on a sample project in " + project_.string() +
                                      ", removed when you quit.");
      chat_->submit(kPrompt);
      chat_->set_turn_cost_saved(0.012);
      watch_ = &chat_->set_interval(0.1, [this] { watch(); });
    });
  }

 private:
  void watch() {
    if (!scripted_ || !chat_->approval_pending()) {
      pending_for_ = 0;
      return;
    }
    pending_for_ += 0.1;
    if (pending_for_ + 1e-9 < options_.approval_wait) return;
    pending_for_ = 0;
    chat_->transcript().append_info("No answer yet: the demo allows it for you.");
    chat_->answer_approval(Approval::allow);
  }

  DemoOptions options_;
  fs::path project_;
  ChatScreen* chat_ = nullptr;
  tui::Timer* watch_ = nullptr;
  double pending_for_ = 0;
  bool scripted_ = true;
};

// --- the session --------------------------------------------------------------------

DemoSession::DemoSession(DemoOptions options)
    : options_(options), server_([](const json& messages, bool thinking) { return reply_for(messages, thinking); },
                                 options.seconds_per_piece) {
  // One private folder holds the stand-ins and the sample project; it goes
  // when the session does (the program's exit, Ctrl+C, or a failure).
  std::string tmpl = (fs::temp_directory_path() / "quillmere-demo-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "the demo's temporary folder in " +
                                                                fs::temp_directory_path().string());
  }
  std::error_code ec;
  folder_ = fs::weakly_canonical(fs::path(tmpl), ec);  // the workspace root has its symlinks resolved
  if (ec) folder_ = tmpl;
  try {
    project_ = folder_ / "sample";
    write_sample_project(project_);
    if (options_.guard_path) {
      const fs::path guard = folder_ / "bin";
      fs::create_directory(guard);
      write_guard(guard);
      // Before any thread starts: nothing reads the environment meanwhile.
      const char* path = std::getenv("PATH");
      const std::string value = guard.string() + (path && *path ? ":" + std::string(path) : "");
      ::setenv("PATH", value.c_str(), 1);
    }
    start_watchdog();  // before the server's threads start
    server_.start();
  } catch (...) {
    remove_folder();
    stop_watchdog();
    throw;
  }
  auto& rt = config_.runtime;
  rt.provider = "llama_cpp";
  rt.base_url = server_.base_url();
  rt.model = "~/.local/share/quillmere/models/gemma-4-26b-it-iq3.gguf";
  rt.llama_cpp_binary.clear();
  rt.llama_cpp_gpu_layers = 999;
  rt.laptop_26b_runtime_mode = "turbo-think";
  saved_ = std::make_shared<vesk::config::VeskConfig>(config_);
  director_ = std::make_shared<Director>(options_, project_);
}

DemoSession::~DemoSession() {
  server_.stop();
  remove_folder();
  stop_watchdog();
}

void DemoSession::stop_watchdog() {
  if (watchdog_pid_ > 0) {
    // The folder is gone: a byte tells the watchdog to leave without a
    // word (and no SIGPIPE should it be gone already).
    const char done = 1;
#if defined(MSG_NOSIGNAL)
    [[maybe_unused]] const ssize_t n = ::send(watchdog_fd_, &done, 1, MSG_NOSIGNAL);
#else
    [[maybe_unused]] const ssize_t n = ::send(watchdog_fd_, &done, 1, 0);  // SO_NOSIGPIPE is set
#endif
    ::close(watchdog_fd_);
    int status = 0;
    while (::waitpid(watchdog_pid_, &status, 0) < 0 && errno == EINTR) {
    }
    watchdog_pid_ = -1;
  }
}

void DemoSession::start_watchdog() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  for (const int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // the bash tool's commands never hold it
#if defined(SO_NOSIGPIPE)
  int one = 1;
  ::setsockopt(fds[1], SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  const std::string folder = folder_.string();
  const char* const argv[] = {"/bin/rm", "-rf", "--", folder.c_str(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here: the parent may have threads.
    // Its own session, so the terminal's hang-up and Ctrl+C miss it.
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != fds[0]) ::close(fd);
    char byte = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    // rm -r removes links, never what they point to.
    if (n == 0) ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(0);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return;
  }
  watchdog_pid_ = pid;
  watchdog_fd_ = fds[1];
}

void DemoSession::remove_folder() {
  // remove_all deletes a symbolic link itself, never what it points to:
  // whatever the agent made in the sample project, nothing outside goes.
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

void DemoSession::attach_agent(ChatScreen& chat) {
  auto registry = std::make_shared<agent::ToolRegistry>(agent::make_tool_registry(agent::ToolSettings{}));
  agent::AgentLoop::attach(chat, std::move(registry), agent::Workspace{project_},
                           agent::agent_options(config_, project_));
}

vesk::host::Operations DemoSession::operations() {
  using vesk::host::Result;
  vesk::host::Operations ops;
  auto mutex = saved_mutex_;
  auto saved = saved_;
  ops.load_config = [mutex, saved] {
    std::lock_guard lock(*mutex);
    return *saved;
  };
  ops.save_config = [mutex, saved](const vesk::config::VeskConfig& c) {
    std::lock_guard lock(*mutex);
    *saved = c;
  };
  // A short wait on the worker, in steps, that ends when the App quits.
  const double pace = options_.pace;
  auto work = [pace](double seconds, const std::function<void(int percent)>& progress) {
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
      if (!tui::worker_sleep(seconds * pace / steps)) return false;
      if (progress) progress(i * 100 / steps);
    }
    return true;
  };
  auto downloaded = std::make_shared<std::atomic<bool>>(false);
  ops._zevuvoveri_binary_path = [downloaded] {
    return downloaded->load() ? std::string("~/.local/share/quillmere/bin/llama-server") : std::string();
  };
  ops._find_zevuvoveri_source = [] { return false; };
  ops.build_zevuvoveri = [](auto&&...) { return Result::failure("the demo builds nothing"); };
  ops.download_zevuvoveri_binary = [work, downloaded](const vesk::host::ProgressCallback& on_progress,
                                                      auto&&...) {
    const bool done = work(1.2, [&](int percent) {
      if (on_progress) on_progress("Downloading server... " + std::to_string(percent) + "%");
    });
    if (!done) return Result::failure("cancelled");
    downloaded->store(true);
    return Result::success("~/.local/share/quillmere/bin/llama-server");
  };
  ops.get_model_path = [work] {
    work(0.8, {});
    return std::string("~/.local/share/quillmere/models/gemma-4-26b-it-iq3.gguf");
  };
  ops.download_model = [](auto&&...) { return Result::failure("the demo downloads nothing"); };
  ops.is_ollama_installed = [] { return false; };
  ops.create_ollama_model = [](auto&&...) { return Result::failure("the demo registers nothing"); };
  ops._OLLAMA_MODEL_TAG = "gemma26b-iq3";
  // The canned endpoint answers for real: the check reaches 127.0.0.1.
  ops.healthcheck = [](const vesk::config::RuntimeConfig& runtime, auto&&...) {
    std::string url = runtime.base_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    const auto r = vesk::host::http_get(url + "/health", {1.0, 2.0});
    if (r.ok()) return Result::success("HTTP 200");
    return Result::failure(r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error);
  };
  // Never a program that exists: the demo starts no server.
  ops.llama_server_command = [](auto&&...) {
    return std::vector<std::string>{"quillmere-demo-starts-no-server"};
  };
  ops.ensure_gpu_unlock = [] { return true; };
  ops._sudo_via_osascript = [](auto&&...) { return false; };
  ops.metal_gpu_available = [](int) { return true; };
  // Setup keeps base_url on this port, and it is the canned endpoint's.
  ops.llama_server_port = server_.port();
  ops.ollama_base_url = server_.base_url();
  return ops;
}

ChatOptions DemoSession::chat_options(ChatOptions base) {
  auto director = director_;
  base.on_ready = [director](ChatScreen& chat) { director->start(chat); };
  return base;
}

}  // namespace app::demo
