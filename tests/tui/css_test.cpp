// Style sheets: the screens' sheets as written, selector matching and
// precedence, inheritance, theme and sheet variables, values and errors.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tui/css/styles.hpp"

namespace tui::css {

// Readable failure output for whole-Styles comparisons.
void PrintTo(const Scalar& s, std::ostream* os) {
  // Indexed by the Unit's enum value. An auto_ scalar prints only "auto", and its value is left
  // out.
  static const char* units[] = {"", "%", "fr", "auto"};
  *os << (s.unit == Scalar::Unit::auto_ ? "" : std::to_string(s.value)) << units[static_cast<int>(s.unit)];
}
// Prints each field so a failed whole-Styles comparison shows what differs. Unset optionals are
// left out of the output.
void PrintTo(const Styles& s, std::ostream* os) {
  auto opt = [&](const char* name, const std::optional<Scalar>& v) {
    if (v) { *os << name << '='; PrintTo(*v, os); *os << ' '; }
  };
  auto col = [&](const char* name, const std::optional<richtext::Color>& c) {
    if (c) *os << name << '=' << c->to_string() << ' ';
  };
  auto sp = [&](const char* name, const Spacing& p) {
    *os << name << '=' << p.top << ',' << p.right << ',' << p.bottom << ',' << p.left << ' ';
  };
  *os << "{layout=" << int(s.layout) << " dock=" << int(s.dock) << ' ';
  // The commas are comma operators, so the calls run left to right like statements.
  opt("width", s.width), opt("height", s.height), opt("min-width", s.min_width), opt("max-width", s.max_width);
  opt("min-height", s.min_height), opt("max-height", s.max_height);
  sp("padding", s.padding), sp("margin", s.margin);
  *os << "align=" << int(s.align_h) << ',' << int(s.align_v) << " content-align=" << int(s.content_align_h) << ','
      << int(s.content_align_v) << " border=" << int(s.border) << ' ';
  col("border-color", s.border_color), col("color", s.color), col("background", s.background);
  *os << "text-style='" << s.text_style.to_string() << "' text-align=" << int(s.text_align)
      << " overflow=" << int(s.overflow_x) << ',' << int(s.overflow_y) << " scrollbar-size="
      << s.scrollbar_size_horizontal << ',' << s.scrollbar_size_vertical << ' ';
  col("scrollbar-color", s.scrollbar_color), col("scrollbar-color-hover", s.scrollbar_color_hover);
  col("scrollbar-background", s.scrollbar_background);
  *os << "display=" << s.display << " visible=" << s.visible << '}';
}

namespace {

using richtext::Color;
using Edit = std::function<void(Styles&)>;

// Builds a default Styles and applies one edit, so each expectation lists only the fields that
// differ from the defaults.
Styles with(const Edit& edit) {
  Styles s;
  edit(s);
  return s;
}

// The same colour as #5f87ff in the sheets below.
constexpr Color kAccent = Color::rgb(0x5f, 0x87, 0xff);

// The sheets as the three modules write them.
constexpr const char* kTalkRollCss = R"(
TalkRoll {
    height: 1fr;
    overflow-y: scroll;
    overflow-x: hidden;
    padding: 0 1;
    scrollbar-size: 1 1;
}
)";

// $surface and $text-muted are resolved from the built-in theme variables. Their values are the
// colours at 628.
constexpr const char* kSetupCss = R"(
SetupScreen {
    layout: vertical;
}
#setup-header {
    dock: top;
    height: 1;
    padding: 0 1;
    color: #5f87ff;
    background: $surface;
}
#setup-center {
    height: 1fr;
    align: center middle;
}
#setup-box {
    width: 52;
    height: auto;
    padding: 1 2;
    border: round #5f87ff;
}
#setup-status {
    width: 100%;
    color: $text-muted;
    margin: 1 0 0 0;
    text-align: center;
}
)";

constexpr const char* kPaceDialCss = R"(
PaceDialScreen {
    layout: vertical;
}
#picker-header {
    dock: top;
    height: 1;
    padding: 0 1;
    color: #5f87ff;
    background: $surface;
}
#picker-center {
    height: 1fr;
    align: center middle;
}
#picker-box {
    width: 52;
    height: auto;
    padding: 1 2;
    border: round #5f87ff;
}
)";

