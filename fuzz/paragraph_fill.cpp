// The fill of a paragraph that arrives in pieces: cut anywhere, at any
// width, it hands out only lines that the one-piece fill of the whole
// paragraph also has, in the same order, and ends with exactly those lines.
// Input: a width byte, a byte that picks the piece sizes, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/paragraph_fill.hpp"
#include "richtext/textops.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int width = 1 + data[0] % 96;
  unsigned cuts = data[1] | 1u;
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (char& c : text)
    if (c == '\n') c = ' ';  // one paragraph
  const std::vector<std::string> whole = richtext::word_wrap(text, width);

  richtext::ParagraphFill fill;
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t n = 1 + cuts % 7;
    cuts = cuts * 1103515245u + 12345u;
    fill.append(std::string_view(text).substr(pos, n));
    pos += n;
    fill.take_settled(width, out);
    if (out.size() > whole.size()) std::abort();
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i] != whole[i]) std::abort();
  }
  fill.finish(width, out);
  // A blank paragraph is not filled (it is shown as it came).
  if (!richtext::is_blank(text) && out != whole) std::abort();
  return 0;
}
