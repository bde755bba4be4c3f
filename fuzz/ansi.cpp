// ANSI decoder: never crashes or loops, gives clean text, and feeding the
// input in chunks gives exactly the text that one piece gives. The first input byte picks
// the chunk sizes so that the fuzzer explores the cut positions too, and its low bit
// whether OSC 8 links are kept: kept or not, no unsafe target ever becomes a link, and a
// decoder that drops them gives no link at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "richtext/ansi.hpp"
#include "richtext/sanitize.hpp"
#include "richtext/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  const richtext::AnsiLinks links = (seed & 1) ? richtext::AnsiLinks::keep : richtext::AnsiLinks::drop;
  const richtext::Text whole = richtext::Text::from_ansi(input, links);

  richtext::AnsiDecoder decoder(links);
  for (std::size_t at = 0; at < input.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t len = 1 + (seed >> 16) % 7;
    decoder.feed(input.substr(at, len));
    at += len;
  }
  const richtext::Text chunked = decoder.finish();
  if (chunked.plain() != whole.plain() || !(chunked.spans() == whole.spans())) std::abort();
  for (char c : whole.plain()) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) std::abort();
  }
  // No C1 control, bidirectional override or invalid UTF-8 either.
  if (!richtext::is_clean(whole.plain())) std::abort();
  for (const auto& span : whole.spans()) {
    if (!span.style.has_link()) continue;
    if (links == richtext::AnsiLinks::drop || !richtext::is_safe_link_target(span.style.link())) std::abort();
  }
  return 0;
}