// The parameter order differs from the SelectorTarget fields, whose classes come before parent.
// types lists the widget's type name and then its base class names, any of which a type selector
// may match.
SelectorTarget target(std::vector<std::string> types, std::string id = {}, const SelectorTarget* parent = nullptr,
                      std::vector<std::string> classes = {}) {
  return SelectorTarget{std::move(types), std::move(id), std::move(classes), parent};
}

TEST(CssModuleSheets, ComputeTheStylesTheLayoutNeeds) {
  Stylesheet sheet;
  sheet.add_source(kTalkRollCss, "TalkRoll");
  sheet.add_source(kSetupCss, "SetupScreen");
  // Each add_source gives its text a name. The name appears in errors and can be queried with
  // has_source.
  sheet.add_source(kPaceDialCss, "PaceDialScreen");

  // The values of $surface and $text-muted, matching what sheet.variable returns at 815–816.
  const Color surface = Color::rgb(0x1e, 0x1e, 0x1e), muted = Color::rgb(0x9e, 0x9e, 0x9e);
  const auto setup = target({"SetupScreen", "Screen", "Widget"});
  const auto setup_center = target({"Container", "Widget"}, "setup-center", &setup);
  const auto setup_box = target({"Vertical", "Container", "Widget"}, "setup-box", &setup_center);
  const auto picker = target({"PaceDialScreen", "Screen", "Widget"});
  const auto picker_center = target({"Container", "Widget"}, "picker-center", &picker);
  const auto header = with([&](Styles& s) {
    s.dock = Dock::top;
    s.height = Scalar{1, Scalar::Unit::cells};
    s.padding = {0, 1, 0, 1};
    s.color = kAccent;
    s.background = surface;
  });
  const auto center = with([](Styles& s) {
    s.height = Scalar{1, Scalar::Unit::fr};
    s.align_h = AlignH::center;
    s.align_v = AlignV::middle;
  });
  const auto box = with([](Styles& s) {
    s.width = Scalar{52, Scalar::Unit::cells};
    s.height = Scalar{0, Scalar::Unit::auto_};
    s.padding = {1, 2, 1, 2};
    s.border = BorderKind::round;
    s.border_color = kAccent;
  });

  struct Case {
    const char* name;
    SelectorTarget target;
    Styles expected;
  };
  // "plain RichLog" matches no rule, because the TalkRoll selector needs TalkRoll among the types.
  // "#picker-box" is a Static, yet it gets the same result as the Vertical "#setup-box", because
  // an id selector ignores type.
  const Case cases[] = {
      {"TalkRoll", target({"TalkRoll", "RichLog", "Widget"}), with([](Styles& s) {
         s.height = Scalar{1, Scalar::Unit::fr};
         s.overflow_y = OverflowMode::scroll;
         s.overflow_x = OverflowMode::hidden;
         s.padding = {0, 1, 0, 1};
         s.scrollbar_size_horizontal = s.scrollbar_size_vertical = 1;
       })},
      {"plain RichLog", target({"RichLog", "Widget"}), Styles{}},
      {"SetupScreen", setup, with([](Styles& s) { s.layout = Layout::vertical; })},
      {"#setup-header", target({"Static", "Widget"}, "setup-header", &setup), header},
      {"#setup-center", setup_center, center},
      {"#setup-box", setup_box, box},
      {"#setup-steps", target({"Static", "Widget"}, "setup-steps", &setup_box), Styles{}},
      {"#setup-status", target({"Static", "Widget"}, "setup-status", &setup_box), with([&](Styles& s) {
         s.width = Scalar{100, Scalar::Unit::percent};
         s.color = muted;
         s.margin = {1, 0, 0, 0};
         s.text_align = TextAlign::center;
       })},
      {"PaceDialScreen", picker, Styles{}},
      {"#picker-header", target({"Static", "Widget"}, "picker-header", &picker), header},
      {"#picker-center", picker_center, center},
      {"#picker-box", target({"Static", "Widget"}, "picker-box", &picker_center), box},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sheet.compute(c.target), c.expected);
  }
  // has_source reports only names given to add_source.
  EXPECT_TRUE(sheet.has_source("SetupScreen"));
  EXPECT_FALSE(sheet.has_source("ChatScreen"));
}

