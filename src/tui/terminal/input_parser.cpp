// InputParser: a tokenizer over the pending bytes. Each token is complete
// (an event or a sequence to drop) or needs more bytes; only the escape
// timeout, never a chunk boundary, decides that input is complete.
#include "tui/terminal/input_parser.hpp"

#include <array>
#include <charconv>

#include "richtext/cells.hpp"

namespace tui {

namespace {

// The end marker of a bracketed paste. parse() searches for it while in paste mode; csi_token
// recognises the start marker as parameter 200 with final '~'.
constexpr std::string_view kPasteEnd = "\x1b[201~";
// A sequence longer than this is no key report: it is dropped.
constexpr std::size_t kMaxSequence = 4096;

// What parse() does with a token. event pushes the event and consumes len bytes. drop consumes len
// bytes silently. need_more stops parsing until more bytes come or a flush. paste_start consumes
// the marker and switches parse() into paste mode.
enum class Step { event, drop, need_more, paste_start };

struct Token {
  Step step = Step::drop;
  // Bytes consumed from the front of the view; need_more consumes nothing, so it stays 0.
  std::size_t len = 0;
  InputEvent event{};
};

// Named keys leave character empty, so only printable input carries text to insert.
Token key(std::size_t len, std::string name, std::string character = {}) {
  return {Step::event, len, Key{std::move(name), std::move(character)}};
}
Token drop(std::size_t len) { return {Step::drop, len, {}}; }
Token need_more() { return {Step::need_more, 0, {}}; }

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4, meta 8).
std::string with_modifiers(std::string_view name, int modifier) {
  std::string out;
  // Modifier 0 and 1 both mean none. For example, 6 gives bits 5, so "up" becomes "ctrl+shift+up".
  // Meta (8) is reported as alt, and a name already starting with "shift+" (shift+tab) gets no
  // second shift.
  const int bits = modifier > 1 ? modifier - 1 : 0;
  if (bits & 4) out += "ctrl+";
  if (bits & 2 || bits & 8) out += "alt+";
  if (bits & 1 && name.substr(0, 6) != "shift+") out += "shift+";
  out += name;
  return out;
}

Token control_key(unsigned char c) {
  switch (c) {
    case 0x00: return key(1, "ctrl+space");
    case 0x08: return key(1, "backspace");
    case 0x09: return key(1, "tab");
    case 0x0D: return key(1, "enter");
    case 0x1C: return key(1, "ctrl+\\");
    case 0x1D: return key(1, "ctrl+]");
    case 0x1E: return key(1, "ctrl+^");
    case 0x1F: return key(1, "ctrl+_");
    case 0x7F: return key(1, "backspace");
    // The remaining bytes 0x01-0x1A map to letters: 0x03 gives ctrl+c and 0x0A gives ctrl+j. ESC
    // never arrives here, because next_token and escape_token route it elsewhere.
    default: return key(1, std::string("ctrl+") + static_cast<char>('a' + c - 1));
  }
}

// Returns 0 for continuation bytes, for the overlong leads 0xC0/0xC1 and for leads above 0xF4, so
// that such a byte is dropped alone.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// A character or control key (not ESC).
Token plain_token(std::string_view s, bool flush) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x20 || c == 0x7F) return control_key(c);
  if (c < 0x80) {
    if (c == ' ') return key(1, "space", " ");
    return key(1, std::string(1, static_cast<char>(c)), std::string(1, static_cast<char>(c)));
  }
  const std::size_t len = utf8_length(c);
  if (len == 0) return drop(1);
  // The sequence is cut short. A non-continuation byte among those present proves it broken, and
  // only the lead byte is dropped. Otherwise it waits, e.g. "\xE2\x82" waits for a third byte.
  // When flushed, the lead goes first and the next round drops 0x82, since its utf8_length is 0.
  if (s.size() < len) {
    for (std::size_t i = 1; i < s.size(); ++i)
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return drop(1);
    return flush ? drop(1) : need_more();
  }
  char32_t cp;
  const std::size_t n = richtext::decode_utf8(s, 0, cp);
  // If the decoder consumes a different count than the lead byte announced, only the lead is
  // dropped and the following bytes are tried again.
  if (n != len) return drop(1);
  if (cp < 0xA0) return drop(n);  // C1 controls
  std::string ch(s.substr(0, n));
  return key(n, ch, ch);
}

