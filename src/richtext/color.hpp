// Colours of the styled-text layer: the terminal's default colour, the 16
// standard colours, the 256-colour palette and 24-bit RGB, each able to
// down-convert for a terminal with fewer colours.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace richtext {

// What the output terminal can show. `none` means no colour at all (the
// attributes such as bold still apply).
enum class ColorSystem : std::uint8_t { none, standard, eight_bit, truecolor };

// Parses "truecolor", "256", "standard" or "" / "none"; throws StyleError.
ColorSystem parse_color_system(std::string_view name);

struct StyleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Color {
 public:
  enum class Kind : std::uint8_t { default_color, standard, eight_bit, truecolor };

  constexpr Color() = default;  // the terminal's default colour
  static constexpr Color standard(std::uint8_t n) { return Color(Kind::standard, n, 0, 0, 0); }       // 0..15
  static constexpr Color eight_bit(std::uint8_t n) { return Color(Kind::eight_bit, n, 0, 0, 0); }     // 0..255
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(Kind::truecolor, 0, r, g, b);
  }

  // "red", "bright_blue", "default", "#5f87ff", "color(208)", "rgb(1,2,3)".
  // Throws StyleError naming the text when it is no colour.
  static Color parse(std::string_view text);

  Kind kind() const { return kind_; }
  std::uint8_t number() const { return number_; }  // standard / eight_bit index
  std::uint8_t r() const { return r_; }
  std::uint8_t g() const { return g_; }
  std::uint8_t b() const { return b_; }
  bool is_default() const { return kind_ == Kind::default_color; }

  // The RGB triple this colour shows as (the default colour has none: the
  // caller supplies the theme's foreground or background).
  struct Triplet { std::uint8_t r, g, b; };
  Triplet triplet() const;

  // The nearest colour the given system can show.
  Color downgrade(ColorSystem system) const;

  // SGR parameters for this colour ("31", "38;5;208", "48;2;1;2;3", "39").
  std::string sgr_params(bool foreground) const;
  // The same, written to `out` (room for kMaxSgrParams bytes) without a
  // temporary; returns the end of what was written. The emitter's path.
  static constexpr std::size_t kMaxSgrParams = 16;  // "38;2;255;255;255"
  char* write_sgr_params(char* out, bool foreground) const;

  // "#rrggbb", "red", "color(208)" or "default": parses back to the same colour.
  std::string to_string() const;

  friend constexpr bool operator==(const Color&, const Color&) = default;

 private:
  constexpr Color(Kind k, std::uint8_t n, std::uint8_t r, std::uint8_t g, std::uint8_t b)
      : kind_(k), number_(n), r_(r), g_(g), b_(b) {}
  Kind kind_ = Kind::default_color;
  std::uint8_t number_ = 0, r_ = 0, g_ = 0, b_ = 0;
};

}  // namespace richtext
