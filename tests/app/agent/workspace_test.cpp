// The agent's workspace: where model-given paths really land, .gitignore
// rules, path patterns, unified diffs (checked by applying them with
// patch) and whole-file writes.
#include "app/agent/workspace.hpp"

#include <sys/stat.h>

#include <atomic>
#include <random>

#include "app/agent/workspace_fixture.hpp"
#include "app/agent/file_walk.hpp"
#include "app/agent/path_pattern.hpp"
#include "app/agent/unified_diff.hpp"
#include "vesk/host/process.hpp"

namespace {

using app::agent::display_path;
using app::agent::is_inside;
using app::agent::resolve_path;
using qm_test::AgentWorkspace;
namespace fs = std::filesystem;

// Adds a src folder with one file, a file outside the root, and links of several kinds: a folder
// link leading out, a relative folder link staying inside, a file link leading out, a relative
// link climbing out through "..", and a link to itself.
class Workspace : public AgentWorkspace {
 protected:
  Workspace() {
    fs::create_directories(root_ / "src");
    put("src/a.txt", "a\n");
    std::ofstream(outside_ / "secret") << "s\n";
    fs::create_directory_symlink(outside_, root_ / "link_out");
    fs::create_directory_symlink("src", root_ / "link_in");
    fs::create_symlink(outside_ / "secret", root_ / "src" / "evil");
    fs::create_directory_symlink("../elsewhere", root_ / "link_rel");
    // "loop" points at itself, so resolving it never reaches a real target.
    fs::create_symlink("loop", root_ / "loop");
  }
};

TEST_F(Workspace, PathsResolveThroughDotDotAndSymlinks) {
  struct Case {
    std::string given;
    bool inside;
  };
  // The empty path stands for the root itself; paths whose tail does not exist yet must still be
  // judged by where their existing links lead.
  const Case cases[] = {
      {"", true},
      {"src/a.txt", true},
      {"src/new/deeper/file", true},
      {"./src/../src/a.txt", true},
      {"../x", false},
      {"src/../../x", false},
      {"/etc/passwd", false},
      {"link_out", false},
      {"link_out/new.txt", false},          // a file not made yet, under a linked folder
      {"link_out/a/b/c", false},
      {"link_in/a.txt", true},              // a link that stays inside
      {"link_in/../src/a.txt", true},       // `..` after a link climbs from its target
      {"src/evil", false},                  // a file link leading out
      {"link_rel/secret", false},           // a relative link leading out
      {"missing/../link_out/x", false},     // `..` back out of a missing folder onto a link
      {"loop", true},                       // a loop resolves no further and opens nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path: " + c.given);
    // Each path is resolved first and then checked, so a link is judged by its target rather than
    // by its name under the root.
    EXPECT_EQ(is_inside(workspace_, resolve_path(workspace_, c.given)), c.inside);
  }
  EXPECT_EQ(resolve_path(workspace_, "link_in/a.txt"), root_ / "src" / "a.txt");
  // An absolute path under the root is still resolved through the link, landing in the outside
  // folder.
  EXPECT_EQ(resolve_path(workspace_, (root_ / "link_out" / "n").string()), outside_ / "n");
  EXPECT_EQ(display_path(workspace_, root_ / "src" / "a.txt"), "src/a.txt");
  // The root itself displays as "." rather than an empty string.
  EXPECT_EQ(display_path(workspace_, root_), ".");
  // A sibling whose name starts like the root is not inside it.
  EXPECT_FALSE(is_inside(workspace_, fs::path(root_.string() + "-other") / "x"));
}

// The rules cover a comment, a negation, a leading-slash anchor, a folder-only trailing slash,
// "**" in the middle and at the start, "?", a bracket class, an escaped "#", trailing spaces and a
// pattern with an inner slash.
TEST(IgnoreFile, RulesAsGitReadsThem) {
  const std::string rules =
      "# a comment\n"
      "*.log\n"
      "!keep.log\n"
      "/top_only\n"
      "build/\n"
      "docs/**/*.tmp\n"
      "**/cache\n"
      "file?.c\n"
      "[ab]x.txt\n"
      "\\#hash\n"
      "trailing   \n"
      "sub/deep\n";
  const app::agent::IgnoreFile f("/r", rules);
  struct Case {
    std::string path;
    bool is_dir;
    // 1 means ignored, -1 means re-included by a "!" rule, 0 means no rule matched.
    int decision;
  };
  // For example "/r/build" as a file gets 0 because "build/" matches only folders, and
  // "/r/a/top_only" and "/r/a/sub/deep" get 0 because a slash at the start or inside a pattern
  // ties it to the folder of the ignore file.
  const Case cases[] = {
      {"/r/x.log", false, 1},         {"/r/a/b/x.log", false, 1},      {"/r/keep.log", false, -1},
      {"/r/top_only", false, 1},      {"/r/a/top_only", false, 0},     {"/r/build", true, 1},
      {"/r/build", false, 0},         {"/r/a/build", true, 1},         {"/r/docs/x.tmp", false, 1},
      {"/r/docs/a/b/x.tmp", false, 1}, {"/r/x.tmp", false, 0},          {"/r/cache", true, 1},
      {"/r/a/b/cache", false, 1},     {"/r/file1.c", false, 1},        {"/r/file12.c", false, 0},
      {"/r/ax.txt", false, 1},        {"/r/cx.txt", false, 0},         {"/r/#hash", false, 1},
      {"/r/trailing", false, 1},      {"/r/sub/deep", false, 1},       {"/r/a/sub/deep", false, 0},
      {"/r/plain.c", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.is_dir ? " (folder)" : ""));
    EXPECT_EQ(f.decide(c.path, c.is_dir), c.decision);
  }
  // A deeper file overrides an outer one, either way.
  const app::agent::IgnoreFile inner("/r/pkg", "!*.log\nlocal.txt\n");
  // Ordered outer to inner. For /r/pkg/x.log the outer "*.log" ignores but the inner "!*.log"
  // re-includes, and the inner wins; /r/local.txt lies outside /r/pkg, so the inner rule does not
  // reach it.
  const std::vector<const app::agent::IgnoreFile*> stack{&f, &inner};
  EXPECT_FALSE(app::agent::is_ignored(stack, "/r/pkg/x.log", false));
  EXPECT_TRUE(app::agent::is_ignored(stack, "/r/pkg/local.txt", false));
  EXPECT_FALSE(app::agent::is_ignored(stack, "/r/local.txt", false));
  EXPECT_TRUE(app::agent::is_ignored(stack, "/r/other/x.log", false));
}

