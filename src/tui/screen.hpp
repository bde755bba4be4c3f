// Screen: the root widget of one full-terminal view. The App shows one
// screen at a time; switch_screen replaces it by name.
#pragma once
#include "tui/widget.hpp"

namespace tui {

class Screen : public Widget {
 public:
  static const TypeInfo TYPE;  // {"Screen", "Screen { layout: vertical; background: $surface; color: $text; }"}
  const TypeInfo& type_info() const override { return TYPE; }

  explicit Screen(WidgetOptions options = {}) : Widget(std::move(options)) {}

  // The widget that has keyboard focus on this screen (nullptr: the screen).
  Widget* focused() const { return focused_; }
  void set_focus(Widget* w);

 private:
  Widget* focused_ = nullptr;
};

}  // namespace tui
