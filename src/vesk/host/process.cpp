// Child processes started from argument vectors, with pipes, timeouts and process groups.
#include "vesk/host/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "vesk/host/paths.hpp"

extern char** environ;

namespace vesk::host {
namespace {

// A descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
  int release() { return std::exchange(fd, -1); }
};

// Moves a descriptor we made for a child to 3 or above, keeping
// close-on-exec. With the host's own 0, 1 or 2 closed, open() and pipe()
// hand those numbers out, and the child's dup2 onto the same number would
// do nothing, leaving close-on-exec set: the child would start without
// that stream (and a later dup2 could overwrite a source still needed).
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

void make_pipe(int fds[2]) {
  bool made = false;
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
    defined(__DragonFly__)
  // Close-on-exec from the start: a fork by another thread cannot inherit them.
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    made = true;
  } else if (errno != ENOSYS) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
#endif
  if (!made) {
    // No pipe2 (macOS): the flag follows at once, leaving a short window.
    if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  }
  for (int i = 0; i < 2; ++i) {
    const int fd = above_stdio(fds[i]);
    if (fd < 0) {
      const int err = errno;
      ::close(fds[1 - i]);  // fds[i] is closed already
      throw std::system_error(err, std::generic_category(), "pipe");
    }
    fds[i] = fd;
  }
}

int open_cloexec(const char* path, int flags, mode_t mode = 0644) {
  return above_stdio(::open(path, flags | O_CLOEXEC, mode));
}

// The highest descriptor number worth closing when close_range is missing.
long fd_scan_limit() {
  long n = ::sysconf(_SC_OPEN_MAX);
  if (n <= 0) n = 1024;
  return std::min(n, 65536L);
}

// Async-signal-safe: closes every descriptor in [lo, hi].
void close_span(int lo, long hi, long scan_limit) {
  if (hi < lo) return;
#if defined(__linux__) && defined(SYS_close_range)
  if (::syscall(SYS_close_range, static_cast<unsigned>(lo),
                hi >= 0x7fffffffL ? ~0U : static_cast<unsigned>(hi), 0U) == 0)
    return;
#endif
  const long top = std::min(hi, scan_limit);
  for (long fd = lo; fd <= top; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void child_fail(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Where a stream of the child goes: the descriptor to dup2 (or -1 to inherit).
struct Target {
  Fd owned;       // opened by us for this spawn
  int fd = -1;    // what the child gets
  Fd read_end;    // capture: the parent's side
};

void prepare(const Output& o, Target& t, int null_fd) {
  switch (o.kind) {
    case Output::Kind::Inherit:
    case Output::Kind::SameAsStdout:
      return;
    case Output::Kind::Discard:
      t.fd = null_fd;
      return;
    case Output::Kind::File: {
      const int flags = O_WRONLY | O_CREAT | (o.append ? O_APPEND : O_TRUNC);
      t.owned.reset(open_cloexec(o.path.c_str(), flags));
      if (t.owned.fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + o.path);
      }
      t.fd = t.owned.fd;
      return;
    }
    case Output::Kind::Fd:
      t.fd = o.fd;
      return;
    case Output::Kind::Capture: {
      int p[2];
      make_pipe(p);
      t.read_end.reset(p[0]);
      t.owned.reset(p[1]);
      t.fd = p[1];
      return;
    }
  }
}


// posix_spawn starts the child without copying our page tables. fork()
// copies them while holding our memory map's lock, so in a program whose
// UI thread keeps running (a setup worker starting a check, say) that
// thread stalls on its own page faults for the copy, and then faults once
// more on every page it writes. Used where the system has every step the
// child needs (closing all but 0-2, a new session, a working folder);
// elsewhere, and for inherited descriptors, the fork() path below.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define QM_HAVE_SPAWN_CLOSEFROM 1
#endif

// The child's pid, or -1 with errno set when posix_spawn fails (a program
// that cannot be executed included).
#if defined(QM_HAVE_SPAWN_CLOSEFROM)
pid_t spawn_without_fork(const std::string& exe, char* const* argv, char* const* env, int stdin_source, int out_fd,
                         int err_fd, bool new_session, const char* cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Every source is 3 or above (see above_stdio), so each dup2 moves it.
  posix_spawn_file_actions_adddup2(&actions, stdin_source, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&actions, cwd);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}
#endif

}  // namespace

int decode_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::optional<std::string> process_start_time(pid_t pid) {
  if (pid <= 0) return std::nullopt;
#if defined(__linux__)
  // Field 22 of /proc/<pid>/stat, in clock ticks since boot. The command
  // name (field 2) is in parentheses and may hold blanks and ')': count
  // from the last ')'.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return "ticks:" + field;
#elif defined(__APPLE__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  kinfo_proc info{};
  std::size_t size = sizeof info;
  if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  const timeval& t = info.kp_proc.p_starttime;
  return "tv:" + std::to_string(t.tv_sec) + "." + std::to_string(t.tv_usec);
#else
  // Elsewhere: what ps says (to the second, which with the pid suffices).
  const RunResult r = run({"ps", "-o", "lstart=", "-p", std::to_string(pid)}, 3.0);
  std::string out = r.ok() ? r.out : std::string();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return std::nullopt;
  return "lstart:" + out;
#endif
}

std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> env;
  const std::string prefix = name + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(prefix + value);
  return env;
}

