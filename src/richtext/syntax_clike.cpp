// The shared scanner of the C-family and Python-like languages: one pass
// over the text driven by a per-language spec (comment markers, string
// forms, reserved words). Multi-line strings and comments are single tokens,
// so they stay highlighted on every line they cover.
#include <algorithm>

#include "richtext/syntax_scan.hpp"

namespace richtext::detail {

// Builds an open-addressing hash table from the groups. Each word is hashed byte by byte and
// stored, with its group's class and intro, in the first free slot found by linear probing. A word
// listed in two groups keeps the class and intro of the later group, because probing stops at the
// slot already holding that word and overwrites it.
WordTable::WordTable(std::initializer_list<Group> groups) {
  std::size_t count = 0;
  for (const auto& g : groups) count += g.words.size();
  // The slot count is the smallest power of two that is at least 16 and at least four times the
  // word count: 30 words give 16→32→64→128 slots. At most a quarter of the slots are filled, so
  // probing always meets an empty slot and find() ends.
  std::size_t size = 16;
  while (size < count * 4) size *= 2;
  slots_.resize(size);
  // With a power-of-two size, masking with size - 1 equals taking the hash modulo the size, for
  // the start slot and for each probe step.
  mask_ = size - 1;
  for (const auto& g : groups) {
    for (const auto w : g.words) {
      // max_len_ lets find() reject longer words without hashing them.
      max_len_ = std::max(max_len_, w.size());
      std::size_t h = 2166136261u;
      // This must stay the same hash as in find(), or lookups start at the wrong slot.
      for (const char c : w) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
      std::size_t i = h & mask_;
      while (!slots_[i].word.empty() && slots_[i].word != w) i = (i + 1) & mask_;
      slots_[i] = Slot{w, WordInfo{g.cls, g.intro}};
    }
  }
}

// Returns the class and intro of an exact, case-sensitive match, or nullptr. The pointer refers
// into slots_, so it stays valid as long as the table exists; the tables below are function
// statics.
const WordInfo* WordTable::find(std::string_view word) const {
  // An empty word can never be found, because an empty slot word marks a free slot.
  if (word.size() > max_len_ || word.empty()) return nullptr;
  std::size_t h = 2166136261u;
  for (const char c : word) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    // An empty slot means the word was never inserted: insertion would have stopped at this slot
    // or earlier on the same probe path.
    if (slot.word.empty()) return nullptr;
    if (slot.word == word) return &slot.info;
  }
}

// ASCII-only case-insensitive comparison. Bytes outside A–Z compare exactly, so multi-byte
// characters must match byte for byte.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Given the index of a backslash, returns the index just past its escape sequence. A backslash
// that ends the text is a sequence by itself. Hex runs may be empty, so "\xZ" ends right after the
// x.
std::size_t escape_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  std::size_t i = pos + 1;
  if (i >= n) return n;
  // Takes at most `max` hexadecimal digits from `from`, in either case, and stops at the first
  // non-hex byte: "\x41B" covers only "\x41".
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
  // Octal escapes take one to three digits 0–7, so "\0123" stops after "\012" and the 3 is
  // ordinary string text.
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

struct CLikeSpec {
  const WordTable* words = nullptr;
  std::string_view line_comment = "//";
  // An empty marker never matches, since starts() rejects empty patterns.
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
  bool caps_types = false;          // CamelCase names are types
  bool case_insensitive = false;    // SQL
  bool sql_strings = false;         // '' doubles a quote, no backslash escapes
  bool regex_literals = false;      // JavaScript /re/flags
};

// Characters that may merge into one operator token. Brackets, braces, commas, semicolons and dots
// are not among them; run() leaves those unclassified.
bool is_operator_char(char c) {
  switch (c) {
    case '+': case '-': case '*': case '/': case '%': case '=': case '&': case '|':
    case '^': case '!': case '~': case '<': case '>': case '?': case ':':
      return true;
    default:
      return false;
  }
}

// True for names of two or more characters made only of A–Z, digits and underscores, with at least
// one letter. "MAX_2" qualifies; "X", "__" and "Max" do not.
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

// Deepest ${…} nesting the scanner descends into. At this depth a further ${ stays part of the
// template's string text.
constexpr int kMaxNesting = 16;

class CLikeScanner {
 public:
  // `depth` is this scanner's template-interpolation nesting level; top-level scans use 0.
  CLikeScanner(const CLikeSpec& spec, std::string_view s, TokenSink sink, int depth = 0)
      : spec_(spec), s_(s), n_(s.size()), sink_(sink), depth_(depth) {}