// Each case is matched by exactly one rule for a property. The value it gets tells which rule won.
TEST(CssSelectors, SpecificityThenSourceOrderDecides) {
  Stylesheet sheet;
  // Written from most to least specific, so that source order alone would
  // get every case wrong.
  sheet.add_source(R"(
    #box { width: 1; }
    Container .wide { width: 2; }
    .wide { width: 3; }
    Screen Container { width: 4; }
    Container { width: 5; }
    * { width: 6; }
    Screen > Static { height: 7; }
    Screen Static.deep { height: 8; }
    .a, .b { min-width: 9; }
  )", "precedence");

  const auto screen = target({"Screen", "Widget"});
  const auto middle = target({"Container", "Widget"}, "", &screen);
  // This target has an id, a class and a Screen ancestor, so every width rule matches it, and the
  // id must still win.
  const auto box = target({"Container", "Widget"}, "box", &screen, {"wide"});
  struct Case {
    const char* name;
    SelectorTarget target;
    std::optional<Scalar> width, height, min_width;
  };
  const auto cells = [](double v) { return Scalar{v, Scalar::Unit::cells}; };
  // In "class and type beat a class", the Static under a Container matches both "Container .wide"
  // and ".wide". The Static rules set only height, so all Static targets take width 6 from "*".
  // The last case has no parent, so "Screen Container" cannot match, and the type rule gives 5.
  const Case cases[] = {
      {"id beats everything", box, cells(1), {}, {}},
      {"class and type beat a class", target({"Static", "Widget"}, "", &middle, {"wide"}), cells(2), {}, {}},
      {"class beats types", target({"Static", "Widget"}, "", nullptr, {"wide"}), cells(3), {}, {}},
      {"two types beat one", middle, cells(4), {}, {}},
      {"type beats universal", target({"Container", "Widget"}), cells(5), {}, {}},
      {"universal", target({"Static", "Widget"}), cells(6), {}, {}},
      {"child combinator", target({"Static", "Widget"}, "", &screen), cells(6), cells(7), {}},
      {"child combinator misses a grandchild", target({"Static", "Widget"}, "", &middle), cells(6), {}, {}},
      {"descendant reaches a grandchild", target({"Static", "Widget"}, "", &middle, {"deep"}), cells(6), cells(8), {}},
      {"descendant needs the ancestor", target({"Static", "Widget"}, "", nullptr, {"deep"}), cells(6), {}, {}},
      {"selector list, first", target({"Static"}, "", nullptr, {"a"}), cells(6), {}, cells(9)},
      {"selector list, second", target({"Static"}, "", nullptr, {"b"}), cells(6), {}, cells(9)},
      {"base class names match", target({"TalkRoll", "Container", "Widget"}), cells(5), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Styles s = sheet.compute(c.target);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.min_width, c.min_width);
  }
}

TEST(CssSelectors, LaterSourceWinsOnEqualSpecificity) {
  // The framework's defaults for a base class come first; the subclass's
  // own sheet comes later and wins, though both are type selectors.
  Stylesheet sheet;
  // Both sheets use type selectors of equal weight. TalkRoll's sheet is added later, so its
  // height, padding and overflow replace RichLog's for a TalkRoll.
  sheet.add_source("RichLog { height: auto; padding: 1; overflow-y: auto; }", "RichLog");
  sheet.add_source(kTalkRollCss, "TalkRoll");
  const Styles roll = sheet.compute(target({"TalkRoll", "RichLog", "Widget"}));
  EXPECT_EQ(roll.height, (Scalar{1, Scalar::Unit::fr}));
  EXPECT_EQ(roll.padding, (Spacing{0, 1, 0, 1}));
  EXPECT_EQ(roll.overflow_y, OverflowMode::scroll);

  // Within one rule and one sheet, the later declaration wins too.
  Stylesheet flipped;
  flipped.add_source(kTalkRollCss, "TalkRoll");
  flipped.add_source("RichLog { height: auto; } RichLog { height: 3; height: 4; }", "RichLog");
  // Here the RichLog sheet comes later, so its rules win over TalkRoll's. Among its own
  // declarations the last one wins: height 4.
  EXPECT_EQ(flipped.compute(target({"TalkRoll", "RichLog"})).height, (Scalar{4, Scalar::Unit::cells}));
}

