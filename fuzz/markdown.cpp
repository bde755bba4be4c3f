// Renders arbitrary bytes as Markdown at a width taken from the first byte
// (20..200) and aborts when an invariant breaks: a line wider than the
// console, a control byte other than "\n", our SGR or our OSC 8 links (to
// a target is_safe_link_target accepts) in the output, or a
// different result on a second render. It all runs on a thread with a
// 512 KB stack, as a secondary thread has on macOS: nesting that recursed
// too deep would crash here.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "richtext/console.hpp"
#include "richtext/markdown/markdown.hpp"
#include "richtext/style.hpp"

namespace {

void check_output(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b && out.compare(i, 5, "\x1b]8;;") == 0) {
      // A link: ESC ] 8 ; ; target ESC \, the target empty (a close) or safe.
      const std::size_t end = out.find("\x1b\\", i + 5);
      if (end == std::string::npos) std::abort();
      const std::string_view target = std::string_view(out).substr(i + 5, end - i - 5);
      if (!target.empty() && !richtext::is_safe_link_target(target)) std::abort();
      i = end + 1;
    } else if (c == 0x1b) {
      std::size_t j = i + 1;
      if (j >= out.size() || out[j] != '[') std::abort();
      ++j;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      if (j >= out.size() || out[j] != 'm') std::abort();
      i = j;
    } else if ((c < 0x20 && c != '\n') || c == 0x7f) {
      std::abort();
    }
  }
}

void render(const std::uint8_t* data, std::size_t size) {
  const int width = 20 + data[0] % 181;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  richtext::ConsoleOptions opts;
  opts.width = width;
  richtext::Console console(opts);
  const richtext::Markdown md(text);
  const auto lines = md.render_lines(console, width);
  for (const auto& line : lines)
    if (line.cell_length() > width) std::abort();
  console.print(md);
  check_output(console.buffer());
  // Decoded back, every line still fits.
  const std::string& out = console.buffer();
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    if (richtext::Text::from_ansi(std::string_view(out).substr(start, end - start)).cell_length() > width)
      std::abort();
    start = end + 1;
  }
  richtext::Console again(opts);
  again.print(richtext::Markdown(text));
  if (again.buffer() != out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  struct Input {
    const std::uint8_t* data;
    std::size_t size;
  } input{data, size};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  if (pthread_create(
          &thread, &attr,
          [](void* p) -> void* {
            const auto* in = static_cast<const Input*>(p);
            render(in->data, in->size);
            return nullptr;
          },
          &input) != 0)
    std::abort();
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return 0;
}
