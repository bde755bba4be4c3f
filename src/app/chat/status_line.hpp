// StatusLine: one row under the chat input. The left part says what is
// going on (model, mode, speed of the last reply, or the reply in
// progress); the right part holds key hints, dropped first when the row is
// too narrow. Both are styled Text, so anything taken from the server or
// the configuration is sanitised on the way in.
#pragma once
#include "richtext/text.hpp"
#include "tui/widget.hpp"

namespace app {

class StatusLine : public tui::Widget {
 public:
  static const tui::TypeInfo TYPE;  // "StatusLine { height: 1; }"
  const tui::TypeInfo& type_info() const override { return TYPE; }

  explicit StatusLine(tui::WidgetOptions options = {}) : tui::Widget(std::move(options)) {}

  void update(richtext::Text left, richtext::Text right);
  const richtext::Text& left() const { return left_; }
  const richtext::Text& right() const { return right_; }

  richtext::Strip render_line(int y) override;
  int get_content_height(int) override { return 1; }

 private:
  richtext::Text left_, right_;
};

}  // namespace app
