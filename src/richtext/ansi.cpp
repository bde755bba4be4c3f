// The ANSI decoder: a byte-level state machine after the VT500 parser, cut
// down to what turns terminal output back into styled text. Only SGR changes
// the style; every other sequence is parsed just far enough to find its end.
// Carriage return and backspace edit the current line as a terminal would
// have shown it. All state lives in the decoder, so a chunk may end
// anywhere, even inside a UTF-8 sequence or an escape sequence.
#include "richtext/ansi.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "richtext/sanitize.hpp"
#include "richtext/text_runs.hpp"

namespace richtext {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kBs = 0x08;
constexpr unsigned char kC1Lead = 0xC2;  // U+0080..U+009F are C2 80..C2 9F in UTF-8
// Longest CSI parameter string kept; a longer one is still consumed to its
// final byte but never applied, so hostile input cannot grow memory.
constexpr std::size_t kMaxParams = 512;

// Bytes that end a run of plain text in the ground state.
constexpr std::array<bool, 256> make_special() {
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[static_cast<std::size_t>(b)] = b != '\n' && b != '\t';
  t[0x7F] = true;
  t[kC1Lead] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = make_special();

constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

inline std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Eight bytes of plain text that need no look one at a time: none below
// 0x20 (line feeds and tabs take the slow path too), no DEL, no C2. The
// zero-byte tests are exact about whether some byte matches.
inline bool plain_word(std::uint64_t w) {
  auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  const bool below_space = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
  return !below_space && !has_zero(w ^ (kOnes * 0x7F)) && !has_zero(w ^ (kOnes * kC1Lead));
}

// Eight CSI parameter bytes (0x30..0x3F: digits, ';', ':', '<'..'?').
inline bool param_word(std::uint64_t w) { return (w & (kOnes * 0xF0)) == kOnes * 0x30; }

enum class Mode : std::uint8_t {
  ground,
  c1_lead,      // saw C2 in the ground state: a C1 control (dropped) may follow
  escape,       // saw ESC
  escape_inter, // ESC and intermediates (ESC ( B)
  csi,          // parameters and intermediates up to the final byte
  string,       // OSC / DCS / SOS / PM / APC body, up to ST
  string_esc,   // ESC inside a string body: '\' makes it ST
  string_c1,    // C2 inside a string body: 9C makes it ST
};

// The attributes an SGR can turn on; turning one off clears it, so decoded
// styles only state what is on (the terminal starts from a reset).
struct SgrState {
  std::uint8_t attrs = 0;
  std::optional<Color> fg, bg;

  friend bool operator==(const SgrState&, const SgrState&) = default;

  Style style() const {
    Style s;
    for (Attr a : {Attr::bold, Attr::dim, Attr::italic, Attr::underline, Attr::strike, Attr::reverse,
                   Attr::blink}) {
      if ((attrs & static_cast<std::uint8_t>(a)) != 0) s = s.with(a, true);
    }
    if (fg) s = s.with_color(fg);
    if (bg) s = s.with_bgcolor(bg);
    return s;
  }
  std::size_t hash() const {
    std::size_t h = attrs;
    for (const auto* c : {&fg, &bg}) {
      h *= 31;
      if (*c) h += (static_cast<std::size_t>((*c)->kind()) << 24) ^ ((*c)->number() * 65599u) ^
                   (static_cast<std::size_t>((*c)->r()) << 16) ^ (static_cast<std::size_t>((*c)->g()) << 8) ^
                   (*c)->b();
    }
    return h;
  }
};

std::optional<Color> byte_color(int n) {
  if (n < 0 || n > 255) return std::nullopt;
  return Color::eight_bit(static_cast<std::uint8_t>(n));
}

std::optional<Color> rgb_color(int r, int g, int b) {
  auto ok = [](int x) { return x >= 0 && x <= 255; };
  if (!ok(r) || !ok(g) || !ok(b)) return std::nullopt;
  return Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
}

// What one SGR does to any state: attributes kept and set, colours
// assigned (nullopt: back to the default) or left alone. Composing the
// parameters into this first lets a parsed sequence be reused.
struct SgrEffect {
  std::uint8_t keep = 0xFF, set = 0;
  bool assign_fg = false, assign_bg = false;
  std::optional<Color> fg, bg;

  void attr(Attr a, bool on) {
    const auto bit = static_cast<std::uint8_t>(a);
    if (on) {
      set = static_cast<std::uint8_t>(set | bit);
    } else {
      set = static_cast<std::uint8_t>(set & ~bit);
      keep = static_cast<std::uint8_t>(keep & ~bit);
    }
  }
  void reset() { *this = SgrEffect{0, 0, true, true, std::nullopt, std::nullopt}; }
  void apply(SgrState& st) const {
    st.attrs = static_cast<std::uint8_t>((st.attrs & keep) | set);
    if (assign_fg) st.fg = fg;
    if (assign_bg) st.bg = bg;
  }
};

// Parses one SGR parameter list ("1;38;2;95;135;255", "38:5:208", "").
// Anything that is not digits, ';' and ':' (private markers) is no SGR:
// false, and the effect is left alone.
bool parse_sgr(std::string_view params, SgrEffect& st) {
  // Values in order; group g (one ';'-separated parameter with its ':'
  // sub-parameters) is values [starts[g], starts[g + 1]). -1 is an empty
  // field. The bounded parameter length bounds both arrays.
  std::array<int, kMaxParams + 2> values;
  std::array<std::uint16_t, kMaxParams + 3> starts;
  std::size_t nv = 0;
  std::size_t ng = 0;
  starts[0] = 0;
  const char* p = params.data();
  const char* const end = p + params.size();
  auto digit = [](char c) { return static_cast<unsigned>(c - '0') <= 9u; };
  for (;;) {
    int value = -1;
    if (p != end && digit(*p)) {
      value = 0;
      do {  // saturates at 99999: four digits can take one more, five cannot
        value = value < 10000 ? value * 10 + (*p - '0') : 99999;
      } while (++p != end && digit(*p));
    }
    values[nv++] = value;
    if (p == end) break;
    const char c = *p++;
    if (c == ';') starts[++ng] = static_cast<std::uint16_t>(nv);
    else if (c != ':') return false;
  }
  starts[++ng] = static_cast<std::uint16_t>(nv);

  auto count = [&](std::size_t g) { return static_cast<int>(starts[g + 1] - starts[g]); };
  auto sub = [&](std::size_t g, int k) { return k < count(g) ? values[starts[g] + static_cast<std::size_t>(k)] : -1; };
  // The value of a following plain parameter (the ';' form of colours).
  auto plain = [&](std::size_t g) { return g < ng && count(g) == 1 ? values[starts[g]] : -1; };

  for (std::size_t g = 0; g < ng; ++g) {
    const int code = sub(g, 0) < 0 ? 0 : sub(g, 0);
    if (code == 38 || code == 48 || code == 58) {
      std::optional<Color> color;
      if (count(g) > 1) {  // 38:5:n, 38:2:cs:r:g:b or 38:2:r:g:b
        if (sub(g, 1) == 5) color = byte_color(sub(g, 2));
        else if (sub(g, 1) == 2 && count(g) >= 6) color = rgb_color(sub(g, 3), sub(g, 4), sub(g, 5));
        else if (sub(g, 1) == 2 && count(g) == 5) color = rgb_color(sub(g, 2), sub(g, 3), sub(g, 4));
      } else if (plain(g + 1) == 5) {  // 38;5;n
        color = byte_color(plain(g + 2));
        g += 2;
      } else if (plain(g + 1) == 2) {  // 38;2;r;g;b
        color = rgb_color(plain(g + 2), plain(g + 3), plain(g + 4));
        g += 4;
      }
      // 58 (underline colour) is parsed only to skip its arguments.
      if (color && code == 38) st.assign_fg = true, st.fg = color;
      if (color && code == 48) st.assign_bg = true, st.bg = color;
      continue;
    }
    switch (code) {
      case 0: st.reset(); break;
      case 1: st.attr(Attr::bold, true); break;
      case 2: st.attr(Attr::dim, true); break;
      case 3: st.attr(Attr::italic, true); break;
      case 4: st.attr(Attr::underline, count(g) < 2 || sub(g, 1) != 0); break;  // 4:0 is "no underline"
      case 5: case 6: st.attr(Attr::blink, true); break;
      case 7: st.attr(Attr::reverse, true); break;
      case 9: st.attr(Attr::strike, true); break;
      case 21: st.attr(Attr::bold, false); break;
      case 22: st.attr(Attr::bold, false), st.attr(Attr::dim, false); break;
      case 23: st.attr(Attr::italic, false); break;
      case 24: st.attr(Attr::underline, false); break;
      case 25: st.attr(Attr::blink, false); break;
      case 27: st.attr(Attr::reverse, false); break;
      case 29: st.attr(Attr::strike, false); break;
      case 39: st.assign_fg = true, st.fg.reset(); break;
      case 49: st.assign_bg = true, st.bg.reset(); break;
      default: {
        auto standard = [](int n) { return Color::standard(static_cast<std::uint8_t>(n)); };
        if (code >= 30 && code <= 37) st.assign_fg = true, st.fg = standard(code - 30);
        else if (code >= 90 && code <= 97) st.assign_fg = true, st.fg = standard(code - 90 + 8);
        else if (code >= 40 && code <= 47) st.assign_bg = true, st.bg = standard(code - 40);
        else if (code >= 100 && code <= 107) st.assign_bg = true, st.bg = standard(code - 100 + 8);
        break;  // anything else (conceal, fonts, overline, ...) shows as plain text
      }
    }
  }
  return true;
}

// Output repeats a handful of sequences (a theme's colours) and parsing
// costs more than finding them again, so short parameter lists are
// remembered per thread: what a list does never changes.
class SgrMemo {
 public:
  static constexpr std::size_t kMaxKey = 40;

  // Applies the parameter list `params` to `st`.
  void apply(std::string_view params, SgrState& st) {
    if (params.size() > kMaxKey) {
      SgrEffect effect;
      if (parse_sgr(params, effect)) effect.apply(st);
      return;
    }
    Entry& e = entries_[slot(params)];
    if (e.len != params.size() || (!params.empty() && std::memcmp(e.key, params.data(), params.size()) != 0)) {
      e.len = static_cast<std::uint8_t>(params.size());
      if (!params.empty()) std::memcpy(e.key, params.data(), params.size());
      e.effect = SgrEffect{};
      e.is_sgr = parse_sgr(params, e.effect);
    }
    if (e.is_sgr) e.effect.apply(st);
  }

 private:
  struct Entry {
    std::uint8_t len = 0xFF;  // no key is this long: empty
    bool is_sgr = false;
    char key[kMaxKey] = {};
    SgrEffect effect;
  };

  static std::size_t slot(std::string_view s) {
    std::uint64_t h = s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    }
    if (i < s.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, s.data() + i, s.size() - i);
      h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    }
    return static_cast<std::size_t>(h >> 58);  // 64 slots
  }

