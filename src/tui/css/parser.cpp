// CSS parser: tokens to rule sets of selectors and declarations.
#include "tui/css/parser.hpp"

#include <map>
#include <string>

namespace tui::css::detail {
namespace {

using Kind = Token::Kind;

class Parser {
 public:
  Parser(std::string_view css, std::string_view source, const VariableTexts& theme)
      : tokens_(tokenize(css)), source_(source), theme_(theme) {}

  // Top-level loop: a `$name` whose next solid token is a colon starts a definition, and anything
  // else starts a rule. Definitions affect only what is read after them, because substitute looks
  // up locals_ at the point of use. Every loop here relies on the token list ending in a
  // non-whitespace end token, so indexing stops there instead of running past the vector.
  std::vector<Rule> run() {
    std::vector<Rule> rules;
    for (;;) {
      skip_blanks();
      const Token& t = tokens_[i_];
      if (t.kind == Kind::end) break;
      if (t.kind == Kind::variable && next_solid(i_ + 1).kind == Kind::colon) {
        define_variable();
      } else {
        parse_rule(rules);
      }
    }
    return rules;
  }

 private:
  [[noreturn]] void fail(const Position& at, const std::string& message) const {
    std::string text = std::string(source_) + ": ";
    if (!rule_.empty()) text += "rule \"" + rule_ + "\", ";
    text += "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " + message;
    throw CssError(text);
  }
  [[noreturn]] void unexpected(const Token& t, std::string_view where) const {
    // A bad token carries its own error message in its text, so that message is reported as it is.
    if (t.kind == Kind::bad) fail(t.pos, t.text);
    fail(t.pos, "unexpected \"" + spelling(t) + "\" " + std::string(where));
  }

  void skip_blanks() {
    while (tokens_[i_].kind == Kind::whitespace) ++i_;
  }
  const Token& next_solid(std::size_t j) const {
    while (tokens_[j].kind == Kind::whitespace) ++j;
    return tokens_[j];
  }

  // Appends the tokens `$name` stands for; throws naming `context` if unknown.
  void substitute(const Token& var, std::vector<Token>& out, std::string_view context) const {
    // Local definitions shadow theme variables of the same name. A local value was already
    // substituted when it was defined, so a definition that uses an earlier variable keeps that
    // variable's value from then on.
    if (auto it = locals_.find(var.text); it != locals_.end()) {
      for (Token t : it->second) {
        t.pos = var.pos;  // errors in the value point at the reference
        out.push_back(std::move(t));
      }
      return;
    }
    if (auto it = theme_.find(var.text); it != theme_.end()) {
      // Theme values are tokenized again at each use, and the trailing end token is dropped so it
      // cannot end the caller's value early.
      for (Token t : tokenize(it->second)) {
        if (t.kind == Kind::end) break;
        t.pos = var.pos;
        out.push_back(std::move(t));
      }
      return;
    }
    fail(var.pos, "unknown variable \"$" + var.text + "\"" + std::string(context));
  }

  // Value tokens up to ";" or "}" (not consumed), variables substituted.
  // `written` receives the value as spelled, blanks collapsed.
  std::vector<Token> read_value(std::string_view context, std::string& written) {
    std::vector<Token> out;
    for (;; ++i_) {
      const Token& t = tokens_[i_];
      // The terminator is left for the caller to check; stopping at end makes an unterminated
      // value end at the input's end.
      if (t.kind == Kind::semicolon || t.kind == Kind::rbrace || t.kind == Kind::end) break;
      if (t.kind == Kind::bad) fail(t.pos, t.text);
      if (t.kind == Kind::lbrace) fail(t.pos, "unexpected \"{\" in a value (rules cannot be nested)");
      if (t.kind == Kind::whitespace) {
        // Blanks before the first solid token are skipped in `written`, and trailing blanks are
        // trimmed after the loop.
        if (!written.empty()) written += ' ';
      } else {
        written += spelling(t);
      }
      if (t.kind == Kind::variable) {
        substitute(t, out, context);
      } else {
        out.push_back(t);
      }
    }
    while (!written.empty() && written.back() == ' ') written.pop_back();
    return out;
  }

