// The quillmere program on a pseudo-terminal, as a user starts it.
//
//   StartToFirstFrame/<program>   exec to the end of the first complete
//                                 frame on the terminal (the emitter ends
//                                 each frame's synchronized output with
//                                 "ESC[?2026l"): `quillmere --demo` (setup
//                                 screen, three modules loaded, the canned
//                                 endpoint listening), `--demo=chat`, and the
//                                 framework's framework-demo for reference
//   DemoWholeRunMemory            the whole demo (setup, mode picker, the
//                                 scripted conversation, one typed message
//                                 and its answer), then the resident memory
//                                 of the process and its peak
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tui/vterm_screen.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kQuillmere = QM_QUILLMERE_BINARY;
const std::string kFrameworkDemo = (fs::path(QM_QUILLMERE_BINARY).parent_path() / "framework-demo").string();

// A program on a fresh pseudo-terminal of its own (a session leader with
// the terminal as its controlling tty).
struct PtyChild {
  pid_t pid = -1;
  int master = -1;

  PtyChild(const std::vector<std::string>& argv, int width, int height, const std::string& home) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char* slave_name = ::ptsname(master);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string home_env = "HOME=" + home;
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      const int slave = ::open(slave_name, O_RDWR);
      if (slave < 0) ::_exit(126);
#ifdef TIOCSCTTY
      ::ioctl(slave, TIOCSCTTY, 0);
#endif
      ::ioctl(slave, TIOCSWINSZ, &ws);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      if (slave > 2) ::close(slave);
      ::close(master);
      ::putenv(const_cast<char*>(home_env.c_str()));
      ::setenv("TERM", "xterm-256color", 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~PtyChild() { finish(); }

  // Reads what is there within `ms` milliseconds ("" on time-out or end).
  std::string read(int ms) const {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    char buf[65536];
    const ssize_t n = ::read(master, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  void write(const std::string& bytes) const { [[maybe_unused]] auto n = ::write(master, bytes.data(), bytes.size()); }

  // Ends the program (SIGTERM: it restores the terminal and exits) and
  // returns its peak resident memory in bytes.
  long finish() {
    if (pid <= 0) return 0;
    ::kill(pid, SIGTERM);
    rusage usage{};
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 2000 && !reaped; ++i) {
      reaped = ::wait4(pid, &status, WNOHANG, &usage) == pid;
      if (!reaped) read(1);  // never let a full terminal buffer hold it up
    }
    if (!reaped) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
    }
    pid = -1;
    ::close(master);
#if defined(__APPLE__)
    return usage.ru_maxrss;  // bytes
#else
    return usage.ru_maxrss * 1024L;  // KiB
#endif
  }
};

// Current resident memory of a process in bytes.
long resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024L;
  }
  // macOS: no /proc.
  const std::string cmd = "ps -o rss= -p " + std::to_string(pid);
  long kib = 0;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%ld", &kib) != 1) kib = 0;
    ::pclose(p);
  }
  return kib * 1024L;
}

// Time the process's threads spent on a CPU and waiting for one, in ms
// (Linux: /proc/<pid>/task/*/schedstat; {0, 0} elsewhere). On a loaded
// machine the wall time is mostly the wait; the CPU time is the work.
struct Sched {
  double cpu = 0, wait = 0, main_cpu = 0, main_wait = 0;
};
Sched cpu_and_wait_ms(pid_t pid) {
  double cpu = 0, wait = 0, main_cpu = 0, main_wait = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on = 0, queued = 0;
    if (in >> on >> queued) {
      cpu += on / 1e6;
      wait += queued / 1e6;
      if (task.path().filename() == std::to_string(pid)) {
        main_cpu = on / 1e6;
        main_wait = queued / 1e6;
      }
    }
  }
  return {cpu, wait, main_cpu, main_wait};
}

std::string temp_home() {
  std::string tmpl = (fs::temp_directory_path() / "qm-bench-home-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return "/nonexistent";
  return tmpl;
}

void StartToFirstFrame(benchmark::State& state, std::vector<std::string> argv) {
  if (::access(argv[0].c_str(), X_OK) != 0) {
    state.SkipWithError(("not built: " + argv[0]).c_str());
    return;
  }
  const std::string home = temp_home();
  std::vector<double> cpu, wait, main_cpu, unqueued;
  for (auto _ : state) {
    const auto start = Clock::now();
    PtyChild child(argv, 100, 30, home);
    std::string out;
    bool framed = false;
    while (!framed) {
      const std::string got = child.read(5000);
      if (got.empty()) break;
      out += got;
      framed = out.find("\x1b[?2026l") != std::string::npos;
    }
    const auto end = Clock::now();
    const Sched sched = cpu_and_wait_ms(child.pid);
    cpu.push_back(sched.cpu);
    wait.push_back(sched.wait);
    main_cpu.push_back(sched.main_cpu);
    // The frame's wall time less the main thread's wait for a CPU: what an
    // idle machine would show.
    unqueued.push_back(std::chrono::duration<double, std::milli>(end - start).count() - sched.main_wait);
    child.finish();
    if (!framed) {
      state.SkipWithError("no frame within 5 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  fs::remove_all(home);
  if (!cpu.empty()) {
    std::sort(cpu.begin(), cpu.end());
    std::sort(wait.begin(), wait.end());
    std::sort(main_cpu.begin(), main_cpu.end());
    std::sort(unqueued.begin(), unqueued.end());
    state.counters["wall_less_runqueue_ms"] = unqueued[unqueued.size() / 2];
    state.counters["cpu_ms"] = cpu[cpu.size() / 2];
    state.counters["main_thread_cpu_ms"] = main_cpu[main_cpu.size() / 2];
    state.counters["runqueue_ms"] = wait[wait.size() / 2];
  }
}
BENCHMARK_CAPTURE(StartToFirstFrame, quillmere_demo, std::vector<std::string>{kQuillmere, "--demo"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartToFirstFrame, quillmere_demo_chat, std::vector<std::string>{kQuillmere, "--demo=chat"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartToFirstFrame, framework_demo, std::vector<std::string>{kFrameworkDemo})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Feeds the child's output into a virtual terminal until `text` is on it.
bool wait_for_screen(PtyChild& child, tui::testing::VirtualTerminal& vt, const std::string& text, double seconds,
                     int occurrences = 1) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const std::string got = child.read(50);
    if (!got.empty()) vt.feed(got);
    const std::string screen = vt.text();
    int n = 0;
    for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
    if (n >= occurrences) return true;
  }
  return false;
}

void DemoWholeRunMemory(benchmark::State& state) {
  const std::string home = temp_home();
  for (auto _ : state) {
    PtyChild child({kQuillmere, "--demo"}, 100, 40, home);
    tui::testing::VirtualTerminal vt(100, 40);
    const bool ok = wait_for_screen(child, vt, "Select a mode:", 20) && (child.write("2"), true) &&
                    wait_for_screen(child, vt, "$0.012 saved", 60) && (child.write("what now?\r"), true) &&
                    wait_for_screen(child, vt, "This is the demo: no model runs here", 20) &&
                    wait_for_screen(child, vt, "Enter send", 20);
    const long rss = ok ? resident_bytes(child.pid) : 0;
    const long peak = child.finish();
    if (!ok) {
      state.SkipWithError(("the demo did not get through; the screen:\n" + vt.text()).c_str());
      break;
    }
    state.counters["rss_MB"] = static_cast<double>(rss) / (1 << 20);
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / (1 << 20);
  }
  fs::remove_all(home);
}
BENCHMARK(DemoWholeRunMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
