// The mode sequences a driver writes when the App takes over the terminal
// and when it gives it back. Both drivers write the same bytes, so what a
// headless test replays is what a real terminal gets.
#pragma once
#include <string>

namespace tui::terminal_modes {

// Alternate screen, hidden cursor, mouse press/release and drag reports in
// SGR encoding, bracketed paste, and (optionally) focus reports.
inline std::string enter(bool focus_events) {
  std::string s = "\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?2004h";
  if (focus_events) s += "\x1b[?1004h";
  return s;
}

// Undoes enter() in reverse order. It first ends whatever a frame cut short
// may have left on (synchronized output, colours, a scroll region), so it is
// also right after a crash in the middle of a frame.
inline std::string restore(bool focus_events) {
  std::string s = "\x1b[?2026l\x1b[0m\x1b[r";
  if (focus_events) s += "\x1b[?1004l";
  s += "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?25h\x1b[?1049l";
  return s;
}

}  // namespace tui::terminal_modes
