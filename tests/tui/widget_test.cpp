// Widget tree, queries, styles from DEFAULT_CSS, bindings, keys, focus,
// mouse routing and capture, scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/screen_expect.hpp"
#include "tui/test_widgets.hpp"
#include "tui/app.hpp"
#include "tui/builtin/static.hpp"
#include "tui/testing/pilot.hpp"

namespace tui {
namespace {

using testing::Fill;
using testing::kids;
using testing::TestScreen;

// Writes what happens to it into a shared log.
class Probe : public Widget {
 public:
  // TYPE gives Probe the selector name "Probe" and DEFAULT_CSS that makes each Probe take 1fr of
  // height. The parent pointer chains it to Widget::TYPE.
  inline static const TypeInfo TYPE{"Probe", "Probe { height: 1fr; }", &Widget::TYPE};
  const TypeInfo& type_info() const override { return TYPE; }
  // log_ is held by reference, so the vector passed in must outlive the Probe. The children are
  // kept until compose hands them over.
  Probe(std::string id, std::vector<std::string>& log, std::vector<std::unique_ptr<Widget>> children = {})
      : Widget(WidgetOptions{std::move(id), {}}), log_(log), children_(std::move(children)) {}
  // The children are moved out, so a second compose call would hand back an empty list. The log
  // entry lets tests check compose order against mount order.
  std::vector<std::unique_ptr<Widget>> compose() override {
    log_.push_back("compose " + id());
    return std::move(children_);
  }
  void on_mount() override { log_.push_back("mount " + id()); }
  void on_unmount() override { log_.push_back("unmount " + id()); }
  void on_mouse_down(MouseEvent& e) override { record("down", e); }
  void on_mouse_move(MouseEvent& e) override { record("move", e); }
  void on_mouse_up(MouseEvent& e) override { record("up", e); }
  void on_click(MouseEvent& e) override { record("click", e); }
  // Every key that reaches on_key is logged whether or not it is handled. The return value is
  // consume_keys, and OnKeyBubblesUntilHandled expects false to pass the key on to the parent.
  bool on_key(const Key& k) override {
    log_.push_back(id() + " key " + k.key);
    return consume_keys;
  }
  void on_focus() override { log_.push_back("focus " + id()); }
  void on_blur() override { log_.push_back("blur " + id()); }
  // binds is returned by value on each call, so a test can fill binds after construction and
  // before the first key press.
  std::vector<Binding> bindings() const override { return binds; }

  std::vector<Binding> binds;
  bool consume_keys = false;

 private:
  // Logs the content-relative x,y and then the screen position after "@". For example, a click at
  // screen 3,1 on #pad logs "pad click 1,0 @3,1".
  void record(const char* what, const MouseEvent& e) {
    log_.push_back(id() + " " + what + " " + std::to_string(e.x) + "," + std::to_string(e.y) + " @" +
                   std::to_string(e.screen_x) + "," + std::to_string(e.screen_y));
  }
  std::vector<std::string>& log_;
  std::vector<std::unique_ptr<Widget>> children_;
};

std::unique_ptr<Probe> probe(std::string id, std::vector<std::string>& log,
                             std::vector<std::unique_ptr<Widget>> children = {}) {
  return std::make_unique<Probe>(std::move(id), log, std::move(children));
}

// A screen with bindings of its own, for the key tables.
class KeyScreen : public TestScreen {
 public:
  // Only "one" and "two" are registered here. "q" is bound to quit, which this screen never
  // registers, so that key must be handled above the screen.
  KeyScreen(std::vector<std::string>& log, Compose compose) : TestScreen(std::move(compose)), log_(log) {
    add_action("one", [this] { log_.push_back("screen one"); });
    add_action("two", [this] { log_.push_back("screen two"); });
  }
  std::vector<Binding> bindings() const override {
    return {{"1", "one", "One", false}, {"2,x", "two", "Two", false}, {"q", "quit", "Quit", false}};
  }

