// Colour parsing, SGR parameters and down-conversion. Down-conversion
// picks the nearest palette entry by a perceptual ("redmean") distance, so
// a 24-bit colour keeps its hue on a 256- or 16-colour terminal.
#include "richtext/color.hpp"

#include <array>
#include <charconv>
#include <climits>
#include <string>

#include "richtext/sanitize.hpp"

namespace richtext {

namespace {

// Ordered by standard colour number, so Color::parse turns the name at index i into
// Color::standard(i) and to_string reads it back with number_ & 15.
constexpr std::array<std::string_view, 16> kNames = {
    "black",        "red",          "green",          "yellow",         "blue",
    "magenta",      "cyan",         "white",          "bright_black",   "bright_red",
    "bright_green", "bright_yellow", "bright_blue",   "bright_magenta", "bright_cyan",
    "bright_white"};

using Rgb = Color::Triplet;

// The classic VGA rendering of the 16 standard colours. Terminals differ
// here, which is why a 256-colour match never picks one of these; for a
// 16-colour match its bright, slightly desaturated entries pick the hue a
// reader expects (#5f87ff becomes bright blue, not grey).
constexpr std::array<Rgb, 16> kStandard = {{{0, 0, 0},
                                            {170, 0, 0},
                                            {0, 170, 0},
                                            {170, 85, 0},
                                            {0, 0, 170},
                                            {170, 0, 170},
                                            {0, 170, 170},
                                            {170, 170, 170},
                                            {85, 85, 85},
                                            {255, 85, 85},
                                            {85, 255, 85},
                                            {255, 255, 85},
                                            {85, 85, 255},
                                            {255, 85, 255},
                                            {85, 255, 255},
                                            {255, 255, 255}}};

// The six levels each channel takes in the 6×6×6 colour cube that fills palette entries 16 to 231.
constexpr std::array<std::uint8_t, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// Entries below 16 come from kStandard and 232 to 255 form a grey ramp from 8 to 238 in steps of
// 10. The rest index the cube: for n = 196, i = 180 gives red level 5, green 0 and blue 0, so
// (255, 0, 0).
Rgb eight_bit_rgb(std::uint8_t n) {
  if (n < 16) return kStandard[n];
  if (n >= 232) {
    const auto v = static_cast<std::uint8_t>(8 + 10 * (n - 232));
    return {v, v, v};
  }
  const int i = n - 16;
  return {kCubeLevels[static_cast<std::size_t>(i / 36)], kCubeLevels[static_cast<std::size_t>((i / 6) % 6)],
          kCubeLevels[static_cast<std::size_t>(i % 6)]};
}

// Weights red more where the mean red is high and blue more where it is low, scaled by 256.
// Callers only compare results and never use the value as a true distance.
long distance(Rgb a, Rgb b) {
  const long rmean = (static_cast<long>(a.r) + b.r) / 2;
  const long dr = static_cast<long>(a.r) - b.r;
  const long dg = static_cast<long>(a.g) - b.g;
  const long db = static_cast<long>(a.b) - b.b;
  return (((512 + rmean) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rmean) * db * db) >> 8);
}

// Picks the level closest to one channel. A tie keeps the lower level because the test is strict:
// 115 is 20 from both 95 and 135 and maps to index 1.
std::uint8_t nearest_cube_index(std::uint8_t v) {
  std::size_t best = 0;
  int best_d = INT_MAX;
  for (std::size_t i = 0; i < kCubeLevels.size(); ++i) {
    const int d = v > kCubeLevels[i] ? v - kCubeLevels[i] : kCubeLevels[i] - v;
    if (d < best_d) best_d = d, best = i;
  }
  return static_cast<std::uint8_t>(best);
}

// Builds two candidates, the cube entry nearest each channel and the grey step nearest the channel
// average, and keeps the grey only if it is strictly closer. For (128,128,128), the grey step is
// (128 − 8 + 5) / 10 = 12, giving 244 at exactly 128, which beats cube 102 at 135. The result is
// never below 16.
std::uint8_t rgb_to_eight_bit(Rgb c) {
  const std::uint8_t ri = nearest_cube_index(c.r), gi = nearest_cube_index(c.g), bi = nearest_cube_index(c.b);
  const auto cube = static_cast<std::uint8_t>(16 + 36 * ri + 6 * gi + bi);
  const int avg = (c.r + c.g + c.b) / 3;
  int grey_step = (avg - 8 + 5) / 10;
  if (grey_step < 0) grey_step = 0;
  if (grey_step > 23) grey_step = 23;
  const auto grey = static_cast<std::uint8_t>(232 + grey_step);
  return distance(c, eight_bit_rgb(grey)) < distance(c, eight_bit_rgb(cube)) ? grey : cube;
}

// Linear scan over the 16 VGA entries. On equal distances the lower number wins.
std::uint8_t rgb_to_standard(Rgb c) {
  std::uint8_t best = 0;
  long best_d = LONG_MAX;
  for (std::uint8_t i = 0; i < 16; ++i) {
    const long d = distance(c, kStandard[i]);
    if (d < best_d) best_d = d, best = i;
  }
  return best;
}

// Folds only ASCII letters; any other byte passes through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Trims spaces only, not tabs. from_chars must consume every remaining byte, so "12x" fails, and
// so does a value that overflows int. A leading minus is accepted, so callers still check the
// range.
bool parse_int(std::string_view s, int& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Accepts lowercase only, because Color::parse lowercases its input before reaching here.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Quotes the caller's original text, not the lowercased copy, so the message shows what was
// written.
[[noreturn]] void bad_color(std::string_view text, std::string_view why) {
  throw StyleError("'" + printable(text) + "' is not a valid colour: " + std::string(why));
}

}  // namespace

// Names match exactly and case matters. An empty name means no colour.
ColorSystem parse_color_system(std::string_view name) {
  if (name.empty() || name == "none") return ColorSystem::none;
  if (name == "standard") return ColorSystem::standard;
  if (name == "256") return ColorSystem::eight_bit;
  if (name == "truecolor") return ColorSystem::truecolor;
  throw StyleError("unknown colour system '" + printable(name) +
                   "' (expected \"truecolor\", \"256\", \"standard\" or \"none\")");
}

// Tries each form in turn on the lowercased text: "default", the sixteen names, #rrggbb, color(n),
// then rgb(r,g,b). Anything left over reaches the final error.
Color Color::parse(std::string_view text) {
  const std::string s = lower(text);
  if (s == "default") return Color();
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (s == kNames[i]) return Color::standard(static_cast<std::uint8_t>(i));
  if (!s.empty() && s[0] == '#') {
    // Short forms such as "#fff" are rejected; exactly six hex digits are required.
    if (s.size() != 7) bad_color(text, "expected #rrggbb");
    std::uint8_t v[3];
    for (int i = 0; i < 3; ++i) {
      const int hi = hex_digit(s[static_cast<std::size_t>(1 + 2 * i)]);
      const int lo = hex_digit(s[static_cast<std::size_t>(2 + 2 * i)]);
      if (hi < 0 || lo < 0) bad_color(text, "expected #rrggbb");
      v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Color::rgb(v[0], v[1], v[2]);
  }
  // Returns the text between the parentheses only if there is at least one byte there. "color()"
  // therefore yields an empty view and falls through to the final error.
  auto call = [&](std::string_view name) -> std::string_view {
    std::string_view v(s);
    if (v.size() > name.size() + 2 && v.substr(0, name.size()) == name && v[name.size()] == '(' && v.back() == ')')
      return v.substr(name.size() + 1, v.size() - name.size() - 2);
    return {};
  };
  if (auto args = call("color"); !args.empty()) {
    int n;
    // color(n) below 16 becomes the standard kind, so "color(1)" and "red" give the same Color.
    if (!parse_int(args, n) || n < 0 || n > 255) bad_color(text, "the colour number must be 0 to 255");
    return n < 16 ? Color::standard(static_cast<std::uint8_t>(n)) : Color::eight_bit(static_cast<std::uint8_t>(n));
  }
  if (auto args = call("rgb"); !args.empty()) {
    int v[3];
    std::size_t start = 0;
    // The first two components end at a comma and the third takes everything left. With
    // "rgb(1,2,3,4)" the third part is "3,4", which parse_int rejects.
    for (int i = 0; i < 3; ++i) {
      const std::size_t comma = i < 2 ? args.find(',', start) : args.size();
      if (comma == std::string_view::npos || !parse_int(args.substr(start, comma - start), v[i]) || v[i] < 0 ||
          v[i] > 255)
        bad_color(text, "expected rgb(r,g,b) with components 0 to 255");
      start = comma + 1;
    }
    return Color::rgb(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]), static_cast<std::uint8_t>(v[2]));
  }
  bad_color(text, "not a colour name, #rrggbb, color(n) or rgb(r,g,b)");
}

