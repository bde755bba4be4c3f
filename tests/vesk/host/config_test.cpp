// Loading and saving ~/.vesk/config.toml: defaults, exact preservation of
// what the user wrote, clear errors, and saves that are atomic, durable,
// permission-keeping, link-following and safe against concurrent savers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>
#include <toml++/toml.h>

#include "stub_path.hpp"
#include "vesk/host/config.hpp"

namespace {

using qm_test::read_text;
using qm_test::write_text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace vesk::config;
namespace fs = std::filesystem;

// Fixture shared by every test below; the qm_test::TempHomeTest base supplies home(), under which
// each test writes its own configuration and any extra files.
class ConfigTest : public qm_test::TempHomeTest {};

// Returns only the file names, not full paths, and sorts them, so comparisons with an expected
// vector do not depend on directory iteration order; hidden entries such as the lock file are
// included, subfolders are not descended.
std::vector<fs::path> folder_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// With no file on disk, load_config must return the built-in values, and the downloads must match
// default_downloads() field for field.
TEST_F(ConfigTest, MissingFileGivesDefaults) {
  const VeskConfig c = load_config();
  EXPECT_EQ(c.runtime.provider, "llama_cpp");
  EXPECT_EQ(c.runtime.base_url, "http://127.0.0.1:8081");
  EXPECT_EQ(c.runtime.model, "");
  EXPECT_EQ(c.runtime.llama_cpp_binary, "");
  EXPECT_EQ(c.downloads.model.url, default_downloads().model.url);
  // Loading is read-only: creating the file here would make a later save look like an edit of an
  // existing file.
  EXPECT_FALSE(fs::exists(config_file())) << "loading must not create the file";
}

// The first save writes a fixed layout (header comment, then every runtime key in a set order)
// with owner-only modes, and reading it back gives the same values.
TEST_F(ConfigTest, FirstSaveCreatesPrivateFileThatLoadsBack) {
  VeskConfig c = load_config();
  c.runtime.model = "/models/a \"quoted\" \\ path.gguf";
  c.runtime.llama_cpp_gpu_layers = 0;
  c.runtime.laptop_26b_runtime_mode = "turbo-think";
  save_config(c);

  // No downloads table and no agent table appear: downloads equal to their defaults are not
  // written, and the agent step limit is never written.
  EXPECT_EQ(read_text(config_file()),
            "# Quillmere configuration\n"
            "\n"
            "[runtime]\n"
            "provider = \"llama_cpp\"\n"
            "base_url = \"http://127.0.0.1:8081\"\n"
            "model = \"/models/a \\\"quoted\\\" \\\\ path.gguf\"\n"
            "llama_cpp_binary = \"\"\n"
            "llama_cpp_gpu_layers = 0\n"
            "laptop_26b_runtime_mode = \"turbo-think\"\n");
  // Masking with 0777 keeps only the permission bits, so the file-type bits in st_mode do not
  // spoil the comparison.
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(config_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const VeskConfig back = load_config();
  EXPECT_EQ(back.runtime.model, c.runtime.model);
  EXPECT_EQ(back.runtime.llama_cpp_gpu_layers, 0);
  EXPECT_EQ(back.runtime.laptop_26b_runtime_mode, "turbo-think");
}

// The file mixes layouts a naive rewriter would break: a top-level key outside our tables, a
// literal string, a multi-line array, a multi-line string holding header-like and key-like text,
// an array of tables.
TEST_F(ConfigTest, SaveKeepsCommentsUnknownKeysAndFormattingByteForByte) {
  write_text(config_file(),
             "# my settings\n"
             "theme = \"dark\"  # not ours\n"
             "\n"
             "[runtime]\n"
             "provider = \"ollama\" # which server\n"
             "base_url = 'http://127.0.0.1:8081'\n"
             "extra = [1, 2,\n"
             "  3]  # unknown\n"
             "notes = \"\"\"\n"
             "[not-a-header]\n"
             "model = \"fake\"\n"
             "\"\"\"\n"
             "\n"
             "# the downloads\n"
             "[downloads.model]\n"
             "url = \"http://mirror.example/m.gguf\"\n"
             "\n"
             "[[plugins]]\n"
             "name = \"x\"\n");
  // The value is read from a line with a trailing comment, and the download URL from a dotted
  // table header.
  VeskConfig c = load_config();
  EXPECT_EQ(c.runtime.provider, "ollama");
  EXPECT_EQ(c.downloads.model.url, "http://mirror.example/m.gguf");
  // Only the value text is replaced; the user's comment after it stays on the line.
  c.runtime.provider = "llama_cpp";  // changed: replaced in place, comment kept
  c.runtime.model = "/m/x.gguf";     // missing: added at the end of [runtime]
  save_config(c);

  // base_url keeps its single quotes because its value did not change; the missing runtime keys
  // land after the closing quotes of the multi-line string, so that string's inner lines were not
  // taken as the table's end or as a model key.
  EXPECT_EQ(read_text(config_file()),
            "# my settings\n"
            "theme = \"dark\"  # not ours\n"
            "\n"
            "[runtime]\n"
            "provider = \"llama_cpp\" # which server\n"
            "base_url = 'http://127.0.0.1:8081'\n"
            "extra = [1, 2,\n"
            "  3]  # unknown\n"
            "notes = \"\"\"\n"
            "[not-a-header]\n"
            "model = \"fake\"\n"
            "\"\"\"\n"
            "model = \"/m/x.gguf\"\n"
            "llama_cpp_binary = \"\"\n"
            "llama_cpp_gpu_layers = 999\n"
            "laptop_26b_runtime_mode = \"turbo\"\n"
            "\n"
            "# the downloads\n"
            "[downloads.model]\n"
            "url = \"http://mirror.example/m.gguf\"\n"
            "\n"
            "[[plugins]]\n"
            "name = \"x\"\n");
  // Reading back gives the appended model, not the "fake" one inside the multi-line string.
  EXPECT_EQ(load_config().runtime.model, "/m/x.gguf");
}

// The first save creates the file; the second saves the same values and must not replace it.
TEST_F(ConfigTest, UnchangedConfigIsNotRewritten) {
  save_config(load_config());
  struct stat before {};
  ASSERT_EQ(::stat(config_file().c_str(), &before), 0);
  save_config(load_config());
  struct stat after {};
  ASSERT_EQ(::stat(config_file().c_str(), &after), 0);
  // Saves replace the file through a rename, which gives it a new inode, so an equal inode proves
  // the second save wrote nothing.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Only the server source is changed, so only its table should be written; the model source keeps
// its default and gets no table.
TEST_F(ConfigTest, DownloadSourcesAreWrittenOnlyWhenTheyDifferFromDefaults) {
  VeskConfig c = load_config();
  c.downloads.server.url = "http://127.0.0.1:1/server";
  // Sixty-four hexadecimal digits are the only checksum form accepted, so 64 'a' characters pass
  // the check.
  c.downloads.server.sha256 = std::string(64, 'a');
  save_config(c);
  const std::string text = read_text(config_file());
  EXPECT_THAT(text, HasSubstr("[downloads.server]\nurl = \"http://127.0.0.1:1/server\"\nsha256 = \"" +
                              std::string(64, 'a') + "\"\n"));
  EXPECT_EQ(text.find("[downloads.model]"), std::string::npos);
  const VeskConfig back = load_config();
  EXPECT_EQ(back.downloads.server.sha256, std::string(64, 'a'));
  EXPECT_EQ(back.downloads.model.url, default_downloads().model.url);
}

TEST_F(ConfigTest, MalformedFileNamesPathLineAndColumnAndIsNeverOverwritten) {
  const std::string broken = "[runtime]\nprovider = \"llama_cpp\"\nmodel \"abc\"\n";
  write_text(config_file(), broken);
  try {
    (void)load_config();
    FAIL() << "a malformed file must not load";
  } catch (const ConfigError& e) {
    EXPECT_THAT(e.what(), StartsWith(config_file().string() + ":3:7: "));
  }
  // A file that does not parse cannot be edited in place, so even saving plain defaults must throw
  // rather than replace the user's text.
  EXPECT_THROW(save_config(default_config()), ConfigError);
  EXPECT_EQ(read_text(config_file()), broken);
}

// Each position points at the start of the bad value, counted from 1: in llama_cpp_gpu_layers =
// "many" the key takes 20 columns, then space, equals sign, space, so the quote sits in column 24.
TEST_F(ConfigTest, WrongTypesAreReportedWhereTheyAre) {
  const struct {
    const char* text;
    const char* where;
    const char* what;
  } cases[] = {
      {"[runtime]\nllama_cpp_gpu_layers = \"many\"\n", ":2:24: ", "llama_cpp_gpu_layers must be an integer"},
      {"[runtime]\n\nprovider = 5\n", ":3:12: ", "provider must be a string"},
      {"runtime = 3\n", ":1:11: ", "runtime must be a table"},
      {"[downloads.model]\nsha256 = \"abc\"\n", ":2:10: ", "sha256 must be 64 hexadecimal digits"},
      {"[agent]\nmax_steps = \"lots\"\n", ":2:13: ", "agent.max_steps must be an integer"},
      {"[agent]\nmax_steps = 0\n", ":2:13: ", "agent.max_steps must be between 1 and 10000"},
  };
  // Each case overwrites the same file, so no case depends on what an earlier one left there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(config_file(), c.text);
    try {
      (void)load_config();
      ADD_FAILURE() << "expected a ConfigError";
    } catch (const ConfigError& e) {
      EXPECT_THAT(e.what(), StartsWith(config_file().string() + c.where));
      EXPECT_THAT(e.what(), HasSubstr(c.what));
    }
  }
}

// The step limit is the user's: read, never written, kept as typed.
TEST_F(ConfigTest, AgentStepLimitIsReadAndSurvivesSaves) {
  // Without a file, the step limit is 25.
  EXPECT_EQ(load_config().agent.max_steps, 25);
  const std::string text = "[agent]\nmax_steps = 40 # a long refactor\n";
  write_text(config_file(), text);
  VeskConfig c = load_config();
  EXPECT_EQ(c.agent.max_steps, 40);
  // Changing the step limit in memory must not reach the file; the model change is what makes this
  // save write at all.
  c.agent.max_steps = 3;
  c.runtime.model = "other.gguf";
  save_config(c);
  // The user's agent table, comment included, is still the file's start; the runtime table is
  // appended after it.
  EXPECT_THAT(read_text(config_file()), StartsWith(text));
  EXPECT_EQ(load_config().agent.max_steps, 40);
}

// Each bad value must be refused with a ConfigError before anything is written, so the file keeps
// the text saved first.
TEST_F(ConfigTest, ValuesTheFileCouldNotHoldAreRefusedBeforeWriting) {
  // A real file is saved first so that "unchanged" is checked against existing content, not
  // against a missing file.
  save_config(default_config());
  const std::string before = read_text(config_file());
  VeskConfig c = load_config();
  c.downloads.model.sha256 = "not-a-checksum";
  EXPECT_THROW(save_config(c), ConfigError);
  c = load_config();
  c.runtime.llama_cpp_gpu_layers = -1;
  EXPECT_THROW(save_config(c), ConfigError);
  c = load_config();
  // The byte 0xff can never appear in UTF-8, so this string can never be stored as a TOML string.
  c.runtime.model = "bad \xff utf-8";
  EXPECT_THROW(save_config(c), ConfigError);
  EXPECT_EQ(read_text(config_file()), before);
}

// The fault hook runs inside save_config before the rename; throwing from it stands in for a crash
// at that point.
TEST_F(ConfigTest, SaveInterruptedBeforeRenameLeavesOldFileIntact) {
  const std::string old_text = "# keep me\n[runtime]\nprovider = \"ollama\"\n";
  write_text(config_file(), old_text);
  // The hook is global to the process, so it is cleared right after the failing save, before any
  // later save in this test.
  detail::set_save_fault_hook([] { throw std::runtime_error("power cut"); });
  VeskConfig c = load_config();
  c.runtime.provider = "llama_cpp";
  EXPECT_THROW(save_config(c), std::runtime_error);
  detail::set_save_fault_hook(nullptr);

  EXPECT_EQ(read_text(config_file()), old_text);
  // Only the lock file and the configuration remain: the lock file outlives the save, the
  // temporary file does not.
  EXPECT_EQ(folder_entries(config_file().parent_path()),
            (std::vector<fs::path>{".config.toml.lock", "config.toml"}))
      << "no temporary file may be left behind";
  // With the hook cleared, the same object saves normally, so the failed attempt left nothing that
  // blocks a retry.
  save_config(c);
  EXPECT_EQ(load_config().runtime.provider, "llama_cpp");
}

TEST_F(ConfigTest, UnwritableFolderGivesErrorNamingPathAndReason) {
  // The folder cannot exist because a regular file has its name: this
  // fails for root too, unlike permission bits.
  write_text(home() / ".vesk", "not a folder");
  // The error must carry the path it tried to create and the system's reason text for ENOTDIR.
  try {
    save_config(default_config());
    FAIL() << "expected a ConfigError";
  } catch (const ConfigError& e) {
    EXPECT_THAT(e.what(), HasSubstr((home() / ".vesk").string()));
    EXPECT_THAT(e.what(), HasSubstr("Not a directory"));
  }
}

// Root writes through permission bits, so as root the save runs in a child
// that has given up its privileges to the unprivileged "nobody" account.
TEST_F(ConfigTest, ReadOnlyFolderGivesPermissionError) {
  // The file is saved first so the child has an existing file to replace, and so the reload at the
  // end has something to compare.
  save_config(default_config());
  const fs::path folder = config_file().parent_path();
  VeskConfig c = load_config();
  c.runtime.model = "/x.gguf";

  // The nobody account is looked up before forking, so a missing account fails in the parent where
  // gtest can report it.
  const struct passwd* pw = ::getpwnam("nobody");
  ASSERT_NE(pw, nullptr) << "no unprivileged account to test with";
  const uid_t nobody = pw->pw_uid;
  const gid_t nogroup = pw->pw_gid;

  // The child's gtest assertions would not reach the parent, so the child sends its error message
  // back through this pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // As root, the child first hands the home, folder and file to nobody, then drops the group
    // before the user, because after setuid it could no longer change its group; exit code 3
    // reports that dropping failed.
    if (::geteuid() == 0) {
      for (const fs::path& p : {home(), folder, config_file()}) {
        if (::chown(p.c_str(), nobody, nogroup) != 0) ::_exit(3);
      }
      if (::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(3);
    }
    // Read and search only: the folder's contents can be read, but no temporary file can be
    // created in it.
    fs::permissions(folder, fs::perms(0500));
    std::string message = "no error";
    try {
      save_config(c);
    } catch (const ConfigError& e) {
      message = e.what();
    }
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buf[512];
  // Reading until end of file collects the whole message; end of file comes when the child exits,
  // since the parent closed its own write end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Write permission is given back before any assertion can return, so the fixture can clean the
  // folder up afterwards.
  fs::permissions(folder, fs::perms(0700));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not drop its privileges";
  EXPECT_THAT(message, HasSubstr(folder.string()));
  EXPECT_THAT(message, HasSubstr("Permission denied"));
  // The model default is empty, so an empty model proves the refused save left the file unchanged.
  EXPECT_EQ(load_config().runtime.model, "") << "the failed save must leave the file as it was";
}

// The configuration path is a symlink into another folder; the save must edit the target, keep the
// link itself, and keep the target's 0640 mode.
TEST_F(ConfigTest, SaveWritesThroughSymlinkAndKeepsLinkAndPermissions) {
  const fs::path real = home() / "dotfiles" / "vesk.toml";
  write_text(real, "[runtime]\nprovider = \"ollama\"\n");
  fs::permissions(real, fs::perms(0640));
  fs::create_directories(config_file().parent_path());
  // The relative target resolves from the link's own folder, so it points at
  // home/dotfiles/vesk.toml.
  fs::create_symlink("../dotfiles/vesk.toml", config_file());

  VeskConfig c = load_config();
  EXPECT_EQ(c.runtime.provider, "ollama");
  c.runtime.provider = "llama_cpp";
  save_config(c);

  EXPECT_TRUE(fs::is_symlink(config_file()));
  EXPECT_EQ(fs::read_symlink(config_file()), "../dotfiles/vesk.toml");
  // provider is replaced in place on the target's second line; the other runtime keys follow it.
  EXPECT_THAT(read_text(real), StartsWith("[runtime]\nprovider = \"llama_cpp\"\n"));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The lock sits beside the file it guards; nothing else is left there.
  EXPECT_EQ(folder_entries(real.parent_path()), (std::vector<fs::path>{".vesk.toml.lock", "vesk.toml"}));
}

// What a save of `model` must leave, given the starting text below.
std::string expected_after_save(const std::string& model) {
  // The starting text holds only the model, so after any save the other runtime keys follow it in
  // the fixed order with default values, since every saver starts from default_config().
  return "# user comment\n[runtime]\nmodel = \"" + model +
         "\"\nprovider = \"llama_cpp\"\nbase_url = \"http://127.0.0.1:8081\"\nllama_cpp_binary = \"\"\n"
         "llama_cpp_gpu_layers = 999\nlaptop_26b_runtime_mode = \"turbo\"\n";
}

// Six threads, each saving its own model fifteen times; afterwards the file must be exactly one
// saver's complete output, with no temporary files left.
TEST_F(ConfigTest, ConcurrentSavesFromThreadsLeaveOneWholeFile) {
  write_text(config_file(), "# user comment\n[runtime]\nmodel = \"start\"\n");
  std::vector<std::thread> threads;
  std::set<std::string> models;
  for (int t = 0; t < 6; ++t) {
    // The models differ in length by 40 characters per thread (thread 0 adds none, thread 5 adds
    // 200), so text mixed from two writes would not match any one expected file.
    models.insert("/m/thread" + std::to_string(t) + std::string(static_cast<std::size_t>(t) * 40, 'x'));
  }
  for (const auto& model : models) {
    threads.emplace_back([model] {
      for (int i = 0; i < 15; ++i) {
        VeskConfig c = default_config();
        c.runtime.model = model;
        save_config(c);
      }
    });
  }
  for (auto& t : threads) t.join();
  const VeskConfig last = load_config();
  // The final model must be one of the six exactly; a torn or mixed value would match none.
  ASSERT_EQ(models.count(last.runtime.model), 1u);
  EXPECT_EQ(read_text(config_file()), expected_after_save(last.runtime.model));
  EXPECT_EQ(folder_entries(config_file().parent_path()),
            (std::vector<fs::path>{".config.toml.lock", "config.toml"}));
}

// The same check across four processes, where only locking on the file, not anything held in
// memory, can keep the savers apart.
TEST_F(ConfigTest, ConcurrentSavesFromProcessesLeaveOneWholeFile) {
  write_text(config_file(), "# user comment\n[runtime]\nmodel = \"start\"\n");
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child catches everything and leaves through _exit, so a failure shows only as exit
    // status 1 and the child never returns into the test framework.
    if (pid == 0) {
      int status = 0;
      try {
        for (int i = 0; i < 15; ++i) {
          VeskConfig c = default_config();
          // Each process's model differs in length by 50 characters, so a mixed write would be
          // detected.
          c.runtime.model = "/m/process" + std::to_string(p) + std::string(static_cast<std::size_t>(p) * 50, 'y');
          save_config(c);
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const VeskConfig last = load_config();
  EXPECT_THAT(last.runtime.model, StartsWith("/m/process"));
  EXPECT_EQ(read_text(config_file()), expected_after_save(last.runtime.model));
}

// Runs `fn` in a child process; the child exits 0, or 1 when fn throws.
template <class F>
pid_t in_child(F fn) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  // The child always ends through _exit with 0 or 1 and never runs the rest of the test program;
  // the parent gets the pid to wait on.
  if (pid == 0) {
    int status = 0;
    try {
      fn();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  return pid;
}

// Returns the raw status word for the WIFEXITED and WIFSIGNALED macros, retrying when a signal
// interrupts waitpid.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Two programs on one file: one saves the model over and over from the
// object it loaded at start, the other sets the server executable once
// from an object loaded before most of those saves. Neither may undo the
// other, in any round.
TEST_F(ConfigTest, TwoProgramsSavingDifferentValuesLoseNothing) {
  constexpr int kRounds = 20;
  int lost = 0;
  // Each round starts from the same three-line file.
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_text(config_file(), "# shared\n[runtime]\nmodel = \"start\"\n");
    // The looper writes one byte after its fourth save; the once child blocks on it, so it loads
    // before those saves and saves after them.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string binary = "/opt/q/server-" + std::to_string(round);
    // The looper loads once and saves twenty times from that one object, only the model changing.
    const pid_t looper = in_child([&] {
      ::close(ready[0]);
      VeskConfig c = load_config();
      for (int i = 0; i < 20; ++i) {
        c.runtime.model = "/m/" + std::to_string(i) + ".gguf";
        save_config(c);
        if (i == 3) (void)!::write(ready[1], "x", 1);
      }
    });
    // This child's copy still holds the starting model; its save may write only the binary it set,
    // or it would undo the looper's newer models.
    const pid_t once = in_child([&] {
      ::close(ready[1]);
      VeskConfig c = load_config();  // before the other has saved much
      char x;
      (void)!::read(ready[0], &x, 1);
      c.runtime.llama_cpp_binary = binary;
      save_config(c);
    });
    ::close(ready[0]);
    ::close(ready[1]);
    // Both children are waited on before anything is checked, so no child outlives the round.
    const int a = wait_status(looper), b = wait_status(once);
    ASSERT_TRUE(WIFEXITED(a) && WEXITSTATUS(a) == 0);
    ASSERT_TRUE(WIFEXITED(b) && WEXITSTATUS(b) == 0);
    const VeskConfig end = load_config();
    // Losses are counted over all rounds and reported once, showing how often a value was undone
    // rather than stopping at the first.
    lost += end.runtime.llama_cpp_binary != binary;
    // The looper's last save, i equal to 19, must be the final model.
    lost += end.runtime.model != "/m/19.gguf";
    EXPECT_THAT(read_text(config_file()), StartsWith("# shared\n[runtime]\n"));
  }
  EXPECT_EQ(lost, 0) << "values lost in " << kRounds << " rounds";
}

// The copies the program makes of its configuration: the setup worker's
// copy saved several times (once going back to a loaded value), the mode
// picker saving a copy of the host's older object, and another program
// changing a value that this program had already saved.
TEST_F(ConfigTest, CopiesInOneProgramSaveOnlyTheirOwnEdits) {
  // host and worker start as copies of one load, as in the program this test imitates.
  write_text(config_file(), "[runtime]\nprovider = \"ollama\"\nmodel = \"old\"\n");
  VeskConfig host = load_config();
  VeskConfig worker = host;
  worker.runtime.provider = "llama_cpp";
  worker.runtime.model = "/m/new.gguf";
  save_config(worker);
  worker.runtime.llama_cpp_gpu_layers = 0;
  save_config(worker);
  worker.runtime.provider = "ollama";  // the fall-back: back to what was loaded
  // Assigning back the loaded value still counts: ollama is written over the llama_cpp saved by
  // the first save.
  save_config(worker);

  host.runtime.laptop_26b_runtime_mode = "turbo-think";  // the picker edits the host's (older) object
  // Saving a copy of host writes only host's own edit, the mode; host's older provider and model
  // values must not undo the worker's saves.
  save_config(VeskConfig(host));
  VeskConfig after = load_config();
  EXPECT_EQ(after.runtime.provider, "ollama");
  EXPECT_EQ(after.runtime.model, "/m/new.gguf");
  EXPECT_EQ(after.runtime.llama_cpp_gpu_layers, 0);
  EXPECT_EQ(after.runtime.laptop_26b_runtime_mode, "turbo-think");

  // Another process changes the mode that host has already saved.
  const pid_t other = in_child([] {
    VeskConfig c = load_config();
    c.runtime.laptop_26b_runtime_mode = "speed";
    save_config(c);
  });
  ASSERT_EQ(wait_status(other), 0);
  host.runtime.base_url = "http://127.0.0.1:18081";  // a later save from the same object
  save_config(VeskConfig(host));
  after = load_config();
  // The test expects that saving the copy counted as saving host's own edit: host's later save
  // does not write turbo-think again.
  EXPECT_EQ(after.runtime.laptop_26b_runtime_mode, "speed") << "already saved here; the other program's is newer";
  EXPECT_EQ(after.runtime.base_url, "http://127.0.0.1:18081");
  EXPECT_EQ(after.runtime.model, "/m/new.gguf");
}

// Last writer wins per field: a program that assigns a field the very
// value it loaded, after another program saved a different one, persists
// its assignment. Not assigning it (the other field) writes nothing over
// the other program's value.
TEST_F(ConfigTest, AnAssignmentOfTheLoadedValueIsPersistedOverANewerSave) {
  // Each case names a field, how the other program changes it, how we set it back to the loaded
  // value, and how to tell that ours is in the file.
  struct Case {
    const char* name;
    std::function<void(VeskConfig&)> theirs;  // the other program's edit
    std::function<void(VeskConfig&)> ours;    // ours: back to what we loaded
    std::function<bool(const VeskConfig&)> ours_won;
  };
  const Case cases[] = {
      {"the mode", [](VeskConfig& c) { c.runtime.laptop_26b_runtime_mode = "turbo-think"; },
       [](VeskConfig& c) { c.runtime.laptop_26b_runtime_mode = std::string("turbo"); },
       [](const VeskConfig& c) { return c.runtime.laptop_26b_runtime_mode == "turbo"; }},
      {"the layer count", [](VeskConfig& c) { c.runtime.llama_cpp_gpu_layers = 0; },
       [](VeskConfig& c) { c.runtime.llama_cpp_gpu_layers = 999; },
       [](const VeskConfig& c) { return c.runtime.llama_cpp_gpu_layers == 999; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file holds the starting value of both fields under test.
    write_text(config_file(), "[runtime]\nlaptop_26b_runtime_mode = \"turbo\"\nllama_cpp_gpu_layers = 999\n");
    // Our object is loaded before the other process saves.
    VeskConfig ours = load_config();
    const pid_t other = in_child([&] {
      VeskConfig cfg = load_config();
      c.theirs(cfg);
      cfg.runtime.model = "/m/theirs.gguf";
      save_config(cfg);
    });
    ASSERT_EQ(wait_status(other), 0);
    // The assignment equals what we loaded, yet it differs from what the file now holds, so it
    // must be written.
    c.ours(ours);
    save_config(ours);
    const VeskConfig after = load_config();
    EXPECT_TRUE(c.ours_won(after));
    // The model was never assigned on our object, so the other process's value must survive our
    // save.
    EXPECT_EQ(after.runtime.model, "/m/theirs.gguf") << "not assigned here: theirs stays";
    // Saved once, the assignment is spent: a later save of the same object
    // does not write it again over a newer value.
    const pid_t again = in_child([&] {
      VeskConfig cfg = load_config();
      c.theirs(cfg);
      save_config(cfg);
    });
    ASSERT_EQ(wait_status(again), 0);
    // Only base_url changes before this save; our earlier assignment must not be written again
    // over the other process's newer value.
    ours.runtime.base_url = "http://127.0.0.1:18081";
    save_config(ours);
    EXPECT_FALSE(c.ours_won(load_config()));
  }
}

// default_config() comes from no load, so save_config writes every field: provider goes back to
// llama_cpp although only the model was set.
TEST_F(ConfigTest, ObjectsNotLoadedFromTheFileSaveEveryValue) {
  write_text(config_file(), "[runtime]\nprovider = \"ollama\"\nmodel = \"old\"\n");
  VeskConfig c = default_config();
  c.runtime.model = "/m/x.gguf";
  save_config(c);
  EXPECT_EQ(load_config().runtime.provider, "llama_cpp");
  EXPECT_EQ(load_config().runtime.model, "/m/x.gguf");
}

// Layouts that TOML allows and that once made every save fail.
TEST_F(ConfigTest, InlineTableLayoutsSave) {
  // Each file puts our tables in inline-table form, which cannot simply have lines added under a
  // header.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"empty inline table", "runtime = {}\n"},
      {"inline parent of the changed source", "downloads = { server = { url = \"http://a/x\" } }"},
      {"dotted member of an inline table", "downloads = { model.url = \"http://a/m\" }\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(config_file(), c.text);
    VeskConfig cfg = load_config();
    cfg.runtime.model = "/m/x.gguf";
    cfg.runtime.provider = "ollama";
    cfg.downloads.model.url = "http://127.0.0.1:1/m.gguf";
    cfg.downloads.model.sha256 = std::string(64, 'b');
    // Every edit covers runtime keys and a download source, so each layout is made to take both
    // changes.
    ASSERT_NO_THROW(save_config(cfg));
    const std::string saved = read_text(config_file());
    // The first nine characters of the original survive at the start of the file, so the save
    // edited the text rather than replacing it with a fresh layout.
    EXPECT_THAT(saved, StartsWith(std::string(c.text).substr(0, 9)));
    const VeskConfig back = load_config();
    EXPECT_EQ(back.runtime.model, "/m/x.gguf");
    EXPECT_EQ(back.runtime.provider, "ollama");
    EXPECT_EQ(back.downloads.model.url, "http://127.0.0.1:1/m.gguf");
    EXPECT_EQ(back.downloads.model.sha256, std::string(64, 'b'));
  }
}

// Each refused value is named by its dotted key, and its message must not contain the file's path,
// since the fault is in the value, not in a place in the file.
TEST_F(ConfigTest, ValuesThatCannotBeSavedAreNamedByKeyNotByAPlaceInTheFile) {
  const std::string text = "[runtime]\nprovider = \"llama_cpp\"\n";
  const struct {
    const char* name;
    std::function<void(VeskConfig&)> edit;
    const char* says;
  } cases[] = {
      {"negative layer count", [](VeskConfig& c) { c.runtime.llama_cpp_gpu_layers = -1; },
       "cannot save runtime.llama_cpp_gpu_layers = -1"},
      {"short checksum", [](VeskConfig& c) { c.downloads.model.sha256 = "XYZ"; },
       "cannot save downloads.model.sha256 = \"XYZ\": it must be 64 hexadecimal digits"},
      {"encoded surrogate", [](VeskConfig& c) { c.runtime.model = "/m/\xED\xA0\x80.gguf"; },
       "cannot save runtime.model: the value is not valid UTF-8 (at byte 3)"},
      {"overlong NUL", [](VeskConfig& c) { c.runtime.llama_cpp_binary = "a\xC0\x80"; },
       "cannot save runtime.llama_cpp_binary: the value is not valid UTF-8 (at byte 1)"},
      {"past U+10FFFF", [](VeskConfig& c) { c.downloads.server.url = "\xF4\x90\x80\x80"; },
       "cannot save downloads.server.url: the value is not valid UTF-8 (at byte 0)"},
      {"overlong three bytes", [](VeskConfig& c) { c.runtime.base_url = "\xE0\x80\xAF"; },
       "cannot save runtime.base_url: the value is not valid UTF-8"},
      {"cut sequence", [](VeskConfig& c) { c.runtime.model = "caf\xC3"; },
       "cannot save runtime.model: the value is not valid UTF-8 (at byte 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(config_file(), text);
    VeskConfig cfg = load_config();
    c.edit(cfg);
    try {
      save_config(cfg);
      ADD_FAILURE() << "expected a ConfigError";
    } catch (const ConfigError& e) {
      EXPECT_THAT(e.what(), StartsWith(c.says));
      EXPECT_THAT(e.what(), Not(HasSubstr(config_file().string())));
    }
    // After each refusal, the file still holds the text written for that case.
    EXPECT_EQ(read_text(config_file()), text);
  }
  // The largest values that can be stored still are.
  VeskConfig cfg = load_config();
  // INT_MAX is the largest layer count an int can hold, and it must save and load back unchanged.
  cfg.runtime.llama_cpp_gpu_layers = INT_MAX;
  cfg.runtime.model = "\xF4\x8F\xBF\xBF \xED\x9F\xBF \xEF\xBF\xBF";  // U+10FFFF, U+D7FF, U+FFFF
  save_config(cfg);
  EXPECT_EQ(load_config().runtime.llama_cpp_gpu_layers, INT_MAX);
  EXPECT_EQ(load_config().runtime.model, cfg.runtime.model);
}

// Each layout must come through two saves that change nothing, byte for byte and with the same
// inode, even where runtime keys are missing or lines end in CRLF.
TEST_F(ConfigTest, SaveThatChangesNoValueLeavesTheFileUntouched) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"no final line break", "[runtime]\nprovider = \"ollama\""},
      {"runtime keys missing", "# nearly empty\n[runtime]\nmodel = \"/m/x.gguf\"\n"},
      {"CRLF and comments", "[runtime]\r\nprovider = 'ollama' # c\r\n"},
      {"inline tables", "runtime = { provider = \"ollama\" }\ndownloads = { model = { url = \"u\" } }"},
      {"no keys of ours", "title = \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(config_file(), c.text);
    struct stat before {};
    ASSERT_EQ(::stat(config_file().c_str(), &before), 0);
    // Saving the loaded object unchanged must not add the missing runtime keys.
    save_config(load_config());
    VeskConfig same = load_config();
    // An assignment equal to the file's value writes nothing; that differs from assigning back a
    // loaded value the file no longer holds.
    same.runtime.model = load_config().runtime.model;  // set to what it already is
    save_config(same);
    struct stat after {};
    ASSERT_EQ(::stat(config_file().c_str(), &after), 0);
    EXPECT_EQ(read_text(config_file()), c.text);
    EXPECT_EQ(before.st_ino, after.st_ino);
  }
}

// A save killed between writing its temporary file and the rename leaves
// the file behind; the next save removes those whose process is gone and
// nothing else.
TEST_F(ConfigTest, TemporaryFilesOfKilledSavesAreRemovedByTheNextSave) {
  // The file exists first, so each killed save is a replacement of an existing file.
  save_config(default_config());
  const fs::path folder = config_file().parent_path();
  for (int i = 0; i < 5; ++i) {
    // In each child the hook raises SIGKILL before the rename, leaving that save's temporary file
    // behind.
    const pid_t pid = in_child([i] {
      detail::set_save_fault_hook([] { ::raise(SIGKILL); });
      VeskConfig c = load_config();
      c.runtime.model = "/m/killed" + std::to_string(i);
      save_config(c);
    });
    const int status = wait_status(pid);
    // The child must have died from SIGKILL; an exit would mean the hook never ran.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  // Each killed save removed the one before it: one is left.
  EXPECT_EQ(folder_entries(folder).size(), 3u) << "one temporary file, the lock and the file";

  // Buffered output is flushed before forking, so parent and child do not both print it.
  std::fflush(nullptr);
  // This child only waits in pause(), giving a pid that stays alive while the save below runs.
  const pid_t alive = ::fork();
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  // A temporary file named with the live pid stands for a save still in progress elsewhere; the
  // save must leave it in place.
  const std::string in_use = ".config.toml.tmp." + std::to_string(alive) + ".0.1";
  write_text(folder / in_use, "a save still running");
  // A name that only begins with the temporary prefix is not one of the save's files and must be
  // left alone.
  write_text(folder / ".config.toml.tmp.notes", "not ours");
  VeskConfig c = load_config();
  c.runtime.model = "/m/after.gguf";
  save_config(c);
  ::kill(alive, SIGKILL);
  wait_status(alive);
  std::vector<fs::path> expected{".config.toml.lock", ".config.toml.tmp.notes", in_use, "config.toml"};
  std::sort(expected.begin(), expected.end());
  // The killed saves' temporary file is gone, while the live process's file, the unrelated file,
  // the lock and the configuration remain.
  EXPECT_EQ(folder_entries(folder), expected);
  EXPECT_EQ(load_config().runtime.model, "/m/after.gguf");
}



// Whether the lock file at `lock` is held by someone else right now: a
// second open file description cannot take it.
bool lock_held(const fs::path& lock) {
  // flock works on a read-only descriptor, so a lock file that cannot be written can still be
  // probed.
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A non-blocking exclusive lock fails with EWOULDBLOCK only while another open file description
  // holds it; when it succeeds, the close below releases it again. A missing lock file reads as
  // not held.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Runs `fn` in a child and returns what it wrote to its pipe, or "hung"
// when it had not ended after a generous deadline. Given paths to hand
// over, a root child runs as the unprivileged "nobody" (owning them), so
// that permission bits count.
template <class F>
std::string outcome_in_child(const std::vector<fs::path>& give_to_nobody, F fn) {
  // A failed pipe is reported as an outcome string, like every other result of this helper.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // Privileges are dropped only as root and only when paths are given; an unprivileged run keeps
    // its own user.
    if (::geteuid() == 0 && !give_to_nobody.empty()) {
      const struct passwd* pw = ::getpwnam("nobody");
      if (pw == nullptr) ::_exit(3);
      for (const fs::path& p : give_to_nobody) {
        if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) ::_exit(3);
      }
      if (::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(3);
    }
    // fn returns the outcome text; a thrown std::exception becomes "error: " followed by its
    // message.
    std::string message;
    try {
      message = fn();
    } catch (const std::exception& e) {
      message = std::string("error: ") + e.what();
    }
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message = "hung";
  // Thirty seconds is the deadline; a child still running then is killed and reaped, and the
  // result is "hung".
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  // The child is polled with WNOHANG every 10 milliseconds, so a blocked child cannot block the
  // parent as well.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(pipe_fds[0]);
      return message;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The pipe is read only after the child has ended, so the message is complete.
  message.clear();
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  // Exit status 3 comes only from the privilege-drop steps, so it is reported instead of an empty
  // message.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return "could not drop privileges";
  return message;
}

// A lock file left behind by a run as another user (here: one we may not
// write, or not even read). The save locks through what it may open, or
// refuses; it never writes unlocked.
TEST_F(ConfigTest, ALockFileWeMayNotWriteStillLocksOrRefusesTheSave) {
  struct Case {
    const char* name;
    std::optional<fs::perms> lock_mode;  // nullopt: no lock file, in a folder we may not write
    bool saves;
  };
  // A readable lock file must still be taken through a read-only open; an unreadable one, or none
  // in a folder we may not write, must end the save with an error.
  for (const Case& c : {Case{"readable: locked read-only", fs::perms(0444), true},
                        Case{"unreadable: refused", fs::perms(0000), false},
                        Case{"missing, folder read-only: refused", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    write_text(config_file(), "[runtime]\nmodel = \"old\"\n");
    const fs::path folder = config_file().parent_path();
    const fs::path lock = folder / ".config.toml.lock";
    // Any lock left by an earlier case is removed first, so each case sets up its own.
    fs::remove(lock);
    if (c.lock_mode) {
      write_text(lock, "");
      fs::permissions(lock, *c.lock_mode);
    }
    // The lock file is not in the list handed over, so as root it stays root's and its mode bits
    // decide what nobody may do with it.
    const std::string outcome = outcome_in_child({home(), folder, config_file()}, [&] {
      // Only the missing-lock case makes the folder read-only, so the save cannot create the lock.
      if (!c.lock_mode) fs::permissions(folder, fs::perms(0500));
      VeskConfig cfg = load_config();
      cfg.runtime.model = "/m/new.gguf";
      bool locked = false;
      // The hook runs before the rename, when the save should hold the lock; lock_held checks from
      // a second open file description.
      detail::set_save_fault_hook([&] { locked = lock_held(lock); });
      save_config(cfg);
      return std::string(locked ? "saved locked" : "saved UNLOCKED");
    });
    // Whatever the child did, the folder is made writable again before the next case.
    fs::permissions(folder, fs::perms(0700));
    if (c.saves) {
      EXPECT_EQ(outcome, "saved locked");
      EXPECT_EQ(load_config().runtime.model, "/m/new.gguf");
    } else {
      EXPECT_THAT(outcome, StartsWith("error: cannot save: cannot open the lock file " + lock.string() +
                                      ": Permission denied"));
      EXPECT_EQ(load_config().runtime.model, "old");
    }
    fs::remove(lock);
  }
}

// A symlinked config.toml, and the program told to use the link's target
// directly: both paths take the one lock beside the file itself.
TEST_F(ConfigTest, EveryPathToTheFileTakesTheLockBesideTheFile) {
  // The configuration path is a symlink to a file in another folder, as in the earlier symlink
  // test.
  const fs::path real = home() / "dotfiles" / "vesk.toml";
  write_text(real, "[runtime]\nmodel = \"old\"\n");
  fs::create_directories(config_file().parent_path());
  fs::create_symlink("../dotfiles/vesk.toml", config_file());
  const fs::path lock = real.parent_path() / ".vesk.toml.lock";
  struct Case {
    const char* name;
    fs::path config;
  };
  // An empty path stands for the default config_file(), reached through the link; the second case
  // names the target itself.
  for (const Case& c : {Case{"through the link", fs::path()}, Case{"the target named", real}}) {
    SCOPED_TRACE(c.name);
    set_config_path(c.config);
    VeskConfig cfg = load_config();
    cfg.runtime.model = std::string("/m/") + c.name;
    bool locked = false;
    // Both paths must lead the save to lock the file beside the target, never one beside the link.
    detail::set_save_fault_hook([&] { locked = lock_held(lock); });
    save_config(cfg);
    // The hook is cleared each round because it holds a reference to this round's local flag.
    detail::set_save_fault_hook(nullptr);
    EXPECT_TRUE(locked);
    EXPECT_EQ(load_config().runtime.model, std::string("/m/") + c.name);
  }
  // Clearing the path restores the default config_file() for the final check and later tests.
  set_config_path({});
  EXPECT_TRUE(fs::is_symlink(config_file()));
}

// A named pipe (or a folder) where the file should be: load and save say
// so at once instead of waiting for a writer that never comes.
TEST_F(ConfigTest, AConfigurationPathThatIsNotARegularFileIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* kind;
  };
  // Each case puts something other than a regular file at the configuration path: a FIFO, a link
  // to a FIFO, a folder.
  const Case cases[] = {
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe"},
      {"a link to a named pipe",
       [](const fs::path& p) {
         // The FIFO lives beside the link, and the link's relative target resolves from that
         // folder.
         ASSERT_EQ(::mkfifo((p.parent_path() / "pipe").c_str(), 0600), 0);
         fs::create_symlink("pipe", p);
       },
       "a named pipe"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is rebuilt for each case, so one case's pipe or folder does not remain for the
    // next.
    fs::remove_all(config_file().parent_path());
    fs::create_directories(config_file().parent_path());
    c.make(config_file());
    // Opening a FIFO for reading can block until a writer appears, so load runs in a child and a
    // block shows up as "hung" instead of stalling the test.
    const std::string loaded = outcome_in_child({}, [] {
      load_config();
      return std::string("loaded");
    });
    EXPECT_THAT(loaded, StartsWith("error: cannot read " + config_file().string()));
    EXPECT_THAT(loaded, HasSubstr(std::string("it is ") + c.kind + ", not a regular file"));
    const std::string saved = outcome_in_child({}, [] {
      VeskConfig cfg = default_config();
      cfg.runtime.model = "/m/x.gguf";
      save_config(cfg);
      return std::string("saved");
    });
    // Only the "cannot " start and the kind are fixed; the verb after it is left open.
    EXPECT_THAT(saved, StartsWith("error: cannot "));
    EXPECT_THAT(saved, HasSubstr(std::string("it is ") + c.kind + ", not a regular file"));
  }
}

}  // namespace
