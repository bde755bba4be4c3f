// Lexers of the data formats (JSON, YAML, TOML) and of unified diffs. The
// formats are line-shaped, so these scan line by line and carry across
// lines only what can span them: YAML block scalars, TOML multi-line
// strings and open brackets.
#include <vector>

#include "richtext/syntax/scan.hpp"

namespace richtext::detail {

namespace {

// A quoted string from the quote at `i` to its closing quote (escapes with
// backslash when `escapes`), stopping at the end of the line when unclosed.
std::size_t quoted_end(std::string_view s, std::size_t i, bool escapes) {
  // Returns one past the closing quote, or the index of the newline or end of input when the
  // string is unclosed. For example, with `"ab"x` and i at 0, it returns 4. A quote character that
  // follows a backslash does not close the string when `escapes` is set.
  const char q = s[i];
  ++i;
  while (i < s.size() && s[i] != '\n') {
    if (s[i] == '\\' && escapes) {
      // A backslash just before the newline returns the newline's index, so the newline stays
      // outside the string.
      if (i + 1 < s.size() && s[i + 1] == '\n') return i + 1;
      i = escape_end(s, i);
      continue;
    }
    if (s[i] == q) return i + 1;
    ++i;
  }
  return i;
}

// Emits the string [i, e) with its escape sequences marked.
void emit_string(std::string_view s, std::size_t i, std::size_t e, bool escapes, TokenSink& sink) {
  std::size_t seg = i;
  if (escapes) {
    // Starts at i + 1 so that the opening quote can never be read as the start of an escape.
    for (std::size_t k = i + 1; k < e;) {
      if (s[k] == '\\') {
        // Clamped to e so that an escape token never runs past the end of the string.
        const std::size_t x = std::min(escape_end(s, k), e);
        // The plain run before the escape can be empty, for example when two escapes are adjacent.
        sink.add(seg, k, TokenClass::string);
        sink.add(k, x, TokenClass::escape);
        seg = k = x;
      } else {
        ++k;
      }
    }
  }
  sink.add(seg, e, TokenClass::string);
}

// Accepts YAML-style `.inf` and `.nan` in any case, with an optional sign. Otherwise the text must
// start with a digit, or with '.' followed by a digit, and may then hold only letters, digits and
// `._-+:`. Text such as `1_000`, `0x1F` and `1e+5` therefore passes, but `-` and `.x` do not.
bool is_number_text(std::string_view w) {
  if (w.empty()) return false;
  std::size_t k = (w[0] == '-' || w[0] == '+') ? 1 : 0;
  // The size check requires exactly '.' plus three letters after the sign.
  if (k < w.size() && w[k] == '.' && w.size() - k == 4) {
    const std::string_view special = w.substr(k + 1);
    if (iequals(special, "inf") || iequals(special, "nan")) return true;
  }
  if (k >= w.size() || !(is_digit(w[k]) || (w[k] == '.' && k + 1 < w.size() && is_digit(w[k + 1])))) return false;
  for (; k < w.size(); ++k) {
    const char c = w[k];
    if (!(is_alnum(c) || c == '.' || c == '_' || c == '-' || c == '+' || c == ':')) return false;
  }
  return true;
}

}  // namespace

// Marks keys, strings, numbers, comments and `true`/`false`/`null` only. Punctuation, whitespace
// and other words are skipped without being emitted.
void lex_json(std::string_view s, TokenSink& sink) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '"') {
      const std::size_t e = quoted_end(s, i, true);
      std::size_t k = e;
      while (k < n && is_space(s[k])) ++k;
      // A string followed only by spaces and then ':' is a key. Keys are emitted whole, quotes
      // included, without escape marking.
      if (k < n && s[k] == ':') {
        sink.add(i, e, TokenClass::key);
      } else {
        emit_string(s, i, e, true, sink);
      }
      i = e;
    } else if (c == '-' || is_digit(c)) {
      std::size_t j = i + 1;
      // Loosely takes any run of digits, dots, exponent letters and signs. A lone '-' becomes a
      // one-character number.
      while (j < n && (is_digit(s[j]) || s[j] == '.' || s[j] == 'e' || s[j] == 'E' || s[j] == '+' || s[j] == '-'))
        ++j;
      sink.add(i, j, TokenClass::number);
      i = j;
    } else if (c == '/' && i + 1 < n && (s[i + 1] == '/' || s[i + 1] == '*')) {
      std::size_t e;
      if (s[i + 1] == '/') {
        e = line_end(s, i);
      } else {
        const std::size_t close = s.find("*/", i + 2);
        e = close == std::string_view::npos ? n : close + 2;
      }
      sink.add(i, e, TokenClass::comment);
      i = e;
    } else if (is_alpha(c)) {
      std::size_t j = i + 1;
      while (j < n && is_alnum(s[j])) ++j;
      const std::string_view w = s.substr(i, j - i);
      // Other words are consumed but emit nothing.
      if (w == "true" || w == "false" || w == "null") sink.add(i, j, TokenClass::constant);
      i = j;
    } else {
      ++i;
    }
  }
}