  // Walks the text once and tries token forms in a fixed order at each non-blank byte. The order
  // settles overlaps: a line-comment marker is tested before operators, so "//" is never an
  // operator. Whitespace and newlines leave pending_ and value_before_ unchanged, so in "def\n
  // name" the name is still marked as a function.
  void run() {
    std::size_t i = 0;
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
      // Only the first non-blank byte of a line counts as the line start, so an indented
      // "#include" is still a directive.
      const bool at_line_start = line_start;
      line_start = false;
      // At the end of the text the lookahead is '\0', so every test on `next` fails.
      const char next = i + 1 < n_ ? s_[i + 1] : '\0';
      if (starts(i, spec_.line_comment) || starts(i, spec_.line_comment2)) {
        const std::size_t e = line_end(s_, i);
        sink_.add(i, e, TokenClass::comment);
        i = e;
        continue;
      }
      if (spec_.block_comment && c == '/' && next == '*') {
        i = block_comment(i);
        continue;
      }
      if (c == '#' && spec_.preprocessor && at_line_start) {
        i = preprocessor(i);
        continue;
      }
      // A Rust attribute #[…] or #![…] runs to the first ']', but never past the end of its line.
      if (c == '#' && spec_.rust_syntax && (next == '[' || (next == '!' && i + 2 < n_ && s_[i + 2] == '['))) {
        const std::size_t close = s_.find(']', i);
        const std::size_t e = std::min(close == std::string_view::npos ? n_ : close + 1, line_end(s_, i));
        sink_.add(i, e, TokenClass::decorator);
        i = e;
        value_before_ = false;
        continue;
      }
      // In Rust a single quote may open a lifetime, so it goes to rust_quote() instead.
      if (c == '"' || (c == '\'' && !spec_.rust_syntax)) {
        i = string(i, i, c, false);
        continue;
      }
      if (c == '\'') {
        i = rust_quote(i);
        continue;
      }
      if (c == '`' && (spec_.backtick_template || spec_.backtick_raw)) {
        i = spec_.backtick_template ? template_literal(i) : raw_until(i, i + 1, "`");
        continue;
      }
      // ".5" starts a number. A dot not followed by a digit is left as punctuation.
      if (is_digit(c) || (c == '.' && is_digit(next))) {
        i = number(i);
        continue;
      }
      if (is_ident_start(c) || (c == '$' && spec_.dollar_ident)) {
        i = identifier(i);
        continue;
      }
      // Dotted decorators such as @app.route are one token. A dot is taken only when an identifier
      // start follows it.
      if (c == '@' && spec_.decorators && is_ident_start(next)) {
        std::size_t j = i + 1;
        while (j < n_ && (is_ident_char(s_[j]) || (s_[j] == '.' && j + 1 < n_ && is_ident_start(s_[j + 1])))) ++j;
        sink_.add(i, j, TokenClass::decorator);
        i = j;
        value_before_ = false;
        continue;
      }
      // A '/' opens a regex literal only where no value precedes it: after '(' or '=', but not
      // after a name or ')'. When regex() finds no closing slash, the '/' is lexed as an operator
      // below.
      if (c == '/' && spec_.regex_literals && !value_before_) {
        if (const std::size_t e = regex(i); e != i) {
          sink_.add(i, e, TokenClass::string);
          i = e;
          value_before_ = true;
          continue;
        }
      }
      // Any operator or punctuation ends a pending declaration. In Go's "func (r T) Name()" the
      // intro from func is dropped at '(', and Name is marked only through the '(' that follows
      // it.
      pending_ = Intro::none;
      if (is_operator_char(c)) {
        std::size_t j = i + 1;
        while (j < n_ && is_operator_char(s_[j]) && !starts(j, spec_.line_comment) &&
               !(s_[j] == '/' && j + 1 < n_ && s_[j + 1] == '*'))
          ++j;
        sink_.add(i, j, TokenClass::operator_);
        value_before_ = false;
        i = j;
        continue;
      }
      // After a closing bracket a following '/' divides, as in "(a)/2". After other punctuation
      // such as ',' or ';' it may open a regex.
      value_before_ = c == ')' || c == ']' || c == '}';
      ++i;
    }
  }

 private:
  // Tests whether `p` occurs at `i`. compare() clamps at the end of the text, so a pattern running
  // past the end does not match.
  bool starts(std::size_t i, std::string_view p) const {
    return !p.empty() && s_.compare(i, p.size(), p) == 0;
  }

  std::size_t block_comment(std::size_t i) {
    std::size_t j = i + 2;
    if (!spec_.nested_comments) {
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

  // Marks '#', any blanks after it and the directive word as one preprocessor token. The rest of
  // the line is lexed normally, except that an #include or #import with a <…> header also marks
  // the header as a string.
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
        // Without a '>' on the same line, the header runs to the end of the line.
        const std::size_t e = close != std::string_view::npos && close < eol ? close + 1 : eol;
        sink_.add(k, e, TokenClass::string);
        return e;
      }
    }
    value_before_ = false;
    return j;
  }

  // Emits string text [from, to) with its escape sequences marked.
  std::size_t string(std::size_t start, std::size_t open, char q, bool raw) {
    // A string is a value, so a '/' after it divides; a string also ends any pending declaration
    // intro.
    pending_ = Intro::none;
    value_before_ = true;
    // Three quotes open a triple-quoted string. Single-quote triples count only with Python
    // prefixes, so Java gets only """ text blocks.
    const bool triple = spec_.triple_quotes && open + 2 < n_ && s_[open + 1] == q && s_[open + 2] == q &&
                        (q == '"' || spec_.python_prefixes);
    // Raw and SQL strings have no backslash escapes.
    const bool escapes = !raw && !spec_.sql_strings;
    // `seg` is the start of the piece not yet emitted. `start` may come before `open`, so a prefix
    // like r or u8 is coloured with the string.
    std::size_t seg = start;
    std::size_t i = open + (triple ? 3 : 1);
    while (i < n_) {
      const char c = s_[i];
      // Each escape splits the string: the text so far becomes a string token and the escape gets
      // its own token. "a\nb" gives "a, then \n, then b".
      if (c == '\\' && escapes) {
        const std::size_t e = escape_end(s_, i);
        sink_.add(seg, i, TokenClass::string);
        sink_.add(i, e, TokenClass::escape);
        seg = i = e;
        continue;
      }
      if (c == '\\' && raw && i + 1 < n_ && s_[i + 1] == q) {  // r"\"" still does not end the string
        i += 2;
        continue;
      }
      if (c == q) {
        // In a triple-quoted string a lone quote is content; only three in a row close it. An
        // unclosed one runs to the end of the text.
        if (triple) {
          if (i + 2 < n_ && s_[i + 1] == q && s_[i + 2] == q) {
            i += 3;
            break;
          }
        } else if (spec_.sql_strings && i + 1 < n_ && s_[i + 1] == q) {
          // In SQL a doubled quote is an escaped quote, so 'it''s' is one string.
          i += 2;
          continue;
        } else {
          ++i;
          break;
        }
      }
      if (c == '\n' && !triple && !spec_.sql_strings) break;  // an unclosed quote ends with its line
      ++i;
    }
    // The final piece runs through the closing quote, or, for an unclosed string, up to the
    // newline or the end of the text.
    sink_.add(seg, i, TokenClass::string);
    return i;
  }

  // Marks [start, end of `close`) as one string with no escape handling, searching for `close`
  // from `from`. Go backtick strings and C++ and Rust raw strings use it. Without a closing
  // delimiter the string runs to the end of the text.
  std::size_t raw_until(std::size_t start, std::size_t from, std::string_view close) {
    const std::size_t c = s_.find(close, from);
    const std::size_t e = c == std::string_view::npos ? n_ : c + close.size();
    sink_.add(start, e, TokenClass::string);
    pending_ = Intro::none;
    value_before_ = true;
    return e;
  }

  // Lexes a backtick template from its opening backtick. Text and escapes are split as in
  // string(). Each ${…} gets operator tokens for its delimiters, and a nested scanner lexes the
  // expression between them, so code, strings and inner templates inside it are highlighted.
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
        // The nested scanner sees only the expression text, so its positions start at zero;
        // sink_.sub(i + 2) is given the expression's offset in this text. The nested scanner
        // starts with fresh pending_ and value_before_.
        CLikeScanner inner(spec_, s_.substr(i + 2, close - (i + 2)), sink_.sub(i + 2), depth_ + 1);
        inner.run();
        // With no matching '}', the expression runs to the end of the text and no closing operator
        // is emitted.
        if (close < n_) sink_.add(close, close + 1, TokenClass::operator_);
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
    // Counts braces from 1 and skips quoted text, with its backslash escapes, so braces inside
    // strings don't count: in ${f("}")} the quoted brace is ignored.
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

  // Returns the end of a regex literal starting at the '/' at `i`, or `i` when there is none. A
  // '/' followed by '/', '*', a space or '=' is never a regex, which leaves comments, "/ 2" and
  // "/=" to other rules. The literal must close on its own line; a '/' inside [...] does not close
  // it. Trailing letters are flags, so "/a[/]b/gi" is one token.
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

  // Lexes Rust's single quote. An escaped character like '\n' becomes string, escape, string. A
  // one-character literal such as 'a', or a multi-byte 'é', is one string. Otherwise a lifetime
  // like 'static becomes a decorator, and a quote matching none of these is an operator.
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
      // A quote just before a line feed is not read as a character literal.
      if (cp < n_ && s_[cp] == '\'' && s_[i + 1] != '\n') {
        sink_.add(i, cp + 1, TokenClass::string);
        return cp + 1;
      }
      // Here an identifier after the quote, not closed by another quote, is a lifetime, as in "&'a
      // str".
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

  // Takes one number token, suffixes and separators included. Letters, digits and underscores are
  // absorbed, so "10u", "1.5f", "0b101" and "1_000" each stay whole.
  std::size_t number(std::size_t i) {
    pending_ = Intro::none;
    value_before_ = true;
    const bool hex = s_[i] == '0' && i + 1 < n_ && (s_[i + 1] == 'x' || s_[i + 1] == 'X');
    std::size_t j = i;
    while (j < n_) {
      const char c = s_[j];
      const char next = j + 1 < n_ ? s_[j + 1] : '\0';
      if (is_alnum(c) || c == '_') {
        // A sign after an exponent letter belongs to the number, so "1e-5" and "0x1p+3" are single
        // tokens. In hex, e and E are digits, so "0xE+1" ends at E and the '+' is an operator.
        const bool exponent = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
        j += exponent && (next == '+' || next == '-') ? 2 : 1;
      } else if (c == '.' && is_digit(next)) {
        ++j;
      } else if (c == '\'' && spec_.cpp_prefixes && is_alnum(next)) {
        ++j;
      } else {
        break;
      }
    }
    sink_.add(i, j, TokenClass::number);
    return j;
  }

  // For case-insensitive languages the word is lowered into a 32-byte buffer before lookup, so
  // "SELECT" finds "select". Tables used this way must hold lowercase words, and longer words
  // never match.
  const WordInfo* lookup(std::string_view w) const {
    if (!spec_.case_insensitive) return spec_.words->find(w);
    char buf[32];
    if (w.size() > sizeof buf) return nullptr;
    for (std::size_t k = 0; k < w.size(); ++k) buf[k] = ascii_lower(w[k]);
    return spec_.words->find(std::string_view(buf, w.size()));
  }

  // A prefixed string literal starting with the identifier [i, j), or i.
  std::size_t prefixed_string(std::size_t i, std::size_t j) {
    // Python-like specs accept a prefix of one or two letters from rRbBuUfF, and the string is raw
    // when the prefix has r or R. rb"\d" keeps \d as text; f"{x}" is an ordinary string with no
    // interpolation.
    const std::string_view w = s_.substr(i, j - i);
    const char q = s_[j];
    if (spec_.python_prefixes && w.size() <= 2 &&
        std::all_of(w.begin(), w.end(), [](char ch) { return std::string_view("rRbBuUfF").find(ch) != std::string_view::npos; })) {
      return string(i, j, q, w.find_first_of("rR") != std::string_view::npos);
    }
    if (spec_.cpp_prefixes) {
      // A C++ raw string's delimiter, between the quote and '(', may be up to 16 characters, and
      // the string closes at ')' + delimiter + '"'. R"xy(a)"b)xy" ends only after ")xy\"". With no
      // '(' in range it is not a raw string.
      if (q == '"' && (w == "R" || w == "u8R" || w == "uR" || w == "UR" || w == "LR")) {
        const std::size_t paren = s_.find('(', j + 1);
        if (paren != std::string_view::npos && paren - j <= 17) {
          std::string close = ")";
          close.append(s_.substr(j + 1, paren - j - 1));
          close.push_back('"');
          return raw_until(i, paren + 1, close);
        }
      }
      // Encoding prefixes on ordinary literals. q may be either quote, so L'x' is lexed as a
      // string too.
      if (w == "u8" || w == "u" || w == "U" || w == "L") return string(i, j, q, false);
    }
    if (spec_.rust_syntax) {
      // In Rust, b"…" has normal escapes and b'x' goes to rust_quote from its quote. r"…" and
      // br"…" without hashes are raw and end at the next '"'.
      if (w == "b") return q == '"' ? string(i, j, q, false) : rust_quote(j);
      if ((w == "r" || w == "br") && q == '"') return raw_until(i, j + 1, "\"");
    }
    // No prefix matched: the caller lexes the word as an identifier and the quote after it
    // separately.
    return i;
  }

  // Lexes a word starting at `i`, trying in order: a prefixed string, a Rust raw string with
  // hashes, a table word, a Rust macro, and last a name classed by its context.
  std::size_t identifier(std::size_t i) {
    std::size_t j = i + 1;
    while (j < n_ && (is_ident_char(s_[j]) || (s_[j] == '$' && spec_.dollar_ident))) ++j;
    if (j < n_ && (s_[j] == '"' || s_[j] == '\'')) {
      if (const std::size_t e = prefixed_string(i, j); e != i) return e;
    }
    const std::string_view w = s_.substr(i, j - i);
    // r#"…"# needs as many '#' after the closing quote as before the opening one, so r##"a"#b"##
    // closes only at "##. When no quote follows the hashes, as in r#ident, the word is an ordinary
    // identifier.
    if (spec_.rust_syntax && (w == "r" || w == "br") && j < n_ && s_[j] == '#') {
      std::size_t k = j;
      while (k < n_ && s_[k] == '#') ++k;
      if (k < n_ && s_[k] == '"') {
        std::string close = "\"";
        close.append(k - j, '#');
        return raw_until(i, k + 1, close);
      }
    }
    // A table word takes the table's class and sets pending_ from its group's intro, so the next
    // name after "def", "class" or "fn" gets marked. Only constants and builtins count as values:
    // after "return" a '/' opens a regex, but after "true" it divides.
    if (const WordInfo* info = lookup(w)) {
      sink_.add(i, j, info->cls);
      pending_ = info->intro;
      value_before_ = info->cls == TokenClass::constant || info->cls == TokenClass::builtin;
      return j;
    }
    value_before_ = true;
    // A name followed by '!' but not by "!=" is a Rust macro, coloured as a function together with
    // its '!'.
    if (spec_.rust_syntax && j < n_ && s_[j] == '!' && (j + 1 >= n_ || s_[j + 1] != '=')) {
      sink_.add(i, j + 1, TokenClass::function);
      pending_ = Intro::none;
      return j + 1;
    }
    // Context wins over spelling. A name after a declaration word is a function or class name.
    // Otherwise a name directly followed by '(' is a function ("foo(" counts, "foo (" does not).
    // Failing that, ALL_CAPS names are constants, and where caps_types is set, capitalised names
    // are types.
    TokenClass cls = TokenClass::text;
    if (pending_ == Intro::function) {
      cls = TokenClass::function;
    } else if (pending_ == Intro::class_name) {
      cls = TokenClass::class_name;
    } else if (j < n_ && s_[j] == '(') {
      cls = TokenClass::function;
    } else if (is_all_caps(w)) {
      cls = TokenClass::constant;
    } else if (spec_.caps_types && w[0] >= 'A' && w[0] <= 'Z') {
      cls = TokenClass::type;
    }
    // The intro applies to one name only.
    pending_ = Intro::none;
    sink_.add(i, j, cls);
    return j;
  }

  // Borrowed: the spec must outlive the scanner.
  const CLikeSpec& spec_;
  std::string_view s_;
  std::size_t n_;
  TokenSink sink_;
  // Template nesting level, compared with kMaxNesting.
  int depth_;
  // Set by the last declaration word and consumed by the next identifier. Numbers, operators,
  // punctuation and the strings from string(), raw_until() and template_literal() clear it.
  Intro pending_ = Intro::none;
  bool value_before_ = false;  // the last token was a value: '/' divides
};

