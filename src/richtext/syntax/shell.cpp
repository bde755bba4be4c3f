// Shell lexer (sh, bash, zsh) and the console-session lexer built on it.
// Quoted strings and here-documents may span lines; variables are marked
// inside double quotes too; the word in command position is the command.
#include <string>

#include "richtext/syntax/scan.hpp"

namespace richtext::detail {

namespace {

using G = WordTable::Group;
using TC = TokenClass;

// Built once on first use as a function-local static. "[" and "[[" are listed as builtins, but
// word() ends a word at '[' only when a metacharacter follows, so they match only as whole words.
const WordTable& shell_words() {
  static const WordTable t{
      G{TC::keyword, {"if", "then", "else", "elif", "fi", "case", "esac", "for", "while", "until", "do", "done",
                      "in", "select", "time", "function", "return", "break", "continue"}},
      G{TC::builtin, {"echo", "printf", "cd", "export", "local", "read", "set", "unset", "shift", "source", "exit",
                      "eval", "exec", "trap", "test", "true", "false", "alias", "declare", "readonly", "typeset",
                      "type", "wait", "kill", "pwd", "pushd", "popd", "umask", "getopts", "command", "builtin",
                      "let", "hash", "ulimit", "[", "[["}},
  };
  return t;
}

// These characters end an unquoted word: operators, quotes, '$', newline, space and tab. Other
// whitespace such as '\r' does not end a word.
bool is_meta(char c) {
  switch (c) {
    case ';': case '&': case '|': case '<': case '>': case '(': case ')': case '`': case '\'': case '"':
    case '$': case '\n':
      return true;
    default:
      return is_hspace(c);
  }
}

// Keeps two kinds of state across calls to run(): command_ (whether the next word is in command
// position) and a pending here-document terminator. Because of that, lex_console can call run()
// once per prompt line on one scanner.
class ShellScanner {
 public:
  ShellScanner(std::string_view s, TokenSink& sink) : s_(s), n_(s.size()), sink_(sink) {}

  // Lexes [from, to); returns where it stopped (to, or later when a string
  // or here-document runs past it).
  std::size_t run(std::size_t from, std::size_t to) {
    std::size_t i = from;
    // Every call to run() starts in command position.
    command_ = true;
    while (i < to) {
      const char c = s_[i];
      if (c == '\n') {
        ++i;
        // A here-document body starts on the line after its `<<WORD`, so it is consumed right
        // after that newline and before anything else is lexed.
        if (!heredoc_end_.empty()) i = heredoc_body(i);
        command_ = true;
        continue;
      }
      if (is_space(c)) {
        ++i;
        continue;
      }
      // '#' starts a comment only at the start of the text or after a metacharacter or blank; in
      // "a#b" it is part of the word.
      if (c == '#' && (i == 0 || is_meta(s_[i - 1]))) {
        const std::size_t e = line_end(s_, i);
        sink_.add(i, e, TC::comment);
        i = e;
        continue;
      }
      if (c == '\'') {
        i = single_quoted(i, i + 1);
        command_ = false;
        continue;
      }
      if (c == '"') {
        i = double_quoted(i);
        command_ = false;
        continue;
      }
      if (c == '$') {
        i = dollar(i);
        continue;
      }
      if (c == '\\') {
        sink_.add(i, escape_end(s_, i), TC::escape);
        i = escape_end(s_, i);
        continue;
      }
      // Matches "<<" but not "<<<". A here-string falls through to the one-character '<' case
      // below.
      if (c == '<' && i + 1 < n_ && s_[i + 1] == '<' && (i + 2 >= n_ || s_[i + 2] != '<')) {
        i = heredoc_start(i);
        continue;
      }
      // A run of ';', '&' and '|' becomes one operator token, as in "&&", "||" or ";;". '(' and
      // '`' are added as text, which the sink drops, but they still put the scanner back in
      // command position.
      if (c == ';' || c == '&' || c == '|' || c == '(' || c == '`') {
        std::size_t j = i + 1;
        while (j < n_ && (s_[j] == ';' || s_[j] == '&' || s_[j] == '|')) ++j;
        sink_.add(i, j, c == '(' || c == '`' ? TC::text : TC::operator_);
        command_ = true;
        i = j;
        continue;
      }
      if (c == '<' || c == '>' || c == ')' || c == '!' || c == '=') {
        // ')' is passed as text, which the sink ignores.
        sink_.add(i, i + 1, c == ')' ? TC::text : TC::operator_);
        ++i;
        continue;
      }
      i = word(i);
    }
    return i;
  }

