// Small widgets for framework tests: a screen built from a function, a
// block of one repeated character, and a scrollable list of numbered rows.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "richtext/strip.hpp"
#include "tui/screen.hpp"
#include "tui/widget.hpp"

namespace tui::testing {

class TestScreen : public Screen {
 public:
  inline static const TypeInfo TYPE{"TestScreen", "", &Screen::TYPE};
  const TypeInfo& type_info() const override { return TYPE; }
  using Compose = std::function<std::vector<std::unique_ptr<Widget>>()>;
  explicit TestScreen(Compose compose = {}, WidgetOptions options = {})
      : Screen(std::move(options)), compose_(std::move(compose)) {}
  std::vector<std::unique_ptr<Widget>> compose() override {
    return compose_ ? compose_() : std::vector<std::unique_ptr<Widget>>{};
  }

 private:
  Compose compose_;
};

// Every content cell shows `ch`; asks for `height` rows and `width` columns
// when sized automatically.
class Fill : public Widget {
 public:
  inline static const TypeInfo TYPE{"Fill", "", &Widget::TYPE};
  const TypeInfo& type_info() const override { return TYPE; }
  Fill(std::string id, char ch, int height = 1, int width = 0, std::vector<std::unique_ptr<Widget>> kids = {})
      : Widget(WidgetOptions{std::move(id), {}}), ch_(ch), height_(height), width_(width), kids_(std::move(kids)) {}
  std::vector<std::unique_ptr<Widget>> compose() override { return std::move(kids_); }
  richtext::Strip render_line(int) override {
    const int w = scrollable_size().width;
    return richtext::Strip({richtext::Segment(std::string(static_cast<std::size_t>(w), ch_))}, w);
  }
  int get_content_height(int) override { return height_; }
  int get_content_width(int) override { return width_; }
  void set_char(char ch) {
    ch_ = ch;
    refresh();
  }

 private:
  char ch_;
  int height_, width_;
  std::vector<std::unique_ptr<Widget>> kids_;
};

// `count` rows; row i shows the digit i % 10 across the width. Counts the
// rows it was asked to render.
class Rows : public Widget {
 public:
  inline static const TypeInfo TYPE{"Rows", "Rows { overflow-y: scroll; height: 1fr; }", &Widget::TYPE};
  const TypeInfo& type_info() const override { return TYPE; }
  Rows(std::string id, int count) : Widget(WidgetOptions{std::move(id), {}}), count_(count) {}
  richtext::Strip render_line(int y) override {
    ++rendered;
    const int row = y + scroll_offset().y;
    const int w = scrollable_size().width;
    if (row >= count_) return {};
    return richtext::Strip({richtext::Segment(std::string(static_cast<std::size_t>(w), static_cast<char>('0' + row % 10)))}, w);
  }
  Size virtual_size() const override { return {scrollable_size().width, count_}; }
  int get_content_height(int) override { return count_; }
  int rendered = 0;

 private:
  int count_;
};

template <class... W>
std::vector<std::unique_ptr<Widget>> kids(std::unique_ptr<W>... w) {
  std::vector<std::unique_ptr<Widget>> v;
  (v.push_back(std::move(w)), ...);
  return v;
}

}  // namespace tui::testing
