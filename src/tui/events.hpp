// Input events as the input parser produces them and the App dispatches them.
#pragma once
#include <string>
#include <variant>

namespace tui {

// A key press. `key` is the binding name: "a", "1", "q", "A" (shift+a),
// "enter", "tab", "escape", "backspace", "delete", "space", "up", "down",
// "left", "right", "home", "end", "pageup", "pagedown", "insert", "f1".."f12",
// with "ctrl+", "alt+", "shift+" prefixes where they apply ("ctrl+c",
// "shift+tab", "alt+x", "ctrl+up"). `character` is the printable text the key
// types, empty for keys that type nothing.
struct Key {
  std::string key;
  std::string character;
  friend bool operator==(const Key&, const Key&) = default;
};

enum class MouseButton { none, left, middle, right };

// Mouse press, move (with or without a button held: drag) and release, and
// wheel steps. Coordinates are screen cells from (0,0); the App rewrites x
// and y relative to the receiving widget's content before dispatch, keeping
// the screen position in screen_x and screen_y.
struct MouseEvent {
  enum class Kind { down, up, move, scroll_up, scroll_down };
  Kind kind = Kind::move;
  int x = 0, y = 0;
  int screen_x = 0, screen_y = 0;
  MouseButton button = MouseButton::none;
  bool shift = false, meta = false, ctrl = false;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct Paste {
  std::string text;
  friend bool operator==(const Paste&, const Paste&) = default;
};

struct Resize {
  int width = 0, height = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};

// Focus in / out of the terminal window (DEC mode 1004), when reported.
struct FocusChange {
  bool focused = true;
  friend bool operator==(const FocusChange&, const FocusChange&) = default;
};

using InputEvent = std::variant<Key, MouseEvent, Paste, Resize, FocusChange>;

}  // namespace tui
