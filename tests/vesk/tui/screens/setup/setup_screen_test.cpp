// The setup screen's display, headless on the manual clock: header, step
// list with its spinner, status line, the frozen error view. The routine
// behind it is held still here (it is tested in setup_routine_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "richtext/textops.hpp"
#include "setup_world.hpp"
#include "tui/terminal/headless_driver.hpp"
#include "tui/screen_expect.hpp"

namespace {

using tui::testing::expect_screen;
using vesk::setup::SetupScreen;

// The accent color of the header's house emoji, checked by its RGB value at column 1 of the top
// row.
const auto kAccent = richtext::Color::rgb(0x5f, 0x87, 0xff);
// Sixty-four rule characters: the rule drawn for an 80-column header, also the fallback width when
// the screen has no App.
const std::string kRule64 = [] {
  std::string r;
  for (int i = 0; i < 64; ++i) r += "─";
  return r;
}();

// A setup screen whose worker does nothing, in the real host App.
struct Display {
  // Builds the world's pilot at `size`, starts on the "setup" screen and waits until it is idle,
  // so every test begins on a fully composed first frame.
  explicit Display(tui::Size size = {80, 24}) {
    auto options = world.options();
    // An empty routine keeps the step, status and spinner where the test puts them, with no worker
    // moving them.
    options.routine = [](SetupScreen&) {};
    pilot = world.pilot(options, size);
    pilot->start("setup");
    EXPECT_TRUE(pilot->run_until_idle(true));
  }
  // The pilot's current screen must be the SetupScreen started above; the dynamic_cast throws
  // std::bad_cast otherwise.
  SetupScreen& screen() const { return dynamic_cast<SetupScreen&>(pilot->app().screen()); }
  qm_setup::SetupWorld world;
  std::unique_ptr<tui::Pilot> pilot;
};

TEST(SetupScreenHeader, LabelAndRuleForTheTerminalWidth) {
  struct Case {
    const char* name;
    int width;
    int rules;
  };
  // At 80 columns the label is followed by 64 rule characters; at 16 columns or fewer, no rule
  // follows.
  for (const Case& c : {Case{"eighty", 80, 64}, Case{"sixteen", 16, 0}, Case{"narrower", 12, 0}}) {
    SCOPED_TRACE(c.name);
    Display d({c.width, 24});
    std::string rule;
    for (int i = 0; i < c.rules; ++i) rule += "─";
    const std::string want = "🏠 Quillmere " + rule;
    EXPECT_EQ(d.screen().query_one<tui::Static>("#setup-header").renderable().plain(), want);
    // The drawn-row check runs only at 16 columns or more, where the label plus its leading space
    // still fits. At 12 columns only the widget's text is checked.
    if (c.width >= 16) {
      // Row 0 is the label indented by one column with trailing blanks trimmed, so the want
      // string's trailing space for an empty rule is dropped before comparing.
      EXPECT_EQ(tui::testing::screen_rows(d.pilot->screen_text()).at(0), " " + std::string(richtext::trim_end(want)));
    }
    EXPECT_EQ(d.pilot->style_at(1, 0).color(), kAccent);
  }
  // No App to ask: drawn as for 80 columns.
  qm_setup::SetupWorld world;
  // A bare host App on a headless driver, never run by a pilot, so the screen is built outside any
  // running App.
  tui::AppOptions options;
  options.driver = std::make_unique<tui::HeadlessDriver>();
  auto host = std::make_unique<app::QuillmereApp>(std::move(options), world.operations(), vesk::config::VeskConfig{});
  SetupScreen detached(*host, world.options());
  // Composing and mounting by hand stands in for the mount an App would do, so that _update_header
  // can find #setup-header.
  for (auto& child : detached.compose()) detached.mount(std::move(child));
  detached._update_header();
  EXPECT_EQ(detached.query_one<tui::Static>("#setup-header").renderable().plain(), "🏠 Quillmere " + kRule64);
}

TEST(SetupScreenSteps, AFreshScreenSpinsOnTheFirstStep) {
  Display d;
  expect_screen(*d.pilot, R"(
 🏠 Quillmere ────────────────────────────────────────────────────────────────






              ╭──────────────────────────────────────────────────╮
              │                                                  │
              │  Setup                                           │
              │                                                  │
              │    ⠋ Check inference server...                   │
              │    ○ Download model (~10GB)                      │
              │    ○ Start server                                │
              │                                                  │
              │                                                  │
              │                                                  │
              ╰──────────────────────────────────────────────────╯
)");
  // One tenth of a second is one spinner tick: the index goes from 0 to 1, and the first step's
  // glyph moves from ⠋ to ⠙.
  d.pilot->advance(0.1);
  EXPECT_EQ(d.screen().spin_idx(), 1);
  EXPECT_NE(d.pilot->screen_text().find("  ⠙ Check inference server..."), std::string::npos);
  // Ten frames a second, round and round.
  d.pilot->advance(0.9);
  EXPECT_EQ(d.screen().spin_idx(), 10);
  EXPECT_NE(d.pilot->screen_text().find("  ⠋ Check inference server..."), std::string::npos);
}

// A step index marks earlier steps done; index 3 is past the last of the three steps, so every
// step is ticked and none spins.
TEST(SetupScreenSteps, StepsBeforeTheCurrentOneAreTickedLaterOnesDim) {
  struct Case {
    const char* name;
    int step;
    const char* lines[3];
  };
  const Case cases[] = {
      {"second step", 1,
       {"    ✓ Check inference server", "    ⠙ Download model (~10GB)...", "    ○ Start server"}},
      {"all done", 3, {"    ✓ Check inference server", "    ✓ Download model (~10GB)", "    ✓ Start server"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Display d;
    // The tick after _update redraws the list, and it also moves spin_idx to 1, which is why the
    // second case's current step shows ⠙.
    d.screen()._update(c.step, "Checking model...");
    d.pilot->advance(0.1);
    const auto rows = tui::testing::screen_rows(d.pilot->screen_text());
    for (int i = 0; i < 3; ++i) {
      // Rows 11 to 13 hold the three steps. Each row is cut at its last box edge and trimmed,
      // leaving 14 spaces, the left edge and the step text. The glyph therefore sits at column 19:
      // 14 spaces, the edge at 14, then 4 spaces.
      const std::string row = rows.at(static_cast<std::size_t>(11 + i));
      EXPECT_EQ(richtext::trim_end(row.substr(0, row.rfind("│"))), "              │" + std::string(c.lines[i])) << i;
    }
    EXPECT_NE(rows.at(15).find("Checking model..."), std::string::npos);
    // Tick green, spinner bold yellow, circle dim; the status line dim.
    EXPECT_EQ(d.pilot->style_at(19, 11).color(), richtext::Color::parse("green"));
    if (c.step == 1) {
      EXPECT_EQ(d.pilot->style_at(19, 12).color(), richtext::Color::parse("yellow"));
      EXPECT_TRUE(d.pilot->style_at(19, 12).bold());
      EXPECT_TRUE(d.pilot->style_at(19, 13).dim());
    }
    EXPECT_TRUE(d.pilot->style_at(40, 15).dim());
  }
}

TEST(SetupScreenSteps, UpdateSetsTheStatusOnlyWhenGivenOne) {
  Display d;
  d.screen()._update(1, "a");
  EXPECT_EQ(d.screen().status_text(), "a");
  // With no status given, the step changes and the status text stays "a".
  d.screen()._update(2);
  EXPECT_EQ(d.screen().current_step(), 2);
  EXPECT_EQ(d.screen().status_text(), "a");
  // Nothing is drawn until the next tick.
  EXPECT_EQ(d.pilot->screen_text().find("  ⠋ Start server..."), std::string::npos);
  d.pilot->advance(0.1);
  EXPECT_NE(d.pilot->screen_text().find("  ⠙ Start server..."), std::string::npos);
}

TEST(SetupScreenError, AnErrorFreezesTheScreenOnARedCrossAndTheRetryHint) {
  Display d;
  d.screen()._update(2, "Loading model... (3s)");
  d.pilot->advance(0.1);
  // A server log's tail may hold anything: it is shown as it is.
  d.screen()._show_error("Server failed and Ollama not available:\n[/] [bold]load failed[/bold]");
  // The error view replaces the step list with a taller panel, so the box is centered higher, and
  // the step rows move to 9 to 11.
  d.pilot->run_until_idle();
  const std::string frozen = d.pilot->screen_text();
  expect_screen(*d.pilot, R"(
 🏠 Quillmere ────────────────────────────────────────────────────────────────




              ╭──────────────────────────────────────────────────╮
              │                                                  │
              │  Setup                                           │
              │                                                  │
              │    ✓ Check inference server                      │
              │    ✓ Download model (~10GB)                      │
              │    ✗ Start server                                │
              │                                                  │
              │     Server failed and Ollama not available:      │
              │           [/] [bold]load failed[/bold]           │
              │                                                  │
              │              Press Ctrl+C to quit.               │
              │             Retry with 'quillmere'.              │
              │                                                  │
              ╰──────────────────────────────────────────────────╯
)");
  // The failed step is the current step at the moment of the error: step 2, "Start server", shown
  // with ✗.
  EXPECT_EQ(d.screen().failed_step(), 2);
  EXPECT_EQ(d.pilot->style_at(19, 11).color(), richtext::Color::parse("red"));
  // Rows 13 and 14 hold the message, and both are red. The next check shows the markup-like text
  // stays plain.
  EXPECT_EQ(d.pilot->style_at(25, 13).color(), richtext::Color::parse("red"));
  EXPECT_EQ(d.pilot->style_at(30, 14).color(), richtext::Color::parse("red"));
  EXPECT_FALSE(d.pilot->style_at(30, 14).bold());  // the log's "[bold]" is text
  EXPECT_TRUE(d.pilot->style_at(30, 16).dim());
  // After an error the spinner stops: two seconds of ticks move neither the index nor any drawn
  // cell.
  const auto spins = d.screen().spin_idx();
  d.pilot->advance(2.0);
  EXPECT_EQ(d.screen().spin_idx(), spins);
  EXPECT_EQ(d.pilot->screen_text(), frozen);
  // Control characters in the message never reach the terminal as such.
  d.screen()._show_error("log: \x1b[31mred\x1b[0m \x07");
  d.pilot->run_until_idle();
  // output() is the driver's raw terminal stream, so these checks show the escape sequence and the
  // bell character were never written as themselves.
  EXPECT_EQ(d.pilot->output().find("\x1b[31mred"), std::string::npos);
  EXPECT_EQ(d.pilot->output().find('\x07'), std::string::npos);
}

}  // namespace
