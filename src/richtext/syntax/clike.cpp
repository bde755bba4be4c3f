// The shared scanner of the C-family and Python-like languages: one pass
// over the text driven by per-language rules (comment markers, string
// forms, reserved words). Multi-line strings and comments are single tokens,
// so they stay highlighted on every line they cover.
#include <algorithm>

#include "richtext/syntax/scan.hpp"

namespace richtext::detail {

// Open addressing with linear probing. The size is a power of two, at least 16 and at least four
// times the word count: 10 words give 16 → 32 → 64. The table is therefore never full, and find()
// always meets an empty slot. A word listed twice lands in its existing slot and takes the later
// group's info.
WordTable::WordTable(std::initializer_list<Group> groups) {
  std::size_t count = 0;
  for (const auto& g : groups) count += g.words.size();
  std::size_t size = 16;
  while (size < count * 4) size *= 2;
  slots_.resize(size);
  mask_ = size - 1;
  for (const auto& g : groups) {
    for (const auto w : g.words) {
      max_len_ = std::max(max_len_, w.size());
      std::size_t h = 2166136261u;
      // FNV-1a hashing. It must match the hash in find() exactly, or stored words would be probed
      // for in the wrong place.
      for (const char c : w) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
      std::size_t i = h & mask_;
      while (!slots_[i].word.empty() && slots_[i].word != w) i = (i + 1) & mask_;
      slots_[i] = Slot{w, WordInfo{g.cls, g.intro}};
    }
  }
}

// Empty words, and words longer than the longest stored one, are rejected before hashing.
const WordInfo* WordTable::find(std::string_view word) const {
  if (word.size() > max_len_ || word.empty()) return nullptr;
  std::size_t h = 2166136261u;
  for (const char c : word) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    // An empty slot ends the probe chain: the word is not in the table.
    if (slot.word.empty()) return nullptr;
    if (slot.word == word) return &slot.info;
  }
}

