// Syntax highlighting: the lexers' tokens and the theme's colours.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "richtext/console.hpp"
#include "richtext/syntax/syntax.hpp"

namespace richtext {
namespace {

using TC = TokenClass;
using Expected = std::vector<std::pair<std::string, TokenClass>>;

// Turns each token's [start, end) byte range back into its text and pairs it with its class. Only
// spans the lexer emits appear, so plain names and whitespace are absent from every expected list.
Expected classified(std::string_view code, std::string_view language) {
  Expected out;
  for (const auto& t : highlight(code, language))
    out.emplace_back(std::string(code.substr(t.start, t.end - t.start)), t.cls);
  return out;
}

// Prints each class as its integer value, for failure messages when token lists differ.
std::string describe(const Expected& tokens) {
  std::string s;
  for (const auto& [text, cls] : tokens) s += "{" + text + ":" + std::to_string(static_cast<int>(cls)) + "} ";
  return s;
}

// Names resolve case-insensitively through aliases. The cases also show that leading blanks,
// anything after a space or comma, and a leading dot are ignored.
TEST(FindLexer, ResolvesNamesAndAliasesCaseInsensitively) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"py", "python"},         {"Python", "python"},     {"python3", "python"},   {"js", "javascript"},
      {"JavaScript", "javascript"}, {"jsx", "javascript"}, {"ts", "typescript"},   {"tsx", "typescript"},
      {"c", "c"},               {"h", "c"},               {"C++", "cpp"},          {"cpp", "cpp"},
      {"cxx", "cpp"},           {"hpp", "cpp"},           {"cc", "cpp"},           {"rs", "rust"},
      {"Rust", "rust"},         {"go", "go"},             {"golang", "go"},        {"java", "java"},
      {"sh", "shell"},          {"bash", "shell"},        {"ZSH", "shell"},        {"shell", "shell"},
      {"console", "console"},   {"json", "json"},         {"yaml", "yaml"},        {"yml", "yaml"},
      {"toml", "toml"},         {"sql", "sql"},           {"html", "html"},        {"xml", "xml"},
      {"svg", "xml"},           {"css", "css"},           {"diff", "diff"},        {"patch", "diff"},
      {" python title=\"x.py\"", "python"}, {"rust,ignore", "rust"}, {".py", "python"},
  };
  for (const auto& [alias, name] : cases) {
    SCOPED_TRACE(alias);
    const Lexer* lexer = find_lexer(alias);
    ASSERT_NE(lexer, nullptr);
    EXPECT_EQ(lexer->name, name);
  }
  // Near-misses such as "pythonx" and "c+++" show that matching is by whole name, not by prefix.
  // For an unknown name highlight returns no tokens rather than falling back to some lexer.
  for (const char* unknown : {"", "   ", "brainfuck", "pythonx", "c+++", "a-very-long-name-that-is-not-a-language"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(find_lexer(unknown), nullptr);
    EXPECT_TRUE(highlight("x = 1", unknown).empty());
  }
}

struct LexCase {
  const char* language;
  const char* code;
  Expected tokens;
};

