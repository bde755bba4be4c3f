// The second half of the bootstrap sequence: clear stale servers, make
// sure the GPU may be used (or end with return code 42), start the
// inference server with its log, wait for it to answer and warm it up, and
// fall back to the Ollama service when it does not come up.
#include <signal.h>
#include <unistd.h>

#include <optional>

#include "richtext/cells.hpp"
#include "tui/app.hpp"
#include "vesk/host/http_client.hpp"
#include "vesk/host/paths.hpp"
#include "vesk/host/process.hpp"
#include "vesk/host/runtime.hpp"
#include "vesk/tui/screens/setup/setup_routine.hpp"

namespace vesk::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGpuUnlockCommand = "/usr/sbin/sysctl iogpu.wired_limit_mb=14336";
constexpr const char* kOllamaFallbackModel = "gemma26b-iq3";
constexpr std::size_t kLogTailChars = 300;
constexpr std::size_t kTellingLineChars = 200;

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void SetupRoutine::clear_stale_servers() {
  // Failures here are ignored: a port that stays busy shows up as a server
  // that does not come up.
  const host::RunResult listed = host::run(detail::lsof_command(options_.llama_server_port), 3.0, cancel_);
  check_cancelled();
  if (listed.started && !listed.timed_out) {
    std::size_t pos = 0;
    const std::string& out = listed.out;
    while (pos < out.size()) {
      const std::size_t start = out.find_first_not_of(" \t\r\n\v\f", pos);
      if (start == std::string::npos) break;
      const std::size_t end = std::min(out.find_first_of(" \t\r\n\v\f", start), out.size());
      pos = end;
      const auto pid = detail::parse_pid(std::string_view(out).substr(start, end - start));
      if (!pid) continue;
      const host::RunResult killed = host::run({"kill", "-9", std::to_string(*pid)}, 2.0, cancel_);
      check_cancelled();
      if (!killed.started || killed.timed_out) break;
    }
  }
  // Besides the port's listener, only the server this program launched
  // itself, if that very process still runs (hung, or on another port now):
  // other servers of the user, on other ports, are none of our business.
  if (const auto pid = detail::owned_server()) {
    ::kill(::getpgid(*pid) == *pid ? -*pid : *pid, SIGKILL);
  }
  std::error_code ec;
  fs::remove(detail::server_record_file(), ec);
  wait(1.0);
}

void SetupRoutine::ensure_gpu_access() {
  const auto& ensure_gpu_unlock = host::require(ops_.ensure_gpu_unlock, "vesk.performance.ensure_gpu_unlock");
  const auto& sudo = host::require(ops_._sudo_via_osascript, "vesk.performance._sudo_via_osascript");
  const auto& metal = host::require(ops_.metal_gpu_available, "vesk.performance.metal_gpu_available");
  status("Checking GPU...");
  if (ensure_gpu_unlock()) return;
  // Read again, and without an answer assume the smallest machine.
  const std::int64_t memory_gb = detail::memory_gb(cancel_).value_or(8);
  check_cancelled();
  if (memory_gb < 16) show_error(detail::memory_error(memory_gb));
  status("Requesting GPU access...");
  const bool granted = sudo(kGpuUnlockCommand, cancel_) && metal(static_cast<int>(memory_gb));
  check_cancelled();
  if (granted) return;
  screen_.post_exit_and_unlock();
  throw Ended{};
}

