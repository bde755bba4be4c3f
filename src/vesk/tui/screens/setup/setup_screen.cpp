// SetupScreen's display: widget tree, header, step list, the 0.1-second
// tick that samples what the worker published, the frozen error view and
// the hand-over to the mode picker.
#include "vesk/tui/screens/setup/setup_screen.hpp"

#include "richtext/markup.hpp"
#include "tui/app.hpp"
#include "tui/builtin/containers.hpp"
#include "tui/builtin/static.hpp"
#include "vesk/tui/screens/screen_header.hpp"

namespace vesk::setup {

namespace {

// The header's one-column padding on each side matches the width - 2 that header_line draws its
// rule in.
constexpr std::string_view kCss = R"(
SetupScreen { layout: vertical; }
#setup-header { dock: top; height: 1; padding: 0 1; color: #5f87ff; background: $surface; }
#setup-center { height: 1fr; align: center middle; }
#setup-box { width: 52; height: auto; padding: 1 2; border: round #5f87ff; }
#setup-status { width: 100%; color: $text-muted; margin: 1 0 0 0; text-align: center; }
)";

// The leading "[/]" closes the "[red]" that _show_error opens before the message, so the hint is
// drawn dim, not red.
constexpr std::string_view kRetryHint = "[/]\n\n[dim]Press Ctrl+C to quit.\nRetry with 'quillmere'.[/]";

// The spinner frame `index` (each frame is one 3-byte Braille character).
std::string_view spin_frame(std::int64_t index) {
  // Frames are 3 bytes each, so frame 2 is bytes 6 to 8 of _spin_chars, which must therefore hold
  // kSpinFrames * 3 bytes.
  const auto i = static_cast<std::size_t>(index % SetupScreen::kSpinFrames);
  return SetupScreen::_spin_chars.substr(i * 3, 3);
}

}  // namespace

const tui::TypeInfo SetupScreen::TYPE{"SetupScreen", kCss, &tui::Screen::TYPE};

// Only the port and the Ollama URL are taken from the operations; every other option keeps its
// default.
SetupOptions options_for(const host::Operations& operations) {
  SetupOptions options;
  options.llama_server_port = operations.llama_server_port;
  options.ollama_base_url = operations.ollama_base_url;
  return options;
}

SetupScreen::SetupScreen(modules::HostApp& host, SetupOptions options)
    : tui::Screen(), host_(host), options_(std::move(options)), alive_(std::make_shared<SetupScreen*>(this)) {}

SetupScreen::~SetupScreen() = default;

std::vector<std::unique_ptr<tui::Widget>> SetupScreen::compose() {
  using tui::WidgetOptions;
  // The step list is filled at once, so it shows before the first tick.
  return tui::make_children(
      std::make_unique<tui::Static>("", WidgetOptions{"setup-header", {}}),
      std::make_unique<tui::Container>(
          WidgetOptions{"setup-center", {}},
          tui::make_children(std::make_unique<tui::Vertical>(
              WidgetOptions{"setup-box", {}},
              tui::make_children(std::make_unique<tui::Static>(_render_steps(), WidgetOptions{"setup-steps", {}}),
                                 std::make_unique<tui::Static>("", WidgetOptions{"setup-status", {}}))))));
}

void SetupScreen::on_mount() {
  _update_header();
  set_interval(0.1, [this] { _tick(); });
  // The interval runs _tick on the UI thread ten times a second, while _run_setup blocks on its
  // own thread.
  run_worker([this] { _run_setup(); }, /*thread=*/true);
}

void SetupScreen::on_resize() { _update_header(); }

void SetupScreen::_update_header() {
  const std::string text = screens::header_line(screens::terminal_width(*this));
  query_one<tui::Static>("#setup-header").update(richtext::Text(text));
}

std::string SetupScreen::_render_steps() const {
  const int current = _current_step.load();
  std::vector<std::string> lines{"[bold]Setup[/]\n"};
  for (std::size_t n = 0; n < STEPS.size(); ++n) {
    const int i = static_cast<int>(n);
    const std::string label(STEPS[n].second);
    // The failed check comes first, so a failed current step shows ✗ and no spinner. For example,
    // with current = 2 and none failed, steps 0 and 1 show ✓, step 2 the spinner, and later steps
    // ○.
    if (i == _failed_step) {
      lines.push_back("  [red]✗[/] " + label);
    } else if (i < current) {
      lines.push_back("  [green]✓[/] " + label);
    } else if (i == current && _failed_step == -1) {
      lines.push_back("  [bold yellow]" + std::string(spin_frame(_spin_idx)) + "[/] " + label + "...");
    } else {
      lines.push_back("  [dim]○[/] " + label);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string SetupScreen::status_text() const {
  std::lock_guard lock(status_mutex_);
  return _status_text;
}

void SetupScreen::set_status(const std::string& status) {
  {
    std::lock_guard lock(status_mutex_);
    _status_text = status;
  }
  // This is called from the worker thread, and the step index passed along is the current one.
  if (options_.on_progress) options_.on_progress(_current_step.load(), status);
}

void SetupScreen::_update(int step, const std::string& status) {
  _current_step = step;
  // An empty status keeps the previous text, and on_progress receives the text that is now shown.
  if (!status.empty()) {
    std::lock_guard lock(status_mutex_);
    _status_text = status;
  }
  if (options_.on_progress) options_.on_progress(step, status_text());
}

void SetupScreen::_tick() {
  if (_failed_step >= 0) return;  // frozen on the error
  // One frame per tick gives ten spinner frames a second.
  ++_spin_idx;
  try {
    const std::string status = status_text();
    // An empty status shows nothing rather than an empty dim span.
    const std::string status_markup = status.empty() ? std::string() : "[dim]" + status + "[/]";
    const std::string steps = _render_steps();
    query_one<tui::Static>("#setup-status").update(status_markup);
    query_one<tui::Static>("#setup-steps").update(steps);
    refresh();
  } catch (...) {
    // Not mounted yet, or already replaced: the next tick tries again.
  }
}

void SetupScreen::_show_error(const std::string& msg) {
  // This must be set before the render below so that step shows ✗; it also stops _tick from
  // overwriting the error.
  _failed_step = _current_step.load();
  try {
    query_one<tui::Static>("#setup-steps").update(_render_steps());
    // The message may end with a server log's last lines: shown literally,
    // never read as markup.
    query_one<tui::Static>("#setup-status").update("[red]" + richtext::escape_markup(msg) + std::string(kRetryHint));
  } catch (...) {
    // Widgets not there: the failed step is set all the same, so ticks stop.
  }
}

// The hand-over replaces this screen with the one named "pace_dial".
void SetupScreen::_finish() { app().switch_screen("pace_dial"); }

void SetupScreen::post(std::function<void(SetupScreen&)> fn) {
  std::weak_ptr<SetupScreen*> alive = alive_;
  host_.tui_app().call_from_thread([alive, fn = std::move(fn)] {
    // Once the screen is destroyed the lock fails, and the posted call is dropped.
    if (auto screen = alive.lock()) fn(**screen);
  });
}

void SetupScreen::post_error(const std::string& msg) {
  post([msg](SetupScreen& s) { s._show_error(msg); });
}

void SetupScreen::post_finish() {
  post([](SetupScreen& s) { s._finish(); });
}

void SetupScreen::post_exit_and_unlock() {
  // The App's exit with 42 runs on the UI thread, like every posted call.
  post([](SetupScreen& s) { s.host_.tui_app().exit(42); });
}

}  // namespace vesk::setup