// Each case lists every token of a snippet in order. A string is split around escapes and
// interpolations ("f'{x}", "\\t", "'"), and context decides a slash: after "=" it opens a regex,
// which is classed as a string, and between operands it is an operator. In Go the receiver "(r
// *T)" yields only "*", and in console text the output line "total 0" yields nothing.
TEST(Highlight, ClassifiesEachLanguage) {
  const std::vector<LexCase> cases = {
      {"python", "@dec\nclass Foo(Base):\n    def run(self, x=1.5e-3):\n        return r\"a\\n\" or f'{x}\\t' # n",
       {{"@dec", TC::decorator}, {"class", TC::declaration}, {"Foo", TC::class_name},
        {"def", TC::declaration}, {"run", TC::function}, {"self", TC::builtin},
        {"=", TC::operator_}, {"1.5e-3", TC::number}, {"return", TC::keyword},
        {"r\"a\\n\"", TC::string}, {"or", TC::operator_}, {"f'{x}", TC::string}, {"\\t", TC::escape},
        {"'", TC::string}, {"# n", TC::comment}}},
      {"javascript", "const re = /a+b/g; x = a / b; function f() { return null; }",
       {{"const", TC::declaration}, {"=", TC::operator_}, {"/a+b/g", TC::string}, {"=", TC::operator_},
        {"/", TC::operator_}, {"function", TC::declaration}, {"f", TC::function}, {"return", TC::keyword},
        {"null", TC::constant}}},
      {"typescript", "interface P { name: string } type T = Foo<number>;",
       {{"interface", TC::declaration}, {"P", TC::class_name}, {":", TC::operator_}, {"string", TC::type},
        {"type", TC::declaration}, {"T", TC::class_name}, {"=", TC::operator_},
        {"<", TC::operator_}, {"number", TC::type}, {">", TC::operator_}}},
      {"c", "#include <stdio.h>\nint main(void) { printf(\"%d\\n\", 0x1F); /* c */ return MAX; }",
       {{"#include", TC::preprocessor}, {"<stdio.h>", TC::preprocessor}, {"int", TC::type}, {"main", TC::function},
        {"void", TC::type}, {"printf", TC::builtin}, {"\"%d", TC::string}, {"\\n", TC::escape},
        {"\"", TC::string}, {"0x1F", TC::number}, {"/* c */", TC::comment}, {"return", TC::keyword},
        {"MAX", TC::constant}}},
      {"cpp", "template <typename T> class Box { std::string s = R\"x(a\"b)x\"; auto n = 1'000u; };",
       {{"template", TC::keyword}, {"<", TC::operator_}, {"typename", TC::keyword}, {">", TC::operator_},
        {"class", TC::declaration}, {"Box", TC::class_name}, {"std", TC::builtin}, {"::", TC::operator_},
        {"string", TC::type}, {"=", TC::operator_}, {"R\"x(a\"b)x\"", TC::string}, {"auto", TC::declaration},
        {"=", TC::operator_}, {"1'000u", TC::number}}},
      {"rust", "#[derive(Debug)]\nfn f<'a>(x: &'a str) { let c = '\\n'; println!(\"{}\", r#\"q\"#); }",
       {{"#[derive(Debug)]", TC::decorator}, {"fn", TC::declaration}, {"f", TC::function}, {"<", TC::operator_},
        {"'a", TC::decorator}, {">", TC::operator_}, {":", TC::operator_}, {"&", TC::operator_},
        {"'a", TC::decorator}, {"str", TC::type}, {"let", TC::declaration}, {"=", TC::operator_},
        {"'", TC::string}, {"\\n", TC::escape}, {"'", TC::string}, {"println!", TC::function},
        {"\"{}\"", TC::string}, {"r#\"q\"#", TC::string}}},
      {"go", "func (r *T) Name() string { return `raw` + \"s\" }",
       {{"func", TC::declaration}, {"*", TC::operator_}, {"Name", TC::function}, {"string", TC::type},
        {"return", TC::keyword}, {"`raw`", TC::string}, {"+", TC::operator_}, {"\"s\"", TC::string}}},
      {"java", "@Override public void run(String[] a) { int n = 0; }",
       {{"@Override", TC::decorator}, {"public", TC::declaration}, {"void", TC::type}, {"run", TC::function},
        {"int", TC::type}, {"=", TC::operator_}, {"0", TC::number}}},
      {"bash", "if [ -f \"$HOME/x\" ]; then echo hi | grep -v x; fi # done\nFOO=1 make",
       {{"if", TC::keyword}, {"[", TC::builtin}, {"\"", TC::string}, {"$HOME", TC::variable},
        {"/x\"", TC::string}, {";", TC::operator_}, {"then", TC::keyword}, {"echo", TC::builtin},
        {"|", TC::operator_}, {"grep", TC::call}, {";", TC::operator_}, {"fi", TC::keyword},
        {"# done", TC::comment}, {"FOO", TC::variable}, {"=", TC::operator_}, {"1", TC::number},
        {"make", TC::call}}},
      {"console", "$ ls -la\ntotal 0\n# whoami",
       {{"$", TC::keyword}, {"ls", TC::call}, {"#", TC::keyword}, {"whoami", TC::call}}},
      {"json", "{\"key\": \"v\\n\", \"n\": -1.5e3, \"b\": true, \"z\": null}",
       {{"\"key\"", TC::key}, {"\"v", TC::string}, {"\\n", TC::escape}, {"\"", TC::string}, {"\"n\"", TC::key},
        {"-1.5e3", TC::number}, {"\"b\"", TC::key}, {"true", TC::constant}, {"\"z\"", TC::key},
        {"null", TC::constant}}},
      {"yaml", "# c\nkey: value\nlist:\n  - 1\n  - &a yes\nnext: {a: \"x\"}",
       {{"# c", TC::comment}, {"key", TC::key}, {"value", TC::string}, {"list", TC::key}, {"-", TC::operator_},
        {"1", TC::number}, {"-", TC::operator_}, {"&a", TC::variable}, {"yes", TC::constant}, {"next", TC::key},
        {"a", TC::key}, {"\"x\"", TC::string}}},
      {"toml", "[server]\nhost = \"x\" # c\nport = 8080\n\"q.k\" = true\narr = [1, 2]",
       {{"[server]", TC::class_name}, {"host", TC::key}, {"=", TC::operator_}, {"\"x\"", TC::string},
        {"# c", TC::comment}, {"port", TC::key}, {"=", TC::operator_}, {"8080", TC::number}, {"\"q.k\"", TC::key},
        {"=", TC::operator_}, {"true", TC::constant}, {"arr", TC::key}, {"=", TC::operator_}, {"1", TC::number},
        {"2", TC::number}}},
      {"sql", "SELECT COUNT(*) FROM t WHERE id = 'it''s' -- c",
       {{"SELECT", TC::keyword}, {"COUNT", TC::builtin}, {"*", TC::operator_}, {"FROM", TC::keyword},
        {"WHERE", TC::keyword}, {"=", TC::operator_}, {"'it''s'", TC::string}, {"-- c", TC::comment}}},
      {"html", "<!DOCTYPE html><p class=\"x\">A &amp; B<!-- c --></p><script>let a = 1;</script>",
       {{"<!DOCTYPE html>", TC::preprocessor}, {"p", TC::tag}, {"class", TC::attribute}, {"=", TC::operator_},
        {"\"x\"", TC::string}, {"&amp;", TC::constant}, {"<!-- c -->", TC::comment}, {"p", TC::tag},
        {"script", TC::tag}, {"let", TC::declaration}, {"=", TC::operator_}, {"1", TC::number},
        {"script", TC::tag}}},
      {"xml", "<?xml version=\"1.0\"?><a:b x='1'><![CDATA[<raw>]]></a:b>",
       {{"<?xml version=\"1.0\"?>", TC::preprocessor}, {"a:b", TC::tag}, {"x", TC::attribute},
        {"=", TC::operator_}, {"'1'", TC::string}, {"<![CDATA[<raw>]]>", TC::string}, {"a:b", TC::tag}}},
      {"css", ".a > p:hover { color:#fff; margin: 0 auto !important; --x: 1px }",
       {{".a", TC::class_name}, {">", TC::operator_}, {"p", TC::tag}, {":hover", TC::attribute},
        {"color", TC::property}, {"#fff", TC::number}, {"margin", TC::property}, {"0", TC::number},
        {"auto", TC::builtin}, {"!important", TC::keyword}, {"--x", TC::variable}, {"1px", TC::number}}},
      {"diff", "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n same\n-old\n+new",
       {{"diff --git a/x b/x", TC::diff_header}, {"--- a/x", TC::diff_header}, {"+++ b/x", TC::diff_header},
        {"@@ -1,2 +1,2 @@", TC::diff_hunk}, {"-old", TC::diff_removed}, {"+new", TC::diff_added}}},
  };
  // Whole vectors are compared, so a missing token, an extra token or a token with different
  // bounds all fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.code);
    const Expected got = classified(c.code, c.language);
    EXPECT_EQ(got, c.tokens) << describe(got);
  }
}

