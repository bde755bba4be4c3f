// The dark theme every style sheet starts from: "$name" -> colour text
// ("#1e1e1e"). Colours that a theme defines with transparency are given
// here already blended over the theme's background, so every variable is a
// plain RGB colour a terminal can show.
#pragma once
#include <map>
#include <string>

#include "richtext/color.hpp"

namespace tui::css::detail {

using VariableTexts = std::map<std::string, std::string, std::less<>>;

const VariableTexts& dark_theme_variables();

// What colours with an alpha percentage are blended over.
richtext::Color theme_background();

// `over` drawn with opacity `alpha` (0..1) on `under`.
richtext::Color blend(const richtext::Color& under, const richtext::Color& over, double alpha);

}  // namespace tui::css::detail