using G = WordTable::Group;
using TC = TokenClass;

// Built once on first use and shared by all later scans. self and cls are coloured as builtins,
// and match and case are always keywords.
const WordTable& python_words() {
  static const WordTable t{
      G{TC::keyword, {"and", "as", "assert", "async", "await", "break", "continue", "del", "elif", "else", "except",
                      "finally", "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
                      "or", "pass", "raise", "return", "try", "while", "with", "yield", "match", "case"}},
      G{TC::declaration, {"def"}, Intro::function},
      G{TC::declaration, {"class"}, Intro::class_name},
      G{TC::constant, {"True", "False", "None", "NotImplemented", "Ellipsis", "__debug__"}},
      G{TC::type, {"int", "float", "str", "bool", "bytes", "bytearray", "list", "dict", "set", "frozenset", "tuple",
                   "object", "type", "complex", "memoryview"}},
      G{TC::builtin, {"print", "len", "range", "open", "isinstance", "issubclass", "super", "enumerate", "zip", "map",
                      "filter", "sorted", "reversed", "sum", "min", "max", "abs", "any", "all", "repr", "hash", "id",
                      "iter", "next", "getattr", "setattr", "hasattr", "delattr", "vars", "dir", "input", "round",
                      "format", "callable", "chr", "ord", "hex", "oct", "bin", "divmod", "pow", "globals", "locals",
                      "exec", "eval", "compile", "staticmethod", "classmethod", "property", "__import__",
                      "breakpoint", "self", "cls"}},
  };
  return t;
}

