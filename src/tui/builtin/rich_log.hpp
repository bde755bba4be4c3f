// RichLog: a scrolling log of styled lines. write() lays content out to a
// width once, appends its lines, and follows the end when the view was at
// the end. Only the visible rows are rendered.
//
// Width of a write: the explicit `width` when given; else the content's
// own width (its widest line, for text), widened to the scrollable width
// with `expand`, narrowed to it with `shrink`, and never below `min_width`.
// Writes made before the widget has ever had a size are laid out at once
// (so lines() is never stale) and written again, in order and through the
// (virtual) write, when the first layout gives the widget its size.
//
// A visible row is the line cropped at the horizontal scroll and extended
// to the scrollable width in the log's own colours.
#pragma once
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "richtext/console.hpp"
#include "richtext/strip.hpp"
#include "richtext/text.hpp"
#include "tui/widget.hpp"

namespace tui {

// What write() accepts: styled text, or any renderable (Markdown, …).
using LogContent = std::variant<richtext::Text, std::shared_ptr<const richtext::Renderable>>;

struct RichLogOptions {
  WidgetOptions widget;
  int max_lines = 0;       // 0: unlimited; else the oldest lines are dropped (a move of the rest)
  int min_width = 78;      // width used before the widget has a size
  bool wrap = false;       // break over-long lines (else they are cropped)
  bool markup = false;     // strings written are console markup
  bool auto_scroll = true; // follow the end when the view is at the end
};

struct WriteOptions {
  std::optional<int> width;        // lay out to this width (wins over the widget's)
  bool expand = false;             // use the whole widget width
  bool shrink = true;
  std::optional<bool> scroll_end;  // default: auto_scroll
  bool animate = false;
};

class RichLog : public Widget {
 public:
  static const TypeInfo TYPE;  // "RichLog { background: $surface; color: $text; overflow-y: scroll; }"
  const TypeInfo& type_info() const override { return TYPE; }

  explicit RichLog(RichLogOptions options = {});

  // Lays the content out and appends its lines; returns this log.
  virtual RichLog& write(const LogContent& content, const WriteOptions& options = {});
  RichLog& write(const richtext::Text& text, const WriteOptions& options = {}) {
    return write(LogContent(text), options);
  }
  // A string: console markup when the log was made with `markup`, else
  // plain text.
  RichLog& write(std::string_view content, const WriteOptions& options = {});
  // Empties the log.
  virtual void clear();
  // The lines write() would append for this content, without appending
  // them.
  std::vector<richtext::Strip> lay_out(const LogContent& content, const WriteOptions& options = {}) const;

  const std::vector<richtext::Strip>& lines() const { return lines_; }
  bool wrap() const { return options_.wrap; }
  const RichLogOptions& log_options() const { return options_; }
  // Themes for the consoles that lay out renderables written to this log:
  // a theme pushed here restyles what is written afterwards.
  void push_theme(const richtext::Theme& theme) { themes_.push_back(theme); }
  void pop_theme() {
    if (!themes_.empty()) themes_.pop_back();
  }

  richtext::Strip render_line(int y) override;
  Size virtual_size() const override;
  int get_content_height(int width) override;
  // A view at its end stays at its end when the log gets shorter or taller;
  // a view scrolled up keeps the line at its top (as far as it can).
  void on_resize() override;

 protected:
  // Whether growing changes the layout (a log that sizes itself, or whose
  // scrollbars come and go).
  bool needs_layout() const;

 private:
  struct Deferred {
    LogContent content;
    WriteOptions options;
  };
  int layout_width(const LogContent& content, const WriteOptions& options) const;
  std::vector<richtext::Strip> render_content(const LogContent& content, int width) const;
  void append_lines(std::vector<richtext::Strip> new_lines, const WriteOptions& options);
  void flush_deferred();

  RichLogOptions options_;
  std::vector<richtext::Theme> themes_;
  std::vector<richtext::Strip> lines_;
  int widest_ = 0;
  // Writes made before the widget had a size, replayed at its first layout.
  std::vector<Deferred> deferred_;
  bool sized_ = false;
  // The view's height at the last resize (-1: never sized).
  int seen_height_ = -1;
};

}  // namespace tui
