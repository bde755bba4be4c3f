// Framework-private access to Widget state, for the App, the layout and the
// compositor. Not part of the public surface: widgets never include it.
#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "tui/widget.hpp"

namespace tui {

struct WidgetInternals {
  static std::vector<std::unique_ptr<Widget>>& children(Widget& w) { return w.children_; }
  static void set_parent(Widget& w, Widget* parent) { w.parent_ = parent; }
  static void set_mounted(Widget& w, bool mounted) { w.mounted_ = mounted; }
  static bool composed(const Widget& w) { return w.composed_; }
  static void set_composed(Widget& w) { w.composed_ = true; }
  // Marks on_mount as run; true the first time only.
  static bool first_mount(Widget& w) { return !std::exchange(w.mount_ran_, true); }
  static void set_children_extent(Widget& w, Size extent) { w.children_extent_ = extent; }
  static void mark_dirty(Widget& w) { w.dirty_ = true; }
  static void scroll_changed(Widget& w) { w.on_scroll_changed(); }
};

}  // namespace tui