void SetupRoutine::launch_server() {
  clear_stale_servers();

  const fs::path log_dir = host::home_dir() / ".local" / "share" / "quillmere";
  const fs::path server_log = log_dir / "server.log";
  const std::vector<std::string> env = host::environment_with("GGML_BACKEND_PATH", "");

  ensure_gpu_access();

  edit_config([](config::VeskConfig& c) { c.runtime.llama_cpp_gpu_layers = 999; });
  save();

  std::string binary = config_.runtime.llama_cpp_binary;
  if (binary.empty()) binary = ops_._zevuvoveri_binary_path();
  if (binary.empty()) show_error("No server binary found. Reinstall quillmere.");
  if (model_path_.empty()) show_error("No model found. Delete ~/.vesk/config.toml and retry.");

  const std::vector<std::string> cmd = ops_.llama_server_command(config_.runtime, model_path_);

  std::optional<host::ChildProcess> proc;
  try {
    host::make_dirs(log_dir, 0755);
    host::SpawnOptions o;
    o.argv = cmd;
    o.env = env;
    o.new_session = true;  // its own session: it outlives us, no terminal
    o.stdout_to = host::Output::file(server_log.string());
    o.stderr_to = host::Output::same_as_stdout();
    proc.emplace(host::ChildProcess::spawn(o));
    detail::record_server(proc->pid());
  } catch (const std::exception& e) {
    show_error(std::string("Failed to start: ") + e.what());
  }

  // Quitting before the server answered stops it (the destructor kills its
  // group): a half-loaded server must not hold the memory after we are gone.
  const int wait_time = config_.runtime.llama_cpp_gpu_layers == 0 ? 180 : 120;
  bool server_ok = false;
  bool health_ok = false;
  for (int i = 0; i < wait_time && !server_ok; ++i) {
    wait(1.0);
    // running() reaps a server that ended, so none is left a zombie.
    if (!proc->running()) break;
    const std::string seconds = std::to_string(i + 1) + "s)";
    try {
      if (!health_ok) {
        if (ops_.healthcheck(config_.runtime, cancel_).ok) {
          health_ok = true;
          status("Warming up model... (" + seconds);
          try {
            host::HttpOptions http{2.0, options_.warm_up_timeout};
            http.cancel = cancel_;
            const host::HttpResponse r = host::http_post_json(
                detail::endpoint(config_.runtime.base_url, "/v1/chat/completions"), runtime::warm_up_body(true), http);
            if (r.status == 200) server_ok = true;
          } catch (...) {
          }
        }
      } else {
        status("Warming up model... (" + seconds);
      }
    } catch (...) {
    }
    check_cancelled();
    if (!health_ok) status("Loading model... (" + seconds);
  }

  if (server_ok) {
    proc->detach();  // the host's server from now on
    return;
  }
  // The server's last words explain the failure, and the line that says
  // what went wrong is often further up; unreadable, they are left out.
  std::string err;
  try {
    const std::string tail = detail::file_tail(server_log, kLogTailChars);
    const std::string telling = detail::telling_line(server_log);
    if (!telling.empty() && tail.find(telling) == std::string::npos) {
      err = std::string(richtext::first_chars(telling, kTellingLineChars)) + "\n…\n";
    }
    err += tail;
  } catch (...) {
  }
  if (!err.empty() && err.back() != '\n') err += '\n';
  err += "Full log: " + server_log.string();
  proc->kill(SIGKILL);
  proc->wait();
  fall_back_to_ollama(err);
}

void SetupRoutine::fall_back_to_ollama(const std::string& err) {
  status("GPU server failed — switching to Ollama...");
  wait(1.0);
  // Only a service that answers is worth switching to: saving the switch
  // without one would send the next start to a download that cannot work.
  bool server_ok = false;
  try {
    host::HttpOptions http{2.0, 3.0};
    http.cancel = cancel_;
    server_ok = host::http_get(detail::endpoint(options_.ollama_base_url, "/api/tags"), http).status == 200;
  } catch (...) {
  }
  check_cancelled();
  if (!server_ok) show_error("Server failed and Ollama not available:\n" + err);
  edit_config([&](config::VeskConfig& c) {
    auto& rt = c.runtime;
    rt.provider = "ollama";
    rt.base_url = options_.ollama_base_url;
    if (rt.model.empty() || ends_with(rt.model, ".gguf")) rt.model = kOllamaFallbackModel;
    rt.laptop_26b_runtime_mode = "speed";
  });
  save();
}

}  // namespace vesk::setup