// ASCII case-insensitive equality. Strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::size_t escape_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  std::size_t i = pos + 1;
  // A backslash as the last byte makes an escape reaching to the end of the text.
  if (i >= n) return n;
  auto hex_run = [&](std::size_t from, std::size_t max) {
    std::size_t j = from;
    while (j < n && j - from < max && (is_digit(s[j]) || (ascii_lower(s[j]) >= 'a' && ascii_lower(s[j]) <= 'f'))) ++j;
    return j;
  };
  const char c = s[i];
  if (c == 'x') return hex_run(i + 1, 2);
  if (c == 'U') return hex_run(i + 1, 8);
  if (c == 'u' || c == 'N') {
    if (i + 1 < n && s[i + 1] == '{') {
      const std::size_t close = s.find('}', i + 2);
      const std::size_t eol = line_end(s, i);
      return close != std::string_view::npos && close < eol ? close + 1 : i + 1;
    }
    return c == 'u' ? hex_run(i + 1, 4) : i + 1;
  }
  if (c >= '0' && c <= '7') {
    std::size_t j = i;
    while (j < n && j - i < 3 && s[j] >= '0' && s[j] <= '7') ++j;
    return j;
  }
  // One whole character, multi-byte ones included.
  ++i;
  while (i < n && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

namespace {

// '.', ',', ';' and brackets are not here. They fall through to the punctuation step in run(),
// which reports no token for them.
bool is_operator_char(char c) {
  switch (c) {
    case '+': case '-': case '*': case '/': case '%': case '=': case '&': case '|':
    case '^': case '!': case '~': case '<': case '>': case '?': case ':':
      return true;
    default:
      return false;
  }
}

// At least two characters, only uppercase letters, digits and '_', with at least one letter:
// "MAX_LEN" passes, "X" and "_1" do not.
bool is_all_caps(std::string_view w) {
  if (w.size() < 2) return false;
  bool upper = false;
  for (const char c : w) {
    if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (!(is_digit(c) || c == '_')) {
      return false;
    }
  }
  return upper;
}

// Caps the recursion of nested template-literal scanners. At the cap, `${` stays ordinary string
// text.
constexpr int kMaxNesting = 16;

// Reports tokens to the sink as byte ranges with a class. Whitespace and punctuation get no token.
// pending_, value_before_, type_end_ and receiver_end_ carry context from one token to the next.
class CLikeScanner {
 public:
  CLikeScanner(const CLikeRules& rules, std::string_view s, TokenSink sink, int depth = 0)
      : rules_(rules), s_(s), n_(s.size()), sink_(sink), depth_(depth) {}

  void run() {
    std::size_t i = 0;
    // Only a newline sets line_start; spaces leave it alone. So "  #define" still counts as a
    // directive.
    bool line_start = true;
    while (i < n_) {
      const char c = s_[i];
      if (c == '\n') {
        line_start = true;
        ++i;
        continue;
      }
      if (is_space(c)) {
        ++i;
        continue;
      }
      const bool at_line_start = line_start;
      line_start = false;
      const char next = i + 1 < n_ ? s_[i + 1] : '\0';
      // Comments are checked before operators, so "//" never becomes an operator token.
      if (starts(i, rules_.line_comment) || starts(i, rules_.line_comment2)) {
        const std::size_t e = line_end(s_, i);
        sink_.add(i, e, TokenClass::comment);
        i = e;
        continue;
      }
      if (rules_.block_comment && c == '/' && next == '*') {
        i = block_comment(i);
        continue;
      }
      if (c == '#' && rules_.preprocessor && at_line_start) {
        i = preprocessor(i);
        continue;
      }
      // A Rust attribute, #[…] or #![…], ends at its first ']' or at the line end, whichever comes
      // first.
      if (c == '#' && rules_.rust_syntax && (next == '[' || (next == '!' && i + 2 < n_ && s_[i + 2] == '['))) {
        const std::size_t close = s_.find(']', i);
        const std::size_t e = std::min(close == std::string_view::npos ? n_ : close + 1, line_end(s_, i));
        sink_.add(i, e, TokenClass::decorator);
        i = e;
        value_before_ = false;
        continue;
      }
      // In Rust a single quote may open a lifetime rather than a character, so rust_quote decides.
      if (c == '"' || (c == '\'' && !rules_.rust_syntax)) {
        i = string(i, i, c, false);
        continue;
      }
      if (c == '\'') {
        i = rust_quote(i);
        continue;
      }
      if (c == '`' && (rules_.backtick_template || rules_.backtick_raw)) {
        i = rules_.backtick_template ? template_literal(i) : raw_until(i, i + 1, "`");
        continue;
      }
      // A leading dot before a digit, as in ".5", starts a number.
      if (is_digit(c) || (c == '.' && is_digit(next))) {
        i = number(i);
        continue;
      }
      if (is_ident_start(c) || (c == '$' && rules_.dollar_ident)) {
        i = identifier(i);
        continue;
      }
      if (c == '@' && rules_.decorators && is_ident_start(next)) {
        std::size_t j = i + 1;
        while (j < n_ && (is_ident_char(s_[j]) || (s_[j] == '.' && j + 1 < n_ && is_ident_start(s_[j + 1])))) ++j;
        sink_.add(i, j, TokenClass::decorator);
        i = j;
        value_before_ = false;
        continue;
      }
      // A '/' opens a regex only where no value precedes it: in "a / b" it divides, in "= /x/" it
      // does not. If regex() finds no closing slash, the '/' falls through to the operator step.
      if (c == '/' && rules_.regex_literals && !value_before_) {
        if (const std::size_t e = regex(i); e != i) {
          sink_.add(i, e, TokenClass::string);
          i = e;
          value_before_ = true;
          continue;
        }
      }
      // Punctuation or an operator cancels a pending intro: after `def (`, no name is being
      // defined.
      pending_ = Intro::none;
      // With colon_punctuation, a lone ':' is punctuation, but ":=" still goes to the operator
      // step.
      if (c == ':' && rules_.colon_punctuation && next != '=') {
        value_before_ = false;
        ++i;
        continue;
      }
      if (is_operator_char(c)) {
        std::size_t j = i + 1;
        while (j < n_ && is_operator_char(s_[j]) && !starts(j, rules_.line_comment) &&
               !(s_[j] == '/' && j + 1 < n_ && s_[j + 1] == '*'))
          ++j;
        sink_.add(i, j, TokenClass::operator_);
        value_before_ = false;
        i = j;
        continue;
      }
      // A closing bracket makes a following '/' a division, as in "(a)/2".
      value_before_ = c == ')' || c == ']' || c == '}';
      ++i;
    }
  }

 private:
  bool starts(std::size_t i, std::string_view p) const {
    return !p.empty() && s_.compare(i, p.size(), p) == 0;
  }

  std::size_t block_comment(std::size_t i) {
    std::size_t j = i + 2;
    if (!rules_.nested_comments) {
      const std::size_t close = s_.find("*/", j);
      j = close == std::string_view::npos ? n_ : close + 2;
    } else {
      int depth = 1;
      while (j < n_ && depth > 0) {
        if (s_[j] == '*' && j + 1 < n_ && s_[j + 1] == '/') {
          --depth;
          j += 2;
        } else if (s_[j] == '/' && j + 1 < n_ && s_[j + 1] == '*') {
          ++depth;
          j += 2;
        } else {
          ++j;
        }
      }
    }
    sink_.add(i, j, TokenClass::comment);
    return j;
  }

  // The '#', any spaces and the directive word form one token. For include and import, a <…> path
  // on the same line is a second token, cut at the line end if there is no '>'. Other directives
  // leave the rest of the line to normal scanning.
  std::size_t preprocessor(std::size_t i) {
    std::size_t j = i + 1;
    while (j < n_ && is_hspace(s_[j])) ++j;
    const std::size_t word = j;
    while (j < n_ && is_ident_char(s_[j])) ++j;
    sink_.add(i, j, TokenClass::preprocessor);
    const std::string_view directive = s_.substr(word, j - word);
    if (directive == "include" || directive == "import") {
      std::size_t k = j;
      while (k < n_ && is_hspace(s_[k])) ++k;
      if (k < n_ && s_[k] == '<') {
        const std::size_t close = s_.find('>', k);
        const std::size_t eol = line_end(s_, k);
        const std::size_t e = close != std::string_view::npos && close < eol ? close + 1 : eol;
        sink_.add(k, e, TokenClass::preprocessor);
        return e;
      }
    }
    value_before_ = false;
    return j;
  }

  // Emits string text [from, to) with its escape sequences marked.
  std::size_t string(std::size_t start, std::size_t open, char q, bool raw) {
    // `start` may lie before `open` when an identifier prefix comes first, so the prefix joins the
    // first string token.
    pending_ = Intro::none;
    value_before_ = true;
    // Three quotes open a triple-quoted string; a triple single quote counts only where Python
    // prefixes are enabled.
    const bool triple = rules_.triple_quotes && open + 2 < n_ && s_[open + 1] == q && s_[open + 2] == q &&
                        (q == '"' || rules_.python_prefixes);
    const bool escapes = !raw && !rules_.sql_strings;
    // `seg` marks where the pending string text starts. Escapes split the literal: "a\nb" becomes
    // string "a, escape \n, string b".
    std::size_t seg = start;
    std::size_t i = open + (triple ? 3 : 1);
    while (i < n_) {
      const char c = s_[i];
      if (c == '\\' && escapes) {
        const std::size_t e = escape_end(s_, i);
        sink_.add(seg, i, TokenClass::string);
        sink_.add(i, e, TokenClass::escape);
        seg = i = e;
        continue;
      }
      // In a raw string a backslash still hides a following quote, though no escape token is made.
      if (c == '\\' && raw && i + 1 < n_ && s_[i + 1] == q) {  // r"\"" still does not end the string
        i += 2;
        continue;
      }
      if (c == q) {
        if (triple) {
          if (i + 2 < n_ && s_[i + 1] == q && s_[i + 2] == q) {
            i += 3;
            break;
          }
        } else if (rules_.sql_strings && i + 1 < n_ && s_[i + 1] == q) {
          i += 2;
          continue;
        } else {
          ++i;
          break;
        }
      }
      // The break comes before the increment, so the newline is not part of the string token.
      if (c == '\n' && !triple && !rules_.sql_strings) break;  // an unclosed quote ends with its line
      ++i;
    }
    sink_.add(seg, i, TokenClass::string);
    return i;
  }

  // No escapes are recognised: [start, close] is a single string token. Without a close it runs to
  // the end of the text.
  std::size_t raw_until(std::size_t start, std::size_t from, std::string_view close) {
    const std::size_t c = s_.find(close, from);
    const std::size_t e = c == std::string_view::npos ? n_ : c + close.size();
    sink_.add(start, e, TokenClass::string);
    pending_ = Intro::none;
    value_before_ = true;
    return e;
  }

  std::size_t template_literal(std::size_t i) {
    value_before_ = true;
    std::size_t seg = i;
    ++i;
    while (i < n_) {
      const char c = s_[i];
      if (c == '\\') {
        const std::size_t e = escape_end(s_, i);
        sink_.add(seg, i, TokenClass::string);
        sink_.add(i, e, TokenClass::escape);
        seg = i = e;
      } else if (c == '`') {
        ++i;
        break;
      } else if (c == '$' && i + 1 < n_ && s_[i + 1] == '{' && depth_ < kMaxNesting) {
        sink_.add(seg, i, TokenClass::string);
        sink_.add(i, i + 2, TokenClass::operator_);
        const std::size_t close = matching_brace(i + 2);
        CLikeScanner inner(rules_, s_.substr(i + 2, close - (i + 2)), sink_.sub(i + 2), depth_ + 1);
        inner.run();
        if (close < n_) sink_.add(close, close + 1, TokenClass::operator_);
        // Without a closing brace, close is n_, so the nested scanner took the rest of the text
        // and the literal ends there.
        seg = i = std::min(close + 1, n_);
      } else {
        ++i;
      }
    }
    sink_.add(seg, i, TokenClass::string);
    pending_ = Intro::none;
    return i;
  }

  // The '}' that closes the brace opened just before `i` (n_ when none).
  std::size_t matching_brace(std::size_t i) const {
    int depth = 1;
    while (i < n_) {
      const char c = s_[i];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) return i;
      } else if (c == '"' || c == '\'' || c == '`') {
        ++i;
        while (i < n_ && s_[i] != c) i += s_[i] == '\\' ? 2 : 1;
      }
      ++i;
    }
    return n_;
  }

  std::size_t regex(std::size_t i) const {
    std::size_t j = i + 1;
    if (j >= n_ || s_[j] == '/' || s_[j] == '*' || s_[j] == ' ' || s_[j] == '=') return i;
    bool in_class = false;
    while (j < n_ && s_[j] != '\n') {
      const char c = s_[j];
      if (c == '\\') {
        j += 2;
        continue;
      }
      if (c == '[') in_class = true;
      if (c == ']') in_class = false;
      if (c == '/' && !in_class) {
        ++j;
        while (j < n_ && is_alpha(s_[j])) ++j;
        return j;
      }
      ++j;
    }
    return i;
  }

  // '\n' becomes three tokens: quote, escape, quote. 'x' with one character, multi-byte included,
  // is a string. "'static" has no quote after its first character, so it is a lifetime, marked as
  // a decorator. Anything else is a lone operator quote.
  std::size_t rust_quote(std::size_t i) {
    value_before_ = true;
    if (i + 1 < n_ && s_[i + 1] == '\\') {
      const std::size_t e = escape_end(s_, i + 1);
      if (e < n_ && s_[e] == '\'') {
        sink_.add(i, i + 1, TokenClass::string);
        sink_.add(i + 1, e, TokenClass::escape);
        sink_.add(e, e + 1, TokenClass::string);
        return e + 1;
      }
    }
    if (i + 1 < n_) {
      std::size_t cp = i + 2;
      while (cp < n_ && (static_cast<unsigned char>(s_[cp]) & 0xC0) == 0x80) ++cp;
      if (cp < n_ && s_[cp] == '\'' && s_[i + 1] != '\n') {
        sink_.add(i, cp + 1, TokenClass::string);
        return cp + 1;
      }
      if (is_ident_start(s_[i + 1])) {
        std::size_t j = i + 1;
        while (j < n_ && is_ident_char(s_[j])) ++j;
        sink_.add(i, j, TokenClass::decorator);
        return j;
      }
    }
    sink_.add(i, i + 1, TokenClass::operator_);
    return i + 1;
  }

  std::size_t number(std::size_t i) {
    pending_ = Intro::none;
    value_before_ = true;
    // Hex literals take p as exponent; in decimal ones e is the exponent. In hex, 'e' is a digit,
    // so "0x1e+5" stops before '+'.
    const bool hex = s_[i] == '0' && i + 1 < n_ && (s_[i + 1] == 'x' || s_[i + 1] == 'X');
    std::size_t j = i;
    while (j < n_) {
      const char c = s_[j];
      const char next = j + 1 < n_ ? s_[j + 1] : '\0';
      // Letters are taken in, so suffixes such as "10ULL" stay in the token. A sign is taken only
      // straight after an exponent: "1e-3" is one token.
      if (is_alnum(c) || c == '_') {
        const bool exponent = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
        j += exponent && (next == '+' || next == '-') ? 2 : 1;
      } else if (c == '.' && is_digit(next)) {
        ++j;
      } else if (c == '\'' && rules_.cpp_prefixes && is_alnum(next)) {
        ++j;
      } else {
        break;
      }
    }
    sink_.add(i, j, TokenClass::number);
    return j;
  }

  const WordInfo* lookup(std::string_view w) const {
    // Case-insensitive languages lower the word into a stack buffer first. A word over 32 bytes
    // cannot match.
    if (!rules_.case_insensitive) return rules_.words->find(w);
    char buf[32];
    if (w.size() > sizeof buf) return nullptr;
    for (std::size_t k = 0; k < w.size(); ++k) buf[k] = ascii_lower(w[k]);
    return rules_.words->find(std::string_view(buf, w.size()));
  }

  // A prefixed string literal starting with the identifier [i, j), or i.
  std::size_t prefixed_string(std::size_t i, std::size_t j) {
    // Returns i when [i, j) is no string prefix here, so identifier() goes on to treat it as a
    // name.
    const std::string_view w = s_.substr(i, j - i);
    const char q = s_[j];
    // Python prefixes are up to two letters from rRbBuUfF. The literal is raw when either r is
    // among them.
    if (rules_.python_prefixes && w.size() <= 2 &&
        std::all_of(w.begin(), w.end(), [](char ch) { return std::string_view("rRbBuUfF").find(ch) != std::string_view::npos; })) {
      return string(i, j, q, w.find_first_of("rR") != std::string_view::npos);
    }
    if (rules_.cpp_prefixes) {
      if (q == '"' && (w == "R" || w == "u8R" || w == "uR" || w == "UR" || w == "LR")) {
        const std::size_t paren = s_.find('(', j + 1);
        // paren - j <= 17 limits the delimiter to 16 bytes. R"x(…)x" closes at `)x"`.
        if (paren != std::string_view::npos && paren - j <= 17) {
          std::string close = ")";
          close.append(s_.substr(j + 1, paren - j - 1));
          close.push_back('"');
          return raw_until(i, paren + 1, close);
        }
      }
      if (w == "u8" || w == "u" || w == "U" || w == "L") return string(i, j, q, false);
    }
    if (rules_.rust_syntax) {
      if (w == "b") return q == '"' ? string(i, j, q, false) : rust_quote(j);
      if ((w == "r" || w == "br") && q == '"') return raw_until(i, j + 1, "\"");
    }
    return i;
  }

  std::size_t identifier(std::size_t i) {
    std::size_t j = i + 1;
    while (j < n_ && (is_ident_char(s_[j]) || (s_[j] == '$' && rules_.dollar_ident))) ++j;
    if (j < n_ && (s_[j] == '"' || s_[j] == '\'')) {
      if (const std::size_t e = prefixed_string(i, j); e != i) return e;
    }
    const std::string_view w = s_.substr(i, j - i);
    // r#"…"# and r##"…"## close with a quote and the same number of hashes.
    if (rules_.rust_syntax && (w == "r" || w == "br") && j < n_ && s_[j] == '#') {
      std::size_t k = j;
      while (k < n_ && s_[k] == '#') ++k;
      if (k < n_ && s_[k] == '"') {
        std::string close = "\"";
        close.append(k - j, '#');
        return raw_until(i, k + 1, close);
      }
    }
    if (const WordInfo* info = lookup(w)) {
      sink_.add(i, j, info->cls);
      pending_ = info->intro;
      // Keywords other than constants and builtins clear value_before_, so "return /x/" reads a
      // regex.
      value_before_ = info->cls == TokenClass::constant || info->cls == TokenClass::builtin;
      if (info->cls == TokenClass::type) type_end_ = j;
      if (info->intro == Intro::function) note_receiver(j);
      return j;
    }
    value_before_ = true;
    // "name!" is a macro call and takes the '!' with it, but "name!=" stays a comparison.
    if (rules_.rust_syntax && j < n_ && s_[j] == '!' && (j + 1 >= n_ || s_[j + 1] != '=')) {
      sink_.add(i, j + 1, TokenClass::function);
      pending_ = Intro::none;
      return j + 1;
    }
    TokenClass cls = TokenClass::text;
    if (pending_ == Intro::function) {
      cls = TokenClass::function;
    } else if (pending_ == Intro::class_name) {
      cls = TokenClass::class_name;
    } else if (j < n_ && s_[j] == '(') {
      // A name before '(' is a definition when it follows a type or a Go receiver, and a call
      // otherwise.
      const bool defined = (rules_.typed_definitions && follows_type(i)) || follows(i, receiver_end_);
      cls = defined ? TokenClass::function : TokenClass::call;
    } else if (is_all_caps(w)) {
      cls = TokenClass::constant;
    }
    pending_ = Intro::none;
    sink_.add(i, j, cls);
    // Plain names and class names may also act as a type, as in "Foo *make(".
    if (cls == TokenClass::text || cls == TokenClass::class_name) type_end_ = j;
    return j;
  }

  // Whether the name at `i` comes right after a type (a type word or a
  // plain name, then only spaces, '*' and '&'): `int main(`, `Foo *make(`
  // define a function where `return f(`, `x = f(` and `a.f(` call one.
  bool follows_type(std::size_t i) const {
    std::size_t k = i;
    while (k > 0 && (is_space(s_[k - 1]) || s_[k - 1] == '*' || s_[k - 1] == '&')) --k;
    // k != 0 keeps a name at offset 0 from matching type_end_'s initial value of 0.
    return k != 0 && k == type_end_;
  }

  // Whether only spaces lie between `end` and the name at `i`.
  bool follows(std::size_t i, std::size_t end) const {
    std::size_t k = i;
    while (k > 0 && is_space(s_[k - 1])) --k;
    // An end of 0 means no receiver has been seen.
    return end != 0 && k == end;
  }

  // A parenthesised group right after `func` is Go's method receiver: the
  // name after it is the one being defined.
  void note_receiver(std::size_t j) {
    std::size_t k = j;
    while (k < n_ && is_hspace(s_[k])) ++k;
    if (k >= n_ || s_[k] != '(') return;
    const std::size_t close = s_.find(')', k);
    // Only a receiver closed on the same line counts.
    if (close != std::string_view::npos && close < line_end(s_, k)) receiver_end_ = close + 1;
  }

  // A reference: the rules must outlive the scanner.
  const CLikeRules& rules_;
  std::string_view s_;
  std::size_t n_;
  TokenSink sink_;
  int depth_;
  Intro pending_ = Intro::none;
  bool value_before_ = false;  // the last token was a value: '/' divides
  std::size_t type_end_ = 0;   // end of the last word that may name a type
  std::size_t receiver_end_ = 0;  // end of the last `func (…)` receiver
};

}  // namespace

void scan_clike(const CLikeRules& rules, std::string_view code, TokenSink& sink) {
  // The top-level scan starts at nesting depth 0.
  CLikeScanner(rules, code, sink).run();
}

}  // namespace richtext::detail
