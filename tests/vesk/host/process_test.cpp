// Child processes: argument vectors reach the program untouched (no shell),
// only the descriptors we name are inherited, sessions, redirection,
// capture, time limits and start failures.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "stub_path.hpp"
#include "vesk/host/process.hpp"

namespace {

using namespace vesk::host;
using ::testing::HasSubstr;

TEST(Process, ArgumentsArePassedVerbatimWithoutAShell) {
  qm_test::StubPath stubs;
  stubs.add_recording("echoargs");
  const std::vector<std::string> args = {"echoargs", "two words", "$HOME", "*", "a;b", "'q'", ""};
  const RunResult r = run(args, 10);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(qm_test::read_text(stubs.argv_file("echoargs")), "two words\n$HOME\n*\na;b\n'q'\n\n");
}

TEST(Process, CapturesBothStreamsAndExitCode) {
  qm_test::StubPath stubs;
  stubs.add("talk", "echo out; echo err >&2; exit 3");
  const RunResult r = run({"talk"}, 10);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.ok());
}

TEST(Process, MissingProgramIsAStartFailureNamingIt) {
  qm_test::StubPath stubs(/*only=*/true);
  const RunResult r = run({"no-such-program-xyz"}, 10);
  EXPECT_FALSE(r.started);
  EXPECT_THAT(r.error, HasSubstr("no-such-program-xyz"));
  EXPECT_THROW(ChildProcess::spawn(SpawnOptions{{"no-such-program-xyz"}, {}, {}, false, {}, {}, {}, {}}), std::system_error);
}

TEST(Process, TimeLimitKillsTheChild) {
  qm_test::StubPath stubs;
  stubs.add("sleeper", "exec sleep 30");
  const RunResult r = run({"sleeper"}, 0.3);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
}

TEST(Process, OnlyTheGivenDescriptorsAreInherited) {
  qm_test::StubPath stubs;
  stubs.add("listfds", "ls /dev/fd");
  // Two descriptors without close-on-exec, one given and one not, numbered
  // high so that they cannot be confused with what `ls` opens itself.
  const int tmp = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(tmp, 0);
  const int given = ::fcntl(tmp, F_DUPFD, 40);
  const int stray = ::fcntl(tmp, F_DUPFD, 50);
  ::close(tmp);
  ASSERT_GE(given, 40);
  ASSERT_GE(stray, 50);
  SpawnOptions o;
  o.argv = {"listfds"};
  o.keep_fds = {given};
  const RunResult r = run(o, 10);
  ::close(given);
  ::close(stray);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  std::set<int> fds;
  std::istringstream in(r.out);
  for (int fd; in >> fd;) fds.insert(fd);
  // 0-2, the given one, and the descriptor `ls` itself opens on /dev/fd.
  EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2)) << r.out;
  EXPECT_TRUE(fds.count(given)) << r.out;
  EXPECT_FALSE(fds.count(stray)) << r.out;
  EXPECT_LE(fds.size(), 5u) << r.out;
}

TEST(Process, NewSessionWithOutputToAFreshLogFile) {
  qm_test::StubPath stubs;
  qm_test::TempDir dir;
  const auto log = dir.path() / "server.log";
  qm_test::write_text(log, "stale text from the last run\n");
  // Prints its session id and process id; stdin is /dev/null.
  stubs.add("server", "ps -o sid= -p $$ | tr -d ' '; echo $$; cat; echo to-stderr >&2");
  SpawnOptions o;
  o.argv = {"server"};
  o.new_session = true;
  o.stdout_to = Output::file(log.string());
  o.stderr_to = Output::same_as_stdout();
  o.env = environment_with("GGML_BACKEND_PATH", "");
  ChildProcess child = ChildProcess::spawn(o);
  const pid_t pid = child.pid();
  EXPECT_EQ(child.wait_for(10), 0);
  std::istringstream lines(qm_test::read_text(log));
  std::string sid, own, err;
  std::getline(lines, sid);
  std::getline(lines, own);
  std::getline(lines, err);
  EXPECT_EQ(own, std::to_string(pid));
  EXPECT_EQ(sid, own) << "the child leads its own session";
  EXPECT_EQ(err, "to-stderr");
}