// Shared by the JavaScript and TypeScript tables.
const std::initializer_list<std::string_view> kJsKeywords = {
    "break", "case", "catch", "continue", "debugger", "default", "delete", "do", "else", "export", "extends",
    "finally", "for", "from", "if", "import", "in", "instanceof", "new", "of", "return", "super", "switch", "this",
    "throw", "try", "typeof", "void", "while", "with", "yield", "await", "async", "as", "static", "get", "set"};
const std::initializer_list<std::string_view> kJsConstants = {"true", "false", "null", "undefined", "NaN",
                                                                  "Infinity"};
const std::initializer_list<std::string_view> kJsBuiltins = {
    "console", "window", "document", "globalThis", "require", "module", "exports", "JSON", "Math", "Object",
    "Array", "String", "Number", "Boolean", "Promise", "Map", "Set", "Symbol", "Date", "RegExp", "Error",
    "parseInt", "parseFloat", "setTimeout", "setInterval", "clearTimeout", "clearInterval", "fetch", "process"};

const WordTable& javascript_words() {
  static const WordTable t{
      G{TC::keyword, kJsKeywords},
      G{TC::declaration, {"var", "let", "const"}},
      G{TC::declaration, {"function"}, Intro::function},
      G{TC::declaration, {"class"}, Intro::class_name},
      G{TC::constant, kJsConstants},
      G{TC::builtin, kJsBuiltins},
  };
  return t;
}

