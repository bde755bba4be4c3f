// Compositor: placements -> cells, rendering only dirty widgets and only
// their visible rows.
#include "tui/render/compositor.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tui/widget.hpp"

namespace tui {

namespace {

using richtext::Segment;
using richtext::Strip;
using richtext::Style;

// The eight pieces of one border kind, each a UTF-8 string for one cell.
struct BorderChars {
  const char* top_left;
  const char* top;
  const char* top_right;
  const char* left;
  const char* right;
  const char* bottom_left;
  const char* bottom;
  const char* bottom_right;
};

// Solid, and any kind not listed, use the light box-drawing set. None is never drawn, because
// paint_border returns before asking.
BorderChars border_chars(css::BorderKind kind) {
  switch (kind) {
    case css::BorderKind::round: return {"╭", "─", "╮", "│", "│", "╰", "─", "╯"};
    case css::BorderKind::heavy: return {"┏", "━", "┓", "┃", "┃", "┗", "━", "┛"};
    case css::BorderKind::double_: return {"╔", "═", "╗", "║", "║", "╚", "═", "╝"};
    case css::BorderKind::ascii: return {"+", "-", "+", "|", "|", "+", "-", "+"};
    case css::BorderKind::tall: return {"▊", "▔", "▎", "▊", "▎", "▊", "▁", "▎"};
    case css::BorderKind::wide: return {"▁", "▁", "▁", "▎", "▊", "▔", "▔", "▔"};
    case css::BorderKind::solid:
    case css::BorderKind::none: break;
  }
  return {"┌", "─", "┐", "│", "│", "└", "─", "┘"};
}

// A row one cell wide has only the left piece. A row two wide has left and right, and a wider row
// has width-2 middle pieces between them.
Strip border_row(const char* left, const char* mid, const char* right, int width, const Style& style) {
  std::string text;
  if (width >= 1) text += left;
  for (int i = 1; i < width - 1; ++i) text += mid;
  if (width >= 2) text += right;
  return Strip({Segment(std::move(text), style)}, width);
}

// Fills `outer` minus `hole` (both already clipped) with spaces.
void fill_around(CellBuffer& buf, const Region& outer, const Region& hole, const Style& style) {
  if (outer.empty()) return;
  if (hole.empty()) {
    buf.fill(outer, style);
    return;
  }
  buf.fill({outer.x, outer.y, outer.width, hole.y - outer.y}, style);
  buf.fill({outer.x, hole.bottom(), outer.width, outer.bottom() - hole.bottom()}, style);
  buf.fill({outer.x, hole.y, hole.x - outer.x, hole.height}, style);
  buf.fill({hole.right(), hole.y, outer.right() - hole.right(), hole.height}, style);
}

// Thumb position and length on a track of `track` cells for a view of
// `view` cells over `total` cells scrolled to `offset`.
std::pair<int, int> thumb(int track, int view, int total, int offset) {
  if (total <= view || total <= 0) return {0, track};
  const int len = std::clamp(static_cast<int>(std::lround(static_cast<double>(track) * view / total)), 1, track);
  const int start =
      static_cast<int>(std::lround(static_cast<double>(track - len) * offset / static_cast<double>(total - view)));
  return {std::clamp(start, 0, track - len), len};
}

}  // namespace

// Text style and colour come from the widget itself. The background is the first one found walking
// up the parent indices, and the walk ends at the root's -1.
Style Compositor::base_style(const std::vector<Placement>& placements, std::size_t index) const {
  const auto& st = placements[index].widget->styles();
  Style style = st.text_style;
  if (st.color) style = style.with_color(*st.color);
  // Without a background of its own a widget shows the one it sits on.
  for (int i = static_cast<int>(index); i >= 0; i = placements[static_cast<std::size_t>(i)].parent) {
    const auto& bg = placements[static_cast<std::size_t>(i)].widget->styles().background;
    if (bg) {
      style = style.with_bgcolor(*bg);
      break;
    }
  }
  return style;
}

// The bottom row is drawn only when the box is at least two rows high, and the right side only
// when it is at least two columns wide. Side rows outside the clip are skipped before painting.
void Compositor::paint_border(const Placement& p, const Style& style) {
  const auto& st = p.widget->styles();
  if (st.border == css::BorderKind::none || p.region.empty()) return;
  const BorderChars c = border_chars(st.border);
  const Region& r = p.region;
  canvas_.paint(r.x, r.y, border_row(c.top_left, c.top, c.top_right, r.width, style), p.clip);
  if (r.height >= 2)
    canvas_.paint(r.x, r.bottom() - 1, border_row(c.bottom_left, c.bottom, c.bottom_right, r.width, style), p.clip);
  const Strip left({Segment(c.left, style)}, 1), right({Segment(c.right, style)}, 1);
  for (int y = r.y + 1; y < r.bottom() - 1; ++y) {
    if (y < p.clip.y || y >= p.clip.bottom()) continue;
    canvas_.paint(r.x, y, left, p.clip);
    if (r.width >= 2) canvas_.paint(r.right() - 1, y, right, p.clip);
  }
}

// The track is filled first and the thumb painted over it. The thumb is sized from the full,
// unclipped bar and then cut to the visible part of the track.
void Compositor::paint_scrollbars(const Placement& p) {
  Widget& w = *p.widget;
  const Style track = Style::bg(theme_.scrollbar_background);
  const Style bar = Style::bg(theme_.scrollbar);
  const Size virt = w.virtual_size();
  const Offset off = w.scroll_offset();
  if (!p.vbar.empty()) {
    const Region vbar = p.vbar.intersection(p.clip);
    canvas_.fill(vbar, track);
    const auto [start, len] = thumb(p.vbar.height, p.content.height, virt.height, off.y);
    canvas_.fill(Region{p.vbar.x, p.vbar.y + start, p.vbar.width, len}.intersection(vbar), bar);
  }
  if (!p.hbar.empty()) {
    const Region hbar = p.hbar.intersection(p.clip);
    canvas_.fill(hbar, track);
    const auto [start, len] = thumb(p.hbar.width, p.content.width, virt.width, off.x);
    canvas_.fill(Region{p.hbar.x + start, p.hbar.y, len, p.hbar.height}.intersection(hbar), bar);
  }
}

// A widget with nothing visible is only marked clean. Otherwise its border, padding and scrollbar
// area is filled with the base style first, and the border is drawn over that.
void Compositor::paint(const std::vector<Placement>& placements, std::size_t index, bool render) {
  const Placement& p = placements[index];
  Widget& w = *p.widget;
  if (p.clip.empty()) {
    w.mark_clean();
    return;
  }
  const Style base = base_style(placements, index);
  fill_around(canvas_, p.clip, p.content_clip, base);
  const auto& st = w.styles();
  Style border_style = base;
  if (st.border_color) border_style = border_style.with_color(*st.border_color);
  paint_border(p, border_style);

  // Rendered rows are cached per widget. A new content region forces a render, since cached rows
  // have the old width and row count.
  Rows& rows = cache_[&w];
  if (rows.content != p.content) render = true;
  if (render) {
    rows.content = p.content;
    rows.strips.assign(static_cast<std::size_t>(std::max(0, p.content.height)), Strip());
  }
  // Only the rows that can be seen are asked for.
  const int first = p.content_clip.y - p.content.y;
  const int last = p.content_clip.bottom() - p.content.y;
  for (int y = first; y < last && !p.content_clip.empty(); ++y) {
    Strip& row = rows.strips[static_cast<std::size_t>(y)];
    // Each line is padded or cut to exactly the content width in the base style. When `render` is
    // false, the cached row is painted as it is.
    if (render) row = w.render_line(y).apply_style(base).adjust_cell_length(p.content.width, base);
    canvas_.paint(p.content.x, p.content.y + y, row, p.content_clip);
  }
  paint_scrollbars(p);
  w.mark_clean();
}

// Scroll deltas are taken from every widget on each call, so a full repaint also consumes them.
Compositor::Result Compositor::compose(const std::vector<Placement>& placements, Size size, bool relayout) {
  Result result;
  const bool resized = canvas_.size() != size;
  if (resized) canvas_ = CellBuffer(size.width, size.height);
  std::vector<int> deltas(placements.size(), 0);
  for (std::size_t i = 0; i < placements.size(); ++i) deltas[i] = placements[i].widget->take_scroll_delta();

  // A full repaint drops the cache. A canvas that was just recreated is already blank; otherwise
  // it is cleared first.
  if (relayout || resized) {
    cache_.clear();
    if (!resized) canvas_.fill({0, 0, size.width, size.height}, Style());
    for (std::size_t i = 0; i < placements.size(); ++i) paint(placements, i, true);
    result.painted = true;
    return result;
  }

  // A repainted widget covers its whole box, so what must be painted again
  // is the dirty widgets and whatever is drawn over them.
  std::vector<char> repaint(placements.size(), 0);
  std::vector<std::size_t> dirty;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    if (placements[i].widget->needs_repaint()) {
      repaint[i] = 1;
      dirty.push_back(i);
      continue;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (repaint[j] && !placements[j].clip.intersection(placements[i].clip).empty()) {
        repaint[i] = 2;
        break;
      }
    }
  }
  // Nothing dirty leaves the canvas untouched and `painted` false.
  if (dirty.empty()) return result;

  // A terminal scroll is offered only when a single widget is dirty and its delta is the only
  // nonzero one. It must also span the full screen width and move by less than its visible height,
  // so rows [content_clip.y, content_clip.bottom()) can be shifted instead of redrawn.
  if (dirty.size() == 1) {
    const Placement& p = placements[dirty.front()];
    const int dy = deltas[dirty.front()];
    const bool others_moved = std::any_of(deltas.begin(), deltas.end(), [&](int d) { return d != 0; }) &&
                              std::count_if(deltas.begin(), deltas.end(), [](int d) { return d != 0; }) > 1;
    if (dy != 0 && !others_moved && p.clip.x == 0 && p.clip.width == size.width &&
        std::abs(dy) < p.content_clip.height) {
      result.scroll = ScrollMove{p.content_clip.y, p.content_clip.bottom(), dy};
    }
  }
  // Marked widgets are painted in paint order, so anything drawn over a repainted widget is laid
  // on top again.
  for (std::size_t i = 0; i < placements.size(); ++i) {
    if (repaint[i]) paint(placements, i, repaint[i] == 1);
  }
  result.painted = true;
  return result;
}

}  // namespace tui