// The foreground a rendered code block gives the `nth` occurrence of
// `word` on its first line holding it.
std::optional<Color> colour_of(const std::string& code, const char* language, std::string_view word, int nth = 0) {
  // Default console options; only the rendered segments matter here.
  const Console console;
  // Width 200 keeps every line of these snippets unfolded, so a word's byte offset in the line
  // matches its offset in the code.
  for (const auto& line : Syntax(code, language).render_lines(console, 200)) {
    // A plain substring search, so each case relies on the first occurrence of its word being the
    // one meant.
    std::size_t at = line.text().find(word);
    // Searching from at + 1 steps past the previous match. If the line has fewer than nth + 1
    // matches, the search moves on to the next line.
    for (int k = 0; k < nth && at != std::string::npos; ++k) at = line.text().find(word, at + 1);
    if (at == std::string::npos) continue;
    // Segment lengths are summed in bytes, the same unit find returned, until the segment holding
    // byte at is reached.
    std::size_t pos = 0;
    for (const auto& seg : line.segments()) {
      if (at < pos + seg.text.size()) return seg.style.color();
      pos += seg.text.size();
    }
  }
  // No occurrence gives nullopt, which the test turns into an assertion failure.
  return std::nullopt;
}

// Pygments' monokai, the reference renderer's code theme: keywords blue,
// operators (words like `and` and module keywords among them) pink, names
// green only where they are defined, calls, builtins and punctuation in
// the foreground.
TEST(SyntaxRender, MonokaiFollowsPygmentsTokenColours) {
  // The expected theme colours as RGB values, compared against each segment's foreground colour.
  const Color fg = Color::rgb(0xf8, 0xf8, 0xf2), blue = Color::rgb(0x66, 0xd9, 0xef),
              pink = Color::rgb(0xf9, 0x26, 0x72), green = Color::rgb(0xa6, 0xe2, 0x2e),
              yellow = Color::rgb(0xe6, 0xdb, 0x74), purple = Color::rgb(0xae, 0x81, 0xff),
              grey = Color::rgb(0x75, 0x71, 0x5e);
  // "(" and ":" first occur in "class Point(Base):". Those, along with "self", "len" and "helper",
  // must stay in the foreground, unlike the pink operator words.
  const std::string py =
      "import os\nfrom a import b\n@cache\nclass Point(Base):\n    def norm(self, x):\n"
      "        if x and not y: return len(x) + helper(x, 42)\n        return True  # done\n";
  const std::string c = "#include <stdio.h>\nstatic int *parse(const char *s) { return convert(s, 0x1F); }\n";
  const std::string go = "package main\nfunc (r *T) Name() string { return fmt.Sprint(r) }\n";
  const std::string sh = "grep -v x \"$HOME\" | sort\n";
  // code is a reference to the snippet strings above, which outlive the case array.
  struct Case {
    const char* name;
    const std::string& code;
    const char* language;
    const char* word;
    int nth;
    Color expected;
  };
  const Case cases[] = {
      {"import is a module keyword", py, "python", "import", 0, pink},
      {"from too", py, "python", "from", 0, pink},
      {"a module name is a plain name", py, "python", "os", 0, fg},
      {"decorator", py, "python", "@cache", 0, green},
      {"class keyword", py, "python", "class", 0, blue},
      {"class name at its definition", py, "python", "Point", 0, green},
      {"a base class is a plain name", py, "python", "Base", 0, fg},
      {"def keyword", py, "python", "def", 0, blue},
      {"function name at its definition", py, "python", "norm", 0, green},
      {"punctuation", py, "python", "(", 0, fg},
      {"a colon is punctuation", py, "python", ":", 0, fg},
      {"self is a builtin name", py, "python", "self", 0, fg},
      {"if keyword", py, "python", "if", 0, blue},
      {"and is an operator word", py, "python", "and", 0, pink},
      {"not is an operator word", py, "python", "not", 0, pink},
      {"a builtin call", py, "python", "len", 0, fg},
      {"a call", py, "python", "helper", 0, fg},
      {"operator", py, "python", "+", 0, pink},
      {"number", py, "python", "42", 0, purple},
      {"constant keyword", py, "python", "True", 0, blue},
      {"comment", py, "python", "# done", 0, grey},
      {"preprocessor", c, "c", "#include", 0, grey},
      {"included file", c, "c", "<stdio.h>", 0, grey},
      {"C type", c, "c", "int", 0, blue},
      {"C function at its definition", c, "c", "parse", 0, green},
      {"C call", c, "c", "convert", 0, fg},
      {"C hex number", c, "c", "0x1F", 0, purple},
      {"Go package", go, "go", "package", 0, pink},
      {"Go method at its definition", go, "go", "Name", 0, green},
      {"Go call", go, "go", "Sprint", 0, fg},
      {"shell command", sh, "sh", "grep", 0, fg},
      {"shell string", sh, "sh", "\"", 0, yellow},
      {"shell variable", sh, "sh", "$HOME", 0, fg},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto got = colour_of(k.code, k.language, k.word, k.nth);
    ASSERT_TRUE(got.has_value()) << k.word;
    // to_string prints the colour actually found, next to the word it belongs to.
    EXPECT_EQ(*got, k.expected) << k.word << " is " << got->to_string();
  }
}