namespace {

// Scans each line on its own. The only state carried from one line to the next is block_parent_,
// which keeps a `|` or `>` block scalar open. Every other field is reset or recomputed at the
// start of each content line.
class YamlScanner {
 public:
  YamlScanner(std::string_view s, TokenSink& sink) : s_(s), sink_(sink) {}

  void run() {
    std::size_t ls = 0;
    const std::size_t n = s_.size();
    while (ls < n) {
      const std::size_t le = line_end(s_, ls);
      line(ls, le);
      // Steps past the character at le to reach the start of the next line.
      ls = le + 1;
    }
  }

 private:
  void line(std::size_t ls, std::size_t le) {
    std::size_t p = ls;
    while (p < le && s_[p] == ' ') ++p;
    // Only spaces count toward indentation. A tab ends the indent and is treated as content.
    const int indent = static_cast<int>(p - ls);
    if (block_parent_ >= 0) {
      // Inside a block scalar, blank lines and lines indented deeper than the owning line are body
      // text. For example, `a: |` at indent 0 sets the owner to 0; `  x` is then a string, and `b:
      // 1` ends the block.
      if (p == le || indent > block_parent_) {
        sink_.add(p, le, TokenClass::string);
        return;
      }
      block_parent_ = -1;
    }
    if (p == le) return;
    indent_ = indent;
    // Flow depth is per line, so a bracket left open on an earlier line is not counted here.
    flow_ = 0;
    // A document marker must sit in column 0 and be followed by a space or the end of the line.
    // Any text after it is scanned as a value.
    if (p == ls && le - ls >= 3 && (s_.compare(ls, 3, "---") == 0 || s_.compare(ls, 3, "...") == 0) &&
        (le - ls == 3 || s_[ls + 3] == ' ')) {
      sink_.add(ls, ls + 3, TokenClass::keyword);
      value(ls + 3, le);
      return;
    }
    // Handles nested sequence entries such as `- - a`, emitting each dash separately.
    while (p < le && s_[p] == '-' && (p + 1 == le || s_[p + 1] == ' ')) {
      sink_.add(p, p + 1, TokenClass::operator_);
      ++p;
      while (p < le && s_[p] == ' ') ++p;
    }
    if (p < le && s_[p] == '#') {
      sink_.add(p, le, TokenClass::comment);
      return;
    }
    if (const std::size_t k = key_end(p, le); k != p) {
      sink_.add(p, k, TokenClass::key);
      p = k + 1;  // past the ':'
    }
    value(p, le);
  }

