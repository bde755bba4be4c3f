// The chat screen run headless for tests whose server is real (on
// 127.0.0.1): the host App on a headless driver and a manual clock, the
// recording transcript, the pilot, and the real-time waits such tests need.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/chat/chat_screen.hpp"
#include "app/quillmere_app.hpp"
#include "app/recording_talk_roll.hpp"
#include "tui/terminal/headless_driver.hpp"
#include "tui/testing/pilot.hpp"

namespace qm_test {

class HeadlessChat : public ::testing::Test {
 protected:
  // Opens the chat screen on a 100×30 terminal with `config`.
  void open_chat(const vesk::config::VeskConfig& config, std::shared_ptr<tui::ManualClock> clock) {
    tui::AppOptions o;
    o.driver = std::make_unique<tui::HeadlessDriver>(tui::Size{100, 30});
    o.clock = std::move(clock);
    host = std::make_unique<app::QuillmereApp>(std::move(o), vesk::host::Operations{}, config);
    app::ChatOptions options;
    options.stream.poll_interval = 0.005;
    host->install_chat_screen([this](const auto& opts) { return RecordingTalkRoll::make(opts, &log); }, options,
                              [this](app::ChatScreen& s) { chat = &s; });
    pilot = std::make_unique<tui::Pilot>(*host);
    pilot->start("chat");
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(log, nullptr);
  }
  // Ends the App and its workers; a fixture lets its server go first.
  void close_chat() {
    if (pilot) pilot->app().exit();
    pilot.reset();
    if (host) host->shutdown();
  }

  void send(const std::string& text) {
    pilot->type(text);
    pilot->press("enter");
  }
  // Runs the loop in real time (the server is real) until `done` holds.
  template <class F>
  bool wait_for(F done, double seconds = 20) {
    return pilot->run_until(done, seconds);
  }

  std::unique_ptr<app::QuillmereApp> host;
  std::unique_ptr<tui::Pilot> pilot;
  RecordingTalkRoll* log = nullptr;
  app::ChatScreen* chat = nullptr;
};

}  // namespace qm_test