// Extends the JavaScript words. type, interface and enum introduce a class name, so in "type Id =
// string" Id is marked.
const WordTable& typescript_words() {
  static const WordTable t{
      G{TC::keyword, kJsKeywords},
      G{TC::keyword, {"keyof", "infer", "is", "satisfies", "implements"}},
      G{TC::declaration, {"var", "let", "const", "declare", "abstract", "readonly", "private", "protected", "public",
                          "namespace", "module"}},
      G{TC::declaration, {"function"}, Intro::function},
      G{TC::declaration, {"class", "interface", "type", "enum"}, Intro::class_name},
      G{TC::constant, kJsConstants},
      G{TC::type, {"string", "number", "boolean", "any", "unknown", "never", "object", "bigint", "symbol"}},
      G{TC::builtin, kJsBuiltins},
  };
  return t;
}

// Shared by the C and C++ tables.
const std::initializer_list<std::string_view> kCKeywords = {
    "break", "case", "continue", "default", "do", "else", "for", "goto", "if", "return", "sizeof", "switch",
    "while", "_Alignof", "_Generic", "_Static_assert", "static_assert"};
const std::initializer_list<std::string_view> kCDeclarations = {
    "auto", "const", "extern", "inline", "register", "restrict", "static", "typedef", "volatile", "_Noreturn"};
