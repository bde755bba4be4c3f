// The clipboard copy behind TalkRoll::_set_clipboard_osc52, on its own so
// that its parts can be checked without a widget.
#pragma once
#include <string>
#include <string_view>

namespace vesk::talk_roll {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// ESC "]52;c;" <Base64 of the text> BEL: the terminal's clipboard "c".
std::string osc52_sequence(std::string_view text);

struct CopyResult {
  bool ok = true;
  std::string device_error;    // why the terminal device was not used
  std::string fallback_error;  // why pbcopy did not take the text
};

// OSC 52 to `device` (opened for writing only); on an operating-system
// error there, `pbcopy` on $PATH fed the text itself on standard input.
CopyResult copy_to_clipboard(const std::string& text, const std::string& device);

}  // namespace vesk::talk_roll
