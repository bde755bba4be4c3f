// Layout engine: dock, vertical and horizontal flow, fr/%/auto/cells,
// padding, collapsing margins, borders, align, scrollbar gutters.
#include "tui/layout.hpp"

#include <algorithm>
#include <cmath>

#include "tui/widget.hpp"
#include "tui/widget_internals.hpp"

namespace tui {

namespace {

using css::Scalar;
using Unit = css::Scalar::Unit;

// Every border kind other than none takes exactly one cell on each side.
int border_width(const css::Styles& st) { return st.border == css::BorderKind::none ? 0 : 1; }

bool visible(const Widget& w) { return w.styles().display; }

bool has_visible_children(const Widget& w) {
  return std::any_of(w.children().begin(), w.children().end(), [](const auto& c) { return visible(*c); });
}

// Rounds down, so 50% of 9 gives 4. The small epsilon keeps an exact result such as 30% of 10 from
// dropping to 2 when floating point yields 2.9999999.
int percent_of(double value, int whole) { return static_cast<int>(std::floor(whole * value / 100.0 + 1e-9)); }

// Columns / rows that border, padding and always-on scrollbars take.
int chrome_width(const css::Styles& st) {
  // Only scrollbars that are always shown (overflow scroll) count here. Scrollbars added by
  // overflow auto are decided later, in Arranger::place.
  int w = 2 * border_width(st) + st.padding.width();
  if (st.overflow_y == css::OverflowMode::scroll) w += st.scrollbar_size_vertical;
  return w;
}
int chrome_height(const css::Styles& st) {
  int h = 2 * border_width(st) + st.padding.height();
  if (st.overflow_x == css::OverflowMode::scroll) h += st.scrollbar_size_horizontal;
  return h;
}

// A widget with visible children takes all of `avail`. A leaf is asked for its content width
// within the space left after chrome, and the chrome is added back: with avail 20 and chrome 4 it
// is asked about 16.
int auto_width(Widget& w, int avail) {
  const auto& st = w.styles();
  if (has_visible_children(w)) return avail;  // containers fill
  const int chrome = chrome_width(st);
  return w.get_content_width(std::max(0, avail - chrome)) + chrome;
}

// `box` is the child's region without margin, in the same coordinates as the `area` passed to
// compute_flow, before any scroll offset is applied.
struct Slot {
  Widget* widget = nullptr;
  Region box;
  bool docked = false;
};

struct Flow {
  std::vector<Slot> slots;  // children order
  // `extent` is the size of the flowing block plus the space taken by docked children in each
  // direction.
  Size extent;              // what the children need (for scrolling)
};

// Main-axis size of one flowing child; fr is resolved by the caller.
struct Item {
  std::size_t slot = 0;
  css::Spacing margin;
  int cross = 0;       // width in a vertical flow, height in a horizontal one
  int main = 0;        // height / width
  double fr = 0;       // > 0: shares the remaining space
};

// Splits `space` among fr weights without losing cells to rounding.
void share_fr(std::vector<Item>& items, int space) {
  double total = 0;
  for (const auto& it : items) total += it.fr;
  if (total <= 0) return;
  double acc = 0;
  int given = 0;
  for (auto& it : items) {
    if (it.fr <= 0) continue;
    acc += it.fr;
    const int upto = static_cast<int>(std::floor(space * acc / total + 1e-9));
    it.main = std::max(0, upto - given);
    given = upto;
  }
}

// Lays out the children of `w` in `area` (its content region). When
// `measuring`, the area has no height yet: fr and % heights count as auto.
Flow compute_flow(Widget& w, Region area, bool measuring) {
  Flow flow;
  const auto& kids = w.children();
  Region rest = area;
  int docked_h = 0, docked_w = 0;
  std::vector<std::size_t> flowing;
  // Docked children are carved out of `rest` in child order, so an earlier dock takes the edge and
  // later ones sit inside it. Flowing children only reserve a slot here and are sized after all
  // docks.
  for (const auto& up : kids) {
    Widget& c = *up;
    if (!visible(c)) continue;
    const auto& st = c.styles();
    const auto m = st.margin;
    Slot slot{&c, {}, st.dock != css::Dock::none};
    if (!slot.docked) {
      flowing.push_back(flow.slots.size());
      flow.slots.push_back(slot);
      continue;
    }
    // A top or bottom dock is as wide as what is left minus its margins unless sized; % is of the
    // whole area, not of what is left. Its height is cells, % (except when measuring), or
    // otherwise auto; an fr height also falls to auto.
    if (st.dock == css::Dock::top || st.dock == css::Dock::bottom) {
      int width = rest.width - m.width();
      if (st.width && st.width->unit == Unit::cells) width = static_cast<int>(st.width->value);
      if (st.width && st.width->unit == Unit::percent) width = percent_of(st.width->value, area.width);
      if (st.width && st.width->unit == Unit::auto_) width = auto_width(c, rest.width - m.width());
      width = std::max(0, width);
      int height = 0;
      if (st.height && st.height->unit == Unit::cells) height = static_cast<int>(st.height->value);
      else if (st.height && st.height->unit == Unit::percent && !measuring) height = percent_of(st.height->value, area.height);
      else height = measure_auto_height(c, width);
      height = std::max(0, height);
      const int used = m.top + height + m.bottom;
      if (st.dock == css::Dock::top) {
        slot.box = {rest.x + m.left, rest.y + m.top, width, height};
        // Only a top dock moves the top of `rest`. A bottom dock is placed against the current
        // bottom, and both shrink the height.
        rest.y += used;
      } else {
        slot.box = {rest.x + m.left, rest.bottom() - m.bottom - height, width, height};
      }
      rest.height = std::max(0, rest.height - used);
      docked_h += used;
    } else {
      // Left and right docks have no fill default for width: unset or fr width is auto, which for
      // a container still fills what is left. Height fills what is left unless given in cells.
      int width = 0;
      if (st.width && st.width->unit == Unit::cells) width = static_cast<int>(st.width->value);
      else if (st.width && st.width->unit == Unit::percent) width = percent_of(st.width->value, area.width);
      else width = auto_width(c, rest.width - m.width());
      width = std::max(0, width);
      int height = rest.height - m.height();
      if (st.height && st.height->unit == Unit::cells) height = static_cast<int>(st.height->value);
      height = std::max(0, height);
      const int used = m.left + width + m.right;
      if (st.dock == css::Dock::left) {
        slot.box = {rest.x + m.left, rest.y + m.top, width, height};
        rest.x += used;
      } else {
        slot.box = {rest.right() - m.right - width, rest.y + m.top, width, height};
      }
      rest.width = std::max(0, rest.width - used);
      docked_w += used;
    }
    flow.slots.push_back(slot);
  }

  // Any layout other than vertical flows horizontally.
  const bool vertical = w.styles().layout == css::Layout::vertical;
  const int main_avail = vertical ? rest.height : rest.width;
  const int cross_avail = vertical ? rest.width : rest.height;
  std::vector<Item> items;
  items.reserve(flowing.size());
  for (std::size_t idx : flowing) {
    Widget& c = *flow.slots[idx].widget;
    const auto& st = c.styles();
    Item it{idx, st.margin};
    const int cross_margin = vertical ? it.margin.width() : it.margin.height();
    const auto& cross_rule = vertical ? st.width : st.height;
    const auto& main_rule = vertical ? st.height : st.width;
    // Cross axis: fills unless sized.
    it.cross = cross_avail - cross_margin;
    if (cross_rule) {
      switch (cross_rule->unit) {
        case Unit::cells: it.cross = static_cast<int>(cross_rule->value); break;
        case Unit::percent: it.cross = percent_of(cross_rule->value, cross_avail); break;
        case Unit::auto_:
          it.cross = vertical ? auto_width(c, cross_avail - cross_margin) : it.cross;
          break;
        case Unit::fr: break;
      }
    }
    it.cross = std::max(0, it.cross);
    // Main axis. Unset: auto in a vertical flow, 1fr in a horizontal one.
    Scalar rule = main_rule ? *main_rule : (vertical ? Scalar{0, Unit::auto_} : Scalar{1, Unit::fr});
    // While measuring there is no height to share or take a percentage of, so fr and % are
    // measured as auto.
    if (measuring && (rule.unit == Unit::fr || rule.unit == Unit::percent)) rule = Scalar{0, Unit::auto_};
    switch (rule.unit) {
      case Unit::cells: it.main = static_cast<int>(rule.value); break;
      case Unit::percent: it.main = percent_of(rule.value, main_avail); break;
      case Unit::fr: it.fr = rule.value > 0 ? rule.value : 0; break;
      case Unit::auto_:
        // Auto in a vertical flow is the child's height at its cross width. In a horizontal flow
        // it is the child's width against all of the main-axis space.
        it.main = vertical ? measure_auto_height(c, it.cross) : auto_width(c, main_avail);
        break;
    }
    it.main = std::max(0, it.main);
    items.push_back(it);
  }

  auto lead = [&](const css::Spacing& m) { return vertical ? m.top : m.left; };
  auto trail = [&](const css::Spacing& m) { return vertical ? m.bottom : m.right; };
  int margins = 0, fixed = 0;
  // Adjacent margins collapse to the larger one on either axis: a bottom margin of 2 above a top
  // margin of 1 leaves a gap of 2. The first lead and last trail margins count in full.
  for (std::size_t i = 0; i < items.size(); ++i) {
    margins += i == 0 ? lead(items[i].margin) : std::max(trail(items[i - 1].margin), lead(items[i].margin));
    if (items[i].fr <= 0) fixed += items[i].main;
  }
  if (!items.empty()) margins += trail(items.back().margin);
  // Anything not used by fixed sizes and margins goes to fr items. When they already overflow, fr
  // items get 0.
  share_fr(items, std::max(0, main_avail - fixed - margins));

  // Positions along the main axis with collapsed margins, then the block
  // is aligned as a whole.
  int pos = 0, block_main = 0, block_cross = 0;
  // Boxes are first placed from (0,0) with the same collapsed margins, and moved into `rest` after
  // alignment.
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& it = items[i];
    pos += i == 0 ? lead(it.margin) : std::max(trail(items[i - 1].margin), lead(it.margin));
    const int cross_lead = vertical ? it.margin.left : it.margin.top;
    const int cross_total = vertical ? it.margin.width() : it.margin.height();
    Region& box = flow.slots[it.slot].box;
    if (vertical) box = {cross_lead, pos, it.cross, it.main};
    else box = {pos, cross_lead, it.main, it.cross};
    pos += it.main;
    block_cross = std::max(block_cross, it.cross + cross_total);
  }
  if (!items.empty()) pos += trail(items.back().margin);
  block_main = pos;

