// Required-literal extraction from a regular expression's text, for grep's prefilter.
#include "app/agent/tools/regex_literal.hpp"

#include <cctype>

namespace app::agent::tools {

namespace {

// Escapes that stand for their own character ("\." is a dot).
bool escaped_literal(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }

// Whether what follows makes the character before it optional.
bool optional_after(std::string_view p, std::size_t i) {
  return i < p.size() && (p[i] == '?' || p[i] == '*' || p[i] == '{');
}

}  // namespace

std::string required_literal(std::string_view p) {
  int depth = 0;
  std::string best, run;
  auto close_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return {};
      const char e = p[i + 1];
      ++i;
      if (escaped_literal(e)) {
        if (depth == 0 && !optional_after(p, i + 1)) {
          run += e;
        } else {
          close_run();
        }
      } else if (std::string_view("dDwWsSbBAznrtfv").find(e) != std::string_view::npos) {
        close_run();  // a class, an assertion or a control character
      } else {
        return {};  // \x41, \pL, \Q…\E, octal: arguments follow, not plain text
      }
      continue;
    }
    if (c == '[') {
      close_run();
      // Skip the class: a leading ']' (or "^]") belongs to it.
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') {
        if (p[j] == '\\') ++j;
        ++j;
      }
      i = j;
      continue;
    }
    if (c == '{') {
      close_run();
      const std::size_t end = p.find('}', i);
      if (end == std::string_view::npos) return {};
      i = end;
      continue;
    }
    if (c == '(') {
      // Flags such as (?i) change how everything after them matches.
      if (i + 1 < p.size() && p[i + 1] == '?' && !(i + 2 < p.size() && p[i + 2] == ':')) return {};
      close_run();
      ++depth;
      continue;
    }
    if (c == ')') {
      close_run();
      if (--depth < 0) return {};
      continue;
    }
    if (c == '|') {
      if (depth == 0) return {};  // either side may match alone
      close_run();
      continue;
    }
    if (depth > 0) continue;
    if (c == '.' || c == '^' || c == '$' || c == '?' || c == '*' || c == '+') {
      close_run();
      continue;
    }
    if (optional_after(p, i + 1)) {
      close_run();  // this character may be absent: the run ends before it
      continue;
    }
    run += c;
  }
  close_run();
  if (best.size() < 3) return {};
  return best;
}

}  // namespace app::agent::tools