TEST(CssInheritance, ColorAndTextStyleComeFromTheParentOnly) {
  Stylesheet sheet;
  sheet.add_source(R"(
    #outer { color: #5f87ff; text-style: bold; background: red; padding: 2; }
    #own { color: $text; }
    #plain { text-style: none; }
  )", "inherit");
  const auto outer_t = target({"Container"}, "outer");
  const Styles outer = sheet.compute(outer_t);
  const auto child_t = target({"Static"}, "child", &outer_t);
  const auto own_t = target({"Static"}, "own", &outer_t);
  const auto plain_t = target({"Static"}, "plain", &outer_t);

  // The parent's computed Styles are passed in. Only color and text_style carry over; background
  // and padding stay at their defaults.
  const Styles child = sheet.compute(child_t, &outer);
  EXPECT_EQ(child.color, kAccent);
  EXPECT_TRUE(child.text_style.bold());
  EXPECT_EQ(child.background, std::nullopt);
  EXPECT_EQ(child.padding, Spacing{});

  const Styles own = sheet.compute(own_t, &outer);
  // The child's own $text overrides the inherited colour, while bold still comes from the parent.
  EXPECT_EQ(own.color, Color::rgb(0xe0, 0xe0, 0xe0));
  EXPECT_TRUE(own.text_style.bold());

  const Styles plain = sheet.compute(plain_t, &outer);
  EXPECT_EQ(plain.color, kAccent);
  EXPECT_FALSE(plain.text_style.bold());
  // "none" stores an explicit false for bold rather than leaving it unset. That is why the
  // parent's bold does not show through.
  EXPECT_EQ(plain.text_style.get(richtext::Attr::bold), std::optional<bool>(false));

  // Inheritance passes on down a chain, and the cached result for a target
  // follows whatever parent styles the caller passes.
  const Styles grandchild = sheet.compute(target({"Static"}, "", &child_t), &child);
  EXPECT_EQ(grandchild.color, kAccent);
  // Without parent Styles passed in, nothing is inherited. This holds even though the target's
  // selector chain still names #outer as its parent.
  const Styles orphan = sheet.compute(child_t);
  EXPECT_EQ(orphan.color, std::nullopt);
  EXPECT_FALSE(orphan.text_style.bold());
}

TEST(CssCache, FollowsParentsAndNewSources) {
  Stylesheet sheet;
  sheet.add_source("Screen Static { width: 10; }", "first");
  const auto screen = target({"Screen"});
  const auto other = target({"Container"});
  EXPECT_EQ(sheet.compute(target({"Static"}, "s", &screen)).width, (Scalar{10, Scalar::Unit::cells}));
  // The same id "s" gives different widths under different parents. A cached result must therefore
  // depend on the parent chain.
  EXPECT_EQ(sheet.compute(target({"Static"}, "s", &other)).width, std::nullopt);

  sheet.add_source("#s { width: 3; }", "second");
  // A source added after a compute changes the later result for the same target.
  EXPECT_EQ(sheet.compute(target({"Static"}, "s", &other)).width, (Scalar{3, Scalar::Unit::cells}));

  // A copy shares the rules: adding through one is seen through the other.
  Stylesheet copy = sheet;
  copy.add_source("#t { width: 4; }", "third");
  // The copy shares the rules: a source added to the copy appears in computes on the original.
  EXPECT_EQ(sheet.compute(target({"Static"}, "t")).width, (Scalar{4, Scalar::Unit::cells}));
}

