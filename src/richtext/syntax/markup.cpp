// Lexers of HTML/XML and CSS. HTML hands the bodies of <script> and <style>
// elements to the JavaScript and CSS lexers on a slice of the text.
#include <vector>

#include "richtext/syntax/scan.hpp"

namespace richtext::detail {

namespace {

// Tag and attribute names also take '-', ':' and '.', so names such as `xml:lang` or `data-id`
// come out as one token.
bool is_name_char(char c) { return is_ident_char(c) || c == '-' || c == ':' || c == '.'; }

// Returns the index just past the match: the match position plus `extra`, which is usually the
// length of `what`. When there is no match it returns s.size(), so an unterminated comment, CDATA
// section or quoted value runs to the end of the text. For example, with s = "<!-- a -->", from 4
// and extra 3, find gives 7 and the result is 10.
std::size_t find_from(std::string_view s, std::string_view what, std::size_t from, std::size_t extra) {
  const std::size_t e = s.find(what, from);
  return e == std::string_view::npos ? s.size() : e + extra;
}

// Position of the first case-insensitive match of `what` at or after `from`.
std::size_t ifind(std::string_view s, std::string_view what, std::size_t from) {
  // Tries every start position in turn. Returns s.size() on no match, so a missing `</script`
  // makes the embedded body run to the end of the text.
  for (std::size_t i = from; i + what.size() <= s.size(); ++i)
    if (iequals(s.substr(i, what.size()), what)) return i;
  return s.size();
}

// Scans the text once, left to right. run() handles entities and skips plain text, and hands each
// '<' to angle(), which classifies the whole construct and returns where run() resumes. `html_`
// only decides whether script and style bodies go to the embedded lexers.
class MarkupScanner {
 public:
  MarkupScanner(std::string_view s, TokenSink& sink, bool html) : s_(s), n_(s.size()), sink_(sink), html_(html) {}

  void run() {
    std::size_t i = 0;
    while (i < n_) {
      const char c = s_[i];
      if (c == '<') {
        i = angle(i);
      } else if (c == '&') {
        // An entity is '&', then up to 40 letters, digits or '#', then ';'. "&amp;" becomes one
        // constant token. Without a ';' in reach, or with nothing between '&' and ';', only the
        // '&' is skipped and it stays plain.
        std::size_t j = i + 1;
        while (j < n_ && j - i < 40 && (is_alnum(s_[j]) || s_[j] == '#')) ++j;
        if (j < n_ && s_[j] == ';' && j > i + 1) {
          sink_.add(i, j + 1, TokenClass::constant);
          i = j + 1;
        } else {
          ++i;
        }
      } else {
        ++i;
      }
    }
  }