// The default colour has no RGB of its own and is reported as black. Standard colours use the VGA
// values.
Color::Triplet Color::triplet() const {
  switch (kind_) {
    case Kind::default_color: return {0, 0, 0};
    case Kind::standard: return kStandard[number_ & 15];
    case Kind::eight_bit: return eight_bit_rgb(number_);
    case Kind::truecolor: return {r_, g_, b_};
  }
  return {0, 0, 0};
}

// The default colour passes through every system unchanged. A 256-colour target converts only
// truecolor. A 16-colour target keeps palette numbers below 16 as they are and matches everything
// else by RGB distance.
Color Color::downgrade(ColorSystem system) const {
  if (kind_ == Kind::default_color) return *this;
  switch (system) {
    case ColorSystem::none: return Color();
    case ColorSystem::truecolor: return *this;
    case ColorSystem::eight_bit:
      if (kind_ == Kind::truecolor) return Color::eight_bit(rgb_to_eight_bit(triplet()));
      return *this;
    case ColorSystem::standard:
      if (kind_ == Kind::standard) return *this;
      if (kind_ == Kind::eight_bit && number_ < 16) return Color::standard(number_);
      return Color::standard(rgb_to_standard(triplet()));
  }
  return *this;
}

// Writes into a stack buffer; write_sgr_params returns the end pointer, which fixes the string
// length.
std::string Color::sgr_params(bool foreground) const {
  char buf[kMaxSgrParams];
  return std::string(buf, write_sgr_params(buf, foreground));
}

