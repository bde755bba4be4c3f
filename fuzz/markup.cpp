// Console markup parser: any input either parses or throws MarkupError; it
// never crashes, leaks or loops, and an error's message is safe to print.
// A parsed text must also render safely at a small width, and a console's
// theme lookup (which fails for unknown names) changes nothing of that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "richtext/color.hpp"
#include "richtext/console.hpp"
#include "richtext/markup.hpp"
#include "richtext/text.hpp"

namespace {

void check_message(const char* what) {
  for (const char* p = what; *p != '\0'; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x20 || b == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  bool parsed = false;
  try {
    const richtext::Text text = richtext::Text::from_markup(input);
    parsed = true;
    richtext::Console console(richtext::ConsoleOptions{.width = 17});
    console.print(text);
  } catch (const richtext::MarkupError& e) {
    check_message(e.what());
  }
  // Through a console the same input parses exactly when it did alone.
  richtext::Console console(richtext::ConsoleOptions{.width = 17});
  try {
    console.print_markup(input);
    if (!parsed) std::abort();
  } catch (const richtext::MarkupError& e) {
    if (parsed) std::abort();
    check_message(e.what());
  }
  return 0;
}
