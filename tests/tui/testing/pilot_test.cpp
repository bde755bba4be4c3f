// The test pilot and the screen comparison the other screen tests rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tui/screen_expect.hpp"
#include "tui/test_widgets.hpp"
#include "tui/app.hpp"
#include "tui/render/compositor.hpp"
#include "tui/layout.hpp"
#include "tui/testing/pilot.hpp"

namespace tui {
namespace {

using testing::Fill;
using testing::kids;
using testing::TestScreen;

// Focusable widget that logs each key as "key=character" and each click as "click x,y" into a
// vector the caller owns. It consumes every key.
class KeyLog : public Widget {
 public:
  explicit KeyLog(std::vector<std::string>& log) : Widget(WidgetOptions{"keys", {}}), log_(log) { set_can_focus(true); }
  bool on_key(const Key& k) override {
    log_.push_back(k.key + "=" + k.character);
    return true;
  }
  void on_click(MouseEvent& e) override { log_.push_back("click " + std::to_string(e.x) + "," + std::to_string(e.y)); }

 private:
  std::vector<std::string>& log_;
};

// Each name maps to the Key it should become. " " and "space" both give {"space", " "}, and named
// keys such as enter, ctrl+c and shift+tab carry an empty character.
TEST(PilotKeys, NamesBecomeKeyEvents) {
  const std::vector<std::pair<std::string, Key>> cases = {
      {"a", {"a", "a"}},         {"A", {"A", "A"}},           {"1", {"1", "1"}},   {"space", {"space", " "}},
      {" ", {"space", " "}},     {"enter", {"enter", ""}},    {"ctrl+c", {"ctrl+c", ""}},
      {"é", {"é", "é"}},         {"shift+tab", {"shift+tab", ""}},
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(key_from_name(name), key);
  }
}

class PilotInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // On the 6x4 screen, #keys takes rows 0–1 with a one-column left padding, and #rest takes the
    // remaining rows 2–3.
    pilot.app().add_css("#keys { height: 2; padding: 0 1; } #rest { height: 1fr; background: #102030; }", "case");
    pilot.app().install_screen("main", std::make_unique<TestScreen>([this] {
      return kids(std::make_unique<KeyLog>(log), std::make_unique<Fill>("rest", 'r', 1, 3));
    }));
    pilot.start("main");
    // Without focus on KeyLog the typed and pressed keys would reach no handler that logs them.
    pilot.app().screen().query_one("#keys").focus();
  }
  // Declared before `pilot` so it is destroyed after it: the KeyLog inside the app holds a
  // reference to this vector.
  std::vector<std::string> log;
  Pilot pilot{Size{6, 4}};
};

TEST_F(PilotInput, TypeAndPressSendKeys) {
  // Each character becomes its own key event, so the space arrives as "space" with character " ".
  pilot.type("Hi 1");
  pilot.press({"enter", "ctrl+x"});
  EXPECT_EQ(log, (std::vector<std::string>{"H=H", "i=i", "space= ", "1=1", "enter=", "ctrl+x="}));
}

TEST_F(PilotInput, FedBytesGoThroughTheInputParser) {
  pilot.feed("\x1b[Aq");
  // SGR coordinates are 1-based: column 3, row 1 is screen (2,0). The one-column padding of #keys
  // makes that content x 1, giving "click 1,0".
  pilot.feed("\x1b[<0;3;1M\x1b[<0;3;1m");  // SGR press and release at column 3, row 1
  EXPECT_EQ(log, (std::vector<std::string>{"up=", "q=q", "click 1,0"}));
}

TEST_F(PilotInput, ClickOnASelectorIsRelativeToItsContent) {
  pilot.click("#keys", 2, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"click 2,1"}));
}

TEST_F(PilotInput, ScreenTextAndStyles) {
  // The two #keys rows show nothing and drop out as blanks, so only #rest's rows 2–3 hold text.
  // With `true`, blanks are kept, so row 0 is six spaces.
  EXPECT_EQ(pilot.screen_text(), "\n\nrrrrrr\nrrrrrr");
  EXPECT_EQ(pilot.screen_text(true).substr(0, 7), "      \n");
  EXPECT_EQ(pilot.style_at(0, 3).bgcolor(), richtext::Color::rgb(0x10, 0x20, 0x30));
  // Column 6 is past the last column of a six-wide screen.
  EXPECT_THROW(pilot.style_at(6, 0), std::out_of_range);
}