 private:
  std::size_t word(std::size_t i) {
    std::size_t j = i;
    while (j < n_ && !is_meta(s_[j]) && s_[j] != '=' && s_[j] != '!') ++j;
    if (j == i) {
      ++j;  // a lone '!' or '=' inside a word
    }
    const std::string_view w = s_.substr(i, j - i);
    // Handles an assignment such as "N=42 make". N becomes a variable, '=' an operator, and 42 a
    // number. command_ stays true, so `make` is still classed as a call.
    if (command_ && j < n_ && s_[j] == '=') {  // NAME=value before a command: still in command position
      sink_.add(i, j, TC::variable);
      sink_.add(j, j + 1, TC::operator_);
      std::size_t k = j + 1;
      if (k < n_ && s_[k] == '\'') return single_quoted(k, k + 1);
      if (k < n_ && s_[k] == '"') return double_quoted(k);
      if (k < n_ && s_[k] == '$') return variable(k);
      while (k < n_ && !is_meta(s_[k])) ++k;
      // A value counts as a number only when it is non-empty and made entirely of digits.
      bool digits = k > j + 1;
      for (std::size_t d = j + 1; d < k; ++d) digits = digits && is_digit(s_[d]);
      if (digits) sink_.add(j + 1, k, TC::number);
      return k;
    }
    if (const WordInfo* info = shell_words().find(w)) {
      sink_.add(i, j, info->cls);
      // After keywords such as `then` or `do` the next word is a command. After `in`, as in "for x
      // in a b", it is not, and after a builtin the rest are arguments.
      command_ = info->cls == TC::keyword && w != "in";
      return j;
    }
    bool digits = true;
    for (const char c : w) digits = digits && is_digit(c);
    // A word made only of digits is a number. Otherwise, in command position, a word is a call
    // unless it starts with '-'.
    if (digits) {
      sink_.add(i, j, TC::number);
    } else if (command_ && w[0] != '-') {
      sink_.add(i, j, TC::call);
    }
    command_ = false;
    return j;
  }

  // Single quotes have no escapes: the string ends at the next quote, on any later line, or at the
  // end of the text. `start` lets $'…' include the '$' in the token.
  std::size_t single_quoted(std::size_t start, std::size_t from) {
    const std::size_t close = s_.find('\'', from);
    const std::size_t e = close == std::string_view::npos ? n_ : close + 1;
    sink_.add(start, e, TC::string);
    return e;
  }

  // Emits the string in pieces around escapes and variables; `seg` marks where the pending string
  // piece begins. For example, "a$X b" becomes string `"a`, variable `$X` and string ` b"`. An
  // unclosed quote runs to the end of the text.
  std::size_t double_quoted(std::size_t i) {
    std::size_t seg = i;
    ++i;
    while (i < n_) {
      const char c = s_[i];
      if (c == '"') {
        ++i;
        break;
      }
      if (c == '\\') {
        const std::size_t e = escape_end(s_, i);
        sink_.add(seg, i, TC::string);
        sink_.add(i, e, TC::escape);
        seg = i = e;
        continue;
      }
      // Inside quotes, '$' is a variable only before a name start, '{' or a digit, so "$?" stays
      // part of the string.
      if (c == '$' && i + 1 < n_ && (is_ident_start(s_[i + 1]) || s_[i + 1] == '{' || is_digit(s_[i + 1]))) {
        sink_.add(seg, i, TC::string);
        seg = i = variable(i);
        continue;
      }
      ++i;
    }
    sink_.add(seg, i, TC::string);
    return i;
  }

  // $NAME, ${…}, $1, $?, …
  std::size_t variable(std::size_t i) {
    std::size_t j = i + 1;
    if (j < n_ && s_[j] == '{') {
      const std::size_t close = s_.find('}', j);
      const std::size_t eol = line_end(s_, j);
      // "${…}" ends at its '}' when that is on the same line, and otherwise at the line end.
      j = close != std::string_view::npos && close < eol ? close + 1 : eol;
    } else if (j < n_ && is_ident_start(s_[j])) {
      while (j < n_ && is_ident_char(s_[j])) ++j;
    } else if (j < n_) {
      ++j;  // $1 $? $@ $# $$ $! $- $*
    }
    sink_.add(i, j, TC::variable);
    return j;
  }

