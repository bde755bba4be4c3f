// A Segment is a piece of text in one style, the unit every renderer
// produces and the compositor paints. Its text never holds a control
// character: renderers build it from sanitised Text.
#pragma once
#include <string>

#include "richtext/style.hpp"

namespace richtext {

struct Segment {
  std::string text;
  Style style;

  Segment() = default;
  Segment(std::string t, Style s = {}) : text(std::move(t)), style(std::move(s)) {}
  int cell_length() const;
  friend bool operator==(const Segment&, const Segment&) = default;
};

}  // namespace richtext