  std::array<Entry, 64> entries_{};
};

SgrMemo& sgr_memo() {
  constinit thread_local SgrMemo memo;
  return memo;
}

// The whole decoder. The text is built in place: plain bytes go straight
// into `plain`, and the run since `run_start` is checked (and sanitised if
// need be) and given its span when its style ends.
class Decoder {
 public:
  std::string plain;
  std::vector<Span> spans;
  std::size_t run_start = 0;  // plain[run_start..] is in `run_style`, not yet checked
  bool run_high = false;      // plain[checked..] has a byte >= 0x80: it may need sanitising
  std::size_t checked = 0;    // plain[..checked] is known safe
  SgrState run_style;
  SgrState sgr;      // what the SGRs so far have set
  std::size_t line_start = 0;  // plain[line_start..] is the current line
  bool cr_pending = false;     // a CR was met: the next text rewrites the line
  Mode mode = Mode::ground;
  bool string_is_osc = false;  // OSC also ends at BEL
  bool csi_bad = false;        // intermediates, overlong: consumed, not applied
  std::string params;
  SgrMemo* memo_ = nullptr;  // set by each feed
  // Hyperlinks, when kept: the OSC body being read, the target the last
  // OSC 8 opened ("" none) and the target of the pending run.
  bool keep_links = false;
  bool collecting = false;  // this OSC's body is being kept
  std::string osc;
  std::string link, run_link;
  static constexpr std::size_t kMaxOsc = 2048 + 64;  // a target's limit and room for parameters

