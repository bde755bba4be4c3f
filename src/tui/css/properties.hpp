// Second stage: one declaration ("width: 52") checked and turned into a
// change of the computed Styles. Every property the style sheets may use
// is known here; anything else is an error naming the property.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/css/styles.hpp"
#include "tui/css/tokenizer.hpp"

namespace tui::css::detail {

struct Declaration {
  std::string property;
  std::function<void(Styles&)> apply;
  // Which inherited properties it sets: those then do not come from the parent.
  bool sets_color = false, sets_text_style = false;
};

struct ValueError {
  Position pos;
  std::string message;
};

// `value` holds the value's tokens with variables already substituted
// (blanks included, no ";"); `written` is the value as the sheet spells it,
// for messages. Throws ValueError.
Declaration parse_declaration(const Token& property, const std::vector<Token>& value, std::string_view written);

}  // namespace tui::css::detail