// Writes only the parameters, with no ESC [ prefix and no final 'm'. The digit writer handles
// values up to 999 without leading zeros. Bright red in the foreground gives 90 + 1 = "91", 8-bit
// 208 in the background gives "48;5;208", and truecolor gives "38;2;r;g;b".
char* Color::write_sgr_params(char* p, bool foreground) const {
  auto number = [&p](unsigned v) {
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  switch (kind_) {
    case Kind::default_color: number(foreground ? 39 : 49); break;
    case Kind::standard: {
      const unsigned n = number_ & 15u;
      const unsigned base = n < 8 ? (foreground ? 30 : 40) : (foreground ? 90 : 100);
      number(base + (n & 7u));
      break;
    }
    case Kind::eight_bit:
      *p++ = foreground ? '3' : '4', *p++ = '8', *p++ = ';', *p++ = '5', *p++ = ';';
      number(number_);
      break;
    case Kind::truecolor:
      *p++ = foreground ? '3' : '4', *p++ = '8', *p++ = ';', *p++ = '2', *p++ = ';';
      number(r_);
      *p++ = ';';
      number(g_);
      *p++ = ';';
      number(b_);
      break;
  }
  return p;
}

// Produces forms that Color::parse accepts again: a name, color(n), or lowercase #rrggbb.
std::string Color::to_string() const {
  switch (kind_) {
    case Kind::default_color: return "default";
    case Kind::standard: return std::string(kNames[number_ & 15]);
    case Kind::eight_bit: return "color(" + std::to_string(number_) + ")";
    case Kind::truecolor: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string out = "#";
      for (std::uint8_t v : {r_, g_, b_}) {
        out.push_back(kHex[v >> 4]);
        out.push_back(kHex[v & 15]);
      }
      return out;
    }
  }
  return "default";
}

}  // namespace richtext