const std::initializer_list<std::string_view> kCTypes = {
    "void", "char", "short", "int", "long", "float", "double", "signed", "unsigned", "_Bool", "bool", "size_t",
    "ssize_t", "ptrdiff_t", "intptr_t", "uintptr_t", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t",
    "uint16_t", "uint32_t", "uint64_t", "FILE", "wchar_t", "char8_t", "char16_t", "char32_t"};
const std::initializer_list<std::string_view> kCBuiltins = {
    "printf", "fprintf", "sprintf", "snprintf", "malloc", "calloc", "realloc", "free", "memcpy", "memset",
    "memmove", "memcmp", "strlen", "strcmp", "strncmp", "strcpy", "strncpy", "puts", "fopen", "fclose", "fread",
    "fwrite", "exit", "assert", "abort"};

const WordTable& c_words() {
  static const WordTable t{
      G{TC::keyword, kCKeywords},
      G{TC::declaration, kCDeclarations},
      G{TC::declaration, {"struct", "union", "enum"}, Intro::class_name},
      G{TC::type, kCTypes},
      G{TC::constant, {"NULL", "true", "false", "EOF", "stdin", "stdout", "stderr"}},
      G{TC::builtin, kCBuiltins},
  };
  return t;
}

// The C lists plus C++ additions; "std" is coloured as a builtin and "npos" as a constant.
const WordTable& cpp_words() {
  static const WordTable t{
      G{TC::keyword, kCKeywords},
      G{TC::keyword, {"alignas", "alignof", "and", "and_eq", "bitand", "bitor", "catch", "co_await", "co_return",
                      "co_yield", "compl", "concept", "const_cast", "decltype", "delete", "dynamic_cast", "explicit",
                      "export", "friend", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "operator",
                      "or", "or_eq", "private", "protected", "public", "reinterpret_cast", "requires",
                      "static_cast", "template", "this", "throw", "try", "typeid", "typename", "using", "virtual",
                      "xor", "xor_eq", "override", "final", "import", "module"}},
      G{TC::declaration, kCDeclarations},
      G{TC::declaration, {"consteval", "constexpr", "constinit", "thread_local"}},
      G{TC::declaration, {"class", "struct", "union", "enum"}, Intro::class_name},
      G{TC::type, kCTypes},
      G{TC::type, {"string", "string_view", "vector", "map", "unordered_map", "set", "unordered_set", "array",
                   "optional", "variant", "unique_ptr", "shared_ptr", "weak_ptr", "pair", "tuple", "function",
                   "size_type", "nullptr_t"}},
      G{TC::constant, {"nullptr", "NULL", "true", "false", "EOF", "npos"}},
      G{TC::builtin, kCBuiltins},
      G{TC::builtin, {"std", "cout", "cerr", "cin", "endl", "move", "forward", "make_unique", "make_shared",
                      "swap", "begin", "end"}},
  };
  return t;
}