// Up to four values are stored. count keeps counting past four so that callers can reject
// sequences with too many parameters. ok turns false when any part is not a number.
struct Params {
  std::array<int, 4> v{};
  int count = 0;
  bool ok = true;
};

// "1;5" -> {1, 5}; an empty parameter is 0; a sub-parameter (":...") is
// ignored.
Params parse_params(std::string_view p) {
  Params out;
  // An empty string gives count 0 with v all zeros. ";5" gives count 2 with v[0] 0.
  if (p.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = p.find(';', start);
    std::string_view part = p.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (const auto colon = part.find(':'); colon != std::string_view::npos) part = part.substr(0, colon);
    int value = 0;
    if (!part.empty()) {
      auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
      // from_chars must consume the whole part: "1x" or a value too large for int sets ok to
      // false.
      if (ec != std::errc() || ptr != part.data() + part.size()) out.ok = false;
    }
    if (out.count < static_cast<int>(out.v.size())) out.v[static_cast<std::size_t>(out.count)] = value;
    ++out.count;
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

Token mouse_token(std::size_t len, std::string_view params, char final) {
  const Params p = parse_params(params);
  // Exactly "b;x;y" with 1-based coordinates. For example, "ESC [ < 0 ; 10 ; 5 M" becomes a left
  // press at x 9, y 4.
  if (!p.ok || p.count != 3 || p.v[1] < 1 || p.v[2] < 1) return drop(len);
  const int b = p.v[0];
  MouseEvent m;
  m.x = m.screen_x = p.v[1] - 1;
  m.y = m.screen_y = p.v[2] - 1;
  m.shift = b & 4;
  m.meta = b & 8;
  m.ctrl = b & 16;
  // The low two bits pick the button; 3 means none, as in a motion report with no button held.
  static constexpr MouseButton kButtons[4] = {MouseButton::left, MouseButton::middle, MouseButton::right,
                                              MouseButton::none};
  if (b & 64) {
    if ((b & 3) > 1) return drop(len);  // horizontal wheel
    // Wheel reports use low bits 0 for up and 1 for down; 2 and 3 are horizontal.
    m.kind = (b & 1) ? MouseEvent::Kind::scroll_down : MouseEvent::Kind::scroll_up;
  } else if (b & 32) {
    m.kind = MouseEvent::Kind::move;
    m.button = kButtons[b & 3];
  } else {
    // An uppercase final 'M' is a press and a lowercase 'm' is a release.
    m.kind = final == 'M' ? MouseEvent::Kind::down : MouseEvent::Kind::up;
    m.button = kButtons[b & 3];
  }
  if (b & 128) return drop(len);  // extra buttons 8-11
  return {Step::event, len, m};
}

// The number in "ESC [ n ~". Unlisted numbers such as 16 or 22 give an empty name, and the
// sequence is dropped.
std::string_view tilde_key(int n) {
  switch (n) {
    case 1: case 7: return "home";
    case 2: return "insert";
    case 3: return "delete";
    case 4: case 8: return "end";
    case 5: return "pageup";
    case 6: return "pagedown";
    case 11: return "f1";
    case 12: return "f2";
    case 13: return "f3";
    case 14: return "f4";
    case 15: return "f5";
    case 17: return "f6";
    case 18: return "f7";
    case 19: return "f8";
    case 20: return "f9";
    case 21: return "f10";
    case 23: return "f11";
    case 24: return "f12";
    default: return {};
  }
}

// Shared by CSI and SS3; ss3_token rejects 'Z'.
std::string_view letter_key(char final) {
  switch (final) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    case 'Z': return "shift+tab";
    default: return {};
  }
}

// s starts with ESC '['.
Token csi_token(std::string_view s, bool flush) {
  // "ESC [" alone may be the start of a sequence. Only once flushed does it become alt+[.
  if (s.size() == 2) return flush ? key(2, "alt+[") : need_more();
  if (s[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
    if (s.size() < 4) return flush ? drop(s.size()) : need_more();
    // "ESC [ [ A" gives f1 through "ESC [ [ E", which gives f5.
    if (s[3] >= 'A' && s[3] <= 'E') return key(4, std::string{'f', static_cast<char>('1' + (s[3] - 'A'))});
    return drop(4);
  }
  // CSI grammar: parameter bytes 0x30-0x3F, then intermediate bytes 0x20-0x2F, then one final byte
  // 0x40-0x7E.
  std::size_t i = 2;
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  const std::size_t params_end = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i == s.size()) {
    // If the bytes run out before a final byte, everything read so far is dropped when flushing or
    // once kMaxSequence is reached; otherwise it waits.
    if (flush || i >= kMaxSequence) return drop(i);
    return need_more();
  }
  const char final = s[i];
  // For "ESC [ 1" followed by 0x03, i is 3: the three CSI bytes are dropped and the 0x03 is parsed
  // next as ctrl+c.
  if (final < 0x40 || final > 0x7E) return drop(i);  // broken off by a control: drop what came
  const std::size_t len = i + 1;
  const std::string_view params = s.substr(2, params_end - 2);
  const bool intermediates = i != params_end;
  // SGR mouse report: "ESC [ < b;x;y" ending in M or m.
  if (!params.empty() && params[0] == '<' && (final == 'M' || final == 'm') && !intermediates)
    return mouse_token(len, params.substr(1), final);
  // Other private-marker sequences (parameters starting with < = > ?) and any sequence with
  // intermediates are no keys.
  if (intermediates || (!params.empty() && params[0] >= 0x3C)) return drop(len);
  const Params p = parse_params(params);
  if (!p.ok) return drop(len);
  if (final == '~') {
    // Only a bare 200 starts a paste; extra parameters make it no paste marker.
    if (p.v[0] == 200 && p.count == 1) return {Step::paste_start, len, {}};
    const std::string_view name = tilde_key(p.v[0]);
    if (name.empty() || p.count > 2) return drop(len);
    // For example, "ESC [ 3 ; 5 ~" gives ctrl+delete.
    return key(len, with_modifiers(name, p.count == 2 ? p.v[1] : 1));
  }
  if ((final == 'I' || final == 'O') && params.empty()) return {Step::event, len, FocusChange{final == 'I'}};
  const std::string_view name = letter_key(final);
  if (name.empty()) return drop(len);
  // "ESC [ 1 ; m X": a key with modifiers. Anything else (a cursor position
  // report "ESC [ row ; col R", say) is no key.
  if (p.count > 2 || (p.count >= 1 && p.v[0] > 1)) return drop(len);
  // A bare "ESC [ A" has count 0 and gives plain up, and "ESC [ 1 ; 2 A" gives shift+up.
  return key(len, with_modifiers(name, p.count == 2 ? p.v[1] : 1));
}

// s starts with ESC 'O'.
Token ss3_token(std::string_view s, bool flush) {
  if (s.size() == 2) return flush ? key(2, "alt+O") : need_more();
  std::size_t i = 2;
  int modifier = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 8) modifier = modifier * 10 + (s[i++] - '0');
  if (i == s.size()) return flush ? drop(i) : need_more();
  const char final = s[i];
  const std::size_t len = i + 1;
  // 'M' after SS3 is the keypad enter.
  if (final == 'M') return key(len, with_modifiers("enter", modifier));
  const std::string_view name = letter_key(final);
  // A control byte in the final's place is not consumed (only i bytes are dropped), so it is
  // parsed as its own key. 'Z' is no SS3 key.
  if (name.empty() || final == 'Z') return drop(final >= 0x20 && final <= 0x7E ? len : i);
  return key(len, with_modifiers(name, modifier));
}

