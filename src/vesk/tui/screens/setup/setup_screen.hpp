// SetupScreen: the first-launch view. A header, a centred box with the
// three setup steps (done, failed, pending, or in progress with a spinner)
// and a status line. The work runs on one worker thread (setup_routine.cpp,
// setup_launch.cpp) that publishes only a step index and a status text;
// a 0.1-second timer on the UI thread redraws both from them. Errors and the
// hand-over to the mode picker reach the UI thread through call_from_thread.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/screen.hpp"
#include "vesk/host/operations.hpp"
#include "vesk/modules/host_app.hpp"

namespace vesk::setup {

// What the setup routine takes from its surroundings besides the host. The
// defaults are the product's; tests point them at their own fakes.
struct SetupOptions {
  // Port cleared of stale servers and kept in base_url ("8081").
  int llama_server_port = 8081;
  // The Ollama service of the fall-back, probed at "/api/tags".
  std::string ollama_base_url = "http://127.0.0.1:11434";
  // Free bytes on the volume of the home folder; nullopt when unknown.
  // Empty: asked of the file system.
  std::function<std::optional<std::uint64_t>()> free_space;
  // Time limit of the warm-up request while a launched server loads.
  double warm_up_timeout = 90.0;
  // Called on the worker thread with each step index and status text the
  // routine publishes (the screen itself samples them every 0.1 s).
  std::function<void(int step, const std::string& status)> on_progress;
  // The work the screen's worker runs; empty: the bootstrap sequence.
  std::function<void(class SetupScreen&)> routine;
};

// The options for a screen made by the host: the product's defaults with
// the host's loopback endpoints.
SetupOptions options_for(const host::Operations& operations);

class SetupScreen : public tui::Screen {
 public:
  static const tui::TypeInfo TYPE;
  const tui::TypeInfo& type_info() const override { return TYPE; }

  // The steps as (key, label); only the labels are shown.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> STEPS{{
      {"server", "Check inference server"},
      {"model", "Download model (~10GB)"},
      {"start", "Start server"},
  }};
  static constexpr std::string_view _spin_chars = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏";
  static constexpr int kSpinFrames = 10;

  explicit SetupScreen(modules::HostApp& host, SetupOptions options = {});
  ~SetupScreen() override;

  std::vector<std::unique_ptr<tui::Widget>> compose() override;
  void on_mount() override;
  void on_resize() override;

  void _update_header();
  std::string _render_steps() const;
  // Sets the step and, when `status` is not empty, the status text; the
  // next tick shows them. Safe from any thread.
  void _update(int step, const std::string& status = "");
  void _tick();
  // Freezes the screen on an error: the step in progress gets a red cross,
  // the status line `msg` in red (shown literally) and the retry hint.
  void _show_error(const std::string& msg);
  void _finish();
  // The bootstrap sequence; runs on the worker thread.
  void _run_setup();

  int current_step() const { return _current_step.load(); }
  std::string status_text() const;
  int failed_step() const { return _failed_step; }
  std::int64_t spin_idx() const { return _spin_idx; }
  modules::HostApp& host() const { return host_; }
  const SetupOptions& options() const { return options_; }

  // For the worker: the status line (a status text may hold markup, a
  // text from elsewhere is escaped first by its caller).
  void set_status(const std::string& status);
  // Hands `_show_error(msg)`, `_finish()` or the exit with return code 42
  // to the UI thread; each is dropped if the screen is gone by then.
  void post_error(const std::string& msg);
  void post_finish();
  void post_exit_and_unlock();

 private:
  void post(std::function<void(SetupScreen&)> fn);

  modules::HostApp& host_;
  SetupOptions options_;
  // Shared with the worker: each replaced as a whole value.
  std::atomic<int> _current_step{0};
  mutable std::mutex status_mutex_;
  std::string _status_text;  // guarded by status_mutex_
  // UI thread only.
  int _failed_step = -1;
  std::int64_t _spin_idx = 0;
  // Calls queued for the UI thread hold a weak reference: a screen freed
  // before they run is left alone.
  std::shared_ptr<SetupScreen*> alive_;
};

}  // namespace vesk::setup