  // Output repeats a handful of styles (a theme's colours), and building a
  // Style costs more than decoding the SGR, so recent ones are kept.
  struct CachedStyle {
    SgrState key;
    Style style;
    bool valid = false;
  };
  std::array<CachedStyle, 16> style_cache;

  const Style& style_of(const SgrState& st) {
    CachedStyle& slot = style_cache[st.hash() % style_cache.size()];
    if (!slot.valid || !(slot.key == st)) slot = CachedStyle{st, st.style(), true};
    return slot.style;
  }

  bool run_empty() const { return plain.size() == run_start; }

  // Makes the pending run safe in place. The ground state lets no control
  // but line feed and tab through, so only non-ASCII bytes can make it
  // unsafe; 8-bit C1 controls are dropped as their UTF-8 forms are.
  // Only what came since the last check is looked at: backspaces in a
  // long run must not check the whole run again each time.
  void sanitize_run() {
    const std::size_t from = std::max(run_start, checked);
    if (run_high) {
      const std::string_view fresh = std::string_view(plain).substr(from);
      if (!is_clean(fresh)) {
        std::string safe = detail::sanitize_decoded(fresh);
        plain.resize(from);
        plain.append(safe);
        if (line_start > from) {  // a line feed in there: find it again
          const std::size_t lf = plain.rfind('\n');
          line_start = lf == std::string::npos || lf < from ? from : lf + 1;
        }
      }
    }
    run_high = false;
    checked = plain.size();
  }

