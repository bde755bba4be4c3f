// The compositor paints strips into a CellBuffer; the emitter diffs two
// buffers and writes the changes. A wide character takes its cell and a
// continuation cell of width 0 after it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "richtext/strip.hpp"
#include "tui/geometry.hpp"

namespace tui {

struct Cell {
  std::string text = " ";  // one grapheme cluster; "" in a continuation cell
  richtext::Style style;
  std::uint8_t width = 1;   // 1, 2, or 0 for the right half of a wide cell
  friend bool operator==(const Cell&, const Cell&) = default;
};

class CellBuffer {
 public:
  CellBuffer() = default;
  CellBuffer(int width, int height, const richtext::Style& fill = {});

  int width() const { return width_; }
  int height() const { return height_; }
  Size size() const { return {width_, height_}; }

  const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y) * width_ + x]; }
  Cell& at(int x, int y) { return cells_[static_cast<std::size_t>(y) * width_ + x]; }

  // Paints a strip starting at (x, y), clipped to `clip`. A wide character
  // that does not fit the clip becomes a space; overwriting half of a wide
  // character blanks its other half.
  void paint(int x, int y, const richtext::Strip& strip, const Region& clip);

  // Fills a region with spaces in a style.
  void fill(const Region& region, const richtext::Style& style);

  // Row y as the screen shows it: its cells' text in their styles, so
  // what takes no cell (a zero-width space, a line or paragraph
  // separator) is not in it.
  richtext::Strip row_strip(int y) const;

  // Row y as plain text / as the styles of its cells (for tests).
  std::string row_text(int y) const;
  std::string text() const;  // all rows joined with "\n"

  bool row_equals(int y, const CellBuffer& other, int other_y) const;

  // Cells of row y (width() of them), for the emitter's diff.
  const Cell* row(int y) const { return &cells_[static_cast<std::size_t>(y) * width_]; }
  Cell* row(int y) { return &cells_[static_cast<std::size_t>(y) * width_]; }

  // Moves rows [top, bottom) up by dy rows (down when dy < 0), as a
  // terminal's scroll region does; rows scrolled in are blank and unstyled.
  void scroll(int top, int bottom, int dy);
  friend bool operator==(const CellBuffer&, const CellBuffer&) = default;

 private:
  int width_ = 0, height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace tui
