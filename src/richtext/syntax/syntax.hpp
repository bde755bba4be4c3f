// Syntax highlighting: a table-driven lexer per language turns source text
// into classified byte ranges (tokens), a syntax theme maps each class to a
// style, and the `Syntax` renderable lays the coloured code out to a width
// on the theme's background. The whole text is lexed in one pass, so
// strings and comments that span lines stay highlighted on every line.
// Lexing never fails: text a lexer does not understand is plain text.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/console.hpp"
#include "richtext/style.hpp"

namespace richtext {

enum class TokenClass : std::uint8_t {
  text,         // anything unclassified
  comment,
  keyword,      // control flow and other reserved words: if, return, try
  namespace_,   // words that bring in or name a module: import, from, package
  declaration,  // words that introduce a declaration: def, class, fn, let, const
  type,         // built-in and conventionally named types: int, str, Vec
  builtin,      // built-in functions and commands: print, len, echo
  constant,     // true, false, None, null, ALL_CAPS names
  string,
  escape,       // escape sequences inside strings
  number,
  operator_,    // + - = < > ! & | and the delimiters of template interpolation
  function,     // a function's name where it is defined (a Rust macro's too)
  call,         // a function's name where it is called, a shell command
  class_name,   // a name introduced by class / struct / enum, a TOML table
  decorator,    // @decorator, #[attribute], Rust lifetimes
  preprocessor, // #include, <?xml ?>, <!DOCTYPE>
  variable,     // $NAME in shell, YAML anchors and aliases
  tag,          // HTML/XML element names
  attribute,    // HTML/XML attribute names
  key,          // JSON, YAML and TOML keys
  property,     // CSS property names
  diff_header,  // diff --git, ---, +++
  diff_hunk,    // @@ -1,2 +1,3 @@
  diff_added,
  diff_removed,
};
inline constexpr std::size_t kTokenClassCount = static_cast<std::size_t>(TokenClass::diff_removed) + 1;

// Bytes [start, end) of the lexed text. Tokens come in order and never
// overlap; bytes between tokens are plain text.
struct Token {
  std::uint32_t start = 0, end = 0;
  TokenClass cls = TokenClass::text;
  friend bool operator==(const Token&, const Token&) = default;
};

// A language's lexer. Found by name or alias; the pointer stays valid for
// the whole program.
struct Lexer {
  std::string_view name;  // canonical name: "python", "cpp", "json", …
  void (*lex)(std::string_view code, std::vector<Token>& out);
};

// Case-insensitive lookup of a language name or alias ("py", "C++", "yml",
// "golang", "patch"); nullptr for an unknown or empty name. A fence's info
// string may be passed whole: only its first word counts.
const Lexer* find_lexer(std::string_view name_or_alias);

// Tokens of `code` in `language`; no tokens for an unknown language.
std::vector<Token> highlight(std::string_view code, std::string_view language);
std::vector<Token> highlight(std::string_view code, const Lexer& lexer);

// Colours for each token class on one background.
struct SyntaxTheme {
  std::string_view name;
  Style base;  // foreground and background of plain code
  std::array<Style, kTokenClassCount> classes;  // layered over `base`
  Style line_number;
  const Style& style_of(TokenClass c) const { return classes[static_cast<std::size_t>(c)]; }
};

// The built-in themes by name ("monokai"); nullptr when unknown.
const SyntaxTheme* find_syntax_theme(std::string_view name);
const SyntaxTheme& monokai_theme();

struct SyntaxOptions {
  std::string theme = "monokai";
  bool background = true;     // paint the theme's background across the whole width
  bool word_wrap = false;     // break long lines at spaces; otherwise fold them at the width
  bool line_numbers = false;
  int tab_size = 4;
  int padding_x = 0;          // background cells left and right of the code
  int padding_y = 0;          // background lines above and below the code
  // Used when `theme` names no built-in theme: plain code in this style.
  std::optional<Style> fallback_style;
};

class Syntax : public Renderable {
 public:
  Syntax(std::string code, std::string language, SyntaxOptions options = {});

  std::vector<Strip> render_lines(const Console& console, int width) const override;

  const std::string& code() const { return code_; }
  const Lexer* lexer() const { return lexer_; }
  const SyntaxOptions& options() const { return options_; }

 private:
  std::string code_;  // sanitised, tabs expanded, no final line feed
  const Lexer* lexer_;
  SyntaxOptions options_;
};

}  // namespace richtext
