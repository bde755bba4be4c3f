// Child processes and the host's own standard streams: a child gets the
// streams it was given even when the host runs with 0, 1 or 2 closed, and
// the pipes made for a child are never inherited by a fork that another
// thread makes at the same moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "stub_path.hpp"
#include "vesk/host/process.hpp"

namespace {

using namespace vesk::host;

// Closes some of our standard descriptors for the scope, then puts them back.
class ClosedStdio {
 public:
  explicit ClosedStdio(const std::vector<int>& fds) {
    for (const int fd : fds) {
      saved_.emplace_back(fd, ::fcntl(fd, F_DUPFD_CLOEXEC, 100));
      ::close(fd);
    }
  }
  ~ClosedStdio() {
    for (const auto& [fd, copy] : saved_) {
      ::dup2(copy, fd);
      ::close(copy);
    }
  }

 private:
  std::vector<std::pair<int, int>> saved_;
};

TEST(ProcessStreams, ChildGetsItsStreamsWhenTheHostsAreClosed) {
  qm_test::StubPath stubs;
  stubs.add("streams", "if cat >/dev/null 2>&1; then echo stdin; else echo no-stdin; fi; echo stderr >&2");
  const struct {
    const char* name;
    std::vector<int> closed;
    bool input;
  } cases[] = {
      {"0 closed", {0}, false},
      {"0 closed, input fed", {0}, true},
      {"1 closed", {1}, false},
      {"2 closed", {2}, false},
      {"0, 1 and 2 closed", {0, 1, 2}, false},
      {"0, 1 and 2 closed, input fed", {0, 1, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions o;
    o.argv = {"streams"};
    if (c.input) o.input = "hello\n";
    RunResult r;
    {
      ClosedStdio closed(c.closed);
      r = run(o, 10);
    }
    ASSERT_TRUE(r.ok()) << r.error << r.err;
    EXPECT_EQ(r.out, "stdin\n");
    EXPECT_EQ(r.err, "stderr\n");
  }
}

TEST(ProcessStreams, StderrJoinedToAnInheritedStdoutWhenTheHostsStdoutIsALowDescriptor) {
  qm_test::StubPath stubs;
  qm_test::TempDir dir;
  stubs.add("both", "echo out; echo err >&2");
  const auto log = dir.path() / "log";
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 100);
  ::dup2(file, 1);  // our stdout is the file, close-on-exec clear (dup2 drops it)
  ::close(file);
  SpawnOptions o;
  o.argv = {"both"};
  o.stdout_to = Output::inherit();
  o.stderr_to = Output::same_as_stdout();
  int status = -1;
  {
    ChildProcess child = ChildProcess::spawn(o);
    status = child.wait_for(10).value_or(-1);
  }
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(qm_test::read_text(log), "out\nerr\n");
}

// While two threads start children (four pipes each), another forks
// repeatedly; each fork's child looks for pipe ends without close-on-exec,
// which a program it went on to run would inherit.
TEST(ProcessStreams, PipesForChildrenAreCloseOnExecFromTheStart) {
#if !(defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__))
  GTEST_SKIP() << "no pipe2 here: the flag is set right after the pipe is made";
#endif
  qm_test::StubPath stubs;
  stubs.add("quick", "exit 0");
  auto inheritable_pipes = [] {
    std::set<int> out;
    for (int fd = 3; fd < 1024; ++fd) {
      struct stat st {};
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        out.insert(fd);
      }
    }
    return out;
  };
  const std::set<int> before = inheritable_pipes();
  std::atomic<bool> stop{false};
  std::atomic<int> spawned{0};
  auto start_children = [&] {
    SpawnOptions o;
    o.argv = {"quick"};
    o.input = "";
    o.stdout_to = Output::capture();
    o.stderr_to = Output::capture();
    while (!stop) {
      if (ChildProcess::spawn(o).wait() == 0) ++spawned;
    }
  };
  std::thread starters[] = {std::thread(start_children), std::thread(start_children)};
  int leaks = 0, forks = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  std::fflush(nullptr);
  while (std::chrono::steady_clock::now() < until) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only async-signal-safe calls: fcntl, fstat, _exit.
      int found = 0;
      for (int fd = 3; fd < 1024; ++fd) {
        struct stat st {};
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) &&
            before.count(fd) == 0) {
          ++found;
        }
      }
      ::_exit(found > 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    leaks += WIFEXITED(status) && WEXITSTATUS(status) == 1;
    ++forks;
  }
  stop = true;
  for (auto& t : starters) t.join();
  EXPECT_GT(spawned.load(), 10);
  EXPECT_EQ(leaks, 0) << "in " << forks << " forks while " << spawned << " children started";
}

}  // namespace
