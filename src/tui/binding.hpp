// A key binding: pressing `key` runs the action named `action` on the
// widget or screen that declares it (its `action_<name>` handler).
#pragma once
#include <string>

namespace tui {

struct Binding {
  std::string key;          // "1", "q", "ctrl+c", "escape"
  std::string action;       // "select_fast" runs action_select_fast
  std::string description;  // shown in a footer when `show`
  bool show = true;
};

}  // namespace tui
