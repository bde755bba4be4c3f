#pragma once
// The ANSI decoder behind Text::from_ansi. It understands SGR only; every
// other escape or control sequence (CSI, OSC, DCS, APC, PM, SOS, charset
// selection, C1 controls) is dropped whole, even when cut off at the end of
// the input. Incremental: feeding the bytes in chunks split anywhere gives
// the same Text as feeding them at once.
#include <string_view>

#include "richtext/text.hpp"

namespace richtext {

class AnsiDecoder {
 public:
  AnsiDecoder();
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
