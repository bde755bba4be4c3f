// Layout: the stage between the style sheet and the compositor. From each
// widget's computed styles it places the visible widgets of a screen in
// screen regions, in paint order (a parent before its children, siblings in
// tree order), and tells every widget its region and content size.
//
// Box model: `region` is the widget's box with border and padding, without
// margin. Inside the border come the scrollbars (right column(s), bottom
// row(s)), then the padding, then the content. `width`/`height` in cells
// and % size the whole box (border-box); % is of the container's content
// size; `fr` shares what is left after the fixed, %, auto siblings and
// their margins; `auto` asks the widget for its content height (or, for a
// widget with children, sums theirs). Vertical margins between siblings
// collapse to the larger one. `align` moves the block of children as a
// whole; a block bigger than its container starts at the container's edge
// and is clipped.
#pragma once
#include <vector>

#include "tui/geometry.hpp"

namespace tui {

class Widget;

struct Placement {
  Widget* widget = nullptr;
  Region region;       // box without margin (border and padding included)
  Region content;      // inside border, scrollbars and padding
  Region clip;         // visible part of `region` (inside every ancestor's content)
  Region content_clip; // visible part of `content`
  Region vbar, hbar;   // scrollbar areas (empty when none)
  int parent = -1;     // index of the parent's placement, -1 for the root
};

struct LayoutResult {
  std::vector<Placement> placements;  // paint order
  // Widgets whose content size changed (parents first): they get on_resize.
  std::vector<Widget*> resized;
};

// Lays out `root` (a screen) over the whole terminal.
LayoutResult arrange(Widget& root, Size terminal);

// The height `widget` asks for with `height: auto` when its box is
// `outer_width` wide (padding, border and scrollbars included).
int measure_auto_height(Widget& widget, int outer_width);

}  // namespace tui
