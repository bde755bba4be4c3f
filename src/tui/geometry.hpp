// Cell geometry shared by layout, compositor and events.
#pragma once
namespace tui {

struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Offset {
  int x = 0, y = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

// Regions are half-open: right() and bottom() are the first column and row past the box, so
// contains() excludes them. Any box with zero or negative width or height is empty.
struct Region {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool contains(int px, int py) const { return px >= x && px < right() && py >= y && py < bottom(); }
  bool empty() const { return width <= 0 || height <= 0; }
  Region intersection(const Region& o) const;
  Size size() const { return {width, height}; }
  friend bool operator==(const Region&, const Region&) = default;
};

// When the boxes do not overlap, the result is an empty box at the larger origin, e.g. {0,0,5,5}
// and {8,2,3,3} give {8,2,0,0}.
inline Region Region::intersection(const Region& o) const {
  int x0 = x > o.x ? x : o.x, y0 = y > o.y ? y : o.y;
  int x1 = right() < o.right() ? right() : o.right();
  int y1 = bottom() < o.bottom() ? bottom() : o.bottom();
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace tui