// Strings and comments that span lines are one token, and a template
// literal's interpolation is code again.
TEST(Highlight, MultiLineConstructsCoverEveryLine) {
  // A case names a whole line of the snippet that one token of class cls must cover from its first
  // byte to its last.
  struct Case {
    const char* language;
    const char* code;
    const char* inner_line;  // a whole line that must lie inside one token
    TokenClass cls;
  };
  const std::vector<Case> cases = {
      {"python", "x = \"\"\"first\nmiddle line\nlast\"\"\"\ny = 1", "middle line", TC::string},
      {"python", "x = '''a\nmiddle # not a comment\n'''", "middle # not a comment", TC::string},
      {"c", "int a; /* start\n   still comment */ int b;", "   still comment */", TC::comment},
      {"rust", "/* a /* nested */\nstill */ fn x() {}", "still */", TC::comment},
      {"javascript", "const s = `one\ntwo lines\n${x}`;", "two lines", TC::string},
      {"go", "s := `raw\nsecond line`", "second line", TC::string},
      {"java", "String s = \"\"\"\n  text block\n  \"\"\";", "  text block", TC::string},
      {"bash", "echo 'one\ntwo words'", "two words", TC::string},
      {"bash", "cat <<-EOF\n\tbody line\n\tEOF\necho", "\tbody line", TC::string},
      {"yaml", "k: |\n  block line\n  more\nn: 1", "more", TC::string},
      {"toml", "s = '''\nliteral line\n'''", "literal line", TC::string},
      {"html", "<!--\ncomment line\n-->", "comment line", TC::comment},
      {"css", "/*\ncss comment\n*/ a {}", "css comment", TC::comment},
      {"sql", "SELECT 'a\nsecond' FROM t", "second'", TC::string},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.code);
    const std::string_view code = c.code;
    // Byte offset of the inner line; end below is one past its last byte.
    const std::size_t at = code.find(c.inner_line);
    ASSERT_NE(at, std::string_view::npos);
    const std::size_t end = at + std::string_view(c.inner_line).size();
    bool covered = false;
    // A single token must contain the whole line, and it may extend beyond it. Several tokens that
    // only together cover the line do not count.
    for (const auto& t : highlight(code, c.language))
      covered = covered || (t.start <= at && t.end >= end && t.cls == c.cls);
    EXPECT_TRUE(covered) << describe(classified(code, c.language));
  }
  // Code inside ${…} is lexed as code, not as string.
  const Expected tpl = classified("`a${f(1)}b`", "js");
  const Expected want = {{"`a", TC::string}, {"${", TC::operator_}, {"f", TC::call}, {"1", TC::number},
                         {"}", TC::operator_}, {"b`", TC::string}};
  EXPECT_EQ(tpl, want) << describe(tpl);
}

