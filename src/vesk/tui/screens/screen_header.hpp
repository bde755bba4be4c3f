// The one-line header shared by the setup screen and the mode picker: the
// product label, a blank, and a rule across what is left of the terminal
// width inside the header's one-column padding.
#pragma once
#include <algorithm>
#include <string>

#include "tui/app.hpp"
#include "tui/widget.hpp"

namespace vesk::screens {

// Columns the label "🏠 Quillmere" is given (the house is two cells wide).
inline constexpr int kHeaderLabelColumns = 14;
inline constexpr int kFallbackWidth = 80;

// The header text for a terminal `width` columns wide.
inline std::string header_line(int width) {
  const int usable = width - 2;
  const int remaining = std::max(0, usable - kHeaderLabelColumns);
  std::string text = "\xF0\x9F\x8F\xA0 Quillmere ";  // U+1F3E0
  text.reserve(text.size() + 3 * static_cast<std::size_t>(remaining));
  for (int i = 0; i < remaining; ++i) text += "\xE2\x94\x80";  // U+2500
  return text;
}

// The terminal width as `widget`'s App reports it; 80 when it cannot be
// read (no App yet) or reads as 0.
inline int terminal_width(const tui::Widget& widget) {
  try {
    const int width = widget.app().size().width;
    return width == 0 ? kFallbackWidth : width;
  } catch (...) {
    return kFallbackWidth;
  }
}

}  // namespace vesk::screens
