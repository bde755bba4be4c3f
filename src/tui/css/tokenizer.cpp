// CSS tokenizer: source text to tokens with line and column for errors.
#include "tui/css/tokenizer.hpp"

namespace tui::css::detail {
namespace {

// Any byte of 0x80 or above counts as a name start, so UTF-8 letters pass into names byte by byte.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // The checks run in a fixed order. Comments are tried before "/" punctuation, and numbers before
  // names, so "-5" is a number while "-a" and "--a" are names. A lone "-" falls through to
  // punctuation. The list always ends with one end token.
  std::vector<Token> run() {
    std::vector<Token> out;
    while (i_ < s_.size()) {
      const Position start = pos_;
      const char c = s_[i_];
      if (c == '/' && peek(1) == '*') {
        // An unterminated comment yields a bad token and stops scanning, but the end token still
        // follows.
        if (!skip_comment()) {
          out.push_back({Token::Kind::bad, "unterminated comment", start});
          break;
        }
        continue;
      }
      // Any run of blanks becomes a single " " token.
      if (is_blank(c)) {
        while (i_ < s_.size() && is_blank(s_[i_])) advance();
        // A comment between two blanks must not split one run into two.
        if (out.empty() || out.back().kind != Token::Kind::whitespace)
          out.push_back({Token::Kind::whitespace, " ", start});
        continue;
      }
      // Accepts "5", ".5", "-5" and "+.5". A "+." followed by a non-digit does not start a number.
      if (is_digit(c) || (c == '.' && is_digit(peek(1))) ||
          ((c == '-' || c == '+') && (is_digit(peek(1)) || (peek(1) == '.' && is_digit(peek(2)))))) {
        out.push_back({Token::Kind::number, number(), start});
        continue;
      }
      if (is_name_start(c) || (c == '-' && (is_name_start(peek(1)) || peek(1) == '-'))) {
        out.push_back({Token::Kind::ident, name(), start});
        continue;
      }
      // The token text leaves out the "#" or "$", and spelling puts it back. A sigil with no name
      // character after it becomes a delim.
      if ((c == '#' || c == '$') && is_name_char(peek(1))) {
        advance();
        out.push_back({c == '#' ? Token::Kind::hash : Token::Kind::variable, name(), start});
        continue;
      }
      out.push_back({punctuation(c), std::string(1, c), start});
      advance();
    }
    out.push_back({Token::Kind::end, "", pos_});
    return out;
  }

 private:
  // Past the end it returns '\0', which none of the character tests accept.
  char peek(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  // Line and column are updated as the index moves, which is why every step goes through here. A
  // newline resets the column to 1.
  void advance() {
    const char c = s_[i_++];
    if (c == '\n') {
      ++pos_.line;
      pos_.column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++pos_.column;  // continuation bytes belong to the code point before
    }
  }

  bool skip_comment() {
    advance();
    advance();
    while (i_ < s_.size()) {
      if (s_[i_] == '*' && peek(1) == '/') {
        advance();
        advance();
        return true;
      }
      advance();
    }
    return false;
  }

  std::string name() {
    const std::size_t from = i_;
    while (i_ < s_.size() && is_name_char(s_[i_])) advance();
    return std::string(s_.substr(from, i_ - from));
  }

  // Digits, an optional fraction, then the unit glued on ("1fr", "50%",
  // "52x"): the property decides whether the unit means anything.
  std::string number() {
    // Reads a sign, then digits, then a fraction only if a digit follows the dot: "1.x" yields "1"
    // and leaves the dot. The unit then takes "%" or any name characters, so "1e-3" stays one
    // token.
    const std::size_t from = i_;
    if (s_[i_] == '-' || s_[i_] == '+') advance();
    while (i_ < s_.size() && is_digit(s_[i_])) advance();
    if (i_ < s_.size() && s_[i_] == '.' && is_digit(peek(1))) {
      advance();
      while (i_ < s_.size() && is_digit(s_[i_])) advance();
    }
    if (i_ < s_.size() && s_[i_] == '%') {
      advance();
    } else {
      while (i_ < s_.size() && is_name_char(s_[i_])) advance();
    }
    return std::string(s_.substr(from, i_ - from));
  }

  static Token::Kind punctuation(char c) {
    switch (c) {
      case ':': return Token::Kind::colon;
      case ';': return Token::Kind::semicolon;
      case ',': return Token::Kind::comma;
      case '.': return Token::Kind::dot;
      case '*': return Token::Kind::star;
      case '>': return Token::Kind::greater;
      case '{': return Token::Kind::lbrace;
      case '}': return Token::Kind::rbrace;
      case '(': return Token::Kind::lparen;
      case ')': return Token::Kind::rparen;
      default: return Token::Kind::delim;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Position pos_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view css) { return Scanner(css).run(); }

// Hash and variable tokens get their sigil back. The end token, whose text is empty, is named in
// words.
std::string spelling(const Token& token) {
  switch (token.kind) {
    case Token::Kind::hash: return "#" + token.text;
    case Token::Kind::variable: return "$" + token.text;
    case Token::Kind::end: return "end of input";
    default: return token.text;
  }
}

}  // namespace tui::css::detail