  void flush() {
    if (run_empty()) return;
    sanitize_run();
    const Style& style = style_of(run_style);
    if (!run_link.empty()) {
      spans.push_back(Span{run_start, plain.size(), style.with_link(run_link)});
    } else if (!style.is_null()) {
      spans.push_back(Span{run_start, plain.size(), style});
    }
    run_start = plain.size();
    run_high = false;
  }

  // Text starts a new run in the current SGR state and link.
  void begin_run() {
    run_style = sgr;
    if (keep_links) run_link = link;
  }

  void start_osc_body() {
    collecting = keep_links;
    osc.clear();
  }
  void add_osc_body(const unsigned char* from, const unsigned char* to) {
    if (!collecting) return;
    if (osc.size() + static_cast<std::size_t>(to - from) > kMaxOsc) {
      collecting = false;  // overlong: dropped like any other
      return;
    }
    osc.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
  }
  // The OSC ended properly (ST, or BEL): an OSC 8 opens or closes a link.
  void end_osc() {
    if (!collecting) return;
    collecting = false;
    const std::string_view body = osc;
    if (!body.starts_with("8;")) return;
    const std::size_t semi = body.find(';', 2);
    if (semi == std::string_view::npos) return;
    const std::string_view target = body.substr(semi + 1);
    std::string next = is_safe_link_target(target) ? std::string(target) : std::string();
    if (next == link) return;
    link = std::move(next);
    if (!run_empty() && link != run_link) flush();
  }

  // Cuts the text back to `size` bytes (never inside a character), with
  // the spans over what is cut.
  void truncate(std::size_t size) {
    plain.resize(size);
    checked = std::min(checked, size);
    while (!spans.empty() && spans.back().end > size) {
      if (spans.back().start >= size) spans.pop_back();
      else spans.back().end = size;
    }
    run_start = std::min(run_start, size);
  }

  // Text is about to be added, `first` its first byte. After a CR the line
  // is written anew: only what follows the last CR of a line counts, as a
  // progress bar shows only its last state. A line feed right after the CR
  // just ends the line.
  void before_text(unsigned char first) {
    if (!cr_pending) return;
    cr_pending = false;
    if (first != '\n') truncate(line_start);
  }

  void text_byte(unsigned char b) {
    before_text(b);
    if (run_empty()) begin_run();
    run_high |= b >= 0x80;
    plain.push_back(static_cast<char>(b));
    if (b == '\n') line_start = plain.size();
  }

  // Backspace takes back the character before it on the current line.
  void backspace() {
    if (cr_pending || plain.size() <= line_start) return;  // at the start of the line
    sanitize_run();  // complete characters from here back
    if (plain.size() <= line_start) return;  // what was there showed nothing
    std::size_t at = plain.size() - 1;
    while (at > line_start && (static_cast<unsigned char>(plain[at]) & 0xC0) == 0x80) --at;
    truncate(at);
  }

  // Controls that are not text. Met inside a sequence they act as they
  // would outside it.
  void control(unsigned char b) {
    if (b == kCr) cr_pending = true;
    else if (b == kBs) backspace();
  }

  // C0 controls met inside a sequence: line feeds and tabs are text, CR and
  // BS edit the line, the rest vanish.
  void execute(unsigned char b) {
    if (b == '\n' || b == '\t') text_byte(b);
    else control(b);
  }

  void start_string(bool is_osc) {
    mode = Mode::string;
    string_is_osc = is_osc;
    if (is_osc) start_osc_body();
    else collecting = false;
  }

