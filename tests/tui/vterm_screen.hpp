// Test helper: a virtual terminal (libvterm) that replays the bytes a driver
// wrote, so a test can check what a terminal would show against the frame
// the emitter was given, cell by cell. libvterm keeps no hyperlinks, so the
// helper follows OSC 8 itself: every cell the terminal writes (or erases)
// takes the link open at that moment, and scrolling moves the links along.
#pragma once
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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
  std::string link;  // the OSC 8 target the cell was written under, "" none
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
  if (!c.link.empty()) o << " link=" << c.link;
  return o.str();
}

class VirtualTerminal {
 public:
  VirtualTerminal(int width, int height) : width_(width), height_(height) {
    vt_ = vterm_new(height, width);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    links_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), std::string());
    callbacks_.damage = [](VTermRect rect, void* user) { return static_cast<VirtualTerminal*>(user)->damaged(rect); };
    callbacks_.moverect = [](VTermRect dest, VTermRect src, void* user) {
      return static_cast<VirtualTerminal*>(user)->moved(dest, src);
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
    vterm_screen_reset(screen_, 1);
  }
  ~VirtualTerminal() { vterm_free(vt_); }
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  // Feeds the bytes, noting each OSC 8 as the terminal meets it (the
  // sequences come whole: the emitter writes a frame at once).
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t at = bytes.find("\x1b]8;");
      if (at == std::string_view::npos) {
        write(bytes);
        return;
      }
      write(bytes.substr(0, at));
      const std::size_t st = bytes.find("\x1b\\", at), bel = bytes.find('\x07', at);
      const std::size_t body_end = std::min(st, bel);
      if (body_end == std::string_view::npos) {  // unterminated: the terminal waits for more
        write(bytes.substr(at));
        return;
      }
      const std::size_t end = body_end + (body_end == st ? 2 : 1);
      const std::string_view body = bytes.substr(at + 4, body_end - at - 4);  // params;target
      const std::size_t semi = body.find(';');
      link_ = semi == std::string_view::npos ? std::string() : std::string(body.substr(semi + 1));
      ++link_sequences_;
      write(bytes.substr(at, end - at));  // libvterm ignores it
      bytes.remove_prefix(end);
    }
  }

  // The link open now ("" when none) and how many OSC 8 were met.
  const std::string& open_link() const { return link_; }
  int link_sequences() const { return link_sequences_; }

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
        out.link = link_at(x - 1, y);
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
    out.link = link_at(x, y);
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
    if (richtext::is_safe_link_target(s.link())) out.link = s.link();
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

  void write(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  }

  const std::string& link_at(int x, int y) const {
    return links_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
  }

  // Cells written or erased: they hold the link open now.
  int damaged(VTermRect r) {
    for (int y = std::max(r.start_row, 0); y < std::min(r.end_row, height_); ++y)
      for (int x = std::max(r.start_col, 0); x < std::min(r.end_col, width_); ++x)
        links_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = link_;
    return 1;
  }

  // A scroll: the links move with their cells (libvterm then reports the
  // rows scrolled in as damage).
  int moved(VTermRect dest, VTermRect src) {
    const std::vector<std::string> before = links_;
    const int rows = dest.end_row - dest.start_row, cols = dest.end_col - dest.start_col;
    for (int dy = 0; dy < rows; ++dy)
      for (int dx = 0; dx < cols; ++dx)
        links_[static_cast<std::size_t>(dest.start_row + dy) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(dest.start_col + dx)] =
            before[static_cast<std::size_t>(src.start_row + dy) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(src.start_col + dx)];
    return 1;
  }

  int width_, height_;
  VTerm* vt_ = nullptr;
  ::VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::vector<std::string> links_;  // per cell, row by row
  std::string link_;
  int link_sequences_ = 0;
};

}  // namespace tui::testing
