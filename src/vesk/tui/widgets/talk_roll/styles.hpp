// The transcript's styles, parsed once from their style strings (a replay
// draws thousands of lines; parsing each span's style every time would be
// most of its cost). Private to the module.
#pragma once
#include "richtext/style.hpp"

namespace vesk::talk_roll::detail {

struct RollStyles {
  using Style = richtext::Style;
  // Accent, success and shared attributes.
  Style accent_bold = Style::parse("bold #5f87ff");
  Style dim_accent = Style::parse("dim #5f87ff");
  Style bold_white = Style::parse("bold white");
  Style dim = Style::parse("dim");
  Style dim_italic = Style::parse("dim italic");
  Style dim_yellow = Style::parse("dim yellow");
  Style bold_yellow = Style::parse("bold yellow");
  Style bold_red = Style::parse("bold red");
  Style red = Style::parse("red");
  Style dim_red = Style::parse("dim red");
  Style green = Style::parse("#32cd32");
  Style bold_green = Style::parse("bold #32cd32");
  Style dim_green = Style::parse("dim #32cd32");
  // Reasoning blocks.
  Style cyan = Style::parse("cyan");
  Style dim_cyan = Style::parse("dim cyan");
  Style dim_italic_cyan = Style::parse("dim italic cyan");
  // Selection.
  Style highlight = Style::bg(richtext::Color::parse("#264f78"));
};

inline const RollStyles& roll_styles() {
  static const RollStyles s;
  return s;
}

}  // namespace vesk::talk_roll::detail
