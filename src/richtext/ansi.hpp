// The ANSI decoder behind Text::from_ansi: a program's terminal output read
// back as the styled text a terminal would have shown. It understands SGR
// only; every other escape or control sequence (CSI, OSC, DCS, APC, PM,
// SOS, charset selection) is dropped whole, even when cut off at the end of
// the input. C1 controls, in UTF-8 or as 8-bit bytes, are dropped alone and
// the text after them kept. A carriage return starts its line anew (only
// the text after the last CR of a line counts, so a progress bar shows its
// final state) and a backspace takes back the character before it; other C0
// controls vanish. OSC 8 hyperlinks are dropped like any OSC, unless the
// decoder was made with AnsiLinks::keep for ANSI our own Console wrote:
// then a link with a safe target becomes the link of the text it covers.
// Incremental: feeding the bytes in chunks split anywhere gives the same
// Text as feeding them at once.
#pragma once
#include <string_view>

#include "richtext/text.hpp"

namespace richtext {

class AnsiDecoder {
 public:
  explicit AnsiDecoder(AnsiLinks links = AnsiLinks::drop);
  ~AnsiDecoder();
  AnsiDecoder(const AnsiDecoder&) = delete;
  AnsiDecoder& operator=(const AnsiDecoder&) = delete;

  void feed(std::string_view bytes);
  // Ends the input (drops an unfinished sequence) and returns the text.
  Text finish();

 private:
  struct State;
  State* state_;
};

}  // namespace richtext