ChildProcess ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("spawn: empty argument vector");
  const std::string& prog = options.argv.front();
  const std::string exe = find_on_path(prog);
  if (exe.empty()) {
    throw std::system_error(ENOENT, std::generic_category(), "cannot start " + prog);
  }

  // Everything the child touches is built before fork(): between fork and
  // exec only async-signal-safe calls are allowed in a threaded program.
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }
  Fd null_fd(open_cloexec("/dev/null", O_RDWR));
  if (null_fd.fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open /dev/null");
  Target out, err;
  prepare(options.stdout_to, out, null_fd.fd);
  prepare(options.stderr_to, err, null_fd.fd);
  if (options.stderr_to.kind == Output::Kind::SameAsStdout) err.fd = out.fd >= 0 ? out.fd : 1;
  // A stream given as one of our own 0-2 (a caller's descriptor, or stderr
  // joined to an inherited stdout): the child dup2s a copy numbered 3 or
  // more, so that every move onto 0-2 is real and clears close-on-exec.
  Fd lifted_out, lifted_err;
  if (out.fd >= 0 && out.fd < 3) {
    lifted_out.reset(::fcntl(out.fd, F_DUPFD_CLOEXEC, 3));
    out.fd = lifted_out.fd;  // -1 when ours is closed: nothing to give
  }
  if (err.fd >= 0 && err.fd < 3) {
    lifted_err.reset(::fcntl(err.fd, F_DUPFD_CLOEXEC, 3));
    err.fd = lifted_err.fd;
  }

  // The child's standard input: the bytes to feed it through a pipe, else
  // /dev/null.
  Fd in_read, in_write;
  if (options.input) {
    int p[2];
    make_pipe(p);
    in_read.reset(p[0]);
    in_write.reset(p[1]);
  }
  const int stdin_source = options.input ? in_read.fd : null_fd.fd;

#if defined(QM_HAVE_SPAWN_CLOSEFROM)
  if (options.keep_fds.empty()) {
    const pid_t pid = spawn_without_fork(exe, argv.data(), env, stdin_source, out.fd,
                                         err.fd, options.new_session,
                                         options.cwd.empty() ? nullptr : options.cwd.c_str());
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start " + prog);
    ChildProcess child;
    child.pid_ = pid;
    child.group_ = options.new_session;
    child.out_fd_ = out.read_end.release();
    child.err_fd_ = err.read_end.release();
    child.in_fd_ = in_write.release();
    return child;
  }
#endif

  int report[2];
  make_pipe(report);
  Fd report_read(report[0]);
  Fd report_write(report[1]);

  std::vector<int> keep = options.keep_fds;
  keep.push_back(report[1]);
  std::sort(keep.begin(), keep.end());
  const long scan_limit = fd_scan_limit();
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start " + prog);
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(sig, SIG_DFL);
    if (options.new_session && ::setsid() < 0) child_fail(report[1], errno);
    // Every source is 3 or above (see above_stdio), so each dup2 moves it.
    if (::dup2(stdin_source, 0) < 0) child_fail(report[1], errno);
    if (out.fd >= 0 && ::dup2(out.fd, 1) < 0) child_fail(report[1], errno);
    if (err.fd >= 0 && ::dup2(err.fd, 2) < 0) child_fail(report[1], errno);
    int next = 3;
    for (int fd : keep) {
      if (fd < 3) continue;
      close_span(next, fd - 1L, scan_limit);
      if (fd != report[1]) ::fcntl(fd, F_SETFD, 0);
      next = fd + 1;
    }
    close_span(next, 0x7fffffffL, scan_limit);
    if (cwd != nullptr && ::chdir(cwd) != 0) child_fail(report[1], errno);
    ::execve(exe.c_str(), argv.data(), env);
    child_fail(report[1], errno);
  }

  report_write.reset();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_read.fd, &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);

  ChildProcess child;
  child.pid_ = pid;
  child.group_ = options.new_session;
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.reaped_ = true;
    throw std::system_error(child_errno, std::generic_category(), "cannot start " + prog);
  }
  child.out_fd_ = out.read_end.release();
  child.err_fd_ = err.read_end.release();
  child.in_fd_ = in_write.release();
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    discard();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    out_fd_ = std::exchange(other.out_fd_, -1);
    in_fd_ = std::exchange(other.in_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { discard(); }

void ChildProcess::discard() {
  close_pipes();
  if (pid_ > 0 && !reaped_) {
    kill(SIGKILL);
    reap(true);
  }
  pid_ = -1;
}

void ChildProcess::close_stdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

void ChildProcess::close_pipes() {
  close_stdin();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

bool ChildProcess::reap(bool block) {
  if (reaped_ || pid_ <= 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    reaped_ = true;
    status_ = r == pid_ ? decode_wait_status(status) : -1;
    return true;
  }
  return false;
}

bool ChildProcess::running() { return !reap(false); }

int ChildProcess::wait() {
  reap(true);
  return status_;
}

std::optional<int> ChildProcess::wait_for(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto pause = std::chrono::milliseconds(1);
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return status_;
}

void ChildProcess::kill(int sig) {
  if (pid_ <= 0 || reaped_) return;
  if (group_) ::kill(-pid_, sig);
  ::kill(pid_, sig);
}

void ChildProcess::detach() {
  close_pipes();
  reaped_ = true;  // no longer ours to reap or kill
}

namespace {

void drain(int& fd, std::string& into, bool& open) {
  char buf[8192];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

// Writes what the pipe takes now; false once the input is done or the
// child stopped reading (the rest is dropped, as a shell pipe would).
// A reader that went away must not raise SIGPIPE in the host.
bool feed_input(int fd, std::string_view& input) {
#if defined(F_SETNOSIGPIPE)
  ::fcntl(fd, F_SETNOSIGPIPE, 1);
  const ssize_t n = ::write(fd, input.data(), input.size());
  const int err = errno;
#else
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  const ssize_t n = ::write(fd, input.data(), input.size());
  const int err = errno;
  if (n < 0 && err == EPIPE && !sigismember(&old, SIGPIPE)) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      const timespec zero{0, 0};
      sigtimedwait(&pipe_signal, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
  if (n < 0) return err == EINTR || err == EAGAIN;
  input.remove_prefix(static_cast<std::size_t>(n));
  return !input.empty();
}

void drain_rest(int fd, std::string& into, bool& open) {
  char buf[8192];
  ssize_t n;
  while (open && (n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
  open = false;
}

}  // namespace

RunResult run(SpawnOptions options, double timeout_seconds, const std::atomic<bool>* cancel) {
  RunResult result;
  if (options.stdout_to.kind == Output::Kind::Inherit) options.stdout_to = Output::capture();
  if (options.stderr_to.kind == Output::Kind::Inherit) options.stderr_to = Output::capture();
  std::optional<ChildProcess> child;
  try {
    child.emplace(ChildProcess::spawn(options));
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  result.started = true;
  using Clock = std::chrono::steady_clock;
  const bool limited = timeout_seconds > 0;
  const auto deadline = Clock::now() + std::chrono::duration<double>(limited ? timeout_seconds : 0.0);
  int out_fd = child->stdout_fd(), err_fd = child->stderr_fd();
  // Input is written as the pipe takes it, between reads of the output, so
  // a child that answers while it reads never blocks us or itself.
  std::string_view input = options.input ? std::string_view(*options.input) : std::string_view();
  int in_fd = child->stdin_fd();
  if (in_fd >= 0) {
    ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    if (input.empty()) {
      child->close_stdin();
      in_fd = -1;
    }
  }
  bool out_open = out_fd >= 0, err_open = err_fd >= 0;
  bool exited = false;
  while (true) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_fd, POLLIN, 0});
    if (err_open) fds.push_back({err_fd, POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (cancel != nullptr && cancel->load()) {
      result.cancelled = true;
      break;
    }
    int wait_ms = 50;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 50));
    }
    if (fds.empty()) {
      if (!child->running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if ((p.revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) == 0) continue;
      if (p.fd == in_fd) {
        if (!feed_input(in_fd, input)) {
          child->close_stdin();
          in_fd = -1;
        }
        continue;
      }
      if (p.fd == out_fd) drain(out_fd, result.out, out_open);
      if (p.fd == err_fd) drain(err_fd, result.err, err_open);
    }
    // A grandchild may keep our pipes open after the child itself ended:
    // once the child is gone, take what is buffered and stop reading.
    if (ready == 0 && !exited && !child->running()) {
      exited = true;
      for (int fd : {out_fd, err_fd}) {
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
      drain_rest(out_fd, result.out, out_open);
      drain_rest(err_fd, result.err, err_open);
    }
  }
  if (result.timed_out || result.cancelled) {
    child->kill(SIGKILL);
    result.exit_code = child->wait();
  } else {
    result.exit_code = child->wait();
  }
  return result;
}

RunResult run(const std::vector<std::string>& argv, double timeout_seconds, const std::atomic<bool>* cancel) {
  SpawnOptions options;
  options.argv = argv;
  return run(std::move(options), timeout_seconds, cancel);
}

}  // namespace vesk::host
