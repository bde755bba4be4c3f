// Third stage: a whole style sheet, "$name: value;" definitions and rules
// "selectors { property: value; … }", checked and turned into rules whose
// declarations are ready to apply. Every error is a CssError that names the
// source, the rule and the line and column.
#pragma once
#include <memory>
#include <string_view>
#include <vector>

#include "tui/css/properties.hpp"
#include "tui/css/selector.hpp"
#include "tui/css/theme_variables.hpp"

namespace tui::css::detail {

struct Rule {
  Selector selector;  // one selector of the rule's selector list
  std::shared_ptr<const std::vector<Declaration>> declarations;
};

// The rules in the order they are written; a selector list gives one Rule
// per selector, sharing the declarations.
std::vector<Rule> parse_sheet(std::string_view css, std::string_view source, const VariableTexts& theme);

}  // namespace tui::css::detail
