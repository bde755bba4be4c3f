// Static: one piece of styled text, laid out once per content width and
// aligned per text-align. The compositor pads and colours what is left.
#include "tui/builtin/static.hpp"

#include <algorithm>
#include <utility>

namespace tui {

const TypeInfo Static::TYPE{"Static", "Static { height: auto; }", &Widget::TYPE};

namespace {

richtext::Text make_text(std::string_view content, bool markup) {
  return markup ? richtext::Text::from_markup(content) : richtext::Text(content);
}

// Shifts a line right so it sits centred or right-aligned in `width`. The
// padding carries no style: the widget's own colours go under it.
richtext::Strip align_line(const richtext::Strip& line, int width, css::TextAlign align) {
  const int excess = width - line.cell_length();
  if (excess <= 0 || align == css::TextAlign::left) return line;
  const int left = align == css::TextAlign::right ? excess : excess / 2;
  std::vector<richtext::Segment> segs;
  segs.reserve(line.segments().size() + 1);
  segs.emplace_back(std::string(static_cast<std::size_t>(left), ' '));
  segs.insert(segs.end(), line.segments().begin(), line.segments().end());
  return richtext::Strip(std::move(segs), line.cell_length() + left);
}

}  // namespace

Static::Static(std::string_view content, WidgetOptions options, bool markup)
    : Widget(std::move(options)), text_(make_text(content, markup)), markup_(markup) {}

Static::Static(richtext::Text content, WidgetOptions options)
    : Widget(std::move(options)), text_(std::move(content)) {}

void Static::update(std::string_view content) { update(make_text(content, markup_)); }

void Static::update(richtext::Text content) {
  // A new layout is only needed when the size the widget asks for may
  // change; a spinner frame in a fixed-size line is a repaint.
  const auto& st = styles();
  const int width = scrollable_size().width;
  bool layout = width <= 0 || (st.width && st.width->unit == css::Scalar::Unit::auto_);
  const bool auto_height = !st.height || st.height->unit == css::Scalar::Unit::auto_;
  int old_height = 0;
  if (!layout && auto_height) {
    ensure_lines(width);
    old_height = static_cast<int>(lines_.size());
  }
  text_ = std::move(content);
  lines_width_ = -1;
  if (!layout && auto_height) {
    ensure_lines(width);
    layout = static_cast<int>(lines_.size()) != old_height;
  }
  refresh(layout);
}

void Static::ensure_lines(int width) {
  const css::TextAlign align = styles().text_align;
  if (width == lines_width_ && align == lines_align_) return;
  lines_ = text_.render(std::max(width, 1), true);
  widest_ = 0;
  for (const auto& line : lines_) widest_ = std::max(widest_, line.cell_length());
  if (align != css::TextAlign::left)
    for (auto& line : lines_) line = align_line(line, width, align);
  lines_width_ = width;
  lines_align_ = align;
}

richtext::Strip Static::render_line(int y) {
  ensure_lines(scrollable_size().width);
  if (y < 0 || y >= static_cast<int>(lines_.size())) return {};
  return lines_[static_cast<std::size_t>(y)];
}

int Static::get_content_height(int width) {
  ensure_lines(width);
  return static_cast<int>(lines_.size());
}

int Static::get_content_width(int container_width) {
  ensure_lines(container_width);
  return widest_;
}

}  // namespace tui