TEST(PathPattern, GlobSyntax) {
  struct Case {
    std::string pattern, path;
    bool match;
  };
  const Case cases[] = {
      {"*.cpp", "a.cpp", true},           {"*.cpp", "src/a.cpp", false},     {"**/*.cpp", "a.cpp", true},
      {"**/*.cpp", "src/x/a.cpp", true},  {"src/**", "src/x/y", true},       {"src/**/b", "src/b", true},
      {"src/**/b", "src/x/y/b", true},    {"src/*/b", "src/x/y/b", false},   {"?.h", "a.h", true},
      {"?.h", "ab.h", false},             {"[a-c]*", "bz", true},            {"[!a-c]*", "bz", false},
      {"[!a-c]", "/", false},             {"a+b(c).txt", "a+b(c).txt", true}, {"a\\*", "a*", true},
      {"a\\*", "ab", false},              {"[unclosed", "[unclosed", true},  {"**", "any/thing", true},
      {"*a*a*a*a*a*a*a*b", std::string(5000, 'a'), false},  // linear time, not exponential
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.path.substr(0, 40));
    const app::agent::PathPattern p(c.pattern);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p.matches(c.path), c.match);
  }
  // The prefix runs up to the first wildcard; a pattern starting with one has an empty prefix.
  EXPECT_EQ(app::agent::PathPattern("src/app/**/*.cpp").literal_prefix(), "src/app/");
  EXPECT_EQ(app::agent::PathPattern("*.cpp").literal_prefix(), "");
}

TEST(UnifiedDiff, HunksWithThreeLinesOfContext) {
  std::string old_text, new_text;
  for (int i = 1; i <= 20; ++i) old_text += "line " + std::to_string(i) + "\n";
  new_text = old_text;
  new_text.replace(new_text.find("line 2\n"), 7, "line two\n");
  new_text.replace(new_text.find("line 15\n"), 8, "");
  const auto d = app::agent::unified_diff(old_text, new_text, "f.txt");
  EXPECT_EQ(d.hunks, 2);
  EXPECT_EQ(d.added, 1);
  EXPECT_EQ(d.removed, 2);
  EXPECT_EQ(d.text,
            "--- a/f.txt\n+++ b/f.txt\n"
            "@@ -1,5 +1,5 @@\n line 1\n-line 2\n+line two\n line 3\n line 4\n line 5\n"
            "@@ -12,7 +12,6 @@\n line 12\n line 13\n line 14\n-line 15\n line 16\n line 17\n line 18\n");
  // Identical texts give an empty diff with no headers.
  EXPECT_TRUE(app::agent::unified_diff(old_text, old_text, "f.txt").text.empty());
  // With the last argument false the old side is named /dev/null and its range is -0,0.
  const auto created = app::agent::unified_diff("", "x\ny\n", "n.txt", false);
  EXPECT_EQ(created.text, "--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n");
}