  void begin_csi() {
    mode = Mode::csi;
    csi_bad = false;
    params.clear();
  }

  void end_csi(unsigned char final_byte) {
    mode = Mode::ground;
    if (final_byte != 'm' || csi_bad) return;
    sgr_in_place(params);
  }

  void sgr_in_place(std::string_view list) {
    memo_->apply(list, sgr);
    // The pending run keeps its own style; it is appended only when the
    // style really changes, so redundant SGRs do not split the text.
    if (!run_empty() && !(sgr == run_style)) flush();
  }

  // Returns true when the byte was consumed, false when it must be read
  // again in the ground state.
  bool escape_byte(unsigned char b) {
    switch (b) {
      case '[': begin_csi(); return true;
      case ']': start_string(true); return true;
      case 'P': case 'X': case '^': case '_': start_string(false); return true;
      default: break;
    }
    if (b >= 0x20 && b <= 0x2F) {
      mode = Mode::escape_inter;
    } else if (b >= 0x30 && b <= 0x7E) {
      mode = Mode::ground;  // a complete two-byte sequence (ESC 7, ESC =, ...)
    } else if (b >= 0x80) {
      mode = Mode::ground;
      return false;
    } else if (b == kEsc) {
      mode = Mode::escape;
    } else if (b == kCan || b == kSub) {
      mode = Mode::ground;
    } else {
      execute(b);  // stays in the sequence; DEL is ignored
    }
    return true;
  }

  void feed(const unsigned char* p, const unsigned char* end) {
    memo_ = &sgr_memo();  // this thread's, for this call
    while (p < end) {
      if (mode == Mode::ground) {
        // Plain text: eight bytes at a time, else one table lookup per
        // byte; one append per run.
        const unsigned char* start = p;
        std::uint64_t high = 0;
        for (;;) {
          std::uint64_t w;
          while (end - p >= 8 && plain_word(w = load_word(p))) {
            high |= w;
            p += 8;
          }
          if (p == end || kSpecial[*p]) break;
          high |= *p++;
        }
        if (p != start) {
          before_text(*start);
          run_high |= (high & kHighs) != 0;
          if (run_empty()) begin_run();
          const std::size_t at = plain.size();
          const auto len = static_cast<std::size_t>(p - start);
          plain.append(reinterpret_cast<const char*>(start), len);
          if (const void* lf = std::memchr(start, '\n', len)) {
            const auto* last = static_cast<const unsigned char*>(lf);
            for (const unsigned char* q = p - 1; q > last; --q)
              if (*q == '\n') {
                last = q;
                break;
              }
            line_start = at + static_cast<std::size_t>(last - start) + 1;
          }
        }
        if (p == end) break;
        const unsigned char b = *p++;
        if (b == kEsc) mode = Mode::escape;
        else if (b == kC1Lead) mode = Mode::c1_lead;
        else control(b);  // other controls are dropped
        continue;
      }
      const unsigned char b = *p;
      bool consumed = true;
      switch (mode) {
        case Mode::ground: break;
        case Mode::c1_lead:
          if (b >= 0x80 && b <= 0x9F) {
            // A C1 control in UTF-8. Terminals differ on whether they act
            // on these at all; the one reading that cannot go wrong is none:
            // the control is dropped and the text after it kept, exactly as
            // for its 8-bit form.
            mode = Mode::ground;
          } else {
            text_byte(kC1Lead);  // an ordinary character (or invalid UTF-8)
            mode = Mode::ground;
            consumed = false;
          }
          break;
        case Mode::escape:
          consumed = escape_byte(b);
          break;
        case Mode::escape_inter:
          if (b >= 0x20 && b <= 0x2F) break;
          if (b >= 0x30 && b <= 0x7E) mode = Mode::ground;
          else consumed = escape_byte(b);
          break;
        case Mode::csi:
          if (b >= 0x30 && b <= 0x3F) {
            // Parameter bytes in one go; beyond the limit they are counted
            // as overlong, not stored.
            const unsigned char* q = p;
            while (end - q >= 8 && param_word(load_word(q))) q += 8;
            while (q < end && *q >= 0x30 && *q <= 0x3F) ++q;
            const auto len = static_cast<std::size_t>(q - p);
            if (q != end && *q == 'm' && params.empty() && !csi_bad && len <= kMaxParams) {
              // A whole SGR in this chunk: straight from the input.
              mode = Mode::ground;
              sgr_in_place(std::string_view(reinterpret_cast<const char*>(p), len));
              p = q + 1;
              continue;
            }
            if (params.size() + len > kMaxParams) csi_bad = true;
            else params.append(reinterpret_cast<const char*>(p), len);
            p = q;
            continue;
          }
          if (b >= 0x40 && b <= 0x7E) {
            end_csi(b);
          } else if (b >= 0x20 && b <= 0x2F) {
            csi_bad = true;  // intermediates: not an SGR
          } else if (b >= 0x80) {
            mode = Mode::ground;  // not a sequence after all: show what follows
            consumed = false;
          } else if (b == kEsc) {
            mode = Mode::escape;
          } else if (b == kCan || b == kSub) {
            mode = Mode::ground;
          } else {
            execute(b);
          }
          break;
        case Mode::string: {
          // Skip the body quickly: only ESC, BEL, CAN, SUB and C2 matter.
          const unsigned char* from = p;
          while (p < end && *p != kEsc && *p != kBel && *p != kCan && *p != kSub && *p != kC1Lead) ++p;
          add_osc_body(from, p);
          if (p == end) return;
          if (*p == kEsc) {
            mode = Mode::string_esc;
          } else if (*p == kC1Lead) {
            mode = Mode::string_c1;
          } else if (*p == kBel) {
            mode = string_is_osc ? Mode::ground : Mode::string;
            if (string_is_osc) end_osc();
          } else {
            mode = Mode::ground;  // CAN or SUB: the sequence is cancelled
            collecting = false;
          }
          break;
        }
        case Mode::string_esc:
          // ESC '\' is ST; any other ESC ends the string and starts anew.
          mode = Mode::escape;
          if (b == '\\') {
            mode = Mode::ground;
            end_osc();
          } else {
            collecting = false;
            consumed = escape_byte(b);
          }
          break;
        case Mode::string_c1:
          if (b == 0x9C) {
            mode = Mode::ground;
            end_osc();
          } else {
            mode = Mode::string;
            collecting = false;  // not ASCII: no target of ours
            consumed = false;
          }
          break;
      }
      if (consumed) ++p;
    }
  }

