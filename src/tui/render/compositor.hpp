// Compositor: the stage after layout. Paints the placed widgets of the
// current screen into a CellBuffer the size of the terminal: background,
// border, content rows (render_line, cropped and padded to the content
// width over the widget's CSS colours), scrollbars; children over parents,
// each clipped to its ancestors' content regions.
//
// Only dirty widgets are rendered again; the rows of the others are cached
// and reused, and when the layout is unchanged only the dirty widgets (and
// what lies over them) are painted, over the previous frame. When a single
// full-width widget scrolled and nothing else changed, it reports that move
// so the emitter can scroll the terminal instead of redrawing rows.
#pragma once
#include <optional>
#include <unordered_map>
#include <vector>

#include "richtext/color.hpp"
#include "richtext/strip.hpp"
#include "tui/render/cell_buffer.hpp"
#include "tui/layout.hpp"

namespace tui {

// Screen rows [top, bottom) moved up by dy rows (down when dy < 0).
struct ScrollMove {
  int top = 0, bottom = 0, dy = 0;
  friend bool operator==(const ScrollMove&, const ScrollMove&) = default;
};

struct CompositorTheme {
  richtext::Color scrollbar = richtext::Color::rgb(0x55, 0x55, 0x55);
  richtext::Color scrollbar_background = richtext::Color::rgb(0x24, 0x24, 0x24);
};

class Compositor {
 public:
  void set_theme(const CompositorTheme& theme) { theme_ = theme; }

  struct Result {
    bool painted = false;             // something was drawn
    std::optional<ScrollMove> scroll; // the frame is a pure scroll of one widget (plus its repaint)
  };

  // Paints a frame. `relayout`: the placements are new (every widget is
  // rendered and painted again on a cleared canvas).
  Result compose(const std::vector<Placement>& placements, Size size, bool relayout);

  const CellBuffer& frame() const { return canvas_; }

  // Drops cached rows of a widget that goes away.
  void forget(const Widget* widget) { cache_.erase(widget); }
  void clear_cache() { cache_.clear(); }

 private:
  struct Rows {
    Region content;
    std::vector<richtext::Strip> strips;
  };
  void paint(const std::vector<Placement>& placements, std::size_t index, bool render);
  richtext::Style base_style(const std::vector<Placement>& placements, std::size_t index) const;
  void paint_border(const Placement& p, const richtext::Style& style);
  void paint_scrollbars(const Placement& p);

  CellBuffer canvas_;
  CompositorTheme theme_;
  std::unordered_map<const Widget*, Rows> cache_;
};

}  // namespace tui
