// The file tools run for real in a temporary working directory: read_file,
// glob, grep, write_file, edit_file and multi_edit, their errors, and which
// calls ask the user first.
#include <sys/stat.h>

#include "app/agent/workspace_fixture.hpp"
#include "app/agent/tool.hpp"
#include "app/agent/tools/regex_literal.hpp"

namespace {

using qm_test::AgentWorkspace;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Every helper (put, slurp, run, tool, asks, set_mtime, root_, outside_) comes from
// AgentWorkspace; this class only groups the tests.
class FileTools : public AgentWorkspace {};

// A string counts as one line only if it has no byte below 0x20 and no 0x7F, which excludes
// newline, carriage return, tab and escape, and also neither of the two two-byte sequences checked
// below.
bool single_line(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return s.find("\xC2\x9B") == std::string::npos && s.find("\xC2\x85") == std::string::npos;
}

// Given malformed arguments, every tool must return an error that names the bad field in backticks
// rather than throw, and needs_approval and preview must accept the same arguments without
// throwing.
TEST_F(FileTools, BadArgumentsAreErrorsNamingTheField) {
  struct Case {
    std::string tool;
    json args;
    std::string names;
  };
  const Case cases[] = {
      {"read_file", json::object(), "`path`"},
      {"read_file", {{"path", 5}}, "`path`"},
      {"read_file", {{"path", "a"}, {"offset", "x"}}, "`offset`"},
      {"read_file", json::array({1, 2}), "JSON object"},
      {"glob", {{"pattern", true}}, "`pattern`"},
      {"grep", {{"pattern", "x"}, {"case_insensitive", 3}}, "`case_insensitive`"},
      {"write_file", {{"path", "a"}}, "`content`"},
      {"edit_file", {{"path", "a"}, {"old_string", "x"}}, "`new_string`"},
      {"multi_edit", {{"path", "a"}, {"edits", "x"}}, "`edits`"},
      {"multi_edit", {{"path", "a"}, {"edits", {{{"old_string", "x"}}}}}, "`new_string`"},
      {"bash", {{"command", json::array()}}, "`command`"},
      {"bash", {{"command", "true"}, {"timeout", -1}}, "`timeout`"},
      {"web_fetch", json::object(), "`url`"},
  };
  // File a exists so that the write and edit cases fail on their arguments and not on a missing
  // file; the check after the loop shows that none of them changed it.
  put("a", "x\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args.dump());
    app::agent::ToolOutcome o;
    EXPECT_NO_THROW(o = run(c.tool, c.args));
    EXPECT_TRUE(o.error);
    EXPECT_NE(o.result.find(c.names), std::string::npos) << o.result;
    EXPECT_NO_THROW((void)tool(c.tool).needs_approval(c.args, workspace_));
    EXPECT_NO_THROW((void)tool(c.tool).preview(c.args));
  }
  EXPECT_EQ(slurp(root_ / "a"), "x\n");
}

// Reads and searches inside root_ run without asking. Every write, edit, command and fetch asks,
// and so does any read or search whose path leaves root_ through .., an absolute path, or the out
// link.
TEST_F(FileTools, ApprovalOnlyForChangesAndForPathsLeavingTheWorkspace) {
  // out is a link inside root_ that points to outside_, so a path through it leaves the workspace
  // even though its text stays inside.
  fs::create_directory_symlink(outside_, root_ / "out");
  struct Case {
    std::string tool;
    json args;
    bool asks;
  };
  const Case cases[] = {
      {"read_file", {{"path", "src/x.py"}}, false},
      {"read_file", {{"path", "../elsewhere/secret"}}, true},
      {"read_file", {{"path", "out/secret"}}, true},
      {"read_file", {{"path", outside_.string()}}, true},
      {"glob", {{"pattern", "**"}}, false},
      {"glob", {{"pattern", "**"}, {"path", "out"}}, true},
      {"grep", {{"pattern", "x"}, {"path", "src"}}, false},
      {"grep", {{"pattern", "x"}, {"path", ".."}}, true},
      {"write_file", {{"path", "a"}, {"content", ""}}, true},
      {"edit_file", {{"path", "a"}, {"old_string", "a"}, {"new_string", "b"}}, true},
      {"multi_edit", {{"path", "a"}, {"edits", json::array()}}, true},
      {"bash", {{"command", "ls"}}, true},
      {"web_fetch", {{"url", "http://127.0.0.1/"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args.dump());
    EXPECT_EQ(asks(c.tool, c.args), c.asks);
  }
}

// Each shown line has its number right-aligned in six columns, then a tab. A read without a limit
// stops at 2,000 lines, and any line over 2,000 bytes is cut with a notice.
TEST_F(FileTools, ReadFile) {
  std::string many;
  for (int i = 1; i <= 2500; ++i) many += "row " + std::to_string(i) + "\n";
  put("many.txt", many);
  put("three.txt", "one\ntwo\nthree");  // no final newline
  put("long.txt", std::string(3000, 'x') + "\nshort\n");
  put("empty.txt", "");
  fs::create_directories(root_ / "folder");
  // Reading a named pipe with no writer would block, so the pipe case only passes if read_file
  // rejects it as not a regular file rather than waiting on it.
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);  // opening it must not wait for a writer
  struct Case {
    json args;
    bool error;
    std::string summary;
    std::string has;      // in the result
    std::string lacks;
  };
  const Case cases[] = {
      {{{"path", "three.txt"}}, false, "3 lines", "     1\tone\n     2\ttwo\n     3\tthree\n", ""},
      {{{"path", "many.txt"}}, false, "lines 1-2,000 of 2,500", "  2000\trow 2000\n", "row 2001"},
      {{{"path", "many.txt"}, {"offset", 2400}, {"limit", 2}}, false, "lines 2,400-2,401 of 2,500",
       "  2400\trow 2400\n  2401\trow 2401\n", "row 2402"},
      {{{"path", "long.txt"}}, false, "2 lines", "[… line cut at 2,000 of 3,000 bytes]", std::string(2001, 'x')},
      {{{"path", "empty.txt"}}, false, "0 lines", "", "\t"},
      {{{"path", "three.txt"}, {"offset", 9}}, true, "failed", "offset 9 is past the end: three.txt has 3 lines", ""},
      {{{"path", "nope.txt"}}, true, "failed", "nope.txt does not exist", ""},
      {{{"path", "folder"}}, true, "failed", "folder is a folder", ""},
      {{{"path", "pipe"}}, true, "failed", "pipe is not a regular file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto o = run("read_file", c.args);
    EXPECT_EQ(o.error, c.error) << o.result;
    EXPECT_EQ(o.summary, c.summary);
    // Finding an empty string always succeeds, so rows with an empty "has" rely on the error,
    // summary and "lacks" checks alone.
    EXPECT_NE(o.result.find(c.has), std::string::npos) << o.result.substr(0, 300);
    if (!c.lacks.empty()) {
      EXPECT_EQ(o.result.find(c.lacks), std::string::npos);
    }
  }
  // The model hears how to read the rest.
  EXPECT_NE(run("read_file", {{"path", "many.txt"}}).for_model.find("many.txt has 2,500 lines"), std::string::npos);
}

// One NUL byte at offset 100 is enough to make the whole 10,000-byte file binary, and its size is
// printed with a thousands separator.
TEST_F(FileTools, ReadFileRefusesBinaryWithItsSize) {
  std::string bin(10000, 'a');
  bin[100] = '\0';
  put("blob.bin", bin);
  const auto o = run("read_file", {{"path", "blob.bin"}});
  EXPECT_TRUE(o.error);
  EXPECT_NE(o.result.find("blob.bin is a binary file (10,000 bytes)"), std::string::npos) << o.result;
}

// Escape and control bytes inside a file must reach the model unchanged in result. A file name
// built from newline, escape and carriage-return bytes must still give a one-line preview and
// summary for every tool.
TEST_F(FileTools, HostileBytesReachTheModelVerbatimButPreviewsStayOnOneLine) {
  const std::string hostile = "\x1b[31mred\x1b]0;title\x07 csi\xC2\x9B" "2J nel\xC2\x85 end";
  put("evil.txt", hostile + "\n");
  const auto o = run("read_file", {{"path", "evil.txt"}});
  EXPECT_FALSE(o.error);
  EXPECT_NE(o.result.find(hostile), std::string::npos);
  const std::string evil_name = "a\nb\x1b[2J\xC2\x9B\r.txt";
  for (const std::string& name : {std::string("read_file"), std::string("glob"), std::string("grep"),
                                  std::string("bash"), std::string("write_file")}) {
    SCOPED_TRACE(name);
    // One argument object serves every tool: each reads the field it needs (path, pattern or
    // command), and content is there so that write_file has its required field.
    const json args = {{"path", evil_name}, {"pattern", evil_name}, {"command", evil_name}, {"content", ""}};
    EXPECT_TRUE(single_line(tool(name).preview(args))) << tool(name).preview(args);
    EXPECT_TRUE(single_line(run(name, args).summary));
  }
}

// The root .gitignore hides build/ and *.log, except that !keep.log brings keep.log back; pkg's
// own .gitignore hides generated.txt, and .git is skipped. Matches are listed newest first by
// modification time.
TEST_F(FileTools, GlobSkipsGitAndIgnoredPathsNewestFirst) {
  put(".gitignore", "build/\n*.log\n!keep.log\n");
  put("pkg/.gitignore", "generated.txt\n");
  const fs::path old_file = put("src/old.txt", "");
  const fs::path new_file = put("src/new.txt", "");
  const fs::path mid_file = put("pkg/mid.txt", "");
  put("pkg/generated.txt", "");
  put("build/out.txt", "");
  put(".git/HEAD.txt", "");
  put("a.log", "");
  put("keep.log", "");
  // The files were created in the order old, new, mid; times 1000, 2000 and 3000 make the expected
  // order new, mid, old no matter when each was written.
  set_mtime(old_file, 1000);
  set_mtime(mid_file, 2000);
  set_mtime(new_file, 3000);
  auto o = run("glob", {{"pattern", "**/*.txt"}});
  EXPECT_FALSE(o.error) << o.result;
  EXPECT_EQ(o.result, "src/new.txt\npkg/mid.txt\nsrc/old.txt\n");
  EXPECT_EQ(o.summary, "3 files");
  // a.log is hidden by *.log, and keep.log is listed because its negation rule comes later.
  EXPECT_EQ(run("glob", {{"pattern", "*.log"}}).result, "keep.log\n");
  // Paths stay relative to root_, not to the searched folder, so the src/ prefix remains.
  EXPECT_EQ(run("glob", {{"pattern", "*.txt"}, {"path", "src"}}).result, "src/new.txt\nsrc/old.txt\n");
  // Started in a subfolder, the walk still obeys the .gitignore files above it.
  put("pkg/z.log", "");
  // pkg/z.log is hidden by the root *.log rule and pkg/generated.txt by pkg's own rule; the dot
  // file .gitignore is listed.
  EXPECT_EQ(run("glob", {{"pattern", "*"}, {"path", "pkg"}}).result, "pkg/.gitignore\npkg/mid.txt\n");
  o = run("glob", {{"pattern", "*.none"}});
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.summary, "no files");
  // A link is listed, never walked through, not even as the pattern's leading folder.
  std::ofstream(outside_ / "secret.txt") << "s";
  fs::create_directory_symlink(outside_, root_ / "out");
  EXPECT_EQ(run("glob", {{"pattern", "out/*"}}).summary, "no files");
  EXPECT_EQ(run("glob", {{"pattern", "o*"}}).result, "out\n");
  EXPECT_EQ(run("grep", {{"pattern", "s"}, {"glob", "secret*"}}).summary, "no matches");
  // A pattern that starts with .. is refused as an error instead of being searched.
  o = run("glob", {{"pattern", "../*"}});
  EXPECT_TRUE(o.error);
  EXPECT_NE(o.result.find("leaves its folder"), std::string::npos);
}

// Each tool is given a token that is already cancelled. Each must return an error that mentions
// cancelling, and bash must not run its command, so ran.txt is never created.
TEST_F(FileTools, ACancelledCallStopsAndSaysSo) {
  for (int i = 0; i < 50; ++i) put("d" + std::to_string(i) + "/f.txt", "text\n");
  const std::pair<std::string, json> calls[] = {
      {"glob", {{"pattern", "**/*"}}},
      {"grep", {{"pattern", "text"}}},
      {"read_file", {{"path", "d0/f.txt"}}},
      {"bash", {{"command", "echo never > ran.txt"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    app::agent::CancelToken cancel;
    cancel.cancelled = true;
    const auto o = tool(name).run(args, workspace_, cancel);
    EXPECT_TRUE(o.error);
    EXPECT_NE(o.result.find("cancelled"), std::string::npos) << o.result;
  }
  EXPECT_FALSE(fs::exists(root_ / "ran.txt"));
}

// The summary counts all 1,200 matches, but only 1,000 paths are listed, followed by one "… and
// 200 more" line, which makes 1,001 newlines.
TEST_F(FileTools, GlobListsAtMostAThousand) {
  for (int i = 0; i < 1200; ++i) put("many/f" + std::to_string(i) + ".c", "");
  const auto o = run("glob", {{"pattern", "many/*.c"}});
  EXPECT_EQ(o.summary, "1,200 files");
  EXPECT_EQ(std::count(o.result.begin(), o.result.end(), '\n'), 1001);
  EXPECT_NE(o.result.find("… and 200 more"), std::string::npos);
}

// grep searches on two worker threads, so this also runs under ThreadSanitizer.
TEST_F(FileTools, GrepOnWorkerThreads) {
  // Lowercase "os" is found only in src/a.py. ignored/ and .git are skipped, and src/blob.bin is
  // skipped as binary because of its NUL byte, even though its text matches.
  put(".gitignore", "ignored/\n");
  put("src/a.py", "import os\ndef main():\n    os.exit(0)\n");
  put("src/b.txt", "nothing\nOS here\n");
  put("ignored/c.py", "import os\n");
  put(".git/config", "import os\n");
  std::string bin = "import os\n";
  bin += '\0';
  put("src/blob.bin", bin);
  put("spans.txt", "a\nb a b\n");
  struct Case {
    json args;
    std::string result;
    std::string summary;
  };
  // Each output line is path:line:text with a 1-based line number, and ^ and $ anchor to each
  // line. The summary puts "match" and "file" in singular or plural to fit the count.
  const Case cases[] = {
      {{{"pattern", "os"}}, "src/a.py:1:import os\nsrc/a.py:3:    os.exit(0)\n", "2 matches in 1 file"},
      {{{"pattern", "os"}, {"case_insensitive", true}},
       "src/a.py:1:import os\nsrc/a.py:3:    os.exit(0)\nsrc/b.txt:2:OS here\n", "3 matches in 2 files"},
      {{{"pattern", "^def \\w+"}, {"path", "src"}}, "src/a.py:2:def main():\n", "1 match in 1 file"},
      {{{"pattern", "o"}, {"glob", "*.txt"}, {"path", "src"}}, "src/b.txt:1:nothing\n", "1 match in 1 file"},
      {{{"pattern", "os$"}, {"path", "src/a.py"}}, "src/a.py:1:import os\n", "1 match in 1 file"},
      {{{"pattern", "exit\\(0\\)$"}}, "src/a.py:3:    os.exit(0)\n", "1 match in 1 file"},
      {{{"pattern", "^import"}, {"path", "src"}}, "src/a.py:1:import os\n", "1 match in 1 file"},
      // A match may not run from one line into the next.
      {{{"pattern", "a\\s+b"}, {"path", "spans.txt"}}, "spans.txt:2:b a b\n", "1 match in 1 file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto o = run("grep", c.args);
    EXPECT_FALSE(o.error) << o.result;
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.summary, c.summary);
  }
  auto o = run("grep", {{"pattern", "zzz"}});
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.summary, "no matches");
  // A pattern that does not compile is an error, and the message quotes the pattern.
  o = run("grep", {{"pattern", "(unclosed"}});
  EXPECT_TRUE(o.error);
  EXPECT_NE(o.result.find("invalid regular expression \"(unclosed\""), std::string::npos) << o.result;
}

// a.txt has 400 hits and b.txt has 2 (its first line, and the line of 1,000 y's that ends in hit),
// 402 in all. Only 250 are listed, plus one notice line, which leaves 152 not shown.
TEST_F(FileTools, GrepCapsWhatItLists) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "hit " + std::to_string(i) + "\n";
  put("a.txt", text);
  put("b.txt", "hit\n" + std::string(1000, 'y') + "hit\n");
  const auto o = run("grep", {{"pattern", "hit"}});
  EXPECT_EQ(o.summary, "402 matches in 2 files");
  EXPECT_EQ(std::count(o.result.begin(), o.result.end(), '\n'), 251);
  EXPECT_NE(o.result.find("… 152 more matches not shown"), std::string::npos);
  // Long lines are cut too.
  EXPECT_LT(run("grep", {{"pattern", "y+hit"}}).result.size(), 400u);
}

// A new file is diffed against /dev/null with a -0,0 hunk, and missing folders are created.
// Overwriting keeps the file's permission bits, and a write through a link changes the target's
// content and keeps the link.
TEST_F(FileTools, WriteFileCreatesFoldersKeepsModeAndShowsTheDiff) {
  auto o = run("write_file", {{"path", "new/dir/x.txt"}, {"content", "one\ntwo\n"}});
  EXPECT_FALSE(o.error) << o.result;
  EXPECT_EQ(slurp(root_ / "new/dir/x.txt"), "one\ntwo\n");
  EXPECT_EQ(o.result, "--- /dev/null\n+++ b/new/dir/x.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n");
  EXPECT_EQ(o.summary, "created, 2 lines");

  const fs::path tool_sh = put("tool.sh", "#!/bin/sh\necho a\n");
  ::chmod(tool_sh.c_str(), 0755);
  o = run("write_file", {{"path", "tool.sh"}, {"content", "#!/bin/sh\necho b\n"}});
  EXPECT_EQ(o.result, "--- a/tool.sh\n+++ b/tool.sh\n@@ -1,2 +1,2 @@\n #!/bin/sh\n-echo a\n+echo b\n");
  EXPECT_EQ(o.summary, "1 hunk");
  struct stat st {};
  ::stat(tool_sh.c_str(), &st);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits; the rewrite must
  // leave exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // Through a link inside the workspace: the link stays, its target changes.
  fs::create_symlink("tool.sh", root_ / "alias.sh");
  run("write_file", {{"path", "alias.sh"}, {"content", "c\n"}});
  EXPECT_TRUE(fs::is_symlink(root_ / "alias.sh"));
  EXPECT_EQ(slurp(tool_sh), "c\n");
}

// A failed edit must leave the file byte for byte as it was. old_string must occur exactly once
// unless replace_all is set, and editing a missing file points the model to write_file.
TEST_F(FileTools, EditFile) {
  put("x.py", "a = 1\nb = 1\nc = 2\n");
  struct Case {
    json args;
    std::string error;  // empty: succeeds
  };
  const Case failures[] = {
      {{{"path", "x.py"}, {"old_string", "zzz"}, {"new_string", "q"}}, "old_string does not occur in x.py"},
      {{{"path", "x.py"}, {"old_string", "= 1"}, {"new_string", "= 3"}},
       "old_string occurs 2 times in x.py; give more context to pick one, or set replace_all"},
      {{{"path", "x.py"}, {"old_string", ""}, {"new_string", "q"}}, "old_string is empty"},
      {{{"path", "none.py"}, {"old_string", "a"}, {"new_string", "q"}}, "none.py does not exist; to create it use write_file"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.args.dump());
    const auto o = run("edit_file", c.args);
    EXPECT_TRUE(o.error);
    EXPECT_NE(o.result.find(c.error), std::string::npos) << o.result;
    EXPECT_EQ(slurp(root_ / "x.py"), "a = 1\nb = 1\nc = 2\n");
  }
  auto o = run("edit_file", {{"path", "x.py"}, {"old_string", "c = 2"}, {"new_string", "c = 3"}});
  EXPECT_FALSE(o.error) << o.result;
  // The result is a unified diff: unchanged lines start with a space, and the removed and added
  // lines start with - and +.
  EXPECT_EQ(o.result, "--- a/x.py\n+++ b/x.py\n@@ -1,3 +1,3 @@\n a = 1\n b = 1\n-c = 2\n+c = 3\n");
  EXPECT_EQ(o.summary, "1 hunk");
  // replace_all changes both "= 1" occurrences, and c = 3 stays from the edit before.
  o = run("edit_file", {{"path", "x.py"}, {"old_string", "= 1"}, {"new_string", "= 9"}, {"replace_all", true}});
  EXPECT_FALSE(o.error) << o.result;
  EXPECT_EQ(slurp(root_ / "x.py"), "a = 9\nb = 9\nc = 3\n");
}

// The edits are checked in order, each against the text as changed by the ones before it; if any
// fails, the file is neither changed nor written again.
TEST_F(FileTools, MultiEditIsAllOrNothing) {
  const std::string original = "alpha\nbeta\ngamma\n";
  const fs::path f = put("m.txt", original);
  set_mtime(f, 5000);
  auto o = run("multi_edit", {{"path", "m.txt"},
                              {"edits", {{{"old_string", "alpha"}, {"new_string", "ALPHA"}},
                                         {{"old_string", "missing"}, {"new_string", "x"}}}}});
  EXPECT_TRUE(o.error);
  EXPECT_NE(o.result.find("edit 2 of 2: old_string does not occur in m.txt"), std::string::npos) << o.result;
  EXPECT_NE(o.result.find("no edit was applied"), std::string::npos);
  EXPECT_EQ(slurp(f), original);
  struct stat st {};
  ::stat(f.c_str(), &st);
  // set_mtime(f, 5000) above makes any rewrite show up here as a changed modification time.
  EXPECT_EQ(st.st_mtime, 5000);  // not even rewritten

  // Each edit sees the ones before it.
  o = run("multi_edit", {{"path", "m.txt"},
                         {"edits", {{{"old_string", "alpha"}, {"new_string", "one"}},
                                    {{"old_string", "one\nbeta"}, {"new_string", "two"}}}}});
  EXPECT_FALSE(o.error) << o.result;
  // Worked through: alpha becomes one, giving "one\nbeta\ngamma\n"; the second edit then matches
  // across the newline and gives "two\ngamma\n", one hunk.
  EXPECT_EQ(slurp(f), "two\ngamma\n");
  EXPECT_EQ(o.summary, "1 hunk");
}

}  // namespace

namespace {

// required_literal gives a run of plain text that every match must contain, or an empty string
// when none is certain. An optional or repeated character ends the run before it (colou?r gives
// colo, while d+ keeps its d in abcd), and a count applies to the character before it (ab{2}cde
// gives cde). Alternation, flags, escapes with arguments and classes that start with ']' give
// nothing, and two characters are too few.
TEST(RequiredLiteral, OnlyTextEveryMatchMustHold) {
  struct Case {
    std::string pattern, literal;
  };
  const Case cases[] = {
      {"TODO", "TODO"},
      {"error_code = [0-9]+7\\b", "error_code = "},
      {"^def \\w+\\(", "def "},
      {"foo\\.bar", "foo.bar"},
      {"colou?r", "colo"},            // the u may be absent
      {"abcx*yz", "abc"},
      {"abcd+ef", "abcd"},
      {"ab{2}cde", "cde"},            // {2} is a count, not text
      {"x(abc)?yyyy", "yyyy"},
      {"(foo|bar)baz", "baz"},
      {"foo|barbaz", ""},             // either side alone
      {"(?i)hello", ""},              // flags change the matching
      {"\\x41BCD", ""},               // escapes with arguments
      {"\\pLword", ""},
      {"[abc]xyz[def]", "xyz"},
      {"[]abc]q", ""},                // the class holds the ']'
      {"ab", ""},                     // too short to help
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(app::agent::tools::required_literal(c.pattern), c.literal);
  }
}

}  // namespace
