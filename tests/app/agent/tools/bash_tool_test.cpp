// The bash tool runs real commands in a temporary working directory: exit
// statuses, both streams in one, a 5 MB output held to its budget, time
// limits, and cancellation that leaves no process of the group behind.
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/agent/workspace_fixture.hpp"

namespace {

using qm_test::AgentWorkspace;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

class BashTool : public AgentWorkspace {
 protected:
  // Waits (generously) for a file the command writes, and returns its content.
  std::string await_file(const std::string& rel) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      const std::string text = slurp(root_ / rel);
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
  static bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }
};

TEST_F(BashTool, RunsInTheWorkingDirectoryWithBothStreams) {
  struct Case {
    std::string command;
    std::string result;
    std::string summary;
  };
  const Case cases[] = {
      {"echo hi", "hi\n", "exit 0"},
      {"echo out; echo err >&2; echo out2", "out\nerr\nout2\n", "exit 0"},
      {"exit 3", "", "exit 3"},
      {"pwd", root_.string() + "\n", "exit 0"},
      {"cat; echo after", "after\n", "exit 0"},  // standard input is empty, not the terminal
      {"kill -9 $$", "", "exit 137"},
      {"printf 'no newline'", "no newline", "exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto o = run("bash", {{"command", c.command}});
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.summary, c.summary);
  }
  const auto o = run("bash", {{"command", "exit 2"}});
  EXPECT_EQ(o.for_model, "(no output)\n[exit status 2]");
}

TEST_F(BashTool, FiveMegabytesOfOutputKeepHeadAndTail) {
  const auto o = run("bash", {{"command", "echo FIRST; head -c 5000000 /dev/zero | tr '\\0' x; echo; echo LAST"}});
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.summary, "exit 0");
  EXPECT_LT(o.result.size(), 30000u);
  EXPECT_EQ(o.result.rfind("FIRST\n", 0), 0u);
  EXPECT_EQ(o.result.substr(o.result.size() - 6), "\nLAST\n");
  // 6 + 5,000,000 + 1 + 5 bytes written, 14,000 kept at each end.
  EXPECT_NE(o.result.find("… 4,972,012 bytes cut …"), std::string::npos) << o.result.substr(13990, 60);
}

TEST_F(BashTool, BackgroundJobsDoNotHoldTheCallOpen) {
  const auto o = run("bash", {{"command", "sleep 30 & echo $! > bg.pid; echo started"}});
  EXPECT_EQ(o.result, "started\n");
  const pid_t bg = std::stoi(await_file("bg.pid"));
  ::kill(bg, SIGKILL);
}

TEST_F(BashTool, TimeoutEndsTheWholeGroup) {
  const auto o = run("bash", {{"command", "echo $$ > pgid; echo begun; sleep 100; echo never"}, {"timeout", 0.5}});
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.summary, "timed out after 0.5 s");
  EXPECT_EQ(o.result, "begun\n");
  EXPECT_NE(o.for_model.find("timed out after 0.5 s"), std::string::npos);
  EXPECT_TRUE(group_gone(std::stoi(slurp(root_ / "pgid"))));
}

// Cancelling from another thread, as Esc does from the UI thread.
TEST_F(BashTool, ThreadsCancelEndsTheGroupWithinASecond) {
  struct Case {
    std::string command;
    double limit_seconds;  // how soon the call returns after the cancel
  };
  const Case cases[] = {
      {"echo $$ > pgid; sleep 100 & sleep 100; wait", 1.0},
      // TERM ignored (and inherited by sleep): KILL follows two seconds on.
      {"trap '' TERM; echo $$ > pgid; sleep 100", 2.0 + 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::remove(root_ / "pgid");
    app::agent::CancelToken cancel;
    app::agent::ToolOutcome o;
    std::thread worker([&] { o = tool("bash").run({{"command", c.command}}, workspace_, cancel); });
    const std::string pgid_text = await_file("pgid");
    ASSERT_FALSE(pgid_text.empty());
    const pid_t group = std::stoi(pgid_text);
    EXPECT_FALSE(group_gone(group));
    const auto cancelled_at = Clock::now();
    cancel.cancelled = true;
    worker.join();
    const double took = std::chrono::duration<double>(Clock::now() - cancelled_at).count();
    EXPECT_LT(took, c.limit_seconds);
    EXPECT_TRUE(o.error);
    EXPECT_EQ(o.summary, "cancelled");
    EXPECT_TRUE(group_gone(group));
  }
}

}  // namespace
