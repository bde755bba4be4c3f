// Emitter: frame diff to terminal bytes. Byte counts matter (a spinner frame
// should cost tens of bytes, a scrolled log one line's worth), so every
// cursor move and SGR change is the shortest of the usual alternatives.
#include "tui/render/emitter.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "richtext/cells.hpp"

namespace tui {

namespace {

constexpr std::string_view kLinkOpen = "\x1b]8;;";
constexpr std::string_view kLinkClose = "\x1b]8;;\x1b\\";
constexpr std::string_view kStringEnd = "\x1b\\";
constexpr std::string_view kSyncOn = "\x1b[?2026h";
constexpr std::string_view kSyncOff = "\x1b[?2026l";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A short byte string built on the stack: cursor moves and SGR parameter
// lists are compared by length before one of them is appended.
class Small {
 public:
  void add(std::string_view s) {
    const std::size_t n = std::min(s.size(), sizeof buf_ - len_);
    std::copy_n(s.data(), n, buf_ + len_);
    len_ += n;
  }
  void add(char c) {
    if (len_ < sizeof buf_) buf_[len_++] = c;
  }
  void add_int(int v) {
    auto [p, ec] = std::to_chars(buf_ + len_, buf_ + sizeof buf_, v);
    if (ec == std::errc()) len_ = static_cast<std::size_t>(p - buf_);
  }
  // Adds a parameter to a ';'-separated list.
  void param(int v) {
    if (len_) add(';');
    add_int(v);
  }
  void param(std::string_view v) {
    if (len_) add(';');
    add(v);
  }
  std::size_t size() const { return len_; }
  std::string_view view() const { return {buf_, len_}; }
  void clear() { len_ = 0; }

