// Console markup parser: any input either parses or throws MarkupError /
// StyleError; it never crashes, leaks or loops. A parsed text must also
// render safely at a small width.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "richtext/color.hpp"
#include "richtext/console.hpp"
#include "richtext/markup.hpp"
#include "richtext/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const richtext::Text text = richtext::Text::from_markup(input);
    richtext::Console console(richtext::ConsoleOptions{.width = 17});
    console.print(text);
  } catch (const richtext::MarkupError&) {
  } catch (const richtext::StyleError&) {
  }
  return 0;
}
