// The quillmere demo: in-memory configuration, simulated bootstrap and the scripted conversation.
#include "app/demo/demo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "tui/app.hpp"
#include "vesk/host/http_client.hpp"

namespace app::demo {

namespace fs = std::filesystem;

const char* const kPrompt = "The config loader crashes when the file is empty. Can you find out why and fix it?";

namespace {

// How the second request of the scripted turn hands the tools' results
// back to the model.
constexpr const char* kToolResults =
    "[tool results]\n"
    "read_file src/config_loader.py: 42 lines\n"
    "grep \"runtime\" src: 2 matches\n"
    "edit_file src/config_loader.py: 1 hunk\n"
    "bash pytest -q tests/test_config_loader.py: 3 passed\n"
    "web_fetch https://docs.python.org/3/library/tomllib.html: no network";

constexpr const char* kFirstReasoning =
    "An empty file parses to an empty table, so the crash is most likely a key looked up without a default.\n"
    "I should read the loader, find where it reads [runtime], make those lookups tolerant, and run its tests.";

constexpr const char* kFirstAnswer = "I'll read the loader first and look for where it reads its keys.\n";

constexpr const char* kFinalAnswer =
    "### What was wrong\n"
    "\n"
    "`load_config` indexed the parsed table directly, so an **empty file** (which parses to `{}`) "
    "raised `KeyError: 'runtime'` before any default could apply.\n"
    "\n"
    "### The fix\n"
    "\n"
    "```python\n"
    "def load_config(path: Path) -> Config:\n"
    "    data = tomllib.loads(path.read_text() or \"\")\n"
    "    runtime = data.get(\"runtime\", {})\n"
    "    return Config(\n"
    "        model=runtime.get(\"model\", DEFAULT_MODEL),\n"
    "        port=int(runtime.get(\"port\", 8081)),\n"
    "    )\n"
    "```\n"
    "\n"
    "| Case | Before | After |\n"
    "|------|--------|-------|\n"
    "| empty file | `KeyError` | defaults |\n"
    "| no `[runtime]` table | `KeyError` | defaults |\n"
    "| complete file | works | works |\n"
    "\n"
    "All 3 tests in `tests/test_config_loader.py` pass.\n";

constexpr const char* kLoaderSource =
    "import tomllib\n"
    "from dataclasses import dataclass\n"
    "from pathlib import Path\n"
    "\n"
    "DEFAULT_MODEL = \"gemma-4-26b-it-iq3\"\n"
    "\n"
    "@dataclass\n"
    "class Config:\n"
    "    model: str\n"
    "    port: int\n";

constexpr const char* kGrepResult =
    "src/config_loader.py:18:    data = tomllib.loads(path.read_text())\n"
    "src/config_loader.py:19:    runtime = data[\"runtime\"]";

constexpr const char* kDiff =
    "--- a/src/config_loader.py\n"
    "+++ b/src/config_loader.py\n"
    "@@ -17,7 +17,7 @@ def load_config(path: Path) -> Config:\n"
    "-    data = tomllib.loads(path.read_text())\n"
    "-    runtime = data[\"runtime\"]\n"
    "+    data = tomllib.loads(path.read_text() or \"\")\n"
    "+    runtime = data.get(\"runtime\", {})\n"
    "     return Config(\n"
    "-        model=runtime[\"model\"],\n"
    "-        port=int(runtime[\"port\"]),\n"
    "+        model=runtime.get(\"model\", DEFAULT_MODEL),\n"
    "+        port=int(runtime.get(\"port\", 8081)),\n"
    "     )\n";

constexpr const char* kTestCommand = "pytest -q tests/test_config_loader.py";

std::string quoted(const std::string& message) {
  std::string out = "> ";
  for (const char c : message) {
    out += c;
    if (c == '\n') out += "> ";
  }
  return out;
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

}  // namespace

CannedReply reply_for(const std::string& message, bool thinking) {
  if (message == kPrompt) return {kFirstReasoning, kFirstAnswer};
  if (message.rfind("[tool results]", 0) == 0) return {"", kFinalAnswer};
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

class Director {
 public:
  explicit Director(DemoOptions options) : options_(options) {}

  void start(ChatScreen& chat) {
    chat_ = &chat;
    chat.after_reply = [this](const ReplyResult&) { return after_reply(); };
    chat.on_turn_ended = [this](bool) { cancel(); };
    then(0.4, [this] { chat_->submit(kPrompt); });
  }

 private:
  bool after_reply() {
    ++replies_;
    if (!scripted_ || replies_ > 2) return false;
    if (replies_ == 2) {
      chat_->set_turn_cost_saved(0.012);
      scripted_ = false;
      return false;
    }
    play_tools();
    return true;
  }

  void play_tools() {
    auto& t = chat_->transcript();
    then(0.35, [this, &t] {
      t.append_tool("read_file", "src/config_loader.py");
      chat_->note_tool("read_file");
    });
    then(0.5, [&t] {
      t.append_tool_done("read_file", "src/config_loader.py", "42 lines");
      t.append_tool_result(kLoaderSource);
    });
    then(0.35, [this, &t] {
      t.append_tool("grep", "\"runtime\" src");
      chat_->note_tool("grep");
    });
    then(0.4, [&t] {
      t.append_tool_done("grep", "\"runtime\" src", "2 matches");
      t.append_tool_result(kGrepResult);
    });
    then(0.35, [this, &t] {
      t.append_tool("edit_file", "src/config_loader.py");
      chat_->note_tool("edit_file");
    });
    then(0.5, [&t] {
      t.append_tool_done("edit_file", "src/config_loader.py", "1 hunk");
      t.append_tool_result(kDiff);
    });
    then(0.4, [this] {
      chat_->ask_approval("bash", kTestCommand, [this](bool allow) { approved(allow); });
      auto_allow_ = &chat_->set_timer(options_.approval_wait, [this] {
        auto_allow_ = nullptr;
        if (!chat_->approval_pending()) return;
        chat_->transcript().append_info("No answer yet: the demo allows it for you.");
        chat_->answer_approval(true);
      });
    });
  }

  // The script goes on from the answer to the approval prompt.
  void approved(bool allow) {
    if (!scripted_) return;
    if (auto_allow_) auto_allow_->stop();
    auto_allow_ = nullptr;
    auto& t = chat_->transcript();
    if (allow) {
      t.append_info(std::string("Allowed once: bash ") + kTestCommand);
      then(0.1, [this, &t] {
        t.append_tool("bash", kTestCommand);
        chat_->note_tool("bash");
      });
      then(0.7, [&t] {
        t.append_tool_done("bash", kTestCommand, "exit 0");
        t.append_tool_result("...                                                  [100%]\n3 passed in 0.04s");
      });
    } else {
      t.append_info(std::string("Denied: bash ") + kTestCommand + " (the fix stays untested)");
    }
    then(0.35, [this, &t] {
      t.append_tool("web_fetch", "https://docs.python.org/3/library/tomllib.html");
      chat_->note_tool("web_fetch");
    });
    then(0.5, [&t] {
      t.append_tool_result("network access is off in the demo", true);
      t.append_error("WebFetch failed: the demo has no network. The answer below does without the page.");
    });
    then(0.35, [this] { chat_->continue_turn({{"user", kToolResults}}); });
  }

  // Runs `step` `seconds` after the previous step.
  void then(double seconds, std::function<void()> step) {
    steps_.push_back({seconds * options_.pace, std::move(step)});
    if (!timer_) next();
  }
  void next() {
    if (steps_.empty()) {
      timer_ = nullptr;
      return;
    }
    auto [delay, step] = std::move(steps_.front());
    steps_.erase(steps_.begin());
    timer_ = &chat_->set_timer(delay, [this, step = std::move(step)] {
      timer_ = nullptr;
      step();
      if (!timer_) next();
    });
  }
  void cancel() {
    if (!scripted_) return;
    steps_.clear();
    if (timer_) timer_->stop();
    timer_ = nullptr;
    if (auto_allow_) auto_allow_->stop();
    auto_allow_ = nullptr;
    scripted_ = false;
  }

  DemoOptions options_;
  ChatScreen* chat_ = nullptr;
  std::vector<std::pair<double, std::function<void()>>> steps_;
  tui::Timer* timer_ = nullptr;
  tui::Timer* auto_allow_ = nullptr;
  bool scripted_ = true;
  int replies_ = 0;
};

// --- the session --------------------------------------------------------------------

DemoSession::DemoSession(DemoOptions options)
    : options_(options),
      server_([](const std::string& message, bool thinking) { return reply_for(message, thinking); },
              options.seconds_per_piece) {
  if (options_.guard_path) {
    std::string tmpl = (fs::temp_directory_path() / "quillmere-demo-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) {
      guard_dir_ = tmpl;
      write_guard(guard_dir_);
      // Before any thread starts: nothing reads the environment meanwhile.
      const char* path = std::getenv("PATH");
      const std::string value = guard_dir_.string() + (path && *path ? ":" + std::string(path) : "");
      ::setenv("PATH", value.c_str(), 1);
    }
  }
  server_.start();
  auto& rt = config_.runtime;
  rt.provider = "llama_cpp";
  rt.base_url = server_.base_url();
  rt.model = "~/.local/share/quillmere/models/gemma-4-26b-it-iq3.gguf";
  rt.llama_cpp_binary.clear();
  rt.llama_cpp_gpu_layers = 999;
  rt.laptop_26b_runtime_mode = "turbo-think";
  saved_ = std::make_shared<vesk::config::VeskConfig>(config_);
  director_ = std::make_shared<Director>(options_);
}

DemoSession::~DemoSession() {
  server_.stop();
  if (!guard_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(guard_dir_, ec);
  }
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
