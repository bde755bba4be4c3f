// First stage of the style-sheet parser: the text as a flat list of tokens,
// each with its line and column. The tokenizer never throws: what it cannot
// read becomes a `bad` token, so the parser can report it in the context of
// the rule it appears in.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tui::css::detail {

struct Position {
  int line = 1, column = 1;  // 1-based; columns count code points
};

struct Token {
  enum class Kind : std::uint8_t {
    ident,       // layout, round, SetupScreen, text-muted
    number,      // 52, 1fr, 50%, 0.5 (the unit stays in the text)
    hash,        // #setup-box, #5f87ff (text without "#")
    variable,    // $surface (text without "$")
    whitespace,  // one run of blanks; comments count as nothing
    colon, semicolon, comma, dot, star, greater, lbrace, rbrace, lparen, rparen,
    delim,       // any other single character
    bad,         // unreadable input; text says why ("unterminated comment")
    end,
  };
  Kind kind = Kind::end;
  std::string text;
  Position pos;
};

std::vector<Token> tokenize(std::string_view css);

// How a token reads in an error message ("52x", "#5f87ff", "$surface", "{").
std::string spelling(const Token& token);

}  // namespace tui::css::detail