Token next_token(std::string_view s, bool flush);

// Clears character so that alt+x inserts no text. Every token, including a drop, grows by one byte
// to cover the leading ESC.
Token with_alt(Token t) {
  if (t.step == Step::event) {
    if (auto* k = std::get_if<Key>(&t.event)) {
      k->key = "alt+" + k->key;
      k->character.clear();
    }
  }
  ++t.len;
  return t;
}

Token escape_token(std::string_view s, bool flush) {
  // A lone ESC waits, since it may begin a sequence; after the escape timeout (flush) it becomes
  // the escape key.
  if (s.size() == 1) return flush ? key(1, "escape") : need_more();
  const char c1 = s[1];
  if (c1 == '[') return csi_token(s, flush);
  if (c1 == 'O') return ss3_token(s, flush);
  if (c1 == '\x1b') {
    // ESC ESC [ ... : alt with a CSI/SS3 key; otherwise the first ESC alone.
    if (s.size() == 2) return flush ? key(1, "escape") : need_more();
    // ESC ESC followed by anything else: the first ESC becomes escape, and the second starts the
    // next token.
    if (s[2] != '[' && s[2] != 'O') return key(1, "escape");
    Token inner = escape_token(s.substr(1), flush);
    if (inner.step == Step::need_more) return inner;
    if (inner.step == Step::paste_start) return drop(1);  // the paste itself follows
    // A drop from the inner sequence also takes the extra ESC with it.
    return with_alt(std::move(inner));
  }
  // ESC followed by a plain byte is alt with that key: ESC a gives alt+a, and ESC 0x03 gives
  // alt+ctrl+c.
  Token inner = plain_token(s.substr(1), flush);
  if (inner.step == Step::need_more) return inner;
  if (inner.step == Step::drop) return drop(1);  // the bad bytes are dropped on their own
  return with_alt(std::move(inner));
}

