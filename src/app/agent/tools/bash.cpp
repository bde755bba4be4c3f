// bash: a shell command in the working directory, in its own process group, output capped, cancellable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/agent/tools/capped_output.hpp"
#include "app/agent/tools/tool_support.hpp"
#include "vesk/host/process.hpp"

namespace app::agent::tools {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kDefaultTimeout = 120;
constexpr double kMaxTimeout = 600;
constexpr std::size_t kHeadBytes = 14000;
constexpr std::size_t kTailBytes = 14000;

// A command's children outlive its shell when it ends first. They would
// be handed to init, and an init that does not collect them (a container's)
// leaves them as zombies, which still count as members of the group: the
// group would never be seen to end. On Linux we take them instead, and
// collect those of each command's group ourselves.
void adopt_orphans() {
#if defined(__linux__)
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L); });
#endif
}

// Collects the ended members of `group` that were handed to us. Only once
// its leader is reaped by its ChildProcess, whose status this must not take.
// True when no child of ours is left in the group.
bool collect_group(pid_t group) {
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(-group, &status, WNOHANG)) > 0) {
  }
  return r < 0 && errno == ECHILD;
}

// Groups of finished commands whose background jobs still run: collected
// when they end, at the start of a later command.
std::mutex g_groups_mutex;
std::vector<pid_t> g_groups;

void collect_earlier_groups() {
  std::lock_guard<std::mutex> lock(g_groups_mutex);
  std::erase_if(g_groups, [](pid_t g) { return collect_group(g); });
}

bool group_gone(pid_t group) {
  collect_group(group);
  return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// Ends the child's whole process group: TERM, then KILL for what is still
// there after two seconds. Returns once the group is gone (or after KILL).
void end_group(vesk::host::ChildProcess& child) {
  const pid_t group = child.pid();
  ::kill(-group, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    // The leader first: a zombie still counts as a member.
    if (!child.running() && group_gone(group)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-group, SIGKILL);
  child.kill(SIGKILL);
  child.wait();
  const auto settle = Clock::now() + std::chrono::milliseconds(500);
  while (!group_gone(group) && Clock::now() < settle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class Bash final : public Tool {
 public:
  std::string name() const override { return "bash"; }
  std::string description() const override {
    return "Run a shell command (/bin/sh -c) in the working directory, with no input. Output of stdout and stderr "
           "together, long output cut in the middle. timeout in seconds (default 120, at most 600); the command's "
           "whole process group is ended when it runs out.";
  }
  nlohmann::json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"command", {{"type", "string"}, {"description", "The command line"}}},
              {"timeout", {{"type", "number"}, {"description", "Seconds before it is stopped (default 120, at most 600)"}}}}},
            {"required", {"command"}}};
  }
  std::string preview(const nlohmann::json& args) const override { return preview_field(args, "command"); }
  bool needs_approval(const nlohmann::json&, const Workspace&) const override { return true; }

  ToolOutcome run(const nlohmann::json& args, const Workspace& ws, CancelToken& cancel) override {
    Args a(args);
    const std::string command = a.required_string("command");
    const auto timeout_arg = a.optional_number("timeout");
    if (!a.ok()) return failure(a.error());
    if (command.find_first_not_of(" \t\r\n") == std::string::npos) return failure("`command` is empty");
    if (timeout_arg && !(*timeout_arg > 0)) return failure("`timeout` must be a number of seconds above 0");
    const double timeout = std::min(timeout_arg.value_or(kDefaultTimeout), kMaxTimeout);
    if (cancel.is_cancelled()) return failure("cancelled");

    adopt_orphans();
    collect_earlier_groups();
    vesk::host::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", command};
    options.cwd = ws.root.string();
    options.new_session = true;  // its own group, and no terminal to read from
    options.stdout_to = vesk::host::Output::capture();
    options.stderr_to = vesk::host::Output::same_as_stdout();
    std::optional<vesk::host::ChildProcess> child;
    try {
      child.emplace(vesk::host::ChildProcess::spawn(options));
    } catch (const std::exception& e) {
      return failure(e.what());
    }
    const int fd = child->stdout_fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    CappedOutput output(kHeadBytes, kTailBytes);
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
    bool timed_out = false, cancelled = false;
    char buf[65536];
    for (;;) {
      if (cancel.is_cancelled()) {
        cancelled = true;
        break;
      }
      if (Clock::now() >= deadline) {
        timed_out = true;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          output.append(std::string_view(buf, static_cast<std::size_t>(n)));
          continue;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) break;  // every writer closed it
      } else if (ready == 0 && !child->running()) {
        // A background job may hold the pipe open after the shell ended:
        // take what is buffered and stop.
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) output.append(std::string_view(buf, static_cast<std::size_t>(n)));
        break;
      }
    }
    // The output may end before the command does (it closed its streams):
    // the limits still hold while it runs on.
    while (!timed_out && !cancelled && child->running()) {
      if (cancel.is_cancelled()) {
        cancelled = true;
      } else if (Clock::now() >= deadline) {
        timed_out = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (timed_out || cancelled) end_group(*child);
    const int status = child->wait();
    if (!group_gone(child->pid())) {
      std::lock_guard<std::mutex> lock(g_groups_mutex);
      g_groups.push_back(child->pid());
    }

    ToolOutcome o;
    std::string text = valid_utf8(output.text());
    o.result = text;
    char seconds_buf[32];
    std::snprintf(seconds_buf, sizeof seconds_buf, timeout == std::floor(timeout) ? "%.0f" : "%.1f", timeout);
    const std::string seconds = seconds_buf;
    if (cancelled) {
      o.error = true;
      o.summary = "cancelled";
      o.result = text + (text.empty() || text.back() == '\n' ? "" : "\n") + "cancelled; the command was stopped";
      return o;
    }
    if (timed_out) {
      o.summary = "timed out after " + seconds + " s";
      o.for_model = text + (text.empty() || text.back() == '\n' ? "" : "\n") + "[timed out after " + seconds +
                    " s; the command and its process group were stopped. Give a longer timeout (at most 600 s) or "
                    "run it in the background]";
      return o;
    }
    o.summary = "exit " + std::to_string(status);
    o.for_model = (text.empty() ? std::string("(no output)\n") : text + (text.back() == '\n' ? "" : "\n")) +
                  "[exit status " + std::to_string(status) + "]";
    return o;
  }
};

}  // namespace

std::unique_ptr<Tool> make_bash() { return std::make_unique<Bash>(); }

}  // namespace app::agent::tools
