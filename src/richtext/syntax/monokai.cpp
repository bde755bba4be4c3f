// The Monokai syntax theme with Pygments' monokai token colours (the
// reference renderer's), on its dark olive background.
#include "richtext/syntax/syntax.hpp"

namespace richtext {

namespace {

Style fg(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Style::fg(Color::rgb(r, g, b)); }

SyntaxTheme make_monokai() {
  const Color background = Color::rgb(0x27, 0x28, 0x22);
  SyntaxTheme t;
  t.name = "monokai";
  t.base = Style::fg(Color::rgb(0xf8, 0xf8, 0xf2)).with_bgcolor(background);
  t.line_number = Style::fg(Color::rgb(0x90, 0x90, 0x8a)).with_bgcolor(background);
  const Style pink = fg(0xf9, 0x26, 0x72), blue = fg(0x66, 0xd9, 0xef), green = fg(0xa6, 0xe2, 0x2e),
              yellow = fg(0xe6, 0xdb, 0x74), purple = fg(0xae, 0x81, 0xff), grey = fg(0x75, 0x71, 0x5e);
  auto set = [&](TokenClass c, Style s) { t.classes[static_cast<std::size_t>(c)] = std::move(s); };
  // Pygments' monokai by token kind: keywords (declarations, types and
  // constants spelt as keywords among them) blue; operators, operator
  // words, module keywords and tags pink; names at their definition,
  // decorators and attributes green; literals yellow and purple; comments
  // and preprocessor lines grey. Calls, builtins, variables and plain
  // names keep the foreground (unset classes fall back to `base`).
  set(TokenClass::comment, grey);
  set(TokenClass::keyword, blue);
  set(TokenClass::namespace_, pink);
  set(TokenClass::declaration, blue);
  set(TokenClass::type, blue);
  set(TokenClass::constant, blue);
  set(TokenClass::string, yellow);
  set(TokenClass::escape, purple);
  set(TokenClass::number, purple);
  set(TokenClass::operator_, pink);
  set(TokenClass::function, green);
  set(TokenClass::class_name, green);
  set(TokenClass::decorator, green);
  set(TokenClass::preprocessor, grey);
  set(TokenClass::tag, pink);
  set(TokenClass::attribute, green);
  set(TokenClass::key, pink);
  set(TokenClass::property, blue);
  set(TokenClass::diff_hunk, grey);
  set(TokenClass::diff_added, green);
  set(TokenClass::diff_removed, pink);
  return t;
}

}  // namespace

const SyntaxTheme& monokai_theme() {
  static const SyntaxTheme theme = make_monokai();
  return theme;
}

}  // namespace richtext
