// Last stage before the driver: turns a new frame into terminal bytes given
// what the terminal shows now (the previous frame). Only changed cells are
// written, with the cheapest cursor moves and SGR transitions, inside
// synchronized output (DEC mode 2026) so the terminal never shows half a
// frame. Colours are down-converted to what the terminal can show, and no
// control byte from cell text ever reaches the terminal. A cell's hyperlink
// (its style's link) is written as OSC 8 around the cell: a link is open
// only while linked cells are written, so it is closed before any cursor
// move, at the end of every row and of every frame, and a diff that
// rewrites part of a linked run opens the link again.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "richtext/color.hpp"
#include "tui/render/cell_buffer.hpp"

namespace tui {

// Rows [top, bottom) of the screen moved up by dy rows (down when dy < 0),
// across the full width, since the last frame. The compositor passes it when
// a scrolling view moved; the emitter turns it into a terminal scroll when
// that is cheaper than repainting.
struct ScrollHint {
  int top = 0, bottom = 0, dy = 0;
  friend bool operator==(const ScrollHint&, const ScrollHint&) = default;
};

// The colour system for Driver::color_depth(): 24 (or more) is truecolor,
// 8 or 256 the 256-colour palette, 4 or 16 the standard colours, less none.
richtext::ColorSystem color_system_for_depth(int depth);

class Emitter {
 public:
  explicit Emitter(richtext::ColorSystem system = richtext::ColorSystem::truecolor);

  // Changing the colour system repaints everything with the next frame.
  void set_color_system(richtext::ColorSystem system);
  richtext::ColorSystem color_system() const { return system_; }

  // Appends the bytes that take the terminal from the previous frame to
  // `frame`; appends nothing when nothing changed. The first frame, a frame
  // of another size and the frame after invalidate() repaint the screen.
  void render(const CellBuffer& frame, std::string& out, std::optional<ScrollHint> hint = std::nullopt);
  std::string render(const CellBuffer& frame, std::optional<ScrollHint> hint = std::nullopt);

  // Forget what the terminal shows (something else wrote to it, or it was
  // resized): the next frame repaints fully.
  void invalidate() { valid_ = false; }

  // What the terminal shows after the last frame.
  const CellBuffer& screen() const { return prev_; }

  // Look for a vertical shift between frames when no hint is given.
  void set_detect_scroll(bool on) { detect_scroll_ = on; }

  // What the last render() did, for tests and benchmarks.
  struct Stats {
    bool full_repaint = false;
    bool scrolled = false;
    int cells_written = 0;
  };
  const Stats& last_stats() const { return stats_; }

 private:
  // The terminal's current SGR state, colours already down-converted.
  struct Pen {
    std::uint8_t attrs = 0;
    richtext::Color fg, bg;
    friend bool operator==(const Pen&, const Pen&) = default;
  };

  const Pen& pen_for(const richtext::Style& style) const;
  void set_pen(const Pen& target, std::string& out);
  void set_link(const richtext::Style& style, std::string& out);
  void close_link(std::string& out);
  void move_to(int x, int y, const Cell* row, std::string& out);
  void write_cell(const Cell& cell, int unit_width, std::string& out);
  bool try_scroll(const CellBuffer& frame, const ScrollHint& hint, std::string& out);
  void mark_dirty_rows(const CellBuffer& frame, int from, int to);
  std::optional<ScrollHint> detect_scroll(const CellBuffer& frame) const;
  void diff(const CellBuffer& frame, std::string& out);

  richtext::ColorSystem system_;
  CellBuffer prev_;
  bool valid_ = false;
  bool detect_scroll_ = true;
  Pen pen_;
  bool pen_known_ = false;
  std::string link_;  // the hyperlink open on the terminal, "" none
  // Neighbouring cells mostly share a style: remember the last conversion.
  mutable richtext::Style cached_style_;
  mutable Pen cached_pen_;
  mutable bool cache_valid_ = false;
  int cx_ = 0, cy_ = 0;
  bool cursor_known_ = false;
  Stats stats_;
  std::vector<std::uint8_t> dirty_;  // per row: differs from prev_
  std::vector<std::uint8_t> shifted_dirty_;
};

}  // namespace tui