// impl introduces a class name, so "impl Foo" marks Foo, while in "impl<T>" the intro is lost at
// '<'.
const WordTable& rust_words() {
  static const WordTable t{
      G{TC::keyword, {"as", "async", "await", "break", "continue", "crate", "dyn", "else", "extern", "for", "if",
                      "in", "loop", "match", "move", "mut", "pub", "ref", "return", "self", "Self", "super",
                      "unsafe", "use", "where", "while", "yield"}},
      G{TC::declaration, {"const", "let", "static", "mod"}},
      G{TC::declaration, {"fn"}, Intro::function},
      G{TC::declaration, {"struct", "enum", "trait", "type", "union", "impl"}, Intro::class_name},
      G{TC::type, {"i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize", "f32",
                   "f64", "bool", "char", "str"}},
      G{TC::constant, {"true", "false", "None"}},
      G{TC::builtin, {"Some", "Ok", "Err"}},
  };
  return t;
}

// Only type introduces a class name here. struct and interface are plain declarations, because in
// "type Point struct" the name comes before them.
const WordTable& go_words() {
  static const WordTable t{
      G{TC::keyword, {"break", "case", "chan", "continue", "default", "defer", "else", "fallthrough", "for", "go",
                      "goto", "if", "import", "map", "package", "range", "return", "select", "switch"}},
      G{TC::declaration, {"const", "var", "struct", "interface"}},
      G{TC::declaration, {"func"}, Intro::function},
      G{TC::declaration, {"type"}, Intro::class_name},
      G{TC::type, {"bool", "byte", "complex64", "complex128", "error", "float32", "float64", "int", "int8",
                   "int16", "int32", "int64", "rune", "string", "uint", "uint8", "uint16", "uint32", "uint64",
                   "uintptr", "any"}},
      G{TC::constant, {"true", "false", "iota", "nil"}},
      G{TC::builtin, {"append", "cap", "close", "complex", "copy", "delete", "imag", "len", "make", "new", "panic",
                      "print", "println", "real", "recover"}},
  };
  return t;
}

// No word here introduces a function, so methods are marked only when '(' directly follows them.
const WordTable& java_words() {
  static const WordTable t{
      G{TC::keyword, {"assert", "break", "case", "catch", "continue", "default", "do", "else", "finally", "for",
                      "if", "instanceof", "new", "return", "switch", "throw", "throws", "try", "while", "yield",
                      "import", "package", "this", "super"}},
      G{TC::declaration, {"abstract", "extends", "implements", "final", "native", "private", "protected", "public",
                          "static", "strictfp", "synchronized", "transient", "volatile", "sealed", "permits",
                          "var"}},
      G{TC::declaration, {"class", "enum", "interface", "record"}, Intro::class_name},
      G{TC::type, {"boolean", "byte", "char", "double", "float", "int", "long", "short", "void"}},
      G{TC::constant, {"true", "false", "null"}},
  };
  return t;
}