TEST(CssVariables, ThemeAndSheetVariablesResolve) {
  Stylesheet sheet;
  // Theme variables are looked up with or without the leading '$'.
  EXPECT_EQ(sheet.variable("surface"), "#1e1e1e");
  EXPECT_EQ(sheet.variable("$text-muted"), "#9e9e9e");
  EXPECT_EQ(sheet.variable("background"), "#121212");
  EXPECT_EQ(sheet.variable("no-such-colour"), std::nullopt);
  for (const char* name : {"primary", "secondary", "accent", "warning", "error", "success", "foreground", "panel",
                           "boost", "text", "text-disabled", "border", "scrollbar", "scrollbar-hover",
                           "scrollbar-background", "primary-lighten-1", "surface-darken-2"}) {
    SCOPED_TRACE(name);
    const auto v = sheet.variable(name);
    ASSERT_TRUE(v.has_value());
    // Each built-in variable must hold a value that parses as a colour.
    EXPECT_NO_THROW(Color::parse(*v));
  }

  sheet.add_source(R"(
    $frame: round $primary;
    $half: $surface 50%;
    #a { border: $frame; background: $half; color: $boost; }
  )", "vars");
  const Styles a = sheet.compute(target({"Static"}, "a"));
  EXPECT_EQ(a.border, BorderKind::round);
  EXPECT_EQ(a.border_color, Color::parse(*sheet.variable("primary")));
  // "$surface 50%" blends #1e1e1e over the background #121212: (0x1e + 0x12) / 2 = (30 + 18) / 2 =
  // 24, which is 0x18 on each channel.
  EXPECT_EQ(a.background, Color::rgb(0x18, 0x18, 0x18));  // #1e1e1e at half over #121212
  EXPECT_EQ(a.color, Color::parse(*sheet.variable("boost")));

  // A sheet's own variables are its own.
  try {
    // $frame was defined in the "vars" source, so a rule in another source cannot use it. The
    // error starts with the new source's name and rule.
    sheet.add_source("#b { border: $frame; }", "Other");
    FAIL() << "expected a CssError";
  } catch (const CssError& e) {
    EXPECT_NE(std::string(e.what()).find("Other: rule \"#b\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("unknown variable \"$frame\""), std::string::npos) << e.what();
  }
}

