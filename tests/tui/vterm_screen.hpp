// Test helper: a virtual terminal (libvterm) that replays the bytes a driver
// wrote, so a test can check what a terminal would show against the frame
// the emitter was given, cell by cell.
#pragma once
#include <vterm.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "richtext/cells.hpp"
#include "richtext/color.hpp"
#include "tui/render/cell_buffer.hpp"

namespace tui::testing {

// One cell as the virtual terminal holds it. Colours: nullopt is the
// terminal's default, an index 0..255 is a palette colour, RGB is packed as
// 0x1000000 | rrggbb.
struct VCell {
  std::string text;  // "" for the right half of a wide character
  int width = 1;
  bool bold = false, italic = false, underline = false, strike = false, reverse = false, blink = false;
  std::optional<std::uint32_t> fg, bg;
  friend bool operator==(const VCell&, const VCell&) = default;
};

inline std::string describe(const VCell& c) {
  std::ostringstream o;
  o << '"' << c.text << "\" w" << c.width;
  if (c.bold) o << " bold";
  if (c.italic) o << " italic";
  if (c.underline) o << " underline";
  if (c.strike) o << " strike";
  if (c.reverse) o << " reverse";
  if (c.blink) o << " blink";
  auto colour = [&o](const char* what, const std::optional<std::uint32_t>& v) {
    if (!v) return;
    o << ' ' << what << '=';
    if (*v & 0x1000000u)
      o << '#' << std::hex << (*v & 0xFFFFFFu) << std::dec;
    else
      o << *v;
  };
  colour("fg", c.fg);
  colour("bg", c.bg);
  return o.str();
}

class VirtualTerminal {
 public:
  VirtualTerminal(int width, int height) : width_(width), height_(height) {
    vt_ = vterm_new(height, width);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~VirtualTerminal() { vterm_free(vt_); }
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  int width() const { return width_; }
  int height() const { return height_; }

  VCell cell(int x, int y) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
    VCell out;
    if (x > 0) {
      VTermScreenCell left{};
      vterm_screen_get_cell(screen_, VTermPos{y, x - 1}, &left);
      if (left.width == 2) {
        // libvterm keeps no attributes on the right half; it shows the
        // wide character's.
        out.text.clear();
        out.width = 0;
        fill_style(left, out);
        return out;
      }
    }
    out.width = c.width;
    if (c.chars[0] == 0) {
      out.text = " ";
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) richtext::append_utf8(out.text, c.chars[i]);
    }
    fill_style(c, out);
    return out;
  }

  std::string row_text(int y) const {
    std::string s;
    for (int x = 0; x < width_; ++x) s += cell(x, y).text;
    return s;
  }

  std::string text() const {
    std::string s;
    for (int y = 0; y < height_; ++y) {
      if (y) s += '\n';
      s += row_text(y);
    }
    return s;
  }

  // The cell a terminal that got `buffer` cell by cell would hold.
  static VCell expected(const Cell& c, richtext::ColorSystem system) {
    VCell out;
    out.text = c.text;
    out.width = c.width;
    const auto& s = c.style;
    out.bold = s.bold();
    out.italic = s.italic();
    out.underline = s.underline();
    out.strike = s.strike();
    out.reverse = s.reverse();
    out.blink = s.blink();
    if (system != richtext::ColorSystem::none) {
      out.fg = encode(s.color(), system);
      out.bg = encode(s.bgcolor(), system);
    }
    return out;
  }

  // "" when the screen shows `frame`; otherwise the first differing cells.
  std::string mismatch(const CellBuffer& frame, richtext::ColorSystem system, int max_report = 5) const {
    std::ostringstream o;
    int reported = 0;
    if (frame.width() != width_ || frame.height() != height_) return "size differs";
    for (int y = 0; y < height_ && reported < max_report; ++y) {
      for (int x = 0; x < width_ && reported < max_report; ++x) {
        const VCell want = expected(frame.at(x, y), system);
        const VCell got = cell(x, y);
        if (want == got) continue;
        o << "(" << x << "," << y << ") want " << describe(want) << " got " << describe(got) << "\n";
        ++reported;
      }
    }
    return o.str();
  }

 private:
  static std::optional<std::uint32_t> encode(const std::optional<richtext::Color>& c, richtext::ColorSystem system) {
    if (!c) return std::nullopt;
    const richtext::Color d = c->downgrade(system);
    switch (d.kind()) {
      case richtext::Color::Kind::default_color: return std::nullopt;
      case richtext::Color::Kind::standard:
      case richtext::Color::Kind::eight_bit: return d.number();
      case richtext::Color::Kind::truecolor:
        return 0x1000000u | (std::uint32_t{d.r()} << 16) | (std::uint32_t{d.g()} << 8) | d.b();
    }
    return std::nullopt;
  }

  static std::optional<std::uint32_t> encode(const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return std::nullopt;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return 0x1000000u | (std::uint32_t{c.rgb.red} << 16) | (std::uint32_t{c.rgb.green} << 8) | c.rgb.blue;
  }

  static void fill_style(const VTermScreenCell& c, VCell& out) {
    out.bold = c.attrs.bold;
    out.italic = c.attrs.italic;
    out.underline = c.attrs.underline != 0;
    out.strike = c.attrs.strike;
    out.reverse = c.attrs.reverse;
    out.blink = c.attrs.blink;
    out.fg = encode(c.fg, true);
    out.bg = encode(c.bg, false);
  }

  int width_, height_;
  VTerm* vt_ = nullptr;
  ::VTermScreen* screen_ = nullptr;
};

}  // namespace tui::testing