 private:
  std::size_t angle(std::size_t i) {
    const std::string_view rest = s_.substr(i);
    // The specific forms are tested before the generic "<!". Otherwise "<!--" and "<![CDATA["
    // would be taken as declarations that end at the first '>'.
    if (rest.starts_with("<!--")) {
      const std::size_t e = find_from(s_, "-->", i + 4, 3);
      sink_.add(i, e, TokenClass::comment);
      return e;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t e = find_from(s_, "]]>", i + 9, 3);
      sink_.add(i, e, TokenClass::string);
      return e;
    }
    if (rest.starts_with("<?")) {
      const std::size_t e = find_from(s_, "?>", i + 2, 2);
      sink_.add(i, e, TokenClass::preprocessor);
      return e;
    }
    if (rest.starts_with("<!")) {
      const std::size_t e = find_from(s_, ">", i + 2, 1);
      sink_.add(i, e, TokenClass::preprocessor);
      return e;
    }
    std::size_t j = i + 1;
    const bool closing = j < n_ && s_[j] == '/';
    if (closing) ++j;
    // A '<' not followed by a name start, as in "a < b" or "</ ", is plain text; only that one
    // character is consumed.
    if (j >= n_ || !is_ident_start(s_[j])) return i + 1;
    const std::size_t name = j;
    while (j < n_ && is_name_char(s_[j])) ++j;
    // Only the name itself is classed as a tag; '<', '/' and '>' stay unclassed.
    sink_.add(name, j, TokenClass::tag);
    const std::string_view tag = s_.substr(name, j - name);
    // Attributes up to the closing '>'.
    while (j < n_ && s_[j] != '>') {
      const char c = s_[j];
      if (is_space(c) || c == '/') {
        ++j;
      } else if (c == '<') {
        return j;  // an unclosed tag: the next one starts here
      } else if (c == '=') {
        sink_.add(j, j + 1, TokenClass::operator_);
        ++j;
        while (j < n_ && is_space(s_[j])) ++j;
        if (j < n_ && (s_[j] == '"' || s_[j] == '\'')) {
          // Looks for the value's own quote character after the opening one, so "it's" inside
          // double quotes does not end the value.
          const std::size_t e = find_from(s_, std::string_view(&s_[j], 1), j + 1, 1);
          sink_.add(j, e, TokenClass::string);
          j = e;
        } else {
          // An unquoted value runs until whitespace or '>'.
          const std::size_t v = j;
          while (j < n_ && !is_space(s_[j]) && s_[j] != '>') ++j;
          sink_.add(v, j, TokenClass::string);
        }
      } else {
        // An attribute name ends at whitespace, '=', '>', '/' or '<'.
        const std::size_t a = j;
        while (j < n_ && !is_space(s_[j]) && s_[j] != '=' && s_[j] != '>' && s_[j] != '/' && s_[j] != '<') ++j;
        if (j == a) ++j;
        sink_.add(a, j, TokenClass::attribute);
      }
    }
    // Steps over '>' only when it is there; an unclosed tag at the end of the text leaves j at n_.
    if (j < n_) ++j;  // '>'
    // Only an opening tag that really ended with '>' and is not self-closing, such as "<script/>",
    // has its body handed on. Checking s_[j - 1] excludes a tag cut off by the end of the text.
    if (html_ && !closing && (iequals(tag, "script") || iequals(tag, "style")) && s_[j - 1] == '>' &&
        s_[j - 2] != '/') {
      const bool script = iequals(tag, "script");
      // The body runs from just after '>' to the first case-insensitive "</script" or "</style",
      // or to the end of the text.
      const std::size_t end = ifind(s_, script ? "</script" : "</style", j);
      // The sub-sink adds j to each offset, so the inner lexer works in slice positions. A slice
      // token at 0..3 lands at j..j+3 in the same output vector.
      TokenSink inner = sink_.sub(j);
      (script ? lex_javascript : lex_css)(s_.substr(j, end - j), inner);
      // Resumes at the closing tag's '<', so "</script>" is then lexed as an ordinary closing tag.
      return end;
    }
    return j;
  }

  std::string_view s_;
  std::size_t n_;
  TokenSink& sink_;
  bool html_;
};

// Runs one pass in which run() tracks brace nesting and at-rule state. It then sends each position
// to property(), value() or selector(); each classifies at most one token and returns where to
// continue. '{', '}' and ';' reset the per-statement flags.
class CssScanner {
 public:
  CssScanner(std::string_view s, TokenSink& sink) : s_(s), n_(s.size()), sink_(sink) {}