  // End of a mapping key starting at p (the position of its ':'), or p.
  std::size_t key_end(std::size_t p, std::size_t le) const {
    // Returning p means the line has no key.
    if (p >= le) return p;
    std::size_t k = p;
    if (s_[p] == '"' || s_[p] == '\'') {
      k = quoted_end(s_, p, s_[p] == '"');
      std::size_t c = k;
      while (c < le && s_[c] == ' ') ++c;
      // A quoted key needs ':' after optional spaces, and that ':' must be followed by a space or
      // the end of the line. The value returned covers the quoted text only.
      return c < le && s_[c] == ':' && (c + 1 == le || s_[c + 1] == ' ') ? k : p;
    }
    switch (s_[p]) {
      // These indicator characters cannot begin a plain key.
      case '[': case '{': case '&': case '*': case '!': case '|': case '>': case '%': case '@': case '`':
        return p;
      default:
        break;
    }
    for (; k < le; ++k) {
      if (s_[k] == ':' && (k + 1 == le || s_[k + 1] == ' ')) return k;
      // A comment before any such colon means the line has no key.
      if (s_[k] == '#' && k > p && s_[k - 1] == ' ') return p;
    }
    return p;
  }

  void value(std::size_t p, std::size_t le) {
    while (p < le) {
      const char c = s_[p];
      if (c == ' ') {
        ++p;
        continue;
      }
      // The p == 0 test covers position zero of the whole input, where there is no preceding
      // character.
      if (c == '#' && (p == 0 || s_[p - 1] == ' ')) {
        sink_.add(p, le, TokenClass::comment);
        return;
      }
      if (c == '&' || c == '*' || c == '!') {
        std::size_t j = p + 1;
        while (j < le && s_[j] != ' ' && s_[j] != ',' && s_[j] != ']' && s_[j] != '}') ++j;
        // Tags (`!`) are typed as type. Anchors and aliases (`&`, `*`) are typed as variable.
        sink_.add(p, j, c == '!' ? TokenClass::type : TokenClass::variable);
        p = j;
        continue;
      }
      if ((c == '|' || c == '>') && flow_ == 0) {
        std::size_t j = p + 1;
        while (j < le && (s_[j] == '-' || s_[j] == '+' || is_digit(s_[j]))) ++j;
        std::size_t k = j;
        while (k < le && s_[k] == ' ') ++k;
        // This is a block-scalar header only if nothing but spaces or a comment follows. Otherwise
        // it falls through and is scanned as a plain scalar.
        if (k == le || s_[k] == '#') {
          sink_.add(p, j, TokenClass::operator_);
          // Records the current line's indent as the owner. Later lines indented deeper than this
          // become body text.
          block_parent_ = indent_;
          p = j;
          continue;
        }
      }
      if (c == '"' || c == '\'') {
        const std::size_t e = quoted_end(s_, p, c == '"');
        std::size_t k = e;
        while (k < le && s_[k] == ' ') ++k;
        // Inside a flow collection, a quoted string followed by ':' is a key. Outside one, the key
        // was already found by key_end.
        if (flow_ > 0 && k < le && s_[k] == ':') {
          sink_.add(p, e, TokenClass::key);
        } else {
          emit_string(s_, p, e, c == '"', sink_);
        }
        p = e;
        continue;
      }
      if (c == '[' || c == '{') {
        ++flow_;
        ++p;
        continue;
      }
      if (c == ']' || c == '}' || c == ',') {
        // Commas and brackets are not emitted. The depth never drops below zero, even on an
        // unmatched closer.
        if (c != ',' && flow_ > 0) --flow_;
        ++p;
        continue;
      }
      p = scalar(p, le);
    }
  }

