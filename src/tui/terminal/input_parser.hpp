// First stage of input: terminal bytes to InputEvents. Keys (UTF-8
// characters, control keys, CSI/SS3 keys with modifiers, alt+key), SGR
// mouse reports, bracketed paste and focus reports. Bytes may arrive split
// anywhere: an incomplete sequence waits for the rest, so chunks give the
// same events as one piece. A lone ESC becomes the escape key once the
// escape timeout has passed on the caller's clock. Sequences it does not
// know are dropped whole; none of their bytes turn into characters.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/events.hpp"

namespace tui {

class InputParser {
 public:
  explicit InputParser(double escape_timeout = 0.1) : escape_timeout_(escape_timeout) {}

  // Parses bytes that arrived at time `now` (seconds on the App's clock).
  // Input still pending from an earlier call whose timeout has passed by
  // `now` is resolved first.
  std::vector<InputEvent> feed(std::string_view bytes, double now);

  // Resolves pending input whose escape timeout has passed.
  std::vector<InputEvent> tick(double now);

  // When tick() should next be called: pending input times out then.
  std::optional<double> deadline() const;

  // Whether bytes are waiting for the rest of a sequence.
  bool pending() const { return !buf_.empty() || in_paste_; }

  double escape_timeout() const { return escape_timeout_; }

 private:
  // Parses as much of buf_ as possible; with `flush`, nothing more is
  // coming, so incomplete input is resolved rather than kept.
  void parse(bool flush, std::vector<InputEvent>& out);

  double escape_timeout_;
  std::string buf_;
  double pending_since_ = 0;
  bool in_paste_ = false;
  std::string paste_;
};

}  // namespace tui