// Whatever the input, tokens are ordered, disjoint and inside the text.
TEST(Highlight, TokensStayWellFormedOnBrokenInput) {
  // Unterminated openers, lone sigils, half a template or heredoc, and a string with NUL and
  // invalid bytes. That string is built with an explicit length of 5 so the NUL is kept.
  const std::vector<std::string> inputs = {
      "", "\"", "'", "`", "/*", "\"\"\"", "'''", "r#\"", "R\"abc(", "<<EOF", "${", "`${`${", "<!--", "<a b=\"",
      "#", "@", "\\", "\"\\", "0x", "1e+", "&#", "[", "{\"a\":", "- |", "'\\u{", "<script>", "a:\n  - b: |\n",
      std::string("\x00\xff\xfe\n\t", 5), "'a", "b'x'", "$(", "$'", "@media {", "}}}", ":::", "]]]",
  };
  for (const char* language : {"python", "js", "ts", "c", "cpp", "rust", "go", "java", "sh", "console", "json",
                               "yaml", "toml", "sql", "html", "xml", "css", "diff"}) {
    for (const auto& input : inputs) {
      // Each input is doubled across a newline and followed by " x", so the lexer must also cope
      // with whatever state the first copy left open.
      const std::string code = input + "\n" + input + " x";
      SCOPED_TRACE(std::string(language) + ": " + code);
      // Tokens may touch, with start equal to the previous end, but may not overlap or go
      // backwards.
      std::uint32_t last = 0;
      for (const auto& t : highlight(code, language)) {
        EXPECT_LE(last, t.start);
        // Empty tokens are rejected.
        EXPECT_LT(t.start, t.end);
        EXPECT_LE(t.end, code.size());
        // Plain text is never emitted as a token; it is simply the gap between tokens.
        EXPECT_NE(t.cls, TC::text);
        last = t.end;
      }
    }
  }
}

