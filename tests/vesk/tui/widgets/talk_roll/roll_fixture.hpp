// Test helpers for the transcript: a TalkRoll on a screen of its own driven
// by the pilot (the widget fills the screen: one column of padding on each
// side and the scrollbar at the right edge), a detached TalkRoll given a
// size by hand, and readers for the lines the log holds.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "richtext/strip.hpp"
#include "tui/builtin/static.hpp"
#include "tui/testing/pilot.hpp"
#include "tui/screen.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace talk_roll_test {

using vesk::talk_roll::TalkRoll;
using Lines = std::vector<std::string>;

// A TalkRoll that keeps the plain text of every Text written to it, before
// the log lays it out (the log may fold a line wider than itself).
class RecordingRoll : public TalkRoll {
 public:
  using TalkRoll::TalkRoll;
  using TalkRoll::write;
  TalkRoll& write(const tui::LogContent& content, const tui::WriteOptions& options = {}) override {
    if (const auto* text = std::get_if<richtext::Text>(&content)) {
      written.push_back(text->plain());
      written_texts.push_back(*text);
    }
    return TalkRoll::write(content, options);
  }
  Lines written;
  std::vector<richtext::Text> written_texts;
};

// Tests never write to the real terminal: unless a test names a clipboard
// device of its own, the OSC 52 sequence goes to /dev/null.
inline vesk::modules::TalkRollOptions safe(const vesk::modules::TalkRollOptions& given) {
  vesk::modules::TalkRollOptions options = given;
  if (options.clipboard_device.empty() || options.clipboard_device == "/dev/tty") options.clipboard_device = "/dev/null";
  return options;
}
inline vesk::modules::TalkRollOptions quiet_options() {
  vesk::modules::TalkRollOptions options;
  options.clipboard_device = "/dev/null";
  return options;
}

// The transcript under `top_rows` rows of a docked bar (so that a drag can
// leave it upwards).
class RollScreen : public tui::Screen {
 public:
  inline static const tui::TypeInfo TYPE{"RollScreen", "#bar { dock: top; }", &tui::Screen::TYPE};
  const tui::TypeInfo& type_info() const override { return TYPE; }
  RollScreen(vesk::modules::TalkRollOptions options, int top_rows)
      : options_(safe(options)), top_rows_(top_rows) {}
  std::vector<std::unique_ptr<tui::Widget>> compose() override {
    std::vector<std::unique_ptr<tui::Widget>> kids;
    if (top_rows_ > 0) {
      std::string bar(static_cast<std::size_t>(top_rows_ - 1), '\n');
      kids.push_back(std::make_unique<tui::Static>("bar" + bar, tui::WidgetOptions{"bar", {}}));
    }
    options_.log.widget.id = "roll";
    kids.push_back(std::make_unique<RecordingRoll>(options_));
    return kids;
  }

 private:
  vesk::modules::TalkRollOptions options_;
  int top_rows_;
};

// A pilot showing one TalkRoll on a `width` x `height` terminal.
struct RollApp {
  explicit RollApp(tui::Size size = {80, 24}, vesk::modules::TalkRollOptions options = {}, int top_rows = 0)
      : pilot(size) {
    pilot.app().install_screen("roll",
                               [options, top_rows] { return std::make_unique<RollScreen>(options, top_rows); });
    pilot.start("roll");
  }
  RecordingRoll& roll() const { return pilot.app().screen().query_one<RecordingRoll>("#roll"); }
  // Screen column of the widget's content column x (x = 0 is the first
  // column after the padding).
  int screen_x(int x) const { return roll().content_region().x + x; }
  int screen_y(int y) const { return roll().content_region().y + y; }
  void settle() { pilot.run_until_idle(); }

  mutable tui::Pilot pilot;
};

// A RecordingRoll on a screen `screen_width` columns wide, or, with no
// width, one that has no App (every width it reads falls back).
struct RollOnScreen {
  explicit RollOnScreen(std::optional<int> screen_width, int height = 10) {
    if (screen_width) {
      app = std::make_unique<RollApp>(tui::Size{*screen_width, height});
      roll = &app->roll();
    } else {
      alone = std::make_unique<RecordingRoll>(quiet_options());
      roll = alone.get();
    }
  }
  std::unique_ptr<RollApp> app;
  std::unique_ptr<RecordingRoll> alone;
  RecordingRoll* roll = nullptr;
};

// A TalkRoll that was never mounted, with a widget width as a layout would
// give it (size().width = width - 2 for the padding).
inline std::unique_ptr<TalkRoll> detached(int width = 80, int height = 24) {
  auto roll = std::make_unique<TalkRoll>(quiet_options());
  const int inner = width - 2;
  roll->set_layout_region({0, 0, width, height}, {1, 0, inner - 1, height}, tui::Size{inner - 1, height},
                          tui::Size{1, 0});
  return roll;
}

inline Lines texts(const std::vector<richtext::Strip>& lines) {
  Lines out;
  for (const auto& l : lines) out.push_back(l.text());
  return out;
}

inline Lines texts(const TalkRoll& roll) { return texts(roll.lines()); }

// The lines written since `from`.
inline Lines texts_from(const TalkRoll& roll, std::size_t from) {
  Lines all = texts(roll);
  return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

// The style of the segment that holds byte `at` of the line's text.
inline richtext::Style style_at(const richtext::Strip& line, std::size_t at) {
  std::size_t pos = 0;
  for (const auto& seg : line.segments()) {
    if (at < pos + seg.text.size()) return seg.style;
    pos += seg.text.size();
  }
  return {};
}

// The style of the first occurrence of `needle` in the line.
inline richtext::Style style_of(const richtext::Strip& line, const std::string& needle) {
  const auto at = line.text().find(needle);
  EXPECT_NE(at, std::string::npos) << "no \"" << needle << "\" in \"" << line.text() << "\"";
  return at == std::string::npos ? richtext::Style() : style_at(line, at);
}

inline richtext::Style parse(const char* style) { return richtext::Style::parse(style); }

}  // namespace talk_roll_test