  // Returns where scanning should resume. The token excludes trailing spaces because end trails
  // the last non-space. For example, `8080 # x` gives the number `8080` and stops at the space
  // before '#'.
  std::size_t scalar(std::size_t p, std::size_t le) {
    std::size_t j = p;
    std::size_t end = p;  // last non-space
    while (j < le) {
      const char c = s_[j];
      // The j > p test keeps a leading '#' inside the scalar, so each call advances at least one
      // character.
      if (c == '#' && j > p && s_[j - 1] == ' ') break;
      if (flow_ > 0 && (c == ',' || c == ']' || c == '}')) break;
      // In flow context, `k: v` or `k:,` makes the text so far a key, and scanning resumes after
      // the ':'.
      if (flow_ > 0 && c == ':' && (j + 1 == le || s_[j + 1] == ' ' || s_[j + 1] == ',')) {
        sink_.add(p, end, TokenClass::key);
        return j + 1;
      }
      ++j;
      if (c != ' ') end = j;
    }
    const std::string_view w = s_.substr(p, end - p);
    TokenClass cls = TokenClass::string;
    if (is_number_text(w)) {
      cls = TokenClass::number;
    } else {
      // Compared case-insensitively, so `Yes`, `NULL` and `~` are all constants.
      for (const std::string_view k : {"true", "false", "yes", "no", "on", "off", "null", "~"})
        if (iequals(w, k)) cls = TokenClass::constant;
    }
    sink_.add(p, end, cls);
    return j;
  }

  std::string_view s_;
  TokenSink& sink_;
  int block_parent_ = -1;  // inside a block scalar owned by a line of this indent
  // Indentation of the current content line. value() copies it into block_parent_ when a block
  // scalar starts.
  int indent_ = 0;
  // Nesting depth of `[` and `{` within the current line.
  int flow_ = 0;
};

class TomlScanner {
 public:
  TomlScanner(std::string_view s, TokenSink& sink) : s_(s), n_(s.size()), sink_(sink) {}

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
      // A key is expected at the start of a line outside any bracket, or inside an inline table
      // right after its `{` or a comma. Inside an array, after_sep_ is set but no key is expected.
      const bool expect_key = (line_start && stack_.empty()) || (!stack_.empty() && stack_.back() == '{' && after_sep_);
      line_start = false;
      after_sep_ = false;
      if (c == '#') {
        const std::size_t e = line_end(s_, i);
        sink_.add(i, e, TokenClass::comment);
        i = e;
        continue;
      }
      // A table header runs from '[' to the first ']' on the same line, plus a second ']' if one
      // follows directly. For example, `[[servers]]` spans 11 characters. Without a ']' on the
      // line, the header runs to the line end.
      if (c == '[' && expect_key && stack_.empty()) {
        std::size_t e = line_end(s_, i);
        const std::size_t close = s_.find(']', i);
        if (close != std::string_view::npos && close < e) e = close + (close + 1 < n_ && s_[close + 1] == ']' ? 2 : 1);
        sink_.add(i, e, TokenClass::class_name);
        i = e;
        continue;
      }
      if (expect_key) {
        // When no `key =` is found, the same character is scanned again as a value below.
        if (const std::size_t e = key(i); e != i) {
          i = e;
          continue;
        }
      }
      if (c == '"' || c == '\'') {
        i = string(i);
        continue;
      }
      if (c == '[' || c == '{') {
        // The stack persists across lines, so the lines of a multi-line array are not mistaken for
        // keys.
        stack_.push_back(c);
        after_sep_ = true;
        ++i;
        continue;
      }
      if (c == ']' || c == '}') {
        if (!stack_.empty()) stack_.pop_back();
        ++i;
        continue;
      }
      if (c == ',') {
        after_sep_ = true;
        ++i;
        continue;
      }
      if (c == '=') {
        sink_.add(i, i + 1, TokenClass::operator_);
        ++i;
        continue;
      }
      std::size_t j = i;
      // A single space is allowed between two digits, so a date and time separated by a space stay
      // one word.
      while (j < n_ && (is_alnum(s_[j]) || s_[j] == '_' || s_[j] == '-' || s_[j] == '+' || s_[j] == '.' ||
                        s_[j] == ':' || (s_[j] == ' ' && j + 1 < n_ && is_digit(s_[j + 1]) && is_digit(s_[j - 1]))))
        ++j;
      // Forces progress on characters that no rule matches, such as '@'.
      if (j == i) j = i + 1;
      const std::string_view w = s_.substr(i, j - i);
      if (w == "true" || w == "false") {
        sink_.add(i, j, TokenClass::constant);
      } else if (is_number_text(w) || w == "inf" || w == "nan" || w == "+inf" || w == "-inf") {
        sink_.add(i, j, TokenClass::number);
      }
      i = j;
    }
  }

 private:
  // A (dotted) key followed by '='; returns the position after the '=' or i.
  std::size_t key(std::size_t i) {
    // For example, `a."b c" = 1` emits the key over its first 7 characters, then '=' at index 8,
    // and returns 9. The value of `last` drops spaces between the key and '='.
    std::size_t j = i;
    const std::size_t eol = line_end(s_, i);
    std::size_t last = i;
    while (j < eol) {
      const char c = s_[j];
      if (c == '"' || c == '\'') {
        j = quoted_end(s_, j, c == '"');
        last = j;
      } else if (is_alnum(c) || c == '_' || c == '-') {
        ++j;
        last = j;
      } else if (c == '.' || c == ' ' || c == '\t') {
        ++j;
      } else {
        break;
      }
    }
    // Fails when the line has no '=', when another character comes first, or when there are no key
    // characters.
    if (j >= eol || s_[j] != '=' || last == i) return i;
    sink_.add(i, last, TokenClass::key);
    sink_.add(j, j + 1, TokenClass::operator_);
    return j + 1;
  }

  std::size_t string(std::size_t i) {
    const char q = s_[i];
    const bool escapes = q == '"';
    // Three equal quotes open a multi-line string. A missing closer runs it to the end of the
    // input.
    if (i + 2 < n_ && s_[i + 1] == q && s_[i + 2] == q) {
      const std::string_view close = q == '"' ? "\"\"\"" : "'''";
      std::size_t e = s_.find(close, i + 3);
      e = e == std::string_view::npos ? n_ : e + 3;
      while (e < n_ && s_[e] == q) ++e;  // """a"""" ends with a quote inside
      emit_string(s_, i, e, escapes, sink_);
      return e;
    }
    const std::size_t e = quoted_end(s_, i, escapes);
    emit_string(s_, i, e, escapes, sink_);
    return e;
  }

  std::string_view s_;
  std::size_t n_;
  TokenSink& sink_;
  // The open `[` and `{` in order. The top entry tells whether the scanner is directly inside an
  // inline table.
  std::vector<char> stack_;
  // Set right after `[`, `{` or a comma, and cleared at the next non-space token.
  bool after_sep_ = false;
};

}  // namespace