// A style carrying only the theme's background colour.
Style bg_only(const SyntaxTheme& theme) { return Style().with_bgcolor(theme.base.bgcolor()); }

std::vector<std::string> texts(const std::vector<Strip>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text());
  return out;
}

// At width 10 the 18-character first line folds into 10 + 8 cells, and the 8 are padded with two
// spaces. The blank line becomes ten spaces, and every segment, padding included, carries the
// theme background.
TEST(SyntaxRender, PaintsTheBackgroundAcrossTheWidthAndFoldsLongLines) {
  const Console console;
  const SyntaxTheme& theme = monokai_theme();
  const auto lines = Syntax("x = 'abcdefghijkl'\n\nz", "python").render_lines(console, 10);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"x = 'abcde", "fghijkl'  ", "          ", "z         "}));
  for (const auto& line : lines) {
    EXPECT_EQ(line.cell_length(), 10);
    for (const auto& seg : line.segments()) EXPECT_EQ(seg.style.bgcolor(), theme.base.bgcolor()) << seg.text;
  }
  // The fold keeps the string's colour on the continuation.
  EXPECT_EQ(lines[1].segments().front().style, theme.base + theme.style_of(TC::string));
  EXPECT_EQ(bg_only(theme).bgcolor(), Color::rgb(0x27, 0x28, 0x22));
}

TEST(SyntaxRender, WideCharactersFoldWithoutSplitting) {
  const Console console;
  // Each CJK character is two cells wide. Width 5 holds two of them, and the odd fifth cell is
  // padded with a space rather than splitting a character.
  const auto lines = Syntax("日本語テキスト", "text").render_lines(console, 5);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"日本 ", "語テ ", "キス ", "ト   "}));
  for (const auto& line : lines) EXPECT_EQ(line.cell_length(), 5);
}

