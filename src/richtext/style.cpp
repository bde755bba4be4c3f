// Style strings and SGR parameters. Parsing is cached per thread: renderers
// and markup parse the same handful of strings over and over.
#include "richtext/style.hpp"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include "richtext/sanitize.hpp"

namespace richtext {

namespace {

// Words that parse() accepts as attributes, one-letter forms included. Several words can map to
// one attribute; blink has no short form.
struct AttrName {
  std::string_view name;
  Attr attr;
};

constexpr std::array<AttrName, 14> kAttrNames = {{{"bold", Attr::bold},
                                                   {"b", Attr::bold},
                                                   {"dim", Attr::dim},
                                                   {"d", Attr::dim},
                                                   {"italic", Attr::italic},
                                                   {"i", Attr::italic},
                                                   {"underline", Attr::underline},
                                                   {"u", Attr::underline},
                                                   {"strike", Attr::strike},
                                                   {"s", Attr::strike},
                                                   {"strikethrough", Attr::strike},
                                                   {"reverse", Attr::reverse},
                                                   {"r", Attr::reverse},
                                                   {"blink", Attr::blink}}};

// SGR codes in the order they are emitted.
struct AttrCode {
  // kAttrCodes' order fixes the order of codes in sgr_params and of words in to_string. Its names
  // are the long forms, so the canonical string never uses "b" or "strikethrough".
  Attr attr;
  std::string_view code;
  std::string_view name;
};
constexpr std::array<AttrCode, 7> kAttrCodes = {{{Attr::bold, "1", "bold"},
                                                  {Attr::dim, "2", "dim"},
                                                  {Attr::italic, "3", "italic"},
                                                  {Attr::underline, "4", "underline"},
                                                  {Attr::blink, "5", "blink"},
                                                  {Attr::reverse, "7", "reverse"},
                                                  {Attr::strike, "9", "strike"}}};

// Linear scan over the name table. Callers pass already-lowered words; an unknown word gives
// nullptr.
const Attr* find_attr(std::string_view word) {
  for (const auto& a : kAttrNames)
    if (a.name == word) return &a.attr;
  return nullptr;
}

// ASCII-only lowering: bytes outside A..Z, UTF-8 included, pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The whole style string goes through printable(), so a malformed string holding line breaks or
// controls still gives a one-line message.
[[noreturn]] void fail(std::string_view text, const std::string& why) {
  throw StyleError("invalid style '" + printable(text) + "': " + why);
}

// Rethrows Color's complaint with the whole style string in front of it.
Color parse_color_in(std::string_view text, std::string_view word) {
  try {
    return Color::parse(word);
  } catch (const StyleError& e) {
    fail(text, e.what());
  }
}

// Splits the string into at most 32 words, then folds them left to right into a Style. For "bold
// red on blue": bold sets the attribute, red becomes the foreground, and "on" takes blue as the
// background.
Style parse_uncached(std::string_view text) {
  // Split into words; "on" and "not" bind to the word after them.
  std::array<std::string_view, 32> words_buf{};
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    const std::size_t start = pos;
    // "rgb(1, 2, 3)" stays one word despite its spaces.
    int depth = 0;
    // Depth never goes below zero, so a stray ')' is ordinary text. An unclosed '(' keeps the rest
    // of the string in one word.
    while (pos < text.size() && (depth > 0 || !is_space(text[pos]))) {
      if (text[pos] == '(') ++depth;
      if (text[pos] == ')' && depth > 0) --depth;
      ++pos;
    }
    if (pos > start) {
      // A 33rd word fails, not the 32nd.
      if (count == words_buf.size()) fail(text, "too many words");
      words_buf[count++] = text.substr(start, pos - start);
    }
  }

  Style style;
  for (std::size_t i = 0; i < count; ++i) {
    // Only keyword matching uses the lowered word. Colours are parsed from the original word in
    // words_buf.
    const std::string word = lower(words_buf[i]);
    if (word == "on") {
      if (i + 1 >= count) fail(text, "'on' must be followed by a colour");
      style = style.with_bgcolor(parse_color_in(text, words_buf[++i]));
    } else if (word == "not") {
      if (i + 1 >= count) fail(text, "'not' must be followed by an attribute");
      const std::string next = lower(words_buf[++i]);
      const Attr* a = find_attr(next);
      if (!a) {
        std::string why = "'";  // appended: `"'" + …` trips g++ 12's -Wrestrict
        why += printable(next);
        why += "' is not an attribute that 'not' can turn off";
        fail(text, why);
      }
      // "not bold" sets bold's mask bit with the attribute bit clear, so layering this style
      // switches bold off beneath it.
      style = style.with(*a, false);
    } else if (word == "none") {
      // "none" alone leaves the null style; any word beside it fails.
      if (count != 1) fail(text, "'none' cannot be combined with other words");
    } else if (const Attr* a = find_attr(word)) {
      style = style.with(*a, true);
    } else {
      // Any other word must be a colour. A later colour word replaces an earlier one.
      style = style.with_color(parse_color_in(text, words_buf[i]));
    }
  }
  return style;
}

}  // namespace