  void define_variable() {
    const Token& name = tokens_[i_];
    ++i_;
    skip_blanks();
    // run() only calls this after next_solid found a colon here, so skipping one token after the
    // blanks always skips the colon.
    ++i_;  // the colon
    std::string written;
    std::vector<Token> value = read_value(" in the definition of \"$" + name.text + "\"", written);
    if (tokens_[i_].kind != Kind::semicolon)
      fail(tokens_[i_].pos, "expected \";\" after the value of \"$" + name.text + "\"");
    ++i_;
    while (!value.empty() && value.back().kind == Kind::whitespace) value.pop_back();
    std::size_t lead = 0;
    while (lead < value.size() && value[lead].kind == Kind::whitespace) ++lead;
    value.erase(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(lead));
    if (value.empty()) fail(name.pos, "missing value for \"$" + name.text + "\"");
    // A redefinition replaces the earlier value, but rules already parsed keep the tokens
    // substituted when they were read.
    locals_[name.text] = std::move(value);
  }

  void parse_rule(std::vector<Rule>& rules) {
    // The selector list runs to "{"; its text names the rule in errors.
    const std::size_t first = i_;
    // Scans the selector list up to "{". The error wording depends on whether any selector text
    // was seen yet.
    for (; tokens_[i_].kind != Kind::lbrace; ++i_) {
      const Token& t = tokens_[i_];
      if (t.kind == Kind::end || t.kind == Kind::semicolon || t.kind == Kind::rbrace || t.kind == Kind::bad)
        unexpected(t, rule_text(first, i_).empty() ? "where a selector should start" : "in a selector");
    }
    const Token& open = tokens_[i_];
    rule_ = rule_text(first, i_);

    std::vector<Selector> selectors;
    std::size_t from = first;
    // Splits the list at commas, with the "{" itself acting as the last separator, so "A, B {"
    // gives parse_selector the ranges [A] and [B]. A SelectorError becomes a CssError that names
    // the rule.
    for (std::size_t j = first; j <= i_; ++j) {
      if (tokens_[j].kind != Kind::comma && j != i_) continue;
      try {
        selectors.push_back(parse_selector(&tokens_[from], &tokens_[j]));
      } catch (const SelectorError& e) {
        fail(e.pos, e.message);
      }
      from = j + 1;
    }
    ++i_;

    // One declaration list is shared by every selector of the list.
    auto decls = std::make_shared<std::vector<Declaration>>();
    for (;;) {
      while (tokens_[i_].kind == Kind::whitespace || tokens_[i_].kind == Kind::semicolon) ++i_;
      const Token& t = tokens_[i_];
      if (t.kind == Kind::rbrace) {
        ++i_;
        break;
      }
      // An unterminated block is reported at its opening brace rather than at the end of input.
      if (t.kind == Kind::end) fail(open.pos, "unterminated block (missing \"}\")");
      if (t.kind != Kind::ident) unexpected(t, "where a property name should be");
      ++i_;
      skip_blanks();
      if (tokens_[i_].kind != Kind::colon) fail(tokens_[i_].pos, "expected \":\" after \"" + t.text + "\"");
      ++i_;
      std::string written;
      std::vector<Token> value = read_value(" in \"" + t.text + "\"", written);
      try {
        decls->push_back(parse_declaration(t, value, written));
      } catch (const ValueError& e) {
        fail(e.pos, e.message);
      }
    }
    // One Rule per selector is pushed in written order. rule_ is cleared so later errors outside a
    // rule do not name this one.
    for (auto& s : selectors) rules.push_back({std::move(s), decls});
    rule_.clear();
  }

  // Builds normalised selector text. Each blank becomes one space and a space before a comma is
  // dropped; for example the tokens of "A , B" give "A, B".
  std::string rule_text(std::size_t from, std::size_t to) const {
    std::string text;
    for (std::size_t j = from; j < to; ++j) {
      if (tokens_[j].kind == Kind::whitespace) {
        if (!text.empty()) text += ' ';
      } else {
        if (tokens_[j].kind == Kind::comma && !text.empty() && text.back() == ' ') text.pop_back();
        text += spelling(tokens_[j]);
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  std::vector<Token> tokens_;
  std::size_t i_ = 0;
  std::string_view source_;
  const VariableTexts& theme_;
  // The transparent comparator lets find() take token text of any string type.
  std::map<std::string, std::vector<Token>, std::less<>> locals_;
  std::string rule_;  // the rule being read, for messages
};

}  // namespace

// A fresh Parser is made per call, so `$name` definitions never carry from one sheet to another.
std::vector<Rule> parse_sheet(std::string_view css, std::string_view source, const VariableTexts& theme) {
  return Parser(css, source, theme).run();
}

}  // namespace tui::css::detail
