// RichLog: content is laid out once, when written, into Strips kept in
// order; painting a row is an index and a crop, so the cost of a frame does
// not depend on how long the log is, and a write costs only its own lines.
#include "tui/builtin/rich_log.hpp"

#include <algorithm>
#include <utility>

#include "tui/app.hpp"


namespace tui {

const TypeInfo RichLog::TYPE{"RichLog", "RichLog { background: $surface; color: $text; overflow-y: scroll; }",
                             &Widget::TYPE};

RichLog::RichLog(RichLogOptions options) : Widget(std::move(options.widget)), options_(std::move(options)) {}

RichLog& RichLog::write(std::string_view content, const WriteOptions& options) {
  return write(options_.markup ? richtext::Text::from_markup(content) : richtext::Text(content), options);
}

int RichLog::layout_width(const LogContent& content, const WriteOptions& options) const {
  if (options.width) return std::max(*options.width, 1);
  // Before the first layout the view's width is guessed as min_width.
  const int view = scrollable_size().width > 0 ? scrollable_size().width : options_.min_width;
  // The content's own width: a text's widest line; any other renderable
  // takes what it is given, the screen's width when there is one.
  int measured = 0;
  if (const auto* text = std::get_if<richtext::Text>(&content)) {
    measured = text->cell_length();
  } else {
    measured = has_app() ? app().size().width : view;
  }
  int width = measured;
  if (options.expand && measured < view) width = view;
  if (options.shrink && measured > view) width = view;
  return std::max({width, options_.min_width, 1});
}

std::vector<richtext::Strip> RichLog::render_content(const LogContent& content, int width) const {
  if (const auto* text = std::get_if<richtext::Text>(&content)) {
    if (options_.wrap) return text->render(width, true);
    // Unwrapped text keeps its lines whole; the view scrolls sideways.
    return text->render(std::max(text->cell_length(), 1), false);
  }
  const auto& renderable = std::get<std::shared_ptr<const richtext::Renderable>>(content);
  if (!renderable) return {};
  richtext::ConsoleOptions console_options;
  console_options.width = width;
  richtext::Console console(console_options);
  for (const auto& theme : themes_) console.push_theme(theme);
  return renderable->render_lines(console, width);
}

std::vector<richtext::Strip> RichLog::lay_out(const LogContent& content, const WriteOptions& options) const {
  auto lines = render_content(content, layout_width(content, options));
  // Content that renders to nothing still takes its line.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

RichLog& RichLog::write(const LogContent& content, const WriteOptions& options) {
  flush_deferred();  // sized since the last write, but not told yet
  // Before the first layout the width is a guess: the writes are kept and
  // written again, in order, once the real width is known.
  if (!sized_ && scrollable_size().width <= 0) deferred_.push_back(Deferred{content, options});
  append_lines(lay_out(content, options), options);
  return *this;
}

void RichLog::append_lines(std::vector<richtext::Strip> new_lines, const WriteOptions& options) {
  const bool follow = options.scroll_end.value_or(options_.auto_scroll && at_scroll_end());
  for (auto& line : new_lines) {
    widest_ = std::max(widest_, line.cell_length());
    lines_.push_back(std::move(line));
  }
  if (options_.max_lines > 0 && static_cast<int>(lines_.size()) > options_.max_lines) {
    const auto drop = lines_.size() - static_cast<std::size_t>(options_.max_lines);
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  if (follow) scroll_to(std::nullopt, max_scroll_y(), options.animate);
  refresh(needs_layout());
}

bool RichLog::needs_layout() const {
  // Only a log that sizes itself, or whose scrollbars come and go, changes
  // the layout when it grows.
  const auto& st = styles();
  return !st.height || st.height->unit == css::Scalar::Unit::auto_ || st.overflow_y == css::OverflowMode::auto_ ||
         st.overflow_x == css::OverflowMode::auto_;
}

void RichLog::clear() {
  lines_.clear();
  deferred_.clear();
  widest_ = 0;
  scroll_to(0, 0, false);
  refresh(needs_layout());
}

void RichLog::flush_deferred() {
  if (sized_ || scrollable_size().width <= 0) return;
  sized_ = true;
  auto pending = std::exchange(deferred_, {});
  const bool guessed = std::any_of(pending.begin(), pending.end(), [](const Deferred& d) { return !d.options.width; });
  if (!guessed) return;
  lines_.clear();
  widest_ = 0;
  scroll_to(0, 0, false);
  // Through the virtual write, so that a subclass's own width rule now
  // sees the real size.
  for (const auto& d : pending) write(d.content, d.options);
}

void RichLog::on_resize() {
  flush_deferred();
  const int height = scrollable_size().height;
  if (seen_height_ >= 0 && height != seen_height_) {
    // At its end by the height it had: lines written since then were
    // followed at that height.
    const bool was_at_end = scroll_offset().y >= std::max(0, virtual_size().height - seen_height_);
    if (was_at_end) scroll_end(false);
    else scroll_to(std::nullopt, scroll_offset().y, false);  // within the new range
  }
  seen_height_ = height;
}

richtext::Strip RichLog::render_line(int y) {
  flush_deferred();
  const Offset scroll = scroll_offset();
  const long index = static_cast<long>(y) + scroll.y;
  const int width = scrollable_size().width;
  const richtext::Style style = rich_style();
  if (y < 0 || index < 0 || index >= static_cast<long>(lines_.size())) {
    return richtext::Strip().adjust_cell_length(width, style);
  }
  const richtext::Strip& line = lines_[static_cast<std::size_t>(index)];
  const richtext::Strip visible = scroll.x == 0 ? line : line.crop(scroll.x, scroll.x + width);
  return visible.adjust_cell_length(width, style);
}

Size RichLog::virtual_size() const {
  return {std::max(widest_, scrollable_size().width), static_cast<int>(lines_.size())};
}

int RichLog::get_content_height(int) { return static_cast<int>(lines_.size()); }

}  // namespace tui