TEST(Process, EnvironmentOverrideReplacesAnExistingValue) {
  qm_test::StubPath stubs;
  qm_test::ScopedEnv preset("GGML_BACKEND_PATH", "/some/dir");
  stubs.add("showenv", "printf '[%s]' \"${GGML_BACKEND_PATH-unset}\"; env | grep -c '^GGML_BACKEND_PATH='");
  SpawnOptions o;
  o.argv = {"showenv"};
  o.env = environment_with("GGML_BACKEND_PATH", "");
  const RunResult r = run(o, 10);
  EXPECT_EQ(r.out, "[]1\n");
}

TEST(Process, DestroyingARunningChildKillsAndReapsIt) {
  qm_test::StubPath stubs;
  stubs.add("sleeper", "exec sleep 30");
  pid_t pid = 0;
  {
    SpawnOptions o;
    o.argv = {"sleeper"};
    ChildProcess child = ChildProcess::spawn(o);
    pid = child.pid();
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.wait_for(0.05), std::nullopt);
  }
  // Reaped: the id no longer names a process of ours (not even a zombie).
  EXPECT_EQ(::kill(pid, 0), -1);
}

// Standard input fed from `input`: whole, byte for byte, while the child's
// output is read at the same time (a child that echoes a large input would
// otherwise fill both pipes and stall), and a child that stops reading
// early neither blocks nor signals the caller.
TEST(Process, InputIsFedToStandardInputWithoutDeadlock) {
  qm_test::StubPath stubs;
  stubs.add("echoin", "cat");
  stubs.add("firstline", "read line; echo \"got $line\"");
  stubs.add("noread", "exit 4");
  std::string big;
  for (int i = 0; big.size() < 1'000'000; ++i) big += "line " + std::to_string(i) + " \xe2\x94\x82 \x1b]52;c;x\x07\n";
  const struct {
    const char* name;
    const char* program;
    std::string input;
    int exit_code;
    std::string out;
  } cases[] = {
      {"small", "echoin", "a\nb \"q\" $HOME", 0, "a\nb \"q\" $HOME"},
      {"empty", "echoin", "", 0, ""},
      {"large_echoed_back", "echoin", big, 0, big},
      {"reader_stops_early", "firstline", "one\n" + big, 0, "got one\n"},
      {"never_reads", "noread", big, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions o;
    o.argv = {c.program};
    o.input = c.input;
    const RunResult r = run(std::move(o), 20);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes instead of " << c.out.size();
  }
}

TEST(Process, WithoutInputStandardInputIsEmpty) {
  qm_test::StubPath stubs;
  stubs.add("countin", "wc -c | tr -d ' '");
  const RunResult r = run({"countin"}, 10);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "0\n");
}

// A pid with its start time names one process: the time stays the same for
// its life, differs for a process started later, and is gone once the
// process has been reaped (its id may then name anything).
TEST(Process, StartTimeNamesOneProcessForItsLife) {
  const auto start = [] {
    SpawnOptions o;
    o.argv = {"sleep", "30"};
    return ChildProcess::spawn(o);
  };
  ChildProcess first = start();
  const auto at_start = process_start_time(first.pid());
  ASSERT_TRUE(at_start.has_value());
  EXPECT_EQ(process_start_time(first.pid()), at_start);
  // A later process: a later start, which a clock of whole seconds (ps)
  // can only tell apart after a second; wait on the clock, not a guess.
  std::optional<std::string> later;
  for (int i = 0; i < 300; ++i) {
    ChildProcess second = start();
    later = process_start_time(second.pid());
    if (later != at_start) break;
    ::usleep(10'000);
  }
  EXPECT_NE(later, at_start);
  const pid_t pid = first.pid();
  first.kill(SIGKILL);
  first.wait();
  EXPECT_EQ(process_start_time(pid), std::nullopt);
  EXPECT_EQ(process_start_time(0), std::nullopt);
  EXPECT_EQ(process_start_time(-1), std::nullopt);
}

}  // namespace
