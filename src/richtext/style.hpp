// A Style is a small immutable value: optional foreground and background
// colours, and the attributes it sets (each either on or off) with a mask of
// which ones it sets at all. Layering `a + b` lets b's settings win. A style
// may also carry a hyperlink target, which the console and the emitter send
// as OSC 8 around the text. Only our renderers attach one (`with_link`);
// style strings cannot, so markup from data never makes a link.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "richtext/color.hpp"

namespace richtext {

enum class Attr : std::uint8_t {
  bold = 1u << 0,
  dim = 1u << 1,
  italic = 1u << 2,
  underline = 1u << 3,
  strike = 1u << 4,
  reverse = 1u << 5,
  blink = 1u << 6,
};

class Style {
 public:
  Style() = default;

  // "bold #5f87ff", "dim italic cyan", "#d72b6b on #2a2a2a", "not bold",
  // "" (the null style). Throws StyleError naming the whole string and the
  // offending word when it is malformed.
  static Style parse(std::string_view text);

  static Style fg(Color c) { Style s; s.color_ = c; return s; }
  static Style bg(Color c) { Style s; s.bgcolor_ = c; return s; }

  const std::optional<Color>& color() const { return color_; }
  const std::optional<Color>& bgcolor() const { return bgcolor_; }
  Style with_color(std::optional<Color> c) const { Style s = *this; s.color_ = c; return s; }
  Style with_bgcolor(std::optional<Color> c) const { Style s = *this; s.bgcolor_ = c; return s; }

  // The attribute's setting: nullopt when this style leaves it alone.
  std::optional<bool> get(Attr a) const;
  Style with(Attr a, bool on) const;
  bool bold() const { return get(Attr::bold).value_or(false); }
  bool dim() const { return get(Attr::dim).value_or(false); }
  bool italic() const { return get(Attr::italic).value_or(false); }
  bool underline() const { return get(Attr::underline).value_or(false); }
  bool strike() const { return get(Attr::strike).value_or(false); }
  bool reverse() const { return get(Attr::reverse).value_or(false); }
  bool blink() const { return get(Attr::blink).value_or(false); }

  std::uint8_t attributes() const { return attrs_; }  // bits of Attr that are on
  std::uint8_t set_mask() const { return mask_; }     // bits of Attr that are set
  bool is_null() const { return !color_ && !bgcolor_ && mask_ == 0 && !link_; }

  // The hyperlink target, "" for none. with_link() takes only a target that
  // is_safe_link_target() accepts: any other leaves the style without one.
  const std::string& link() const;
  bool has_link() const { return link_ != nullptr; }
  Style with_link(std::string_view target) const;
  Style without_link() const { Style s = *this; s.link_.reset(); return s; }

  // Layering: what `over` sets wins, what it leaves alone comes from *this.
  Style operator+(const Style& over) const;
  Style& operator+=(const Style& over) { return *this = *this + over; }

  // Full SGR parameter list that shows this style on a reset terminal
  // ("1;38;2;95;135;255"), colours down-converted for `system`; "" for none.
  std::string sgr_params(ColorSystem system) const;

  // Canonical text form; Style::parse(to_string()) == without_link().
  std::string to_string() const;

  friend bool operator==(const Style& a, const Style& b) {
    return a.attrs_ == b.attrs_ && a.mask_ == b.mask_ && a.color_ == b.color_ && a.bgcolor_ == b.bgcolor_ &&
           (a.link_ == b.link_ || (a.link_ && b.link_ && *a.link_ == *b.link_));
  }

 private:
  std::optional<Color> color_, bgcolor_;
  std::uint8_t attrs_ = 0, mask_ = 0;
  // Shared: styles are copied into every cell they cover.
  std::shared_ptr<const std::string> link_;
};

// Whether a hyperlink target may be handed to a terminal in an OSC 8
// sequence: an http, https or mailto address of at most 2048 bytes, all of
// them printable ASCII other than space (anything else must come
// percent-encoded). So no control character, ESC, BEL, ST or C1 control,
// and nothing a terminal could read as the end of the sequence.
bool is_safe_link_target(std::string_view target);

namespace detail {
// Style::parse without the exception: nullopt for a malformed style string.
std::optional<Style> try_parse_style(std::string_view text);
// The same with the null style for a malformed one.
Style parse_style_or_null(std::string_view text);
}  // namespace detail

}  // namespace richtext