// Each option is checked on its own against exact rendered rows.
TEST(SyntaxRender, OptionsShapeTheBlock) {
  const Console console;
  const SyntaxTheme& theme = monokai_theme();
  struct Case {
    const char* name;
    SyntaxOptions options;
    int width;
    std::vector<std::string> expected;
  };
  SyntaxOptions numbers;
  numbers.line_numbers = true;
  SyntaxOptions padded;
  padded.padding_x = 1;
  padded.padding_y = 1;
  SyntaxOptions tabs;
  tabs.tab_size = 8;
  SyntaxOptions wrap;
  wrap.word_wrap = true;
  const std::string ten = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj";
  // Ten lines need a two-digit gutter, so "1" is right-aligned as " 1" before a space and the
  // code. padding_y adds one blank row above and below, and padding_x puts one cell before the
  // text.
  const std::vector<Case> cases = {
      {"line numbers", numbers, 6, {" 1 a  ", " 2 b  ", " 3 c  ", " 4 d  ", " 5 e  ", " 6 f  ", " 7 g  ", " 8 h  ",
                                    " 9 i  ", "10 j  "}},
      {"padding", padded, 6, {"      ", " a    ", " b    ", " c    ", " d    ", " e    ", " f    ", " g    ",
                              " h    ", " i    ", " j    ", "      "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(Syntax(ten, "", c.options).render_lines(console, c.width)), c.expected);
  }
  // With the default tab size of 4, "\t" moves x to column 4. In "  \ty" the tab goes from column
  // 2 to the next stop at 4, so both lines line up.
  EXPECT_EQ(texts(Syntax("\tx\n  \ty", "").render_lines(console, 12)),
            (std::vector<std::string>{"    x       ", "    y       "}));
  // tab_size 8 moves x to column 8.
  EXPECT_EQ(texts(Syntax("\tx", "", tabs).render_lines(console, 12)), (std::vector<std::string>{"        x   "}));
  // Word wrap breaks at the space before "three" rather than splitting it at column 9.
  EXPECT_EQ(texts(Syntax("one two three", "", wrap).render_lines(console, 9)),
            (std::vector<std::string>{"one two  ", "three    "}));
  // Unknown language: plain code, same background.
  for (const auto& line : Syntax("if x: pass", "nosuchlang").render_lines(console, 12))
    for (const auto& seg : line.segments()) EXPECT_EQ(seg.style, theme.base);
  // Unknown theme: the fallback style, no token colours.
  SyntaxOptions fallback;
  // A theme name with no match makes every segment use fallback_style and drops all token colours.
  fallback.theme = "nosuchtheme";
  fallback.fallback_style = Style::parse("cyan on black");
  for (const auto& line : Syntax("if x: pass", "python", fallback).render_lines(console, 12))
    for (const auto& seg : line.segments()) EXPECT_EQ(seg.style, Style::parse("cyan on black"));
  SyntaxOptions bare;
  // background false leaves every segment with no background colour, padding included.
  bare.background = false;
  for (const auto& line : Syntax("x = 1", "python", bare).render_lines(console, 8))
    for (const auto& seg : line.segments()) EXPECT_FALSE(seg.style.bgcolor().has_value());
}

// The code holds a clear-screen CSI, an OSC title ended by BEL, CRLF and a lone 0x9B byte. The
// scan then requires every ESC in the buffer to begin an SGR sequence (ESC [ digits or semicolons,
// then m), and every other byte to be at least 0x20 or a line feed.
TEST(SyntaxRender, ControlCharactersInCodeNeverReachTheOutput) {
  ConsoleOptions opts;
  opts.width = 30;
  Console console(opts);
  console.print(Syntax("print('\x1b[2J\x1b]0;pwn\x07')\r\nx\x9b", "python"));
  const std::string& out = console.buffer();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b) {
      std::size_t j = i + 1;
      ASSERT_LT(j, out.size());
      ASSERT_EQ(out[j], '[');
      ++j;
      while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';')) ++j;
      ASSERT_LT(j, out.size());
      EXPECT_EQ(out[j], 'm') << "non-SGR escape at " << i;
      // Setting i to j leaves it on the 'm', so the loop's increment resumes right after the
      // sequence.
      i = j;
    } else {
      EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int(c) << " at " << i;
    }
  }
}

}  // namespace
}  // namespace richtext