// Every diff, applied by patch to the old file, must give the new one.
TEST_F(AgentWorkspace, UnifiedDiffAppliesWithPatch) {
  // A fixed seed makes the random cases the same on every run.
  std::mt19937 rng(7);
  auto random_file = [&](int lines) {
    std::string s;
    // Only twelve distinct line values, so lines repeat often and the diff must choose among many
    // equal matches.
    for (int i = 0; i < lines; ++i) s += "l" + std::to_string(rng() % 12) + "\n";
    return s;
  };
  auto mutate = [&](std::string text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
    // One to eight edits, each an insertion, a deletion or a replacement at a random line.
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = lines.empty() ? 0 : rng() % lines.size();
      switch (rng() % 3) {
        case 0: lines.insert(lines.begin() + static_cast<long>(at), "new" + std::to_string(rng() % 5) + "\n"); break;
        case 1: if (!lines.empty()) lines.erase(lines.begin() + static_cast<long>(at)); break;
        default: if (!lines.empty()) lines[at] = "changed\n"; break;
      }
    }
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
  };
  // Hand-picked pairs around a missing final newline, an empty side and wholly unrelated files.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"a\nb\nc", "a\nb\nc\n"},          // a last line gaining its newline
      {"a\nb\n", "a\nB"},                // and losing it
      {"", "only\n"},                    // from empty
      {"x\ny\n", ""},                    // to empty
      {random_file(300), random_file(300)},  // wholly different
  };
  for (int i = 0; i < 40; ++i) {
    std::string base = random_file(20 + static_cast<int>(rng() % 200));
    cases.emplace_back(base, mutate(base));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto& [before, after] = cases[i];
    // f.txt is rewritten at the start of every case, so each patch applies to its own old text.
    put("f.txt", before);
    const auto d = app::agent::unified_diff(before, after, "f.txt");
    // Equal texts produce an empty diff, so there is nothing to apply.
    if (before == after) continue;
    put("f.diff", d.text);
    // -p1 strips the a/ and b/ prefixes so the patch targets f.txt under the root.
    const auto r = vesk::host::run({"patch", "-s", "-p1", "-d", root_.string(), "-i", (root_ / "f.diff").string()}, 30);
    ASSERT_TRUE(r.ok()) << r.out << r.err << "\n" << d.text;
    EXPECT_EQ(slurp(root_ / "f.txt"), after) << d.text;
  }
}

TEST_F(AgentWorkspace, WholeFileWritesKeepModeAndMakeFolders) {
  const fs::path script = put("run.sh", "old\n");
  ::chmod(script.c_str(), 0751);
  EXPECT_EQ(app::agent::write_whole_file(script, "new\n"), "");
  EXPECT_EQ(slurp(script), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  // Folders a and b do not exist yet.
  const fs::path deep = root_ / "a" / "b" / "c.txt";
  EXPECT_EQ(app::agent::write_whole_file(deep, "c"), "");
  EXPECT_EQ(slurp(deep), "c");
  // No temporary file is left beside them.
  std::size_t entries = 0;
  // rfind with position 0 tests for a leading dot; each dot-named entry in the root adds one, so a
  // leftover hidden file would raise the count.
  for (const auto& e : fs::directory_iterator(root_)) entries += e.path().filename().string().rfind(".", 0) == 0;
  EXPECT_EQ(entries, 0u);

  // A folder where the file should be: an error, nothing thrown.
  fs::create_directories(root_ / "dir");
  // An empty string means success, so a non-empty one is the error message.
  EXPECT_NE(app::agent::write_whole_file(root_ / "dir", "x"), "");
}

}  // namespace

namespace {

TEST_F(AgentWorkspace, WalkThreadsHandBackWhatTheyThrowAndStopOnCancel) {
  // Forty empty files spread over eight folders, d0 to d7.
  for (int i = 0; i < 40; ++i) put("d" + std::to_string(i % 8) + "/f" + std::to_string(i), "");
  std::atomic<int> seen{0};
  app::agent::CancelToken cancel;
  EXPECT_THROW(app::agent::walk_files(root_, root_, cancel, 2,
                                      [&](const app::agent::WalkEntry&, unsigned) {
                                        // The counter is atomic because visits may run
                                        // concurrently; the tenth visit throws, and the test
                                        // expects that exception to come out of walk_files.
                                        if (++seen == 10) throw std::runtime_error("visit failed");
                                      }),
               std::runtime_error);

  std::atomic<int> files{0};
  // A completed walk returns true and visits every file once; with the token cancelled it returns
  // false.
  EXPECT_TRUE(app::agent::walk_files(root_, root_, cancel, 2, [&](const app::agent::WalkEntry&, unsigned) { ++files; }));
  EXPECT_EQ(files, 40);
  cancel.cancelled = true;
  EXPECT_FALSE(app::agent::walk_files(root_, root_, cancel, 2, [&](const app::agent::WalkEntry&, unsigned) {}));
}

}  // namespace