  const auto& wst = w.styles();
  const int block_w = vertical ? block_cross : block_main;
  const int block_h = vertical ? block_main : block_cross;
  int dx = 0, dy = 0;
  // The offsets clamp at 0, so a block bigger than the space starts at its edge. Vertical
  // alignment is skipped while measuring because `rest` then has no height.
  if (wst.align_h == css::AlignH::center) dx = std::max(0, (rest.width - block_w) / 2);
  if (wst.align_h == css::AlignH::right) dx = std::max(0, rest.width - block_w);
  if (!measuring) {
    if (wst.align_v == css::AlignV::middle) dy = std::max(0, (rest.height - block_h) / 2);
    if (wst.align_v == css::AlignV::bottom) dy = std::max(0, rest.height - block_h);
  }
  // Only flowing items are moved here; docked boxes were placed in area coordinates already.
  for (const auto& it : items) {
    Region& box = flow.slots[it.slot].box;
    box.x += rest.x + dx;
    box.y += rest.y + dy;
  }
  // A top dock of height 3 without margins adds 3 to the height; docks on the other axis add to
  // the width.
  flow.extent = {std::max(block_w, 0) + docked_w, std::max(block_h, 0) + docked_h};
  return flow;
}

// Walks the tree depth first, so `result.placements` is in paint order and `result.resized` lists
// parents before children.
struct Arranger {
  LayoutResult result;

