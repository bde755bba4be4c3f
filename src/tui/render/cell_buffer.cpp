// CellBuffer: the compositor's canvas. Painting runs once per strip per
// frame over the whole screen, so the ASCII path touches no Unicode tables
// and cell text reuses each cell's small-string storage (no allocation).
#include "tui/render/cell_buffer.hpp"

#include <algorithm>
#include <cstdlib>

#include "richtext/cells.hpp"

namespace tui {

namespace {

inline bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Most cells hold one byte; resizing in place keeps the small-string buffer
// (and sidesteps a false -Wrestrict of g++ 12 on assign).
inline void set_text(std::string& dst, std::string_view text) {
  if (text.size() == 1) {
    dst.resize(1);
    dst[0] = text[0];
  } else {
    dst.assign(text.begin(), text.end());
  }
}

}  // namespace

CellBuffer::CellBuffer(int width, int height, const richtext::Style& fill)
    : width_(std::max(0, width)), height_(std::max(0, height)) {
  Cell blank;
  blank.style = fill;
  cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), blank);
}

namespace {

// Writes one cell, keeping the buffer free of half wide characters: what is
// left of a wide character whose other half gets overwritten becomes a space
// in that character's style.
class RowPainter {
 public:
  RowPainter(Cell* row, int width) : row_(row), width_(width) {}

  void put(int x, std::string_view text, const richtext::Style& style, int w) {
    break_wide_at(x);
    if (w == 2) break_wide_at(x + 1);
    Cell& c = row_[x];
    set_text(c.text, text);
    if (!(c.style == style)) c.style = style;
    c.width = static_cast<std::uint8_t>(w);
    if (w == 2) {
      Cell& cont = row_[x + 1];
      cont.text.clear();
      if (!(cont.style == style)) cont.style = style;
      cont.width = 0;
    }
  }

  // Prepares cell x for being overwritten.
  void break_wide_at(int x) {
    Cell& c = row_[x];
    if (c.width == 0 && x > 0 && row_[x - 1].width == 2) {
      blank(row_[x - 1]);
    } else if (c.width == 2 && x + 1 < width_ && row_[x + 1].width == 0) {
      blank(row_[x + 1]);
    }
  }

 private:
  static void blank(Cell& c) {
    c.text.assign(1, ' ');
    c.width = 1;
  }

  Cell* row_;
  int width_;
};

}  // namespace

void CellBuffer::paint(int x, int y, const richtext::Strip& strip, const Region& clip) {
  const Region area = clip.intersection({0, 0, width_, height_});
  if (area.empty() || y < area.y || y >= area.bottom()) return;
  const int left = area.x, right = area.right();
  Cell* row = &cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)];
  RowPainter painter(row, width_);
  int col = x;
  for (const auto& seg : strip.segments()) {
    if (col >= right) break;
    const std::string_view text = seg.text;
    const richtext::Style& style = seg.style;
    std::size_t pos = 0;
    while (pos < text.size() && col < right) {
      const auto c = static_cast<unsigned char>(text[pos]);
      std::size_t end;
      int w;
      if (plain_ascii(c) && (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
        end = pos + 1;
        w = 1;
      } else {
        end = richtext::next_grapheme(text, pos);
        w = richtext::grapheme_width(text.substr(pos, end - pos));
      }
      const std::string_view cluster = text.substr(pos, end - pos);
      pos = end;
      if (w <= 0) continue;  // takes no cell of its own
      if (col + w <= left) {
        col += w;
        continue;
      }
      if (w == 2 && (col < left || col + 2 > right)) {
        // Only one half is visible: show a space in its place.
        const int visible = col < left ? col + 1 : col;
        painter.put(visible, " ", style, 1);
      } else {
        painter.put(col, cluster, style, w);
      }
      col += w;
    }
  }
}

void CellBuffer::fill(const Region& region, const richtext::Style& style) {
  const Region area = region.intersection({0, 0, width_, height_});
  if (area.empty()) return;
  for (int y = area.y; y < area.bottom(); ++y) {
    Cell* row = &cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)];
    RowPainter painter(row, width_);
    painter.break_wide_at(area.x);
    painter.break_wide_at(area.right() - 1);
    for (int x = area.x; x < area.right(); ++x) {
      Cell& c = row[x];
      c.text.assign(1, ' ');
      c.width = 1;
      if (!(c.style == style)) c.style = style;
    }
  }
}

richtext::Strip CellBuffer::row_strip(int y) const {
  std::vector<richtext::Segment> segments;
  const Cell* cells = row(y);
  for (int x = 0; x < width_; ++x) {
    const Cell& c = cells[x];
    if (c.width == 0) continue;  // the right half of a wide character
    if (!segments.empty() && segments.back().style == c.style) segments.back().text += c.text;
    else segments.emplace_back(c.text, c.style);
  }
  return richtext::Strip(std::move(segments), width_);
}

std::string CellBuffer::row_text(int y) const {
  std::string out;
  if (y < 0 || y >= height_) return out;
  const Cell* row = &cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)];
  out.reserve(static_cast<std::size_t>(width_));
  for (int x = 0; x < width_; ++x) out += row[x].text;
  return out;
}

std::string CellBuffer::text() const {
  std::string out;
  for (int y = 0; y < height_; ++y) {
    if (y) out.push_back('\n');
    out += row_text(y);
  }
  return out;
}

bool CellBuffer::row_equals(int y, const CellBuffer& other, int other_y) const {
  if (width_ != other.width_ || y < 0 || y >= height_ || other_y < 0 || other_y >= other.height_) return false;
  const Cell* a = &cells_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)];
  const Cell* b = &other.cells_[static_cast<std::size_t>(other_y) * static_cast<std::size_t>(width_)];
  return std::equal(a, a + width_, b);
}

void CellBuffer::scroll(int top, int bottom, int dy) {
  top = std::max(top, 0);
  bottom = std::min(bottom, height_);
  if (dy == 0 || top >= bottom) return;
  const auto w = static_cast<std::ptrdiff_t>(width_);
  const auto first = cells_.begin() + top * w, last = cells_.begin() + bottom * w;
  const int n = std::min(std::abs(dy), bottom - top);
  if (dy > 0) {
    std::rotate(first, first + n * w, last);
    std::fill(last - n * w, last, Cell{});
  } else {
    std::rotate(first, last - n * w, last);
    std::fill(first, first + n * w, Cell{});
  }
}

}  // namespace tui