TEST(CssValues, EachPropertyReadsItsForms) {
  struct Case {
    const char* declarations;
    Edit expected;
  };
  const auto rgb = [](int r, int g, int b) {
    return Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
  };
  // A "margin: 1 2" case gives 1,2,1,2. The later margin-left and margin-bottom then change single
  // sides, giving 1,2,0,5. #ffffff80 is about 50% white over #121212: 18 + (255 - 18) × 128/255 ≈
  // 137, which is 0x89. At 0%, only the #121212 background is left. "transparent" unsets a
  // background set earlier.
  const Case cases[] = {
      {"layout: horizontal", [](Styles& s) { s.layout = Layout::horizontal; }},
      {"dock: bottom", [](Styles& s) { s.dock = Dock::bottom; }},
      {"width: 2.5fr; height: 40%", [](Styles& s) {
         s.width = Scalar{2.5, Scalar::Unit::fr};
         s.height = Scalar{40, Scalar::Unit::percent};
       }},
      {"min-width: 10; max-width: 80; min-height: 2; max-height: 50%", [](Styles& s) {
         s.min_width = Scalar{10, Scalar::Unit::cells};
         s.max_width = Scalar{80, Scalar::Unit::cells};
         s.min_height = Scalar{2, Scalar::Unit::cells};
         s.max_height = Scalar{50, Scalar::Unit::percent};
       }},
      {"padding: 3", [](Styles& s) { s.padding = {3, 3, 3, 3}; }},
      {"padding: 1 2 3 4", [](Styles& s) { s.padding = {1, 2, 3, 4}; }},
      {"margin: 1 2; margin-left: 5; margin-bottom: 0", [](Styles& s) { s.margin = {1, 2, 0, 5}; }},
      {"padding-top: 1; padding-right: 2", [](Styles& s) { s.padding = {1, 2, 0, 0}; }},
      {"align: right bottom", [](Styles& s) { s.align_h = AlignH::right, s.align_v = AlignV::bottom; }},
      {"align-horizontal: center; align-vertical: middle",
       [](Styles& s) { s.align_h = AlignH::center, s.align_v = AlignV::middle; }},
      {"content-align: center middle",
       [](Styles& s) { s.content_align_h = AlignH::center, s.content_align_v = AlignV::middle; }},
      {"border: heavy", [](Styles& s) { s.border = BorderKind::heavy; }},
      {"border: #f00 double", [&](Styles& s) { s.border = BorderKind::double_, s.border_color = rgb(255, 0, 0); }},
      {"border: round red; border: none", [](Styles& s) { s.border = BorderKind::none; }},
      {"border: hidden", [](Styles& s) { s.border = BorderKind::none; }},
      {"color: rgb(1, 2, 3)", [&](Styles& s) { s.color = rgb(1, 2, 3); }},
      {"color: red", [](Styles& s) { s.color = Color::parse("red"); }},
      {"color: #abc", [&](Styles& s) { s.color = rgb(0xaa, 0xbb, 0xcc); }},
      {"background: #ffffff80", [&](Styles& s) { s.background = rgb(0x89, 0x89, 0x89); }},
      {"background: #ffffff 0%", [&](Styles& s) { s.background = rgb(0x12, 0x12, 0x12); }},
      {"background: blue; background: transparent", [](Styles&) {}},
      {"text-style: bold italic",
       [](Styles& s) { s.text_style = richtext::Style().with(richtext::Attr::bold, true).with(richtext::Attr::italic, true); }},
      {"text-align: end", [](Styles& s) { s.text_align = TextAlign::right; }},
      {"text-align: start", [](Styles& s) { s.text_align = TextAlign::left; }},
      {"overflow: auto scroll", [](Styles& s) { s.overflow_x = OverflowMode::auto_, s.overflow_y = OverflowMode::scroll; }},
      {"overflow: scroll", [](Styles& s) { s.overflow_x = s.overflow_y = OverflowMode::scroll; }},
      {"scrollbar-size: 2 1", [](Styles& s) { s.scrollbar_size_horizontal = 2, s.scrollbar_size_vertical = 1; }},
      {"scrollbar-size-vertical: 0; scrollbar-size-horizontal: 3",
       [](Styles& s) { s.scrollbar_size_vertical = 0, s.scrollbar_size_horizontal = 3; }},
      {"scrollbar-color: $scrollbar", [&](Styles& s) { s.scrollbar_color = rgb(0x3a, 0x3a, 0x3a); }},
      {"display: none", [](Styles& s) { s.display = false; }},
      {"visibility: hidden", [](Styles& s) { s.visible = false; }},
      {"  width:52/* a comment */;height:auto  ", [](Styles& s) {
         s.width = Scalar{52, Scalar::Unit::cells};
         s.height = Scalar{0, Scalar::Unit::auto_};
       }},
  };
  // Each case uses a fresh sheet and a one-rule source, so no other declaration can leak into the
  // result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declarations);
    Stylesheet sheet;
    sheet.add_source(std::string("W {") + c.declarations + "}", "values");
    EXPECT_EQ(sheet.compute(target({"W"})), with(c.expected));
  }
}