 private:
  char buf_[96];
  std::size_t len_ = 0;
};

// SGR codes by bit of richtext::Attr (bold, dim, italic, underline, strike,
// reverse, blink). 22 turns off both bold and dim.
constexpr int kOnCode[7] = {1, 2, 3, 4, 9, 7, 5};
constexpr int kOffCode[7] = {22, 22, 23, 24, 29, 27, 25};
constexpr std::uint8_t kBoldDim = 0b11;

void add_attrs_on(Small& p, std::uint8_t attrs) {
  for (int i = 0; i < 7; ++i)
    if (attrs & (1u << i)) p.param(kOnCode[i]);
}

void add_color(Small& p, const richtext::Color& c, bool fg) {
  using K = richtext::Color::Kind;
  switch (c.kind()) {
    case K::default_color: p.param(fg ? 39 : 49); return;
    case K::standard: {
      const int n = c.number() & 15;
      p.param(n < 8 ? (fg ? 30 : 40) + n : (fg ? 90 : 100) + n - 8);
      return;
    }
    case K::eight_bit:
      p.param(fg ? 38 : 48);
      p.param(5);
      p.param(c.number());
      return;
    case K::truecolor:
      p.param(fg ? 38 : 48);
      p.param(2);
      p.param(c.r());
      p.param(c.g());
      p.param(c.b());
      return;
  }
}

// Whether a code point must not reach the terminal as it is.
bool unsafe_codepoint(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Cell text as the terminal gets it: a cell holding anything unsafe (a
// control, invalid UTF-8, a bidirectional override) shows U+FFFD, padded to
// the cell's width so the cursor stays where the frame expects it.
void append_cell_text(std::string& out, std::string_view text, int unit_width) {
  if (text.size() == 1) {
    const auto c = static_cast<unsigned char>(text[0]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      return;
    }
  }
  bool safe = !text.empty();
  for (std::size_t i = 0; safe && i < text.size();) {
    char32_t cp;
    const std::size_t n = richtext::decode_utf8(text, i, cp);
    if ((cp == 0xFFFD && n == 1) || unsafe_codepoint(cp)) safe = false;
    i += n;
  }
  if (safe) {
    out.append(text);
  } else {
    out.append(kReplacement);
    if (unit_width == 2) out.push_back(' ');
  }
}

// The target a cell links to on the terminal: checked again here, so no
// way of building a style can put an unsafe one in a sequence.
inline std::string_view shown_link(const richtext::Style& style) {
  if (!style.has_link()) return {};
  const std::string& target = style.link();
  return richtext::is_safe_link_target(target) ? std::string_view(target) : std::string_view();
}

// Cell equality with the cheap, usually deciding fields first.
inline bool same(const Cell& a, const Cell& b) {
  const std::size_t n = a.text.size();
  if (a.width != b.width || n != b.text.size()) return false;
  const char *p = a.text.data(), *q = b.text.data();
  for (std::size_t i = 0; i < n; ++i)  // a grapheme: a few bytes, not worth a call
    if (p[i] != q[i]) return false;
  return a.style == b.style;
}

inline bool same_row(const Cell* a, const Cell* b, int width) {
  for (int x = 0; x < width; ++x)
    if (!same(a[x], b[x])) return false;
  return true;
}

std::uint64_t hash_row(const Cell* row, int width) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  for (int x = 0; x < width; ++x) {
    const Cell& c = row[x];
    for (char ch : c.text) mix(static_cast<unsigned char>(ch));
    const auto& s = c.style;
    mix(static_cast<std::uint64_t>(c.width) << 16 | static_cast<std::uint64_t>(s.attributes()) << 8 | s.set_mask());
    for (const auto* col : {&s.color(), &s.bgcolor()}) {
      if (!*col) {
        mix(0xFFFF);
        continue;
      }
      const auto& k = **col;
      mix(static_cast<std::uint64_t>(k.kind()) << 32 | static_cast<std::uint64_t>(k.number()) << 24 |
          static_cast<std::uint64_t>(k.r()) << 16 | static_cast<std::uint64_t>(k.g()) << 8 | k.b());
    }
    if (s.has_link()) mix(std::hash<std::string>{}(s.link()));
  }
  return h;
}

bool blank_row(const Cell* a, int width) {
  static const Cell blank{};
  for (int x = 0; x < width; ++x)
    if (!same(a[x], blank)) return false;
  return true;
}

}  // namespace

richtext::ColorSystem color_system_for_depth(int depth) {
  using CS = richtext::ColorSystem;
  if (depth == 256 || depth == 8) return CS::eight_bit;
  if (depth == 16 || depth == 4) return CS::standard;
  if (depth >= 24) return CS::truecolor;
  if (depth > 8) return CS::eight_bit;
  if (depth > 4) return CS::standard;
  return depth >= 3 ? CS::standard : CS::none;
}

Emitter::Emitter(richtext::ColorSystem system) : system_(system) {}

void Emitter::set_color_system(richtext::ColorSystem system) {
  if (system != system_) valid_ = cache_valid_ = false;
  system_ = system;
}

std::string Emitter::render(const CellBuffer& frame, std::optional<ScrollHint> hint) {
  std::string out;
  render(frame, out, hint);
  return out;
}

void Emitter::render(const CellBuffer& frame, std::string& out, std::optional<ScrollHint> hint) {
  stats_ = {};
  const std::size_t start = out.size();
  out.append(kSyncOn);
  const std::size_t body = out.size();
  if (!valid_ || prev_.size() != frame.size()) {
    // The screen is cleared with the default colours, which is what a blank
    // previous frame means.
    out.append("\x1b[0m\x1b[H\x1b[2J");
    prev_ = CellBuffer(frame.width(), frame.height());
    pen_ = {};
    pen_known_ = true;
    cx_ = cy_ = 0;
    cursor_known_ = true;
    valid_ = true;
    stats_.full_repaint = true;
  }
  mark_dirty_rows(frame, 0, frame.height());
  if (!stats_.full_repaint) {
    if (!hint && detect_scroll_) hint = detect_scroll(frame);
    if (hint) stats_.scrolled = try_scroll(frame, *hint, out);
  }
  diff(frame, out);
  close_link(out);  // the frame ends with no link open
  if (out.size() == body) {
    out.resize(start);
    return;
  }
  out.append(kSyncOff);
}

void Emitter::set_link(const richtext::Style& style, std::string& out) {
  const std::string_view target = shown_link(style);
  if (target == link_) return;
  close_link(out);
  if (target.empty()) return;
  out.append(kLinkOpen);
  out.append(target);
  out.append(kStringEnd);
  link_.assign(target);
}

void Emitter::close_link(std::string& out) {
  if (link_.empty()) return;
  out.append(kLinkClose);
  link_.clear();
}

const Emitter::Pen& Emitter::pen_for(const richtext::Style& style) const {
  if (cache_valid_ && cached_style_ == style) return cached_pen_;
  Pen p;
  p.attrs = static_cast<std::uint8_t>(style.attributes() & style.set_mask());
  if (system_ != richtext::ColorSystem::none) {
    if (style.color()) p.fg = style.color()->downgrade(system_);
    if (style.bgcolor()) p.bg = style.bgcolor()->downgrade(system_);
  }
  cached_style_ = style;
  cached_pen_ = p;
  cache_valid_ = true;
  return cached_pen_;
}

void Emitter::set_pen(const Pen& target, std::string& out) {
  if (pen_known_ && pen_ == target) return;
  // From a reset terminal: everything the target sets.
  Small reset;
  reset.param(0);
  add_attrs_on(reset, target.attrs);
  if (!target.fg.is_default()) add_color(reset, target.fg, true);
  if (!target.bg.is_default()) add_color(reset, target.bg, false);
  const Small* best = &reset;
  // From the current pen: turn off, turn on and recolour only what differs.
  Small delta;
  if (pen_known_) {
    const std::uint8_t off = pen_.attrs & ~target.attrs;
    std::uint8_t on = target.attrs & ~pen_.attrs;
    bool sent_22 = false;
    for (int i = 0; i < 7; ++i) {
      if (!(off & (1u << i))) continue;
      if (kOffCode[i] == 22) {
        if (sent_22) continue;
        sent_22 = true;
        on |= target.attrs & kBoldDim;  // 22 cleared both
      }
      delta.param(kOffCode[i]);
    }
    add_attrs_on(delta, on);
    if (!(pen_.fg == target.fg)) add_color(delta, target.fg, true);
    if (!(pen_.bg == target.bg)) add_color(delta, target.bg, false);
    if (delta.size() < reset.size()) best = &delta;
  }
  out.append("\x1b[");
  out.append(best->view());
  out.push_back('m');
  pen_ = target;
  pen_known_ = true;
}

void Emitter::move_to(int x, int y, const Cell* row, std::string& out) {
  if (cursor_known_ && cx_ == x && cy_ == y) return;
  // Rewriting the cells in between (below) keeps an open link only over
  // cells that have it; any other move closes it first.
  Small best;
  best.add("\x1b[");
  if (y || x) best.add_int(y + 1);
  if (x) {
    best.add(';');
    best.add_int(x + 1);
  }
  best.add('H');
  if (cursor_known_) {
    Small rel;
    auto csi = [](Small& s, int n, char final) {
      s.add("\x1b[");
      if (n != 1) s.add_int(n);
      s.add(final);
    };
    auto horizontal = [&](Small& s, int from) {
      if (x == from) return;
      if (x == 0) {
        s.add('\r');
      } else if (x > from) {
        csi(s, x - from, 'C');
      } else {
        Small back, home;
        csi(back, from - x, 'D');
        home.add('\r');
        csi(home, x, 'C');
        s.add((back.size() <= home.size() ? back : home).view());
      }
    };
    // Vertical by CUU/CUD, then horizontal.
    if (y != cy_) csi(rel, std::abs(y - cy_), y < cy_ ? 'A' : 'B');
    horizontal(rel, cx_);
    if (rel.size() < best.size()) best = rel;
    // Down by line feeds from the first column: "\r\n" is also right where
    // the terminal's output processing turns "\n" into "\r\n".
    if (y > cy_ && y - cy_ <= 3) {
      Small lf;
      lf.add('\r');
      for (int i = cy_; i < y; ++i) lf.add('\n');
      horizontal(lf, 0);
      if (lf.size() < best.size()) best = lf;
    }
    // Same row, a few cells ahead: rewriting the unchanged plain cells in
    // between can be cheaper than any move.
    if (y == cy_ && x > cx_ && x - cx_ < static_cast<int>(best.size())) {
      bool plain = true;
      for (int i = cx_; i < x && plain; ++i) {
        const Cell& c = row[i];
        plain = c.width == 1 && c.text.size() == 1 && static_cast<unsigned char>(c.text[0]) >= 0x20 &&
                static_cast<unsigned char>(c.text[0]) < 0x7F && pen_known_ && pen_for(c.style) == pen_ &&
                shown_link(c.style) == link_;
      }
      if (plain) {
        for (int i = cx_; i < x; ++i) out.push_back(row[i].text[0]);
        cx_ = x;
        return;
      }
    }
  }
  close_link(out);
  out.append(best.view());
  cx_ = x;
  cy_ = y;
  cursor_known_ = true;
}

void Emitter::write_cell(const Cell& cell, int unit_width, std::string& out) {
  set_pen(pen_for(cell.style), out);
  set_link(cell.style, out);
  // A malformed cell (a lone half of a wide character, no text) shows as a
  // space so the cursor advances exactly as the frame says.
  if (cell.width != unit_width || cell.text.empty()) {
    out.push_back(' ');
  } else {
    append_cell_text(out, cell.text, unit_width);
  }
  cx_ += unit_width;
  ++stats_.cells_written;
  // At the right margin the cursor waits for a wrap: its column is not
  // reliable, so the next move is absolute.
  if (cx_ >= prev_.width()) cursor_known_ = false;
}

bool Emitter::try_scroll(const CellBuffer& frame, const ScrollHint& hint, std::string& out) {
  const int h = frame.height(), w = frame.width();
  const int top = hint.top, bottom = hint.bottom, dy = hint.dy;
  if (top < 0 || bottom > h || top >= bottom || dy == 0 || std::abs(dy) >= bottom - top) return false;
  // Cost in rows to rewrite, without and with the shift. A differing row is
  // usually found different at its first cells, so this is cheap.
  int without = 0, with = 0;
  shifted_dirty_.assign(static_cast<std::size_t>(bottom - top), 0);
  for (int r = top; r < bottom; ++r) {
    without += dirty_[static_cast<std::size_t>(r)];
    const Cell* now = frame.row(r);
    const int src = r + dy;
    const bool differs = (src >= top && src < bottom) ? !same_row(now, prev_.row(src), w) : !blank_row(now, w);
    shifted_dirty_[static_cast<std::size_t>(r - top)] = differs;
    with += differs;
  }
  constexpr int kScrollCost = 24;  // reset, region, scroll, region reset, a cursor move
  if (with * w + kScrollCost >= without * w) return false;
  set_pen(Pen{}, out);  // lines scrolled in take the current background
  close_link(out);      // and no link
  const bool region = top != 0 || bottom != h;
  if (region) {
    out.append("\x1b[");
    out.append(std::to_string(top + 1));
    out.push_back(';');
    out.append(std::to_string(bottom));
    out.push_back('r');
  }
  out.append("\x1b[");
  if (std::abs(dy) != 1) out.append(std::to_string(std::abs(dy)));
  out.push_back(dy > 0 ? 'S' : 'T');
  if (region) out.append("\x1b[r");
  prev_.scroll(top, bottom, dy);
  std::copy(shifted_dirty_.begin(), shifted_dirty_.end(), dirty_.begin() + top);
  // Setting the region homes the cursor on most terminals but not all.
  cursor_known_ = false;
  return true;
}

void Emitter::mark_dirty_rows(const CellBuffer& frame, int from, int to) {
  dirty_.resize(static_cast<std::size_t>(frame.height()));
  for (int y = from; y < to; ++y)
    dirty_[static_cast<std::size_t>(y)] = !same_row(frame.row(y), prev_.row(y), frame.width());
}

std::optional<ScrollHint> Emitter::detect_scroll(const CellBuffer& frame) const {
  const int h = frame.height(), w = frame.width();
  int t = 0, b = h - 1;
  while (t < h && !dirty_[static_cast<std::size_t>(t)]) ++t;
  while (b > t && !dirty_[static_cast<std::size_t>(b)]) --b;
  if (b - t < 3) return std::nullopt;
  const int n = b - t + 1;
  std::vector<std::uint64_t> now(static_cast<std::size_t>(n)), before(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    now[static_cast<std::size_t>(i)] = hash_row(frame.row(t + i), w);
    before[static_cast<std::size_t>(i)] = hash_row(prev_.row(t + i), w);
  }
  auto matches = [&](int dy) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const int src = i + dy;
      if (src >= 0 && src < n && now[static_cast<std::size_t>(i)] == before[static_cast<std::size_t>(src)]) ++m;
    }
    return m;
  };
  // Candidates: where the first changed row came from (moved up), or where
  // the last changed row came from (moved down).
  for (int s = 1; s < n; ++s) {
    if (now[0] == before[static_cast<std::size_t>(s)] && 2 * matches(s) >= n - s)
      return ScrollHint{t, b + 1, s};
    if (now[static_cast<std::size_t>(n - 1)] == before[static_cast<std::size_t>(n - 1 - s)] &&
        2 * matches(-s) >= n - s)
      return ScrollHint{t, b + 1, -s};
  }
  return std::nullopt;
}

void Emitter::diff(const CellBuffer& frame, std::string& out) {
  const int w = frame.width(), h = frame.height();
  for (int y = 0; y < h; ++y) {
    const Cell* nr = frame.row(y);
    Cell* pr = prev_.row(y);
    if (!dirty_[static_cast<std::size_t>(y)]) continue;
    for (int x = 0; x < w;) {
      const int uw = (nr[x].width == 2 && x + 1 < w && nr[x + 1].width == 0) ? 2 : 1;
      const bool changed = !same(nr[x], pr[x]) || (uw == 2 && !same(nr[x + 1], pr[x + 1]));
      if (changed) {
        move_to(x, y, nr, out);
        write_cell(nr[x], uw, out);
        pr[x] = nr[x];
        if (uw == 2) pr[x + 1] = nr[x + 1];
      }
      x += uw;
    }
    close_link(out);  // a link never runs past the end of its row
  }
}

}  // namespace tui
