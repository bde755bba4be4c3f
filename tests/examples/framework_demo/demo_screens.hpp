// The demo's screens as a terminal shows them (worker off, clock frozen),
// shared by the headless test and the real-terminal test. Trailing blanks
// of a row do not count.
#pragma once
namespace demo_screens {

// The 52-column box sits in the middle of the 17 rows between the header
// and the log: columns 14..65, rows 6..12.
inline constexpr const char* kDemo80x24 = R"(
 🏠 Quillmere ────────────────────────────────────────────────────────────────





              ╭──────────────────────────────────────────────────╮
              │                                                  │
              │  Quillmere terminal interface demo               │
              │                                                  │
              │  Press q or ctrl+c to quit.                      │
              │                                                  │
              ╰──────────────────────────────────────────────────╯





 log ready




                     ticks 0 · worker lines 0 (worker off)
)";

// Too small for the box: it starts at the container's top-left corner and
// is clipped on the right and at the bottom.
inline constexpr const char* kDemo40x12 = R"(
 🏠 Quillmere ────────────────────────
╭───────────────────────────────────────
│
│  Quillmere terminal interface demo
│
│  Press q or ctrl+c to quit.
 log ready




 ticks 0 · worker lines 0 (worker off)
)";

}  // namespace demo_screens