  void place(Widget& w, Region outer, Region parent_clip, int parent) {
    const auto& st = w.styles();
    const int b = border_width(st);
    // Scrollbars take space from the padding box; padding sits inside them.
    const Region inner{outer.x + b, outer.y + b, std::max(0, outer.width - 2 * b), std::max(0, outer.height - 2 * b)};
    // Scrollbars for overflow scroll are always reserved. For overflow auto they start at 0 and
    // are added below only when needed.
    int vb = st.overflow_y == css::OverflowMode::scroll ? st.scrollbar_size_vertical : 0;
    int hb = st.overflow_x == css::OverflowMode::scroll ? st.scrollbar_size_horizontal : 0;
    auto content_of = [&] {
      return Region{inner.x + st.padding.left, inner.y + st.padding.top,
                    std::max(0, inner.width - vb - st.padding.width()),
                    std::max(0, inner.height - hb - st.padding.height())};
    };
    Region content = content_of();
    const bool kids = has_visible_children(w);
    const Size old_size = w.size(), old_scrollable = w.scrollable_size();
    Flow flow;
    // Recomputes content and the child flow from the current vb and hb, and tells the widget its
    // region, content size and scrollbar sizes. The overflow checks below read w.virtual_size()
    // after each call, so it runs before them.
    auto relayout = [&] {
      content = content_of();
      if (kids) flow = compute_flow(w, content, false);
      w.set_layout_region(outer, content, content.size(), Size{vb, hb});
      WidgetInternals::set_children_extent(w, kids ? flow.extent : Size{});
    };
    relayout();
    // Adding the vertical scrollbar narrows the content and the layout is redone. The horizontal
    // check then sees that narrower content.
    if (st.overflow_y == css::OverflowMode::auto_ && vb == 0 && w.virtual_size().height > content.height) {
      vb = st.scrollbar_size_vertical;
      relayout();
    }
    if (st.overflow_x == css::OverflowMode::auto_ && hb == 0 && w.virtual_size().width > content.width) {
      hb = st.scrollbar_size_horizontal;
      relayout();
    }
    // Compares the widget's size and scrollable size before and after this layout; a widget is
    // listed only when one of them changed.
    if (w.size() != old_size || w.scrollable_size() != old_scrollable) result.resized.push_back(&w);

    // A smaller view or shorter content may leave the offset past the end.
    const Offset off = w.scroll_offset();
    const int max_y = w.max_scroll_y(), max_x = w.max_scroll_x();
    if (off.y > max_y || off.x > max_x) w.scroll_to(std::min(off.x, max_x), std::min(off.y, max_y), false);

    Placement p;
    p.widget = &w;
    p.region = outer;
    p.content = content;
    // Each clip is the box cut to the parent's content clip; the root's parent clip is the whole
    // terminal.
    p.clip = outer.intersection(parent_clip);
    p.content_clip = content.intersection(parent_clip);
    // The vertical bar stops above the horizontal bar's rows, and the horizontal bar stops before
    // the vertical bar's columns, so the corner belongs to neither.
    if (vb > 0) p.vbar = {inner.right() - vb, inner.y, vb, std::max(0, inner.height - hb)};
    if (hb > 0) p.hbar = {inner.x, inner.bottom() - hb, std::max(0, inner.width - vb), hb};
    p.parent = parent;
    // The index is taken before the push and becomes the `parent` of every child placement.
    const int index = static_cast<int>(result.placements.size());
    result.placements.push_back(p);
    if (!kids) return;
    // The clip is copied by value because the recursive calls push onto `placements` and may move
    // its storage.
    const Region child_clip = result.placements[static_cast<std::size_t>(index)].content_clip;
    const Offset scroll = w.scroll_offset();
    for (const auto& slot : flow.slots) {
      Region box = slot.box;
      // Docked children stay put; only flowing children move with the scroll offset.
      if (!slot.docked) {
        box.x -= scroll.x;
        box.y -= scroll.y;
      }
      place(*slot.widget, box, child_clip, index);
    }
  }
};

}  // namespace

// Content width is the outer width minus border, padding and any always-shown vertical scrollbar.
// With a 30-wide box, a solid border and no padding, a leaf of 5 content lines asks for 5 + 2 = 7.
int measure_auto_height(Widget& widget, int outer_width) {
  const auto& st = widget.styles();
  const int content_width = std::max(0, outer_width - chrome_width(st));
  int height = 0;
  if (has_visible_children(widget)) {
    height = compute_flow(widget, Region{0, 0, content_width, 0}, true).extent.height;
  } else {
    height = widget.get_content_height(content_width);
  }
  return std::max(0, height) + chrome_height(st);
}

// The root gets the whole terminal as both box and clip, and parent -1. An invisible root yields
// an empty result.
LayoutResult arrange(Widget& root, Size terminal) {
  Arranger a;
  const Region whole{0, 0, terminal.width, terminal.height};
  if (visible(root)) a.place(root, whole, whole, -1);
  return std::move(a.result);
}

}  // namespace tui
