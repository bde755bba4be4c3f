// The demo screen: everything it shows comes from its style sheet and two
// sources of log lines, the App's clock (timer) and a worker thread.
#include "framework_demo/demo_screen.hpp"

#include <algorithm>
#include <string>

#include "tui/builtin/containers.hpp"

namespace demo {

namespace {

// The ids in this style sheet match the ids that compose() gives its widgets, and DemoScreen::TYPE
// below attaches the sheet; renaming an id on only one side leaves that widget unstyled.
constexpr std::string_view kCss = R"(
DemoScreen { layout: vertical; }
#demo-header { dock: top; height: 1; padding: 0 1; color: #5f87ff; background: $surface; }
#demo-center { height: 1fr; align: center middle; }
#demo-box { width: 52; height: auto; padding: 1 2; border: round #5f87ff; }
#demo-log { height: 5; padding: 0 1; }
#demo-status { dock: bottom; height: 1; padding: 0 1; color: $text-muted; text-align: center; }
)";

constexpr std::string_view kBoxText =
    "[bold]Quillmere[/] terminal interface demo\n"
    "\n"
    "Press [bold]q[/] or [bold]ctrl+c[/] to quit.";

}  // namespace

const tui::TypeInfo DemoScreen::TYPE{"DemoScreen", kCss, &tui::Screen::TYPE};

// Builds the label and then enough rule characters to fill the row. A width of 80 leaves a usable
// 78, so 64 rule characters follow. A width of 10 gives max(0, -6), which is no rule at all and
// never a negative count. A width of zero or less is treated as 80.
std::string header_text(int width) {
  if (width <= 0) width = 80;
  const int usable = width - 2;
  constexpr int kLabelCols = 14;
  const int remaining = std::max(0, usable - kLabelCols);
  std::string text = "\xF0\x9F\x8F\xA0 Quillmere ";  // U+1F3E0
  // Each rule character is three bytes, so this one reservation holds the whole rule.
  text.reserve(text.size() + 3 * static_cast<std::size_t>(remaining));
  for (int i = 0; i < remaining; ++i) text += "\xE2\x94\x80";  // U+2500
  return text;
}

DemoScreen::DemoScreen(DemoOptions options) : options_(options) {}

std::vector<std::unique_ptr<tui::Widget>> DemoScreen::compose() {
  using tui::WidgetOptions;
  return tui::make_children(
      std::make_unique<tui::Static>("", WidgetOptions{"demo-header", {}}),
      std::make_unique<tui::Container>(
          WidgetOptions{"demo-center", {}},
          tui::make_children(std::make_unique<tui::Static>(kBoxText, WidgetOptions{"demo-box", {}}))),
      // A small min_width: lines wrap to the log however narrow the
      // terminal is, instead of being laid out at 78 columns and cropped.
      std::make_unique<tui::RichLog>(tui::RichLogOptions{WidgetOptions{"demo-log", {}}, 200, 20, true}),
      std::make_unique<tui::Static>("", WidgetOptions{"demo-status", {}}));
}

// Fills the header and status once at mount. After that, only resize, tick and worker lines
// refresh them. The interval calls tick() every tick_seconds. The worker loop ends as soon as
// worker_sleep returns false. It touches the screen only inside the closures it posts, which run
// worker_line on the UI thread.
void DemoScreen::on_mount() {
  update_header();
  update_status();
  query_one<tui::RichLog>("#demo-log").write(richtext::Text::from_markup("[dim]log ready[/]"));
  set_interval(options_.tick_seconds, [this] { tick(); });
  if (!options_.worker) return;
  tui::App* owner = &app();
  const double pause = options_.worker_seconds;
  run_worker([this, owner, pause] {
    // Widgets belong to the UI thread: the worker only posts closures.
    for (int n = 1; tui::worker_sleep(pause); ++n) owner->call_from_thread([this, n] { worker_line(n); });
  });
}

void DemoScreen::on_resize() { update_header(); }

// Uses 80 columns when app() throws NoActiveApp, so the header is still filled when no App is
// active.
void DemoScreen::update_header() {
  int width = 80;
  try {
    width = app().size().width;
  } catch (const tui::NoActiveApp&) {
  }
  query_one<tui::Static>("#demo-header").update(header_text(width));
}

// Each timer tick adds one log line and refreshes the status, so the tick count shown there
// matches the log.
void DemoScreen::tick() {
  ++ticks_;
  richtext::Text line;
  line.append("tick ", "#5f87ff");
  line.append(std::to_string(ticks_));
  query_one<tui::RichLog>("#demo-log").write(line);
  update_status();
}

// Takes the worker's own counter n rather than counting here, so the status shows the number of
// the latest line that arrived.
void DemoScreen::worker_line(int n) {
  worker_lines_ = n;
  richtext::Text line;
  line.append("worker ", "#32cd32");
  line.append("line " + std::to_string(n) + " via call_from_thread");
  query_one<tui::RichLog>("#demo-log").write(line);
  update_status();
}

// Shows both counters and appends " (worker off)" when the options disable the worker.
void DemoScreen::update_status() {
  query_one<tui::Static>("#demo-status")
      .update("[dim]ticks " + std::to_string(ticks_) + " · worker lines " + std::to_string(worker_lines_) +
              (options_.worker ? "" : " (worker off)") + "[/]");
}

// Installs the screen under "demo", the name main() passes to run(). The options are captured by
// value, so every screen this factory makes gets the same options.
DemoApp::DemoApp(tui::AppOptions app_options, DemoOptions options) : tui::App(std::move(app_options)) {
  install_screen("demo", [options] { return std::make_unique<DemoScreen>(options); });
}

// Keeps the base App's bindings and appends "q" for the "quit" action.
std::vector<tui::Binding> DemoApp::bindings() const {
  auto b = tui::App::bindings();
  b.push_back({"q", "quit", "Quit", true});
  return b;
}

}  // namespace demo