  void run() {
    std::size_t i = 0;
    while (i < n_) {
      const char c = s_[i];
      const char next = i + 1 < n_ ? s_[i + 1] : '\0';
      // True when the innermost open block holds declarations. Top-level text and blocks opened
      // after @media-like rules hold selectors instead.
      const bool decl = !blocks_.empty() && blocks_.back();
      if (is_space(c)) {
        ++i;
      } else if (c == '/' && next == '*') {
        const std::size_t e = find_from(s_, "*/", i + 2, 2);
        sink_.add(i, e, TokenClass::comment);
        i = e;
      } else if (c == '"' || c == '\'') {
        std::size_t j = i + 1;
        while (j < n_ && s_[j] != c && s_[j] != '\n') j += s_[j] == '\\' ? 2 : 1;
        j = std::min(j + 1, n_);
        sink_.add(i, j, TokenClass::string);
        i = j;
      } else if (c == '{') {
        // A block opened after a group at-rule holds further rules; any other block, such as a
        // rule body or @font-face, holds declarations.
        blocks_.push_back(!group_rule_);
        group_rule_ = false;
        at_rule_ = false;
        in_value_ = false;
        ++i;
      } else if (c == '}') {
        // An unmatched '}' leaves the stack empty instead of popping.
        if (!blocks_.empty()) blocks_.pop_back();
        in_value_ = false;
        ++i;
      } else if (c == ';') {
        // ';' ends both a declaration and a statement at-rule such as @import.
        in_value_ = false;
        at_rule_ = false;
        group_rule_ = false;
        ++i;
      } else if (c == '@' && is_ident_start(next)) {
        std::size_t j = i + 1;
        while (j < n_ && (is_ident_char(s_[j]) || s_[j] == '-')) ++j;
        sink_.add(i, j, TokenClass::keyword);
        const std::string_view w = s_.substr(i + 1, j - i - 1);
        at_rule_ = true;
        // For these at-rules the block that follows holds nested rules, not declarations.
        group_rule_ = w == "media" || w == "supports" || w == "document" || w == "layer" || w == "container" ||
                      w == "scope";
        i = j;
      } else if (decl && !at_rule_) {
        i = in_value_ ? value(i) : property(i);
      } else {
        i = selector(i);
      }
    }
  }

 private:
  std::size_t ident_end(std::size_t i) const {
    while (i < n_ && (is_ident_char(s_[i]) || s_[i] == '-')) ++i;
    return i;
  }

  // Precondition: i < n_. Takes an optional sign, then digits, letters, '.' and '%', so units stay
  // in the number: "-1.5em" and "50%" are each one token.
  std::size_t number_end(std::size_t i) const {
    if (s_[i] == '-' || s_[i] == '+') ++i;
    while (i < n_ && (is_alnum(s_[i]) || s_[i] == '.' || s_[i] == '%')) ++i;
    return i;
  }

  std::size_t property(std::size_t i) {
    const char c = s_[i];
    if (is_ident_start(c) || c == '-') {
      const std::size_t j = ident_end(i);
      std::size_t k = j;
      while (k < n_ && is_hspace(s_[k])) ++k;
      // `a:hover {` is a nested rule, `color:red;` a declaration.
      const std::size_t stop = s_.find_first_of(";{}", k);
      if (k < n_ && s_[k] == ':' && (stop == std::string_view::npos || s_[stop] != '{')) {
        // Custom properties, written with a leading "--", are classed as variables.
        sink_.add(i, j, s_.compare(i, 2, "--") == 0 ? TokenClass::variable : TokenClass::property);
        in_value_ = true;
        // Continues after the ':' with in_value_ set, so everything up to ';' or '}' goes to
        // value().
        return k + 1;
      }
      return selector(i);  // a nested rule
    }
    return selector(i);
  }

