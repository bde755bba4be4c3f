// Selectors of the style sheet: compound selectors (type or "*", "#id",
// ".class") joined by the descendant (blank) and child (">") combinators,
// with their specificity, matched against a SelectorTarget and its parents.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tui/css/styles.hpp"
#include "tui/css/tokenizer.hpp"

namespace tui::css::detail {

// Ordered as CSS orders it: ids, then classes, then types.
struct Specificity {
  int ids = 0, classes = 0, types = 0;
  friend auto operator<=>(const Specificity&, const Specificity&) = default;
};

struct Compound {
  std::string type;  // empty: any type ("*" or no type given)
  std::string id;
  std::vector<std::string> classes;
  bool matches(const SelectorTarget& target) const;
};

struct Selector {
  enum class Combinator : std::uint8_t { descendant, child };
  std::vector<Compound> parts;            // leftmost first
  std::vector<Combinator> combinators;    // combinators[i] joins parts[i] and parts[i + 1]
  Specificity specificity;

  const Compound& subject() const { return parts.back(); }
  bool matches(const SelectorTarget& target) const;
};

struct SelectorError {
  Position pos;
  std::string message;
};

// Parses one selector of a selector list from tokens [first, last) (no
// commas inside); throws SelectorError.
Selector parse_selector(const Token* first, const Token* last);

}  // namespace tui::css::detail
