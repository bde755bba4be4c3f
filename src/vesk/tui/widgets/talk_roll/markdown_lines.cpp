// The console's lines are taken as it lays them out rather than written
// as ANSI and decoded again: each segment gets the style its escape codes
// decode to, found once per distinct style by that very round trip, so
// the Text is the one from_ansi would give (our own links kept), without
// encoding and parsing every line of every reply. A segment the console would write in another
// way (a tab, a line break, anything it would sanitise) goes the whole way
// through the ANSI form.
#include "vesk/tui/widgets/talk_roll/markdown_lines.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "richtext/console.hpp"
#include "richtext/markdown/markdown.hpp"
#include "richtext/sanitize.hpp"

namespace vesk::talk_roll {

namespace {

using richtext::Style;

std::uint64_t colour_bits(const std::optional<richtext::Color>& c) {
  if (!c) return 0;
  return 1u | static_cast<std::uint64_t>(c->kind()) << 1 | static_cast<std::uint64_t>(c->number()) << 4 |
         static_cast<std::uint64_t>(c->r()) << 12 | static_cast<std::uint64_t>(c->g()) << 20 |
         static_cast<std::uint64_t>(c->b()) << 28;
}

// Styles as their ANSI form decodes them, by exact style; a small table of
// the recent ones (a reply uses a few dozen at most).
class DecodedStyles {
 public:
  const Style& get(const Style& style, const richtext::Console& console) {
    const std::uint64_t h = (colour_bits(style.color()) * 0x9E3779B97F4A7C15ull) ^
                            (colour_bits(style.bgcolor()) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
                            (static_cast<std::uint64_t>(style.attributes()) << 8 | style.set_mask());
    Slot& slot = slots_[(h ^ (h >> 29)) % slots_.size()];
    if (!slot.valid || !(slot.key == style)) {
      const richtext::Text decoded =
          richtext::Text::from_ansi(console.render_ansi(richtext::Strip({richtext::Segment("x", style)})),
                                    richtext::AnsiLinks::keep);
      slot = Slot{style, decoded.spans().empty() ? Style() : decoded.spans().front().style, true};
    }
    return slot.decoded;
  }

 private:
  struct Slot {
    Style key, decoded;
    bool valid = false;
  };
  std::array<Slot, 128> slots_{};
};

// Whether the console writes this text as it stands.
bool written_as_is(std::string_view text) {
  return text.find('\t') == std::string_view::npos && text.find('\n') == std::string_view::npos &&
         richtext::is_clean(text);
}

}  // namespace

std::vector<richtext::Text> markdown_lines(const std::string& text, int width) {
  richtext::ConsoleOptions options;
  options.width = width;
  options.force_terminal = true;
  options.color_system = richtext::ColorSystem::truecolor;
  const richtext::Console console(options);
  richtext::MarkdownOptions markdown;
  markdown.code_theme = "monokai";
  const auto strips = console.render_lines(richtext::Markdown(text, markdown));

  thread_local DecodedStyles styles;
  std::vector<richtext::Text> lines;
  lines.reserve(strips.size() + 1);
  for (const auto& strip : strips) {
    bool direct = true;
    for (const auto& seg : strip.segments()) direct = direct && written_as_is(seg.text);
    if (!direct) {
      lines.push_back(richtext::Text::from_ansi("  " + console.render_ansi(strip), richtext::AnsiLinks::keep));
      continue;
    }
    richtext::Text line("  ");
    for (const auto& seg : strip.segments()) {
      if (!seg.text.empty()) line.append(seg.text, styles.get(seg.style, console));
    }
    lines.push_back(std::move(line));
  }
  lines.emplace_back("  ");  // after the console's last line break
  return lines;
}

}  // namespace vesk::talk_roll
