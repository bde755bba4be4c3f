// The system message's facts and the AGENTS.md it carries: found in the
// working directory, else at the root of its git work tree.
#include "app/agent/system_prompt.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/agent/agent_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Fixture that builds a scratch tree under the temp directory: repo holds a .git folder, which
// makes it a git work tree, and src/deep lies two levels inside it.
class AgentsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qm-agents-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder, so after this call tmpl holds
    // the unique path; a null result means no folder was made.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    fs::create_directories(root / "repo" / ".git");
    fs::create_directories(root / "repo" / "src" / "deep");
  }
  // remove_all clears everything the tests write, including the AGENTS.md placed directly under
  // root.
  void TearDown() override { fs::remove_all(root); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  fs::path root;
};

TEST_F(AgentsFile, FromTheWorkingDirectoryElseTheGitRoot) {
  const fs::path repo = root / "repo", deep = repo / "src" / "deep";
  EXPECT_EQ(app::agent::agents_file_text(deep), "");
  write(repo / "AGENTS.md", "root rules\n");
  EXPECT_EQ(app::agent::agents_file_text(deep), "root rules\n");
  EXPECT_EQ(app::agent::agents_file_text(repo), "root rules\n");
  write(deep / "AGENTS.md", "deep rules\n");
  EXPECT_EQ(app::agent::agents_file_text(deep), "deep rules\n");
  // src has no AGENTS.md of its own, so the lookup goes to the git root; deep's file is found only
  // from deep itself, never from a folder above it.
  EXPECT_EQ(app::agent::agents_file_text(repo / "src"), "root rules\n");
  // Outside any work tree only the folder itself counts.
  fs::create_directories(root / "loose");
  write(root / "AGENTS.md", "not a project\n");
  // The file in root is ignored because root has no .git, so loose is not inside any work tree.
  EXPECT_EQ(app::agent::agents_file_text(root / "loose"), "");
  // A folder named AGENTS.md is no file; a huge file is read in part.
  fs::create_directories(root / "odd" / "AGENTS.md");
  EXPECT_EQ(app::agent::agents_file_text(root / "odd"), "");
  write(repo / "AGENTS.md", std::string(100, 'a'));
  // The second argument caps the bytes read, so only 10 of the 100 come back.
  EXPECT_EQ(app::agent::agents_file_text(repo, 10), std::string(10, 'a'));
}

TEST(SystemPrompt, SaysWhereWhenWhatAndWhichTools) {
  const app::agent::PromptFacts facts{"/home/me/project", "Linux 6.1 (x86_64)", "2026-12-13"};
  auto registry = qm_test::test_registry(std::make_shared<qm_test::BlockState>());
  // The last argument is the AGENTS.md text; the prompt must name that file and carry the text
  // verbatim, along with each tool as a "- name: description" line.
  const std::string with = app::agent::system_prompt(facts, *registry, "Use tabs.");
  for (const char* part : {"Working directory: /home/me/project\n", "Platform: Linux 6.1 (x86_64)\n",
                           "Date: 2026-12-13\n", "- echo: The test's echo tool.\n", "- block: The test's block tool.\n",
                           "AGENTS.md", "Use tabs.\n"}) {
    EXPECT_NE(with.find(part), std::string::npos) << part;
  }
  // An empty registry and empty rules text give a prompt that says there are no tools and lists no
  // tools.
  const std::string without = app::agent::system_prompt(facts, app::agent::ToolRegistry{}, "");
  EXPECT_NE(without.find("You have no tools"), std::string::npos);
  EXPECT_EQ(without.find("AGENTS.md"), std::string::npos);
  EXPECT_EQ(without.find("- echo"), std::string::npos);

  // current_facts must give a ten-character date and a non-empty platform; the working directory
  // it is given is not checked here.
  const auto now = app::agent::current_facts("/tmp");
  EXPECT_EQ(now.date.size(), 10u);
  EXPECT_FALSE(now.platform.empty());
}

}  // namespace
