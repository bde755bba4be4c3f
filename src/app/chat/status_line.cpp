// The status line under the input: model, mode, tokens per second.
#include "app/chat/status_line.hpp"

namespace app {

const tui::TypeInfo StatusLine::TYPE{"StatusLine", "StatusLine { height: 1; }", &tui::Widget::TYPE};

void StatusLine::update(richtext::Text left, richtext::Text right) {
  // Equal texts skip the repaint.
  if (left == left_ && right == right_) return;
  left_ = std::move(left);
  right_ = std::move(right);
  refresh();
}

richtext::Strip StatusLine::render_line(int y) {
  if (y != 0) return {};
  const int width = size().width;
  if (width <= 0) return {};
  // Copies are taken, so the no-wrap and ellipsis settings never touch the stored texts.
  richtext::Text l = left_, r = right_;
  l.set_no_wrap(true);
  l.set_overflow(richtext::Overflow::ellipsis);
  const auto left_lines = l.render(width, false);
  const richtext::Strip left_line = left_lines.empty() ? richtext::Strip() : left_lines.front();
  const int gap = 2;
  const int right_cells = r.cell_length();
  // The right part is dropped whole when it would not fit after a two-cell gap. For example, at
  // width 40, a 30-cell left and a 10-cell right need 42 cells, so only the left is shown.
  if (right_cells == 0 || left_line.cell_length() + gap + right_cells > width) return left_line;
  const auto right_lines = r.render(right_cells, false);
  std::vector<richtext::Segment> segs(left_line.segments().begin(), left_line.segments().end());
  // Padding pushes the right part flush to the edge. It is always at least the two-cell gap.
  segs.emplace_back(std::string(static_cast<std::size_t>(width - left_line.cell_length() - right_cells), ' '));
  if (!right_lines.empty()) segs.insert(segs.end(), right_lines.front().segments().begin(), right_lines.front().segments().end());
  return richtext::Strip(std::move(segs));
}

}  // namespace app