TEST(PilotThreads, RunUntilIdleCanWaitForWorkers) {
  Pilot pilot({6, 2});
  struct Posting : TestScreen {
    void on_mount() override {
      run_worker([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        app().call_from_thread([this] { done = true; });
      });
    }
    bool done = false;
  };
  // Ownership moves to the app, so the raw pointer is kept to read `done` afterwards.
  auto screen = std::make_unique<Posting>();
  Posting* raw = screen.get();
  pilot.app().install_screen("main", std::move(screen));
  pilot.start("main");
  // The worker sleeps 30 ms and then posts through call_from_thread, so `done` is only set if the
  // pilot waits for the worker and runs what it posted.
  EXPECT_TRUE(pilot.run_until_idle(true));
  EXPECT_TRUE(raw->done);
}

TEST(PilotWrap, NeedsAHeadlessDriverAndAManualClock) {
  AppOptions options;
  options.driver = std::make_unique<HeadlessDriver>();
  options.clock = std::make_shared<SteadyClock>();
  App steady(std::move(options));
  // A Pilot built around an App with a SteadyClock is rejected. The ManualClock app below is
  // accepted.
  EXPECT_THROW(Pilot{steady}, std::invalid_argument);

  AppOptions manual_options;
  manual_options.driver = std::make_unique<HeadlessDriver>(Size{4, 1});
  manual_options.clock = std::make_shared<ManualClock>();
  App app(std::move(manual_options));
  app.install_screen("main", std::make_unique<TestScreen>([] { return kids(std::make_unique<Fill>("f", 'w')); }));
  Pilot pilot(app);
  pilot.start("main");
  EXPECT_EQ(pilot.screen_text(), "wwww");
}

TEST(ScreenExpect, MismatchNamesTheRowAndColumn) {
  struct Case {
    const char* actual;
    const char* expected;
    const char* message;  // "" when they match
  };
  // Leading and trailing newlines and trailing spaces do not count. Columns are counted in
  // characters: in "╭─x" the difference is column 2, though its byte offset is 6.
  const std::vector<Case> cases = {
      {"ab\ncd", "\nab\ncd\n", ""},
      {"ab  \ncd\n\n", "ab\ncd", ""},
      {"ab\ncd", "ab\ncx", "row 1, from column 1"},
      {"ab\n", "ab\ncd", "row 1, from column 0"},
      {"╭─x", "╭──", "row 0, from column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto r = testing::screen_matches(c.actual, c.expected);
    EXPECT_EQ(static_cast<bool>(r), std::string(c.message).empty());
    if (!r) {
      EXPECT_NE(std::string(r.message()).find(c.message), std::string::npos) << r.message();
    }
  }
}

// The compositor reports a pure scroll of one full-width widget so the
// emitter can move the terminal's rows instead of redrawing them.
TEST(CompositorScroll, OnlyAPureFullWidthScrollIsReported) {
  struct Case {
    const char* name;
    const char* css;
    bool touch_header;
    std::optional<ScrollMove> expected;
  };
  const std::vector<Case> cases = {
      {"full width", "#log { height: 1fr; }", false, ScrollMove{1, 6, 2}},
      {"something else changed too", "#log { height: 1fr; }", true, std::nullopt},
      {"narrower than the screen", "#log { height: 1fr; width: 8; }", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pilot pilot({10, 6});
    pilot.app().add_css(std::string("#head { dock: top; height: 1; } ") + c.css, "case");
    pilot.app().install_screen("main", std::make_unique<TestScreen>([] {
      return kids(std::make_unique<Fill>("head", 'h'), std::make_unique<testing::Rows>("log", 100));
    }));
    pilot.start("main");
    Screen& screen = pilot.app().screen();
    const LayoutResult layout = arrange(screen, {10, 6});
    Compositor compositor;
    // This first compose fills the compositor's frame. The second compose, after the scroll, is
    // compared against it.
    compositor.compose(layout.placements, {10, 6}, true);
    screen.query_one("#log").scroll_relative(2);
    if (c.touch_header) screen.query_one<Fill>("#head").set_char('H');
    const auto result = compositor.compose(layout.placements, {10, 6}, false);
    EXPECT_TRUE(result.painted);
    EXPECT_EQ(result.scroll, c.expected);
    // Row 1 is the first row below the docked header, and after scrolling by 2 it shows row 2 of
    // the log in every case.
    EXPECT_EQ(compositor.frame().row_text(1).substr(0, 3), "222");
  }
}

}  // namespace
}  // namespace tui
