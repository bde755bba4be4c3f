// The quillmere program as a user starts it: the failures it reports before
// it takes the terminal over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vesk/host/process.hpp"

namespace {

namespace fs = std::filesystem;

// Each test gets its own HOME in the temp folder. The folder is cleared before and after the test,
// and it holds a .vesk folder so a test can place config.toml where the program reads it.
struct Program : ::testing::Test {
  void SetUp() override {
    // The pid and the test name keep separate tests and parallel runs apart, e.g. pid 4321 running
    // VersionAndHelp uses qm-program-4321-VersionAndHelp.
    home = fs::temp_directory_path() / ("qm-program-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that got the same name.
    fs::remove_all(home);
    fs::create_directories(home / ".vesk");
  }
  void TearDown() override { fs::remove_all(home); }

  // Starts the built binary with `args` after its own path and only HOME replaced. Stdout and
  // stderr are captured apart so a test can check which stream a message went to.
  vesk::host::RunResult run(std::vector<std::string> args) {
    vesk::host::SpawnOptions options;
    options.argv = {QM_QUILLMERE_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = vesk::host::environment_with("HOME", home.string());
    options.stdout_to = vesk::host::Output::capture();
    options.stderr_to = vesk::host::Output::capture();
    return vesk::host::run(options, 30);
  }

  // Counts newline characters, so a message ending in one '\n' counts 1 and text with no trailing
  // newline counts 0.
  static int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }

  fs::path home;
};

TEST_F(Program, MissingModuleIsOneLineNamingTheModuleAndFile) {
  // The "empty" folder is never created. The expected path is the lib dir plus the module name
  // with dots turned into folders and ".so" added.
  const auto r = run({"--lib-dir", (home / "empty").string()});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("module vesk.tui.screens.setup"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((home / "empty" / "vesk" / "tui" / "screens" / "setup.so").string()), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(Program, MalformedConfigurationIsOneLineWithPositionAndTheFileStays) {
  const std::string text = "[runtime]\nmodel = \"unterminated\n";
  std::ofstream(home / ".vesk" / "config.toml") << text;
  const auto r = run({});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find((home / ".vesk" / "config.toml").string() + ":2:"), std::string::npos) << r.err;
  std::ifstream in(home / ".vesk" / "config.toml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

TEST_F(Program, ConfigOptionNamesAnotherFile) {
  std::ofstream(home / "other.toml") << "[runtime]\nllama_cpp_gpu_layers = \"many\"\n";
  const auto r = run({"--config", (home / "other.toml").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find((home / "other.toml").string() + ":2:"), std::string::npos) << r.err;
}

TEST_F(Program, VersionAndHelp) {
  auto r = run({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  // rfind from position 0 only matches at the start, so the output must begin with "quillmere ".
  EXPECT_EQ(r.out.rfind("quillmere ", 0), 0u) << r.out;
  r = run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option : {"--config", "--lib-dir", "--version", "--demo", "Start-up:", "Exit status:"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(Program, DemoOptionsThatMakeNoSenseAreOneLineErrors) {
  // An unknown --demo value, and --demo together with --config. SCOPED_TRACE labels a failure by
  // the last argument.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--demo=everything"},
                                               std::vector<std::string>{"--demo", "--config", "x.toml"}}) {
    SCOPED_TRACE(args.back());
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
