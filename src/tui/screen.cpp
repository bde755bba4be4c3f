// Screen: the root of one view; keeps which of its widgets has focus.
#include "tui/screen.hpp"

namespace tui {

const TypeInfo Screen::TYPE{"Screen", "Screen { layout: vertical; background: $surface; color: $text; }",
                            &Widget::TYPE};

void Screen::set_focus(Widget* w) {
  if (w == this) w = nullptr;
  if (w == focused_) return;
  Widget* old = focused_;
  focused_ = w;
  if (old) old->on_blur();
  if (w) w->on_focus();
}

}  // namespace tui