  std::size_t dollar(std::size_t i) {
    command_ = false;
    const char next = i + 1 < n_ ? s_[i + 1] : '\0';
    if (next == '\'') return single_quoted(i, i + 2);  // $'…' (escapes left unmarked)
    // "$(" opens a command substitution, so the next word is a command; "$((" opens arithmetic, so
    // it is not. Only the opener is marked; the closing ')' stays plain.
    if (next == '(') {
      const std::size_t j = i + 2 < n_ && s_[i + 2] == '(' ? i + 3 : i + 2;
      sink_.add(i, j, TC::variable);
      command_ = j == i + 2;
      return j;
    }
    if (is_ident_start(next) || next == '{' || is_digit(next) || next == '?' || next == '@' || next == '#' ||
        next == '$' || next == '!' || next == '*' || next == '-')
      return variable(i);
    // A '$' followed by anything else is consumed alone, without a class.
    return i + 1;
  }

  // Records the terminator word, which heredoc_body() looks for after the next newline. "<<-" also
  // strips leading tabs before comparing. Quotes around the word are included in its string token.
  std::size_t heredoc_start(std::size_t i) {
    std::size_t j = i + 2;
    bool strip_tabs = false;
    if (j < n_ && s_[j] == '-') {
      strip_tabs = true;
      ++j;
    }
    sink_.add(i, j, TC::operator_);
    while (j < n_ && is_hspace(s_[j])) ++j;
    const std::size_t start = j;
    const char quote = j < n_ && (s_[j] == '\'' || s_[j] == '"') ? s_[j] : '\0';
    if (quote) ++j;
    const std::size_t word = j;
    while (j < n_ && (is_ident_char(s_[j]) || s_[j] == '-')) ++j;
    // With no word after it, only the operator is marked and no here-document is pending.
    if (j == word) return j;
    // Only one terminator is kept, so a second `<<` on the same line replaces the first.
    heredoc_end_ = std::string(s_.substr(word, j - word));
    heredoc_strip_ = strip_tabs;
    if (quote && j < n_ && s_[j] == quote) ++j;
    sink_.add(start, j, TC::string);
    return j;
  }

  // The body of a pending here-document, from the line at `i` through its
  // terminating line.
  std::size_t heredoc_body(std::size_t i) {
    const std::size_t start = i;
    while (i < n_) {
      const std::size_t e = line_end(s_, i);
      std::string_view line = s_.substr(i, e - i);
      if (heredoc_strip_)
        while (!line.empty() && line[0] == '\t') line.remove_prefix(1);
      // The comparison is exact, after tab stripping. The terminating line itself is included in
      // the string token.
      if (line == heredoc_end_) {
        i = e;
        break;
      }
      // Without a terminating line, the body runs to the end of the text.
      i = e < n_ ? e + 1 : e;
    }
    sink_.add(start, i, TC::string);
    // Cleared so that the next newline does not start another body.
    heredoc_end_.clear();
    return i;
  }

  std::string_view s_;
  std::size_t n_;
  TokenSink& sink_;
  bool command_ = true;
  std::string heredoc_end_;
  bool heredoc_strip_ = false;
};

}  // namespace

void lex_shell(std::string_view code, TokenSink& sink) { ShellScanner(code, sink).run(0, code.size()); }

// Lines starting with a prompt ("$ ", "# ", "% ") are commands; the others
// are the commands' output and stay plain.
void lex_console(std::string_view code, TokenSink& sink) {
  // One scanner serves every line, so a string or here-document opened on a prompt line carries
  // over.
  ShellScanner shell(code, sink);
  std::size_t i = 0;
  while (i < code.size()) {
    const std::size_t e = line_end(code, i);
    const char c = code[i];
    // A prompt is '$', '#' or '%' followed by a space. The prompt character is marked as a
    // keyword, and shell lexing starts after the space.
    if ((c == '$' || c == '#' || c == '%') && i + 1 < code.size() && code[i + 1] == ' ') {
      sink.add(i, i + 1, TokenClass::keyword);
      // run() may return past e when a quoted string or here-document spans lines; the loop
      // continues from there.
      i = shell.run(i + 2, e);
    } else {
      i = e;
    }
    if (i < code.size() && code[i] == '\n') ++i;
  }
}

}  // namespace richtext::detail
