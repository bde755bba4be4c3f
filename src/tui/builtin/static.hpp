// Static: a widget that shows one piece of styled text, given as console
// markup or as a Text, and changed with update().
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "richtext/text.hpp"
#include "tui/widget.hpp"

namespace tui {

class Static : public Widget {
 public:
  static const TypeInfo TYPE;  // {"Static", "Static { height: auto; }", &Widget::TYPE}
  const TypeInfo& type_info() const override { return TYPE; }

  // `content` is console markup unless `markup` is false. Malformed markup
  // throws richtext::MarkupError.
  explicit Static(std::string_view content = "", WidgetOptions options = {}, bool markup = true);
  Static(richtext::Text content, WidgetOptions options);

  void update(std::string_view content);
  void update(richtext::Text content);
  const richtext::Text& renderable() const { return text_; }

  richtext::Strip render_line(int y) override;
  int get_content_height(int width) override;
  int get_content_width(int container_width) override;

 private:
  void ensure_lines(int width);
  richtext::Text text_;
  bool markup_ = true;
  // Rendered lines cached for one content width and alignment.
  std::vector<richtext::Strip> lines_;
  int lines_width_ = -1;
  css::TextAlign lines_align_ = css::TextAlign::left;
  int widest_ = 0;  // widest line before alignment
};

}  // namespace tui