  std::size_t value(std::size_t i) {
    const char c = s_[i];
    const char next = i + 1 < n_ ? s_[i + 1] : '\0';
    // A hex colour such as "#fff" is classed as a number.
    if (c == '#' && (is_alnum(next))) {
      const std::size_t j = ident_end(i + 1);
      sink_.add(i, j, TokenClass::number);
      return j;
    }
    // Matches numbers such as "12px", ".5", "-3" and "+.5"; a lone '-' followed by a letter falls
    // through to the identifier case.
    if (is_digit(c) || (c == '.' && is_digit(next)) || ((c == '-' || c == '+') && (is_digit(next) || next == '.'))) {
      const std::size_t j = number_end(i);
      sink_.add(i, j, TokenClass::number);
      return j;
    }
    if (c == '!') {
      const std::size_t j = ident_end(i + 1);
      sink_.add(i, j, TokenClass::keyword);
      // The max keeps a bare "!" from stalling the scan.
      return std::max(j, i + 1);
    }
    if (is_ident_start(c) || c == '-') {
      const std::size_t j = ident_end(i);
      if (j < n_ && s_[j] == '(') {
        sink_.add(i, j, TokenClass::builtin);
        if (s_.substr(i, j - i) == "url") {
          // An extra of 0 gives the position of ')' itself, so the string stops before it. The
          // string also stops at the end of the line if that comes first.
          const std::size_t close = std::min(find_from(s_, ")", j + 1, 0), line_end(s_, j));
          sink_.add(j + 1, close, TokenClass::string);
          return close;
        }
        return j;
      }
      // Keyword values such as `auto` or `red` are builtins; `--x` is a variable reference.
      sink_.add(i, j, s_.compare(i, 2, "--") == 0 ? TokenClass::variable : TokenClass::builtin);
      return j;
    }
    // Every other character is consumed alone; only these four separators get a class.
    if (c == ',' || c == '/' || c == '*' || c == '+') sink_.add(i, i + 1, TokenClass::operator_);
    return i + 1;
  }

  std::size_t selector(std::size_t i) {
    const char c = s_[i];
    const char next = i + 1 < n_ ? s_[i + 1] : '\0';
    // ".name" and "#name" are both classed as class_name.
    if ((c == '.' || c == '#') && (is_ident_start(next) || next == '-')) {
      const std::size_t j = ident_end(i + 1);
      sink_.add(i, j, TokenClass::class_name);
      return j;
    }
    // Pseudo-classes (":hover") and pseudo-elements ("::before") are classed as attributes. Inside
    // an at-rule prelude such as "(min-width: 600px)" the colon is left alone.
    if (c == ':' && !at_rule_) {
      std::size_t j = i + 1;
      if (j < n_ && s_[j] == ':') ++j;
      j = ident_end(j);
      sink_.add(i, j, TokenClass::attribute);
      return std::max(j, i + 1);
    }
    // Only the name after '[' is classed. The '=', the value and the ']' go through later calls,
    // one step at a time.
    if (c == '[') {
      std::size_t j = i + 1;
      const std::size_t a = j;
      j = ident_end(j);
      sink_.add(a, j, TokenClass::attribute);
      return std::max(j, i + 1);
    }
    // Numbers appear only in at-rule preludes, such as "600px" in a media query.
    if (at_rule_ && (is_digit(c) || (c == '.' && is_digit(next)))) {
      const std::size_t j = number_end(i);
      sink_.add(i, j, TokenClass::number);
      return j;
    }
    if (is_ident_start(c) || c == '-') {
      const std::size_t j = ident_end(i);
      // Words in a prelude, such as `screen` or `and`, are consumed without a class.
      if (!at_rule_) sink_.add(i, j, TokenClass::tag);
      return j;
    }
    if (c == '*' || c == '>' || c == '+' || c == '~' || c == ',') sink_.add(i, i + 1, TokenClass::operator_);
    return i + 1;
  }

  std::string_view s_;
  std::size_t n_;
  TokenSink& sink_;
  std::vector<bool> blocks_;  // per open brace: does it hold declarations?
  bool at_rule_ = false;      // inside an at-rule's prelude
  bool group_rule_ = false;   // …one whose block holds rules (@media)
  // Set between a property's ':' and the ';' or '}' that ends the declaration.
  bool in_value_ = false;
};

}  // namespace

// HTML and XML share one scanner; only the flag that enables script and style hand-off differs.
void lex_html(std::string_view code, TokenSink& sink) { MarkupScanner(code, sink, true).run(); }

void lex_xml(std::string_view code, TokenSink& sink) { MarkupScanner(code, sink, false).run(); }

void lex_css(std::string_view code, TokenSink& sink) { CssScanner(code, sink).run(); }

}  // namespace richtext::detail
