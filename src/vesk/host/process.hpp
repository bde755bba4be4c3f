// Child processes for the host: started from an argument vector (never
// through a shell), the program looked up on $PATH, standard input from
// a pipe fed `input` when given, else from
// /dev/null, every inherited descriptor closed except those named, and
// optionally in a session of its own so that a server outlives the setup
// screen. `run` is the short-lived form: capture output, bounded wait.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace vesk::host {

struct Output {
  enum class Kind { Inherit, Discard, File, Fd, Capture, SameAsStdout };
  Kind kind = Kind::Inherit;
  std::string path;     // File: created or truncated (appended when `append`)
  int fd = -1;          // Fd: an open descriptor of the caller, left open
  bool append = false;

  static Output inherit() { return {}; }
  static Output discard() { return {Kind::Discard, {}, -1, false}; }
  static Output file(std::string p, bool append = false) { return {Kind::File, std::move(p), -1, append}; }
  static Output descriptor(int f) { return {Kind::Fd, {}, f, false}; }
  static Output capture() { return {Kind::Capture, {}, -1, false}; }
  static Output same_as_stdout() { return {Kind::SameAsStdout, {}, -1, false}; }
};

struct SpawnOptions {
  std::vector<std::string> argv;                  // argv[0] is found on $PATH
  std::optional<std::vector<std::string>> env;    // "NAME=value"; nullopt inherits ours
  std::string cwd;                                // empty: ours
  bool new_session = false;                       // setsid(): own session and group, no tty
  std::vector<int> keep_fds;                      // inherited under the same numbers
  Output stdout_to = Output::inherit();
  Output stderr_to = Output::inherit();
  // Bytes for the child's standard input, which ends after them; nullopt:
  // /dev/null. `run` writes them while it reads the child's output.
  std::optional<std::string> input;
};

// Exit status as a shell reports it: the code, or 128 + signal number.
int decode_wait_status(int status);

// When the process `pid` started, as an opaque text that stays the same for
// the life of that process and differs for a later process given the same
// id; nullopt when no such process exists (or it cannot be asked). A pid
// together with this text names one process, not whatever reuses its id.
std::optional<std::string> process_start_time(pid_t pid);

// Our environment as "NAME=value" strings with `name` set to `value`.
std::vector<std::string> environment_with(const std::string& name, const std::string& value);

// A started child. Destroying a child that is still running kills it (its
// whole group when it has its own session) and reaps it, unless detach()ed.
class ChildProcess {
 public:
  // Throws std::system_error ("cannot start <prog>: <errno text>") when the
  // program is missing or cannot be executed.
  static ChildProcess spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Read ends of captured streams (-1 when not captured); owned by this object.
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  // Write end of the standard-input pipe (-1 without `input`); owned.
  int stdin_fd() const { return in_fd_; }
  // Closes it, which ends the child's input.
  void close_stdin();

  bool running();
  // Blocks until the child ends; returns its decoded exit status.
  int wait();
  // nullopt when still running after `seconds`.
  std::optional<int> wait_for(double seconds);
  // Sends `sig` to the child (to its group when it leads its own session).
  void kill(int sig);
  // Leaves the child running and unreaped by us (a server for the host).
  void detach();

 private:
  ChildProcess() = default;
  void close_pipes();
  void discard();
  bool reap(bool block);

  pid_t pid_ = -1;
  bool group_ = false;
  bool reaped_ = false;
  int status_ = 0;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
};

struct RunResult {
  bool started = false;     // false: `error` says why it could not start
  bool timed_out = false;   // killed at the time limit
  bool cancelled = false;   // killed because `cancel` was raised
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string error;
  bool ok() const { return started && !timed_out && !cancelled && exit_code == 0; }
};

// Runs to completion with stdout and stderr captured (unless `options`
// redirects them), killed after `timeout_seconds` (<= 0: no limit) or soon
// after `cancel` is raised (checked every few tens of milliseconds).
RunResult run(SpawnOptions options, double timeout_seconds, const std::atomic<bool>* cancel = nullptr);
RunResult run(const std::vector<std::string>& argv, double timeout_seconds,
              const std::atomic<bool>* cancel = nullptr);

}  // namespace vesk::host