// The words are lowercase because the SQL spec lowers each word before lookup.
const WordTable& sql_words() {
  static const WordTable t{
      G{TC::keyword, {"select", "from", "where", "and", "or", "not", "insert", "into", "values", "update", "set",
                      "delete", "create", "table", "drop", "alter", "add", "column", "index", "view", "join",
                      "inner", "left", "right", "outer", "full", "cross", "on", "as", "group", "by", "order",
                      "having", "limit", "offset", "union", "all", "distinct", "case", "when", "then", "else", "end",
                      "is", "in", "exists", "between", "like", "ilike", "primary", "key", "foreign", "references",
                      "default", "unique", "check", "constraint", "begin", "commit", "rollback", "transaction",
                      "with", "recursive", "returning", "if", "replace", "explain", "asc", "desc", "using",
                      "natural", "over", "partition", "window", "cascade", "grant", "revoke", "trigger",
                      "procedure", "function", "return", "returns", "declare", "database", "schema", "conflict",
                      "do", "nothing"}},
      G{TC::type, {"int", "integer", "bigint", "smallint", "tinyint", "serial", "bigserial", "decimal", "numeric",
                   "real", "float", "double", "precision", "varchar", "char", "text", "boolean", "bool", "date",
                   "time", "timestamp", "timestamptz", "interval", "uuid", "json", "jsonb", "blob", "bytea"}},
      G{TC::constant, {"null", "true", "false"}},
      G{TC::builtin, {"count", "sum", "avg", "min", "max", "coalesce", "nullif", "cast", "upper", "lower",
                      "length", "substring", "trim", "now", "round", "abs", "concat"}},
  };
  return t;
}

// Runs one top-level scanner over the whole text. The spec must live for the whole call.
void scan(const CLikeSpec& spec, std::string_view code, TokenSink& sink) { CLikeScanner(spec, code, sink).run(); }

}  // namespace

void lex_python(std::string_view code, TokenSink& sink) {
  CLikeSpec spec;
  spec.words = &python_words();
  spec.line_comment = "#";
  spec.block_comment = false;
  spec.triple_quotes = true;
  spec.python_prefixes = true;
  spec.decorators = true;
  spec.caps_types = true;
  scan(spec, code, sink);
}

// Turns on template literals, regex literals, $ in names and decorators.
void lex_javascript(std::string_view code, TokenSink& sink) {
  CLikeSpec spec;
  spec.words = &javascript_words();
  spec.backtick_template = true;
  spec.dollar_ident = true;
  spec.regex_literals = true;
  spec.decorators = true;
  scan(spec, code, sink);
}

// The JavaScript settings plus capitalised names as types.
void lex_typescript(std::string_view code, TokenSink& sink) {
  CLikeSpec spec;
  spec.words = &typescript_words();
  spec.backtick_template = true;
  spec.dollar_ident = true;
  spec.regex_literals = true;
  spec.decorators = true;
  spec.caps_types = true;
  scan(spec, code, sink);
}

// C and C++ differ only in their word tables: both get preprocessor lines, encoding and raw-string
// prefixes, and digit separators.
void lex_c(std::string_view code, TokenSink& sink) {
  CLikeSpec spec;
  spec.words = &c_words();
  spec.preprocessor = true;
  spec.cpp_prefixes = true;
  scan(spec, code, sink);
}

void lex_cpp(std::string_view code, TokenSink& sink) {
  CLikeSpec spec;
  spec.words = &cpp_words();
  spec.preprocessor = true;
  spec.cpp_prefixes = true;
  scan(spec, code, sink);
}

// Nested block comments, Rust's string, attribute, lifetime and macro forms, and capitalised
// types.
void lex_rust(std::string_view code, TokenSink& sink) {
  CLikeSpec spec;
  spec.words = &rust_words();
  spec.nested_comments = true;
  spec.rust_syntax = true;
  spec.caps_types = true;
  scan(spec, code, sink);
}

// Backtick strings are raw and may span lines.
void lex_go(std::string_view code, TokenSink& sink) {
  CLikeSpec spec;
  spec.words = &go_words();
  spec.backtick_raw = true;
  scan(spec, code, sink);
}

// """ text blocks, @annotations and capitalised types.
void lex_java(std::string_view code, TokenSink& sink) {
  CLikeSpec spec;
  spec.words = &java_words();
  spec.triple_quotes = true;
  spec.decorators = true;
  spec.caps_types = true;
  scan(spec, code, sink);
}

void lex_sql(std::string_view code, TokenSink& sink) {
  CLikeSpec spec;
  spec.words = &sql_words();
  spec.line_comment = "--";
  spec.case_insensitive = true;
  spec.sql_strings = true;
  scan(spec, code, sink);
}

}  // namespace richtext::detail