namespace {

// Parsing is cached per thread, failures included: markup from data may
// name the same unknown style many times.
std::optional<Style>* cached_parse(std::string_view text) {
  // The transparent hash and std::equal_to<> let find() take the string_view without building a
  // std::string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // thread_local: each thread has its own map, so nothing is locked.
  thread_local std::unordered_map<std::string, std::optional<Style>, Hash, std::equal_to<>> cache;
  if (auto it = cache.find(text); it != cache.end()) return &it->second;
  std::optional<Style> style;
  try {
    // A failed parse is stored as nullopt. The reason is not kept.
    style = parse_uncached(text);
  } catch (const StyleError&) {
  }
  // The whole map is cleared before the insert that would reach 512 entries, so it never holds
  // more than 512.
  if (cache.size() >= 512) cache.clear();  // bounded: style strings may come from data
  // The pointer is to the stored value. Callers read it at once, before another parse on this
  // thread could clear the map.
  return &cache.emplace(std::string(text), style).first->second;
}

}  // namespace

Style Style::parse(std::string_view text) {
  if (text.empty()) return Style();
  // A cached failure has no message, so it falls through to parse_uncached, which fails again and
  // throws the reason.
  if (const std::optional<Style>& style = *cached_parse(text)) return *style;
  return parse_uncached(text);  // throws, saying why
}

namespace detail {

std::optional<Style> try_parse_style(std::string_view text) {
  // The empty string gives the null style without touching the cache.
  if (text.empty()) return Style();
  return *cached_parse(text);
}

Style parse_style_or_null(std::string_view text) {
  if (text.empty()) return Style();
  const std::optional<Style>& style = *cached_parse(text);
  return style ? *style : Style();
}

}  // namespace detail

// Each Attr value is a single bit, used against both the mask and the attribute byte.
std::optional<bool> Style::get(Attr a) const {
  const auto bit = static_cast<std::uint8_t>(a);
  if (!(mask_ & bit)) return std::nullopt;
  return (attrs_ & bit) != 0;
}

// The mask bit is always set, so with(a, false) differs from leaving a alone: it turns a off when
// layered.
Style Style::with(Attr a, bool on) const {
  Style s = *this;
  const auto bit = static_cast<std::uint8_t>(a);
  s.mask_ = static_cast<std::uint8_t>(s.mask_ | bit);
  s.attrs_ = on ? static_cast<std::uint8_t>(s.attrs_ | bit) : static_cast<std::uint8_t>(s.attrs_ & ~bit);
  return s;
}

const std::string& Style::link() const {
  static const std::string kNone;
  return link_ ? *link_ : kNone;
}

// The same target reuses the existing shared string. A rejected target removes any link the style
// already had rather than keeping it.
Style Style::with_link(std::string_view target) const {
  Style s = *this;
  if (is_safe_link_target(target)) {
    if (!link_ || *link_ != target) s.link_ = std::make_shared<const std::string>(target);
  } else {
    s.link_.reset();
  }
  return s;
}

bool is_safe_link_target(std::string_view target) {
  constexpr std::size_t kMaxLength = 2048;  // what terminals keep; longer ones are cut or refused
  if (target.size() > kMaxLength) return false;
  std::size_t colon = target.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = lower(target.substr(0, colon));
  const std::string_view rest = target.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//") || rest.size() == 2) return false;
  } else if (scheme != "mailto" || rest.empty()) {
    return false;
  }
  for (const char c : target) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
  }
  return true;
}

// Attributes: base bits outside over's mask survive, over's set bits replace the rest. Base bold
// (mask 1, attrs 1) plus "not bold" (mask 1, attrs 0) gives attrs (1 & ~1) | (0 & 1) = 0 with mask
// 1: bold off.
Style Style::operator+(const Style& over) const {
  if (over.is_null()) return *this;
  if (is_null()) return over;
  Style s;
  s.color_ = over.color_ ? over.color_ : color_;
  s.bgcolor_ = over.bgcolor_ ? over.bgcolor_ : bgcolor_;
  s.link_ = over.link_ ? over.link_ : link_;
  s.mask_ = static_cast<std::uint8_t>(mask_ | over.mask_);
  s.attrs_ = static_cast<std::uint8_t>((attrs_ & ~over.mask_) | (over.attrs_ & over.mask_));
  return s;
}

// Only attributes that are on appear. One that is set off has no code of its own, since the list
// assumes a reset terminal. With ColorSystem::none the colours are left out.
std::string Style::sgr_params(ColorSystem system) const {
  std::string out;
  auto add = [&out](std::string_view p) {
    if (!out.empty()) out.push_back(';');
    out.append(p);
  };
  for (const auto& a : kAttrCodes)
    if (attrs_ & static_cast<std::uint8_t>(a.attr)) add(a.code);
  if (system != ColorSystem::none) {
    if (color_) add(color_->downgrade(system).sgr_params(true));
    if (bgcolor_) add(bgcolor_->downgrade(system).sgr_params(false));
  }
  return out;
}

// A set-off attribute is written as "not" plus its name, and the background follows "on". The link
// is left out, and the null style becomes "none", which parse() maps back to the null style.
std::string Style::to_string() const {
  std::string out;
  auto add = [&out](std::string_view p) {
    if (!out.empty()) out.push_back(' ');
    out.append(p);
  };
  for (const auto& a : kAttrCodes) {
    const auto bit = static_cast<std::uint8_t>(a.attr);
    if (!(mask_ & bit)) continue;
    if (!(attrs_ & bit)) add("not");
    add(a.name);
  }
  if (color_) add(color_->to_string());
  if (bgcolor_) {
    add("on");
    add(bgcolor_->to_string());
  }
  return out.empty() ? "none" : out;
}

}  // namespace richtext
