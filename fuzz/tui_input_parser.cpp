// Input parser under arbitrary bytes: it must not crash, must give the same
// events when the bytes arrive in two chunks (split where the first byte
// says), and every key it reports must be free of control characters.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tui/terminal/input_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = all.empty() ? 0 : data[0] % (all.size() + 1);

  tui::InputParser whole;
  std::vector<tui::InputEvent> a = whole.feed(all, 0.0);
  for (auto& e : whole.tick(1.0)) a.push_back(std::move(e));

  tui::InputParser split;
  std::vector<tui::InputEvent> b = split.feed(all.substr(0, cut), 0.0);
  for (auto& e : split.feed(all.substr(cut), 0.0)) b.push_back(std::move(e));
  for (auto& e : split.tick(1.0)) b.push_back(std::move(e));

  if (a != b) std::abort();
  for (const auto& e : a) {
    if (const auto* k = std::get_if<tui::Key>(&e)) {
      for (unsigned char c : k->key + k->character)
        if (c < 0x20 || c == 0x7f) std::abort();
    }
  }
  return 0;
}