// parse() only calls this with at least one byte, so s[0] is always there.
Token next_token(std::string_view s, bool flush) {
  if (s[0] == '\x1b') return escape_token(s, flush);
  return plain_token(s, flush);
}

}  // namespace

std::vector<InputEvent> InputParser::feed(std::string_view bytes, double now) {
  std::vector<InputEvent> out;
  // Old pending bytes whose timeout has passed are resolved before the new bytes join them. An ESC
  // pressed long ago, followed now by "[A", thus gives escape plus "[" and "A", not the up arrow.
  if (!buf_.empty() && !in_paste_ && now >= pending_since_ + escape_timeout_) parse(true, out);
  // before and total show afterwards whether the head of buf_ changed. For example, "\x1b" at 1.0
  // sets pending_since_ to 1.0. A "[" at 1.05 consumes nothing, so the time stays 1.0 and the
  // deadline remains 1.1.
  const std::size_t before = buf_.size();
  buf_.append(bytes);
  const std::size_t total = buf_.size();
  parse(false, out);
  // The timeout runs from when the bytes now first in line arrived.
  if (!buf_.empty() && (before == 0 || buf_.size() < total)) pending_since_ = now;
  return out;
}

std::vector<InputEvent> InputParser::tick(double now) {
  std::vector<InputEvent> out;
  // Paste mode never times out; it waits for its end marker alone.
  if (!buf_.empty() && !in_paste_ && now >= pending_since_ + escape_timeout_) parse(true, out);
  return out;
}

std::optional<double> InputParser::deadline() const {
  // There is no deadline inside a paste: only the end marker ends it.
  if (buf_.empty() || in_paste_) return std::nullopt;
  return pending_since_ + escape_timeout_;
}

void InputParser::parse(bool flush, std::vector<InputEvent>& out) {
  std::size_t i = 0;
  // The view stays valid because buf_ is changed only by the erase after the loop.
  const std::string_view all = buf_;
  while (i < all.size()) {
    if (in_paste_) {
      const std::size_t end = all.find(kPasteEnd, i);
      if (end != std::string_view::npos) {
        paste_.append(all.substr(i, end - i));
        out.emplace_back(Paste{std::move(paste_)});
        // Clearing after the move leaves paste_ known empty for the next paste.
        paste_.clear();
        in_paste_ = false;
        i = end + kPasteEnd.size();
        continue;
      }
      // Keep back what may be the start of the end marker.
      std::size_t keep = std::min(kPasteEnd.size() - 1, all.size() - i);
      while (keep > 0 && all.substr(all.size() - keep) != kPasteEnd.substr(0, keep)) --keep;
      paste_.append(all.substr(i, all.size() - keep - i));
      i = all.size() - keep;
      break;
    }
    Token t = next_token(all.substr(i), flush);
    // The unconsumed bytes stay in buf_ for the next feed() or tick().
    if (t.step == Step::need_more) break;
    if (t.step == Step::event) out.push_back(std::move(t.event));
    if (t.step == Step::paste_start) in_paste_ = true;
    i += t.len;
  }
  // All consumed bytes are erased in one step, after the view is no longer used.
  buf_.erase(0, i);
}

}  // namespace tui
