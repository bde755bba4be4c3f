// The dark theme every style sheet starts from: variable name to colour text.
#include "tui/css/theme_variables.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

namespace tui::css::detail {
namespace {

using richtext::Color;

constexpr Color kBackground = Color::rgb(0x12, 0x12, 0x12);
constexpr Color kWhite = Color::rgb(0xff, 0xff, 0xff);
constexpr Color kBlack = Color::rgb(0, 0, 0);

// Formats as "#" plus two lowercase hex digits per channel. Those seven characters and the
// terminator exactly fill the buffer.
std::string hex(const Color& c) {
  char buf[8];
  const auto t = c.triplet();
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", t.r, t.g, t.b);
  return buf;
}

// Fills the map in order. First come each base colour and its three lighter and three darker
// shades. Then come muted, text- and -background variants of six of them. Last come names that
// copy or blend earlier entries, so each copy must come after its source.
VariableTexts build() {
  // The base palette; the rest is derived so that shades stay consistent.
  const std::pair<const char*, Color> base[] = {
      {"primary", Color::rgb(0x01, 0x78, 0xd4)},    {"secondary", Color::rgb(0x00, 0x45, 0x78)},
      {"accent", Color::rgb(0xff, 0xa6, 0x2b)},     {"warning", Color::rgb(0xff, 0xa6, 0x2b)},
      {"error", Color::rgb(0xba, 0x3c, 0x5b)},      {"success", Color::rgb(0x4e, 0xbf, 0x71)},
      {"foreground", Color::rgb(0xe0, 0xe0, 0xe0)}, {"background", kBackground},
      {"surface", Color::rgb(0x1e, 0x1e, 0x1e)},    {"panel", Color::rgb(0x24, 0x29, 0x2f)},
      {"boost", blend(kBackground, kWhite, 0.04)},
  };
  VariableTexts vars;
  for (const auto& [name, colour] : base) {
    vars[name] = hex(colour);
    // Each step moves a tenth of the way to white (lighten) or black (darken).
    for (int step = 1; step <= 3; ++step) {
      const std::string n = std::to_string(step);
      // Step 3 lightens with blend(colour, white, 0.3). For a channel of 0 that is lround(76.5) =
      // 77.
      vars[std::string(name) + "-lighten-" + n] = hex(blend(colour, kWhite, 0.1 * step));
      vars[std::string(name) + "-darken-" + n] = hex(blend(colour, kBlack, 0.1 * step));
    }
  }
  for (const char* name : {"primary", "secondary", "accent", "warning", "error", "success"}) {
    // All six names are in base, so this reads back the hex text written above instead of
    // inserting an empty entry.
    const Color c = Color::parse(vars[name]);
    // The muted and -background variants go from the background towards the colour, by 30% and
    // 10%. The text- variant goes halfway from the colour to white.
    vars[std::string(name) + "-muted"] = hex(blend(kBackground, c, 0.3));
    vars[std::string("text-") + name] = hex(blend(c, kWhite, 0.5));
    vars[std::string(name) + "-background"] = hex(blend(kBackground, c, 0.1));
  }
  const Color text = Color::rgb(0xe0, 0xe0, 0xe0);
  vars["text"] = hex(text);
  vars["text-muted"] = hex(blend(kBackground, text, 0.68));  // #9e9e9e
  vars["text-disabled"] = hex(blend(kBackground, text, 0.38));
  vars["foreground-muted"] = vars["text-muted"];
  vars["foreground-disabled"] = vars["text-disabled"];
  vars["border"] = vars["primary"];
  vars["border-blurred"] = hex(blend(kBackground, text, 0.12));
  vars["scrollbar"] = hex(Color::rgb(0x3a, 0x3a, 0x3a));
  vars["scrollbar-hover"] = hex(Color::rgb(0x4c, 0x4c, 0x4c));
  vars["scrollbar-active"] = vars["primary"];
  vars["scrollbar-background"] = hex(Color::rgb(0x19, 0x19, 0x19));
  vars["scrollbar-background-hover"] = vars["scrollbar-background"];
  vars["scrollbar-background-active"] = vars["scrollbar-background"];
  vars["scrollbar-corner-color"] = vars["scrollbar-background"];
  // Copies text-accent, which exists only because the loop over the six names ran first.
  vars["link-color"] = vars["text-accent"];
  vars["block-cursor-background"] = vars["primary"];
  vars["block-cursor-foreground"] = vars["text"];
  vars["block-hover-background"] = hex(blend(kBackground, text, 0.05));
  return vars;
}

}  // namespace

// Each channel moves from under towards over by alpha and is rounded to nearest, so alpha 0 gives
// under and alpha 1 gives over. For under 0, over 255 and alpha 0.1, the result is lround(25.5) =
// 26.
Color blend(const Color& under, const Color& over, double alpha) {
  const auto a = under.triplet(), b = over.triplet();
  auto mix = [alpha](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(x + (y - x) * alpha));
  };
  return Color::rgb(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

Color theme_background() { return kBackground; }

const VariableTexts& dark_theme_variables() {
  // Built on the first call only, with the thread-safe initialisation the language gives local
  // statics. Every later call shares the same map.
  static const VariableTexts vars = build();
  return vars;
}

}  // namespace tui::css::detail
