#pragma once
// RichLog: a scrolling log of styled lines. write() lays content out to a
// width once, appends its lines, and follows the end when the view was at
// the end. Only the visible rows are rendered.
#include <memory>
#include <optional>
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
  int max_lines = 0;       // 0: unlimited; else the oldest lines are dropped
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
  // Empties the log.
  virtual void clear();

  const std::vector<richtext::Strip>& lines() const { return lines_; }
  bool wrap() const { return options_.wrap; }
  const RichLogOptions& log_options() const { return options_; }

  richtext::Strip render_line(int y) override;
  Size virtual_size() const override;
  int get_content_height(int width) override;

 private:
  RichLogOptions options_;
  std::vector<richtext::Strip> lines_;
  int widest_ = 0;
};

}  // namespace tui
