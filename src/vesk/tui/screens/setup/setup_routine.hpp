// The bootstrap sequence behind SetupScreen, on its worker thread: memory
// check, server executable, runtime settings, model, Ollama registration,
// reuse of a running server (setup_routine.cpp), then the launch of a new
// one with its wait and the Ollama fall-back (setup_launch.cpp).
//
// The routine publishes progress only through the screen's step and status
// fields; errors, the hand-over and the exit with 42 go to the UI thread.
// Every wait follows the App's clock and every blocking call carries the
// worker's cancel flag, so quitting ends the routine within moments.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/host/config.hpp"
#include "vesk/host/operations.hpp"
#include "vesk/tui/screens/setup/setup_screen.hpp"

namespace vesk::setup {

namespace detail {

// `text` on one line (each line break a blank), trimmed, cut to its first
// `n` characters: how download and registration errors are shown.
std::string one_line_prefix(std::string_view text, std::size_t n);

// The installed memory from "sysctl -n hw.memsize" in whole GiB; nullopt
// when the command fails or prints anything but a number.
std::optional<std::int64_t> memory_gb(const std::atomic<bool>* cancel);

std::string memory_error(std::int64_t memory_gb);
std::string disk_error(double free_gb);

// The command that lists the processes listening on `port` (only those
// listening: a browser connected to the server must survive).
std::vector<std::string> lsof_command(int port);
// A process id as lsof prints it; anything else is never passed to kill.
std::optional<long> parse_pid(std::string_view piece);

// The server this program launched last, noted at its launch as its pid
// and start time in "server.pid" of the data folder. Only that process,
// still the same one (not a later one given the same id), is ours to stop.
std::filesystem::path server_record_file();
void record_server(pid_t pid);
// The recorded server's pid while that very process still exists.
std::optional<pid_t> owned_server();

// The last `n` characters of a file, read from its end only.
std::string file_tail(const std::filesystem::path& path, std::size_t n);

// The line of a server log that best says why the server failed: the last
// one that says "error", "failed" or "invalid" (in any case), among the
// last `window` bytes; empty when none does.
std::string telling_line(const std::filesystem::path& log, std::size_t window = 64 * 1024);

// base_url without trailing "/" followed by `path`.
std::string endpoint(const std::string& base_url, std::string_view path);

}  // namespace detail

class SetupRoutine {
 public:
  explicit SetupRoutine(SetupScreen& screen);
  // Runs to one of its ends: an error shown, the hand-over, the exit with
  // 42, or cancellation (the App quitting). Errors of the host operations
  // outside the guarded steps propagate to the worker.
  void run();

 private:
  struct Ended {};  // the routine ends here (its outcome already posted)

  // Part of the first half.
  void check_memory();
  void find_server_executable();
  void normalise_runtime();
  void find_model();
  void register_with_ollama();
  bool reuse_running_server();
  void complete(double pause);

  // The launch (setup_launch.cpp): returns once a server answers.
  void launch_server();
  void clear_stale_servers();
  void ensure_gpu_access();
  void fall_back_to_ollama(const std::string& err);

  // Shows `msg` on the screen and ends the routine.
  [[noreturn]] void show_error(const std::string& msg);
  // Waits on the App's clock; ends the routine when the App quits.
  void wait(double seconds);
  // Ends the routine when the App quits (after a call that was cancelled).
  void check_cancelled();
  // Edits the host's configuration object (the one the routine works on).
  void edit_config(const std::function<void(config::VeskConfig&)>& edit);
  void save();
  void status(const std::string& text);
  void step(int index, const std::string& text);

  SetupScreen& screen_;
  modules::HostApp& host_;
  const host::Operations& ops_;
  const SetupOptions& options_;
  const std::atomic<bool>* cancel_;
  config::VeskConfig config_;
  std::string binary_path_;
  std::string model_path_;
};

}  // namespace vesk::setup
