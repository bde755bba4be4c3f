// Internal to the highlighter: what every lexer shares. A TokenSink collects
// classified ranges (merging neighbours of one class, shifting by a base
// offset so that an embedded language can be lexed on a slice), and a
// WordTable maps a language's reserved words to their classes with one hash
// probe per identifier.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "richtext/syntax/syntax.hpp"

namespace richtext::detail {

class TokenSink {
 public:
  explicit TokenSink(std::vector<Token>& out, std::size_t base = 0)
      : out_(out), base_(static_cast<std::uint32_t>(base)) {}

  void add(std::size_t start, std::size_t end, TokenClass cls) {
    if (start >= end || cls == TokenClass::text) return;
    const auto s = static_cast<std::uint32_t>(start) + base_, e = static_cast<std::uint32_t>(end) + base_;
    if (!out_.empty() && out_.back().cls == cls && out_.back().end == s) {
      out_.back().end = e;
      return;
    }
    out_.push_back(Token{s, e, cls});
  }
  // A sink for a slice that starts at `offset` of this sink's text.
  TokenSink sub(std::size_t offset) const { return TokenSink(out_, base_ + offset); }

 private:
  std::vector<Token>& out_;
  std::uint32_t base_;
};

// What a reserved word is, and what the next identifier becomes after it
// (the name that `def`, `class` or `fn` introduces).
enum class Intro : std::uint8_t { none, function, class_name };

struct WordInfo {
  TokenClass cls = TokenClass::text;
  Intro intro = Intro::none;
};

class WordTable {
 public:
  struct Group {
    TokenClass cls;
    std::initializer_list<std::string_view> words;
    Intro intro = Intro::none;
  };
  explicit WordTable(std::initializer_list<Group> groups);

  // nullptr when the word is not reserved.
  const WordInfo* find(std::string_view word) const;

 private:
  struct Slot {
    std::string_view word;
    WordInfo info;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t max_len_ = 0;
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// Letters, digits, '_' and any non-ASCII byte (identifiers may be UTF-8).
inline bool is_ident_char(char c) { return is_alnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
inline bool is_ident_start(char c) { return is_alpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool is_hspace(char c) { return c == ' ' || c == '\t'; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of the end of the line holding `pos` (its '\n' or s.size()).
inline std::size_t line_end(std::string_view s, std::size_t pos) {
  const std::size_t e = s.find('\n', pos);
  return e == std::string_view::npos ? s.size() : e;
}

bool iequals(std::string_view a, std::string_view b);

// An escape sequence at `pos` (which holds the backslash): its end.
std::size_t escape_end(std::string_view s, std::size_t pos);

// How the shared scanner reads one C-family or Python-like language.
struct CLikeRules {
  const WordTable* words = nullptr;
  std::string_view line_comment = "//";
  std::string_view line_comment2 = {};
  bool block_comment = true;
  bool nested_comments = false;
  bool triple_quotes = false;       // """…""" (and '''…''' with python_prefixes)
  bool backtick_template = false;   // `…${expr}…`
  bool backtick_raw = false;        // Go's `…`
  bool python_prefixes = false;     // r"", b'', f"", rb""
  bool cpp_prefixes = false;        // R"d(…)d", u8"", L''
  bool rust_syntax = false;         // r#"…"#, b"", 'a lifetimes, macro!, #[attr]
  bool preprocessor = false;        // #include at the start of a line
  bool decorators = false;          // @name
  bool dollar_ident = false;        // $ is an identifier character
  bool typed_definitions = false;   // a type before `name(` makes it a definition (C, C++, Java)
  bool colon_punctuation = false;   // a lone ':' is punctuation, not an operator (Python)
  bool case_insensitive = false;    // SQL
  bool sql_strings = false;         // '' doubles a quote, no backslash escapes
  bool regex_literals = false;      // JavaScript /re/flags
};

void scan_clike(const CLikeRules& rules, std::string_view code, TokenSink& sink);

// The lexers, each over a whole text.
void lex_python(std::string_view code, TokenSink& sink);
void lex_javascript(std::string_view code, TokenSink& sink);
void lex_typescript(std::string_view code, TokenSink& sink);
void lex_c(std::string_view code, TokenSink& sink);
void lex_cpp(std::string_view code, TokenSink& sink);
void lex_rust(std::string_view code, TokenSink& sink);
void lex_go(std::string_view code, TokenSink& sink);
void lex_java(std::string_view code, TokenSink& sink);
void lex_sql(std::string_view code, TokenSink& sink);
void lex_shell(std::string_view code, TokenSink& sink);
void lex_console(std::string_view code, TokenSink& sink);
void lex_json(std::string_view code, TokenSink& sink);
void lex_yaml(std::string_view code, TokenSink& sink);
void lex_toml(std::string_view code, TokenSink& sink);
void lex_html(std::string_view code, TokenSink& sink);
void lex_xml(std::string_view code, TokenSink& sink);
void lex_css(std::string_view code, TokenSink& sink);
void lex_diff(std::string_view code, TokenSink& sink);

}  // namespace richtext::detail