TEST(CssErrors, NameTheSourceRulePropertyAndPlace) {
  struct Case {
    const char* css;
    std::vector<const char*> fragments;
  };
  const Case cases[] = {
      {"#setup-box {\n  widht: 52;\n}",
       {"SetupScreen: rule \"#setup-box\", line 2, column 3: unknown property \"widht\""}},
      {"#setup-box {\n  width: 52x;\n}", {"rule \"#setup-box\", line 2, column 10", "invalid value \"52x\" for \"width\""}},
      {"#a { height: 3px; }", {"invalid value \"3px\" for \"height\"", "unknown unit \"px\""}},
      {"#a { width: -4; }", {"invalid value \"-4\" for \"width\"", "negative"}},
      {"#a { padding: 1 2 3; }", {"invalid value \"1 2 3\" for \"padding\"", "1, 2 or 4"}},
      {"#a { margin: 1.5; }", {"invalid value \"1.5\" for \"margin\""}},
      {"#a { align: center; }", {"invalid value \"center\" for \"align\""}},
      {"#a { align: middle center; }", {"invalid value \"middle center\" for \"align\"", "left, center, right"}},
      {"#a { border: squiggly #fff; }", {"invalid value \"squiggly #fff\" for \"border\""}},
      {"#a { color: notacolour; }", {"invalid value \"notacolour\" for \"color\"", "not a colour"}},
      {"#a { color: #12345; }", {"invalid value \"#12345\" for \"color\""}},
      {"#a { background: $surface 150%; }", {"invalid value \"$surface 150%\" for \"background\"", "opacity"}},
      {"#a { text-style: shouting; }", {"invalid value \"shouting\" for \"text-style\""}},
      {"#a { scrollbar-size: 1; }", {"invalid value \"1\" for \"scrollbar-size\""}},
      {"#a { width: ; }", {"rule \"#a\"", "missing value for \"width\""}},
      {"#a { width 5; }", {"rule \"#a\"", "expected \":\" after \"width\""}},
      {"#a { color: $nope; }", {"rule \"#a\", line 1, column 13", "unknown variable \"$nope\" in \"color\""}},
      {"$x: $y;", {"line 1, column 5", "unknown variable \"$y\""}},
      {"#a { width: 5;", {"rule \"#a\", line 1, column 4", "unterminated block"}},
      {"#a { width: 5; /* no end", {"rule \"#a\"", "unterminated comment"}},
      {"/* no end", {"line 1, column 1", "unterminated comment"}},
      {"/* é */ #a { x: 1 }", {"line 1, column 14", "unknown property \"x\""}},
      {"#a:hover { width: 1; }", {"rule \"#a:hover\"", "unexpected \":\" in selector"}},
      {"Screen > { width: 1; }", {"rule \"Screen >\"", "combinator"}},
      {"#a, { width: 1; }", {"rule \"#a,\"", "empty selector"}},
      {"#a#b { width: 1; }", {"two ids"}},
      {"} #a { width: 1; }", {"line 1, column 1", "unexpected \"}\""}},
      {"#a { #b { width: 1; } }", {"rule \"#a\"", "unexpected \"#b\""}},
      {"#a { color: red { } }", {"rules cannot be nested"}},
      {"#a { width: 1; }\n\n#b { height: 1; } #c {\n    overflow-y: sideways;\n}",
       {"rule \"#c\", line 4, column 17", "invalid value \"sideways\" for \"overflow-y\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css);
    Stylesheet sheet;
    try {
      sheet.add_source(c.css, "SetupScreen");
      ADD_FAILURE() << "no error";
    } catch (const CssError& e) {
      const std::string message = e.what();
      // rfind at position 0 checks that the message starts with the source name.
      EXPECT_EQ(message.rfind("SetupScreen: ", 0), 0u) << message;
      for (const char* f : c.fragments) EXPECT_NE(message.find(f), std::string::npos) << message << "\nlacks: " << f;
    }
  }
}

TEST(CssErrors, EveryCutOfASheetParsesOrFailsCleanly) {
  // A sheet cut anywhere (mid-comment, mid-word, mid-block) is either still
  // a sheet or a CssError naming its source: never another exception.
  const std::string css = std::string("/* header */ $v: $surface 40%;\n") + kSetupCss + "Screen > .x, * { color: $v; }";
  // n runs up to and including the full length, so the empty sheet and the whole sheet are tried
  // too.
  for (std::size_t n = 0; n <= css.size(); ++n) {
    Stylesheet sheet;
    try {
      // Every prefix is parsed under the source name "cut", so any CssError must begin with "cut:
      // ".
      sheet.add_source(std::string_view(css).substr(0, n), "cut");
    } catch (const CssError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("cut: ", 0), 0u) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cut at " << n << ": " << e.what();
    }
  }
}

TEST(CssErrors, AFailedSheetAddsNothing) {
  Stylesheet sheet;
  sheet.add_source("#a { width: 1; }", "good");
  // The first rule of "bad" is valid, but the error in its second rule rejects the whole source.
  EXPECT_THROW(sheet.add_source("#a { width: 2; } #b { widht: 3; }", "bad"), CssError);
  // #a keeps width 1 from "good", so nothing from the rejected source was kept.
  EXPECT_EQ(sheet.compute(target({"W"}, "a")).width, (Scalar{1, Scalar::Unit::cells}));
  EXPECT_FALSE(sheet.has_source("bad"));
}

}  // namespace
}  // namespace tui::css