  // Ends the input and hands the text over; the decoder starts afresh (its
  // style cache stays: it depends on nothing but the key).
  Text finish() {
    if (mode == Mode::c1_lead) text_byte(kC1Lead);
    flush();
    Text out = detail::TextAccess::make(std::exchange(plain, {}), std::exchange(spans, {}), Style());
    run_start = 0;
    run_high = false;
    run_style = SgrState{};
    sgr = SgrState{};
    line_start = 0;
    checked = 0;
    cr_pending = false;
    mode = Mode::ground;  // an unfinished sequence is dropped
    string_is_osc = false;
    csi_bad = false;
    params.clear();
    collecting = false;
    osc.clear();
    link.clear();
    run_link.clear();
    return out;
  }
};

}  // namespace

struct AnsiDecoder::State : Decoder {};

AnsiDecoder::AnsiDecoder(AnsiLinks links) : state_(new State) { state_->keep_links = links == AnsiLinks::keep; }
AnsiDecoder::~AnsiDecoder() { delete state_; }

void AnsiDecoder::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  state_->feed(p, p + bytes.size());
}

Text AnsiDecoder::finish() { return state_->finish(); }

Text Text::from_ansi(std::string_view ansi, AnsiLinks links) {
  Decoder decoder;
  decoder.keep_links = links == AnsiLinks::keep;
  // Room up front instead of growing from nothing: a style change takes an
  // escape sequence, so there are at most that many spans, and each
  // sequence takes at least "ESC [ 0 m" off the text (a hint, not a bound:
  // a shorter one only costs a reallocation).
  std::size_t escapes = 0;
  if (!ansi.empty()) {
    for (const char *q = ansi.data(), *end = q + ansi.size();
         (q = static_cast<const char*>(std::memchr(q, kEsc, static_cast<std::size_t>(end - q)))) != nullptr; ++q)
      ++escapes;
  }
  decoder.spans.reserve(escapes);
  decoder.plain.reserve(ansi.size() - std::min(ansi.size(), 4 * escapes));
  const auto* p = reinterpret_cast<const unsigned char*>(ansi.data());
  decoder.feed(p, p + ansi.size());
  return decoder.finish();
}

}  // namespace richtext