 private:
  std::vector<std::string>& log_;
};

// ASSERT_EQ inside a void helper returns only from the helper. The calling test goes on, and its
// later checks then fail on their own.
void show_screen(Pilot& pilot, std::unique_ptr<Screen> screen) {
  pilot.app().install_screen("main", std::move(screen));
  pilot.start("main");
  ASSERT_EQ(pilot.app().error(), "");
}

void show(Pilot& pilot, TestScreen::Compose compose) {
  show_screen(pilot, std::make_unique<TestScreen>(std::move(compose)));
}

// Expected trace: a is composed, its child b is composed and mounted, and only then is a mounted.
// The sibling c is composed after a is fully mounted.
TEST(WidgetTree, ChildrenAreComposedAndMountedBeforeTheirParent) {
  std::vector<std::string> log;
  Pilot pilot({20, 4});
  show(pilot, [&log] { return kids(probe("a", log, kids(probe("b", log))), probe("c", log)); });
  EXPECT_EQ(log, (std::vector<std::string>{"compose a", "compose b", "mount b", "mount a", "compose c", "mount c"}));
}

// query_one in on_mount finds #inner only if children are mounted before their parent. The
// WidgetQuery test shows that a failed query_one throws NoMatches.
TEST(WidgetTree, ParentOnMountSeesItsDescendants) {
  class Parent : public Widget {
   public:
    std::vector<std::unique_ptr<Widget>> compose() override { return kids(std::make_unique<Fill>("inner", 'i')); }
    void on_mount() override { found = &query_one<Fill>("#inner"); }
    Fill* found = nullptr;
  };
  Pilot pilot({20, 4});
  Parent* parent = nullptr;
  show(pilot, [&parent] {
    auto p = std::make_unique<Parent>();
    parent = p.get();
    return kids(std::move(p));
  });
  ASSERT_NE(parent, nullptr);
  EXPECT_NE(parent->found, nullptr);
}

// On the 6x3 screen, #top holds row 0 and the late Probe's 1fr takes the 2 rows left, giving
// region {0,1,6,2}. Fill is not a Probe, so the leaf adds nothing to the log.
TEST(WidgetTree, MountAtRunTimeComposesStylesAndShowsTheChild) {
  std::vector<std::string> log;
  Pilot pilot({6, 3});
  show(pilot, [] { return kids(std::make_unique<Fill>("top", 't')); });
  auto& screen = pilot.app().screen();
  screen.mount(probe("late", log, kids(std::make_unique<Fill>("leaf", 'l'))));
  pilot.run_until_idle();
  EXPECT_EQ(log, (std::vector<std::string>{"compose late", "mount late"}));
  // Probe's DEFAULT_CSS (height: 1fr) was loaded when the type first mounted.
  EXPECT_EQ(screen.query_one("#late").region(), (Region{0, 1, 6, 2}));
  testing::expect_screen(pilot, R"(
tttttt
llllll
)");
}

TEST(WidgetQuery, FindsDescendantsByIdAndType) {
  Pilot pilot({20, 4});
  show(pilot, [] {
    return kids(std::make_unique<Fill>("outer", 'o', 1, 0, kids(std::make_unique<Static>("x", WidgetOptions{"deep", {}}))),
                std::make_unique<Fill>("sibling", 's'));
  });
  Screen& screen = pilot.app().screen();
  EXPECT_EQ(screen.query_one("#deep").id(), "deep");
  EXPECT_EQ(screen.query_one<Static>("#deep").id(), "deep");
  EXPECT_EQ(screen.query_one("Static").id(), "deep");
  EXPECT_EQ(screen.query_one("Fill#sibling").id(), "sibling");
  Widget& outer = screen.query_one("#outer");
  // A query on a widget searches only its subtree, and #deep's parent is #outer itself.
  EXPECT_EQ(outer.query_one("#deep").parent(), &outer);

  struct Bad {
    const char* name;
    std::function<void()> query;
    bool wrong_type;
  };
  // Only the typed query with the wrong class throws WrongType. An id that exists under a
  // different type selector, such as "Static#sibling", is treated as no match.
  const std::vector<Bad> bad = {
      {"missing id", [&] { screen.query_one("#nope"); }, false},
      {"sibling is no descendant", [&] { outer.query_one("#sibling"); }, false},
      {"the widget itself is no descendant", [&] { outer.query_one("#outer"); }, false},
      {"type and id disagree", [&] { screen.query_one("Static#sibling"); }, false},
      {"wrong class", [&] { screen.query_one<Static>("#sibling"); }, true},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    if (b.wrong_type) EXPECT_THROW(b.query(), WrongType);
    else EXPECT_THROW(b.query(), NoMatches);
  }
}

// Base's CSS asks for 3 rows and red text. Derived overrides only the height, so it should keep
// the red color.
struct Base : Widget {
  inline static const TypeInfo TYPE{"Base", "Base { height: 3; color: #ff0000; }", &Widget::TYPE};
  const TypeInfo& type_info() const override { return TYPE; }
  using Widget::Widget;
};
struct Derived : Base {
  inline static const TypeInfo TYPE{"Derived", "Derived { height: 2; }", &Base::TYPE};
  const TypeInfo& type_info() const override { return TYPE; }
  using Base::Base;
};
// "widht" is not a style property. MalformedDefaultCssEndsTheAppNamingTheRule expects starting the
// app to fail with that name in the error.
struct Broken : Widget {
  inline static const TypeInfo TYPE{"Broken", "Broken { widht: 3; }", &Widget::TYPE};
  const TypeInfo& type_info() const override { return TYPE; }
};

// Derived's region height of 2 shows that its own rule is applied after Base's rule of 3. Its
// color still comes from Base.
TEST(WidgetStyles, DefaultCssOfTheTypeChainLoadsBaseFirst) {
  Pilot pilot({10, 8});
  show(pilot, [] {
    return kids(std::make_unique<Derived>(WidgetOptions{"d", {}}), std::make_unique<Base>(WidgetOptions{"b", {}}));
  });
  const auto& d = pilot.app().screen().query_one("#d");
  const auto& b = pilot.app().screen().query_one("#b");
  EXPECT_EQ(d.region().height, 2);  // the subclass rule wins over the base rule
  EXPECT_EQ(b.region().height, 3);
  ASSERT_TRUE(d.styles().color.has_value());
  EXPECT_EQ(*d.styles().color, richtext::Color::rgb(0xff, 0, 0));  // inherited rule from Base
}

TEST(WidgetStyles, MalformedDefaultCssEndsTheAppNamingTheRule) {
  Pilot pilot({10, 4});
  pilot.app().install_screen("main", std::make_unique<TestScreen>([] { return kids(std::make_unique<Broken>()); }));
  pilot.start("main");
  EXPECT_TRUE(pilot.app().exit_requested());
  EXPECT_EQ(pilot.app().return_code(), 1);
  EXPECT_NE(pilot.app().error().find("widht"), std::string::npos) << pilot.app().error();
}

// keys are pressed in order, log is the expected record of actions, and exits says whether the app
// should have asked to quit.
struct KeyCase {
  const char* name;
  std::vector<const char*> keys;
  std::vector<std::string> log;
  bool exits;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class WidgetKeys : public ::testing::TestWithParam<KeyCase> {};

// Focus is given before log.clear, so the focus entry is dropped. The screen text is compared
// afterwards to show that handled keys did not change what is drawn.
TEST_P(WidgetKeys, ReachTheirAction) {
  const auto& c = GetParam();
  std::vector<std::string> log;
  Pilot pilot({10, 3});
  Probe* focused = nullptr;
  auto screen = std::make_unique<KeyScreen>(log, [&] {
    auto p = probe("p", log);
    p->set_can_focus(true);
    p->add_action("mine", [&log] { log.push_back("p mine"); });
    // Binding "1" to an action the widget lacks checks that such a binding does not swallow the
    // key. The screen's own "1" binding must still run.
    p->binds = {{"m", "mine", "", false}, {"1", "missing", "", false}};
    focused = p.get();
    return kids(std::move(p));
  });
  show_screen(pilot, std::move(screen));
  focused->focus();
  log.clear();
  const std::string before = pilot.screen_text();
  for (const char* k : c.keys) pilot.press(k);
  EXPECT_EQ(log, c.log);
  EXPECT_EQ(pilot.app().exit_requested(), c.exits);
  if (!c.exits) {
    EXPECT_EQ(pilot.screen_text(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, WidgetKeys,
    ::testing::Values(
        KeyCase{"UnknownActionOfTheFocusedWidgetGoesOnToTheScreen", {"1"}, {"screen one"}, false},
        KeyCase{"OneOfSeveralKeys", {"x", "2"}, {"screen two", "screen two"}, false},
        KeyCase{"FocusedWidgetFirst", {"m"}, {"p mine"}, false},
        KeyCase{"UnboundKeysReachOnKeyOnly", {"z", "enter"}, {"p key z", "p key enter"}, false},
        KeyCase{"ActionTheScreenLacksFallsBackToTheApp", {"q"}, {}, true},
        KeyCase{"CtrlCQuitsByDefault", {"ctrl+c"}, {}, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Trace: on "k" neither probe consumes, so in and then out log it. On "j" the outer probe
// consumes, which still logs both. On "h" the inner probe consumes, so the key stops there.
TEST(WidgetKeys, OnKeyBubblesUntilHandled) {
  std::vector<std::string> log;
  Pilot pilot({10, 3});
  Probe* inner = nullptr;
  Probe* outer = nullptr;
  show(pilot, [&] {
    auto in = probe("in", log);
    inner = in.get();
    auto out = probe("out", log, kids(std::move(in)));
    outer = out.get();
    return kids(std::move(out));
  });
  inner->set_can_focus(true);
  inner->focus();
  EXPECT_TRUE(inner->has_focus());
  log.clear();
  pilot.press("k");
  outer->consume_keys = true;
  pilot.press("j");
  inner->consume_keys = true;
  pilot.press("h");
  EXPECT_EQ(log, (std::vector<std::string>{"in key k", "out key k", "in key j", "out key j", "in key h"}));
}

// Order matters: the new widget gets focus first, but the old widget's blur is logged before the
// new widget's focus.
TEST(WidgetFocus, MovingFocusBlursTheOldWidget) {
  std::vector<std::string> log;
  Pilot pilot({10, 3});
  show(pilot, [&] { return kids(probe("a", log), probe("b", log)); });
  auto& screen = pilot.app().screen();
  log.clear();
  screen.query_one("#a").focus();
  screen.query_one("#b").focus();
  EXPECT_EQ(log, (std::vector<std::string>{"focus a", "blur a", "focus b"}));
  EXPECT_EQ(screen.focused(), &screen.query_one("#b"));
}

// A 10x6 screen: #pad (rows 0-2, padding 1 2, so content starts at 2,1)
// and #other below it.
class WidgetMouse : public ::testing::Test {
 protected:
  // #pad fills rows 0-2 and its padding of 1 row and 2 columns puts its content origin at screen
  // (2,1). #other takes the remaining rows 3-5.
  void SetUp() override {
    pilot.app().add_css("#pad { height: 3; padding: 1 2; } #other { height: 1fr; }", "case");
    show(pilot, [this] { return kids(probe("pad", log), probe("other", log)); });
    pad = &pilot.app().screen().query_one<Probe>("#pad");
    log.clear();
  }
  std::vector<std::string> log;
  Pilot pilot{Size{10, 6}};
  Probe* pad = nullptr;
};

// Screen (3,1) maps to pad content (1,0). Screen (0,4) is one row into #other, which has no
// padding, so it maps to (0,1).
TEST_F(WidgetMouse, EventsGoToTheWidgetUnderThePointerRelativeToItsContent) {
  pilot.click(3, 1);
  pilot.click(0, 4);
  EXPECT_EQ(log, (std::vector<std::string>{"pad down 1,0 @3,1", "pad up 1,0 @3,1", "pad click 1,0 @3,1",
                                           "other down 0,1 @0,4", "other up 0,1 @0,4", "other click 0,1 @0,4"}));
}

// Capture starts after the press. Moves outside #pad then report coordinates relative to pad's
// content, negative at (0,0) -> (-2,-1). After release, (9,5) goes to #other as (9,2).
TEST_F(WidgetMouse, CaptureSendsEverythingToTheWidgetEvenOutsideIt) {
  pilot.mouse_down(4, 1);
  pad->capture_mouse();
  pilot.mouse_move(0, 0);
  pilot.mouse_move(9, 5);
  pilot.mouse_up(9, 5);
  pad->release_mouse();
  pilot.mouse_move(9, 5);
  EXPECT_EQ(log, (std::vector<std::string>{"pad down 2,0 @4,1", "pad move -2,-1 @0,0", "pad move 7,4 @9,5",
                                           "pad up 7,4 @9,5", "other move 9,2 @9,5"}));
}

// Without capture, move and up go to whichever widget is under the pointer, and no click is logged
// anywhere. The second half shows that any movement between down and up also rules out a click,
// even when the pointer returns to where it started.
TEST_F(WidgetMouse, DragWithoutCaptureFollowsThePointerAndIsNoClick) {
  pilot.drag(3, 1, 3, 4);
  EXPECT_EQ(log, (std::vector<std::string>{"pad down 1,0 @3,1", "other move 3,1 @3,4", "other up 3,1 @3,4"}));
  log.clear();
  pilot.mouse_down(3, 1);
  pilot.mouse_move(4, 1);
  pilot.mouse_up(3, 1);  // back where it started: it moved, so no click
  EXPECT_EQ(log, (std::vector<std::string>{"pad down 1,0 @3,1", "pad move 2,0 @4,1", "pad up 1,0 @3,1"}));
}

// Each step's delta is its new offset minus the previous one. For example, "before the start" goes
// from 2 toward -8, is clamped to 0, and so yields a delta of -2.
TEST(WidgetScroll, ScrollToClampsAndRecordsTheDelta) {
  Pilot pilot({10, 4});
  show(pilot, [] { return kids(std::make_unique<testing::Rows>("rows", 10)); });
  auto& rows = pilot.app().screen().query_one("#rows");
  // 10 rows of content in a 4-row view leaves 10 - 4 = 6 rows to scroll.
  EXPECT_EQ(rows.max_scroll_y(), 6);
  struct Step {
    const char* what;
    std::function<void()> act;
    int offset;
  };
  const std::vector<Step> steps = {
      {"to 2", [&] { rows.scroll_to(2, false); }, 2},
      {"past the end", [&] { rows.scroll_to(99, false); }, 6},
      {"relative up", [&] { rows.scroll_relative(-4); }, 2},
      {"before the start", [&] { rows.scroll_relative(-10); }, 0},
      {"end", [&] { rows.scroll_end(false); }, 6},
      {"home", [&] { rows.scroll_home(false); }, 0},
  };
  // Any delta gathered before the steps is taken and discarded, so the first step's delta is
  // measured from the starting offset.
  rows.take_scroll_delta();
  int last = rows.scroll_offset().y;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(rows.scroll_offset().y, s.offset);
    EXPECT_EQ(rows.take_scroll_delta(), s.offset - last);
    EXPECT_EQ(rows.at_scroll_end(), s.offset == 6);
    last = s.offset;
  }
}

// Each wheel step moves 3 lines. Two steps from 3 reach 6, which is also the maximum, and one step
// up returns to 3.
TEST(WidgetScroll, WheelScrollsThreeLines) {
  Pilot pilot({10, 4});
  show(pilot, [] { return kids(std::make_unique<testing::Rows>("rows", 10)); });
  auto& rows = pilot.app().screen().query_one("#rows");
  pilot.scroll(1, 1, Pilot::Wheel::down);
  EXPECT_EQ(rows.scroll_offset().y, 3);
  pilot.scroll(1, 1, Pilot::Wheel::down, 2);
  EXPECT_EQ(rows.scroll_offset().y, 6);
  pilot.scroll(1, 1, Pilot::Wheel::up);
  EXPECT_EQ(rows.scroll_offset().y, 3);
  testing::expect_screen(pilot, R"(
333333333
444444444
555555555
666666666
)");
}

// #box is 4 rows tall and holds 5 + 5 = 10 rows, so it can scroll 6. The wheel at (0,0) is over
// #a, which does not scroll, so the box scrolls to 3, showing the last two rows of #a and the
// first two of #b.
TEST(WidgetScroll, WheelOverAFixedChildScrollsItsContainer) {
  Pilot pilot({6, 4});
  pilot.app().add_css("#box { height: 1fr; overflow-y: scroll; } #a { height: 5; } #b { height: 5; }", "case");
  show(pilot, [] {
    return kids(std::make_unique<Fill>("box", ' ', 1, 0, kids(std::make_unique<Fill>("a", 'a'), std::make_unique<Fill>("b", 'b'))));
  });
  auto& box = pilot.app().screen().query_one("#box");
  EXPECT_EQ(box.max_scroll_y(), 6);
  pilot.scroll(0, 0, Pilot::Wheel::down);
  EXPECT_EQ(box.scroll_offset().y, 3);
  testing::expect_screen(pilot, R"(
aaaaa
aaaaa
bbbbb
bbbbb
)");
}

}  // namespace
}  // namespace tui
