// The demo screen that `make run` shows until the real host exists: a
// header, a centred box, a log fed by a timer and by a worker thread, and a
// status line. Kept apart from main() so tests can run it headless.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tui/app.hpp"
#include "tui/builtin/rich_log.hpp"
#include "tui/builtin/static.hpp"
#include "tui/screen.hpp"

namespace demo {

struct DemoOptions {
  bool worker = true;          // a worker thread posts lines through call_from_thread
  double tick_seconds = 0.5;   // the log timer's interval
  double worker_seconds = 1.3; // pause between two worker lines
};

class DemoScreen : public tui::Screen {
 public:
  static const tui::TypeInfo TYPE;
  const tui::TypeInfo& type_info() const override { return TYPE; }

  explicit DemoScreen(DemoOptions options = {});

  std::vector<std::unique_ptr<tui::Widget>> compose() override;
  void on_mount() override;
  void on_resize() override;
  int ticks() const { return ticks_; }

 private:
  void update_header();
  void tick();
  void worker_line(int n);
  void update_status();

  DemoOptions options_;
  int ticks_ = 0;
  int worker_lines_ = 0;
};

// The demo application: "q" and "ctrl+c" quit.
class DemoApp : public tui::App {
 public:
  DemoApp(tui::AppOptions app_options, DemoOptions options);
  std::vector<tui::Binding> bindings() const override;
};

// The header text for a terminal `width` cells wide: the product label, a
// blank and a rule filling what the label's 14 columns leave of width - 2.
std::string header_text(int width);

}  // namespace demo