void lex_yaml(std::string_view code, TokenSink& sink) { YamlScanner(code, sink).run(); }

void lex_toml(std::string_view code, TokenSink& sink) { TomlScanner(code, sink).run(); }

void lex_diff(std::string_view s, TokenSink& sink) {
  std::size_t ls = 0;
  while (ls < s.size()) {
    const std::size_t le = line_end(s, ls);
    const std::string_view line = s.substr(ls, le - ls);
    TokenClass cls = TokenClass::text;
    // Header prefixes are tested first, so the `---` and `+++` file lines are not taken as removed
    // or added lines.
    if (line.starts_with("+++") || line.starts_with("---") || line.starts_with("diff ") ||
        line.starts_with("index ") || line.starts_with("new file") || line.starts_with("deleted file") ||
        line.starts_with("similarity ") || line.starts_with("rename ") || line.starts_with("Only in ")) {
      cls = TokenClass::diff_header;
    } else if (line.starts_with("@@")) {
      cls = TokenClass::diff_hunk;
    } else if (line.starts_with("+") || line.starts_with(">")) {
      cls = TokenClass::diff_added;
    } else if (line.starts_with("-") || line.starts_with("<")) {
      cls = TokenClass::diff_removed;
    } else if (line.starts_with("\\")) {
      cls = TokenClass::comment;
    }
    // Each line becomes one token, excluding its terminator. Unmatched lines, including context
    // lines that start with a space, are text.
    sink.add(ls, le, cls);
    ls = le + 1;
  }
}

}  // namespace richtext::detail
