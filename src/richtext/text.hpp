// Text: plain UTF-8 text plus styled spans, the styled line that every
// renderer builds. Everything appended is sanitised first, so a Text never
// holds a control character other than line feeds and tabs; rendering
// turns those into lines and spaces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/strip.hpp"
#include "richtext/style.hpp"

namespace richtext {

namespace detail {
struct TextAccess;  // parsers inside the library build a Text's parts in place
}

// A style over the bytes [start, end) of the plain text; both offsets lie on
// code point boundaries. Later spans layer over earlier ones.
struct Span {
  std::size_t start = 0, end = 0;
  Style style;
  friend bool operator==(const Span&, const Span&) = default;
};

enum class Overflow : std::uint8_t { fold, crop, ellipsis };

// What the ANSI decoder does with OSC 8 hyperlinks: drops them, as it must
// for any untrusted text, or (for ANSI our own Console wrote from sanitised
// segments) keeps each one whose target is_safe_link_target() accepts as
// the link of the text it covers.
enum class AnsiLinks : std::uint8_t { drop, keep };
enum class Justify : std::uint8_t { left, center, right };

struct TextOptions {
  Style style;                     // base style under every span
  Justify justify = Justify::left;
  Overflow overflow = Overflow::fold;
  bool no_wrap = false;            // never broken; cut per `overflow` instead
  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};

class Text {
 public:
  Text() = default;
  explicit Text(std::string_view plain, Style style = {});
  Text(std::string_view plain, std::string_view style);  // a style string; throws StyleError
  Text(std::string_view plain, TextOptions options);
  explicit Text(TextOptions options) : options_(std::move(options)) {}

  // Appends sanitised text in a style (the style string form parses it and
  // throws StyleError when malformed).
  Text& append(std::string_view text, const Style& style = {});
  Text& append(std::string_view text, std::string_view style);
  Text& append(std::string_view text, const char* style) { return append(text, std::string_view(style)); }
  Text& append(const Text& other);

  // Layers a style over the bytes [start, end) of the plain text.
  void stylize(const Style& style, std::size_t start, std::size_t end);

  const std::string& plain() const { return plain_; }
  const std::vector<Span>& spans() const { return spans_; }
  const TextOptions& options() const { return options_; }
  const Style& style() const { return options_.style; }
  bool no_wrap() const { return options_.no_wrap; }
  Overflow overflow() const { return options_.overflow; }
  void set_no_wrap(bool v) { options_.no_wrap = v; }
  void set_overflow(Overflow o) { options_.overflow = o; }

  std::size_t char_length() const;  // code points
  int cell_length() const;          // cells of the widest line
  bool empty() const { return plain_.empty(); }

  // The text as runs of (text, style) with every span resolved, line feeds
  // kept, tabs kept; adjacent runs of equal style merged.
  std::vector<Segment> segments() const;

  // Lines of segments for a `width`-cell area. Line feeds start new lines;
  // tabs expand to stops of 8. With `wrap` and without no_wrap, over-long
  // lines break at spaces, and a word wider than the area folds. Otherwise an
  // over-long line is cut per overflow (ellipsis ends it in "…"). Lines are
  // not padded. An empty text gives one empty line.
  std::vector<Strip> render(int width, bool wrap = true) const;

  // Console markup ("[bold]Setup[/]", "[red]…[/]", "\[" for a bracket).
  // Throws MarkupError for a closing tag that closes nothing.
  static Text from_markup(std::string_view markup, Style base = {});

  // Decodes ANSI SGR sequences into spans; every other escape or control
  // sequence is dropped whole (OSC 8 hyperlinks too unless `links` keeps
  // them), and CR and BS edit the line as a terminal shows it (see
  // AnsiDecoder). Never throws.
  static Text from_ansi(std::string_view ansi, AnsiLinks links = AnsiLinks::drop);

  friend bool operator==(const Text&, const Text&) = default;

 private:
  friend struct detail::TextAccess;
  std::string plain_;
  std::vector<Span> spans_;
  TextOptions options_;
};

}  // namespace richtext
