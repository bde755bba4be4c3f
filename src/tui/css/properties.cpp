// CSS properties: each declaration's value parsed into the computed styles.
#include "tui/css/properties.hpp"

#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "tui/css/theme_variables.hpp"

namespace tui::css::detail {
namespace {

using Kind = Token::Kind;
using richtext::Color;

// A value is read as blank-separated words; "rgb(1, 2, 3)" is one word.
struct Word {
  // Kind of word; function words hold a whole call such as "rgb(1,2,3)".
  enum class Type : std::uint8_t { ident, number, hash, function, other } type;
  std::string text;  // as written ("#" kept for hashes)
  Position pos;
};

// Drops blanks and groups tokens into words. An ident followed directly by "(" becomes one
// function word made of everything up to the first ")", with blanks removed: "rgb(1, 2, 3)"
// becomes "rgb(1,2,3)". A missing ")" throws at the function name.
std::vector<Word> to_words(const std::vector<Token>& value, const Token& property) {
  std::vector<Word> words;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Token& t = value[i];
    switch (t.kind) {
      case Kind::whitespace: break;
      case Kind::ident:
        if (i + 1 < value.size() && value[i + 1].kind == Kind::lparen) {
          std::string text = t.text + "(";
          std::size_t j = i + 2;
          for (; j < value.size() && value[j].kind != Kind::rparen; ++j)
            if (value[j].kind != Kind::whitespace) text += spelling(value[j]);
          if (j == value.size())
            throw ValueError{t.pos, "missing \")\" in value of \"" + property.text + "\""};
          words.push_back({Word::Type::function, text + ")", t.pos});
          i = j;
        } else {
          words.push_back({Word::Type::ident, t.text, t.pos});
        }
        break;
      case Kind::number: words.push_back({Word::Type::number, t.text, t.pos}); break;
      case Kind::hash: words.push_back({Word::Type::hash, spelling(t), t.pos}); break;
      default: words.push_back({Word::Type::other, spelling(t), t.pos}); break;
    }
  }
  return words;
}

// Context for one declaration: the property token, its words, and the value text used in messages.
// Every failure goes through bad(), which throws a ValueError naming both the value and the
// property.
struct Ctx {
  const Token& property;
  std::vector<Word> words;
  std::string text;  // the whole value as written, for messages

  [[noreturn]] void bad(const Position& at, std::string_view why = {}) const {
    std::string msg = "invalid value \"" + text + "\" for \"" + property.text + "\"";
    if (!why.empty()) msg += ": " + std::string(why);
    throw ValueError{at, msg};
  }
  // Without a position, the error points at the first word, or at the property when there are no
  // words.
  [[noreturn]] void bad(std::string_view why = {}) const { bad(words.empty() ? property.pos : words[0].pos, why); }

  void count(std::size_t n, std::string_view what) const {
    if (words.size() != n) bad("expected " + std::string(what));
  }

  // Pairs the property name with the function that writes its value into Styles.
  Declaration make(std::function<void(Styles&)> apply) const { return {property.text, std::move(apply)}; }
};

// Returns the table value for an ident word. Any other word fails with the table's names in table
// order, for example "expected one of left, center, right".
template <typename E, std::size_t N>
E keyword(const Ctx& c, const Word& w, const std::pair<std::string_view, E> (&table)[N]) {
  if (w.type == Word::Type::ident)
    for (const auto& [name, value] : table)
      if (w.text == name) return value;
  std::string expected;
  for (const auto& entry : table) expected += (expected.empty() ? "" : ", ") + std::string(entry.first);
  c.bad(w.pos, "expected one of " + expected);
}

// Splits "52", "50%", "1fr" into the number and its unit; false if no number.
bool split_number(const Word& w, double& value, std::string_view& unit) {
  // Reads an optional sign, digits and one decimal point; the rest is the unit. For example
  // "-1.5fr" reads 1, then 5 × 0.1, giving −1.5 with unit "fr", and "50%" gives 50 with "%". Text
  // with no digit returns false.
  if (w.type != Word::Type::number) return false;
  // By hand: floating-point from_chars is missing from some standard libraries.
  std::string_view s = w.text;
  std::size_t n = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) ++n;
  double v = 0, scale = 1;
  bool digits = false, fraction = false;
  for (; n < s.size(); ++n) {
    const char ch = s[n];
    if (ch == '.' && !fraction) {
      fraction = true;
    } else if (ch >= '0' && ch <= '9') {
      digits = true;
      if (fraction) scale /= 10;
      v = fraction ? v + (ch - '0') * scale : v * 10 + (ch - '0');
    } else {
      break;
    }
  }
  if (!digits) return false;
  value = negative ? -v : v;
  unit = s.substr(n);
  return true;
}

// "auto" becomes an auto scalar with value 0. Otherwise a non-negative number with no unit, "%" or
// "fr" is accepted, and any other unit is rejected.
Scalar scalar(const Ctx& c, const Word& w) {
  if (w.type == Word::Type::ident && w.text == "auto") return {0, Scalar::Unit::auto_};
  double v = 0;
  std::string_view unit;
  if (!split_number(w, v, unit)) c.bad(w.pos, "expected a number of cells, a percentage, fr or auto");
  if (v < 0) c.bad(w.pos, "must not be negative");
  if (unit.empty()) return {v, Scalar::Unit::cells};
  if (unit == "%") return {v, Scalar::Unit::percent};
  if (unit == "fr") return {v, Scalar::Unit::fr};
  c.bad(w.pos, "unknown unit \"" + std::string(unit) + "\"");
}

// Accepts only unit-less whole numbers from 0 to 10000, so "2.5" and "3px" fail. The upper bound
// keeps the cast to int in range.
int integer(const Ctx& c, const Word& w) {
  double v = 0;
  std::string_view unit;
  if (!split_number(w, v, unit) || !unit.empty() || v != std::floor(v) || v > 10000)
    c.bad(w.pos, "expected a whole number of cells");
  if (v < 0) c.bad(w.pos, "must not be negative");
  return static_cast<int>(v);
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// "#rgb", "#rrggbb" or "#rrggbbaa"; alpha < 0 when none is given.
bool parse_hex(std::string_view s, Color& out, double& alpha) {
  // Drops the "#", which to_words kept in the word.
  s.remove_prefix(1);
  if (s.size() != 3 && s.size() != 6 && s.size() != 8) return false;
  int v[8] = {};
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((v[i] = hex_digit(s[i])) < 0) return false;
  // In the short form each digit is doubled, hence × 17: "f" gives 255 and "8" gives 136.
  if (s.size() == 3) {
    out = Color::rgb(static_cast<std::uint8_t>(v[0] * 17), static_cast<std::uint8_t>(v[1] * 17),
                     static_cast<std::uint8_t>(v[2] * 17));
    return true;
  }
  // Each channel is a pair of digits: "#5f87ff" gives 95, 135 and 255. Only the 8-digit form sets
  // alpha, so "…80" gives 128/255 ≈ 0.502.
  auto byte = [&](int i) { return static_cast<std::uint8_t>(v[2 * i] * 16 + v[2 * i + 1]); };
  out = Color::rgb(byte(0), byte(1), byte(2));
  if (s.size() == 8) alpha = byte(3) / 255.0;
  return true;
}

// A colour in words [i, end): "transparent", a name, "#hex", "rgb(…)", each
// optionally followed by an opacity percentage ("$surface 50%"), blended
// over the theme's background. nullopt means transparent.
std::optional<Color> colour(const Ctx& c, std::size_t i, std::size_t end) {
  if (i == end) c.bad("expected a colour");
  const Word& w = c.words[i];
  double alpha = -1;
  Color col;
  // "transparent" must stand alone and yields nullopt.
  if (w.type == Word::Type::ident && w.text == "transparent") {
    if (end - i != 1) c.bad(c.words[i + 1].pos, "nothing may follow \"transparent\"");
    return std::nullopt;
  }
  if (w.type == Word::Type::hash) {
    if (!parse_hex(w.text, col, alpha)) c.bad(w.pos, "\"" + w.text + "\" is not a colour");
  } else if (w.type == Word::Type::ident || w.type == Word::Type::function) {
    try {
      col = Color::parse(w.text);
    } catch (const richtext::StyleError&) {
      c.bad(w.pos, "\"" + w.text + "\" is not a colour");
    }
  } else {
    c.bad(w.pos, "\"" + w.text + "\" is not a colour");
  }
  // At most a colour and one opacity word are allowed.
  if (end - i > 2) c.bad(c.words[i + 2].pos, "expected a colour and an optional opacity");
  if (end - i == 2) {
    double pct = 0;
    std::string_view unit;
    if (!split_number(c.words[i + 1], pct, unit) || unit != "%" || pct < 0 || pct > 100)
      c.bad(c.words[i + 1].pos, "expected an opacity from 0% to 100% after the colour");
    // The opacity multiplies any alpha from the hex code: "#ff000080 50%" gives about 0.502 × 0.5
    // ≈ 0.251, and "red 50%" gives 0.5.
    alpha = (alpha < 0 ? 1.0 : alpha) * pct / 100.0;
  }
  // Only when an alpha was given is the colour blended over the theme background; a default colour
  // is left unblended.
  if (alpha >= 0 && !col.is_default()) col = blend(theme_background(), col, alpha);
  return col;
}

constexpr std::pair<std::string_view, AlignH> kAlignH[] = {
    {"left", AlignH::left}, {"center", AlignH::center}, {"right", AlignH::right}};
constexpr std::pair<std::string_view, AlignV> kAlignV[] = {
    {"top", AlignV::top}, {"middle", AlignV::middle}, {"bottom", AlignV::bottom}};
constexpr std::pair<std::string_view, OverflowMode> kOverflow[] = {
    {"auto", OverflowMode::auto_}, {"hidden", OverflowMode::hidden}, {"scroll", OverflowMode::scroll}};

// Every word is checked as a whole number before the count. One value fills all four fields, two
// repeat as first, second, first, second, and four are taken in order; three is rejected.
Spacing spacing(const Ctx& c) {
  std::vector<int> v;
  for (const auto& w : c.words) v.push_back(integer(c, w));
  switch (v.size()) {
    case 1: return {v[0], v[0], v[0], v[0]};
    case 2: return {v[0], v[1], v[0], v[1]};
    case 4: return {v[0], v[1], v[2], v[3]};
    default: c.bad("expected 1, 2 or 4 whole numbers");
  }
}

using Handler = Declaration (*)(const Ctx&);
using ScalarField = std::optional<Scalar> Styles::*;
using ColorField = std::optional<Color> Styles::*;

// Values are parsed and checked here, when the sheet is read, and captured in the lambda, so
// applying a declaration to Styles cannot fail.
template <ScalarField F>
Declaration scalar_property(const Ctx& c) {
  c.count(1, "one size");
  return c.make([v = scalar(c, c.words[0])](Styles& s) { s.*F = v; });
}

template <ColorField F>
Declaration colour_property(const Ctx& c) {
  // All words go to colour(), so a colour with an opacity such as "$surface 50%" fits.
  return c.make([v = colour(c, 0, c.words.size())](Styles& s) { s.*F = v; });
}

template <Spacing Styles::*F>
Declaration spacing_property(const Ctx& c) {
  return c.make([v = spacing(c)](Styles& s) { s.*F = v; });
}

// Sets one side of the spacing and leaves the other three as they are.
template <Spacing Styles::*F, int Spacing::*Side>
Declaration spacing_side(const Ctx& c) {
  c.count(1, "one whole number");
  return c.make([v = integer(c, c.words[0])](Styles& s) { (s.*F).*Side = v; });
}

template <AlignH Styles::*H, AlignV Styles::*V>
Declaration align_property(const Ctx& c) {
  c.count(2, "a horizontal and a vertical alignment, such as \"center middle\"");
  return c.make([h = keyword(c, c.words[0], kAlignH), v = keyword(c, c.words[1], kAlignV)](Styles& s) {
    s.*H = h;
    s.*V = v;
  });
}

Declaration border(const Ctx& c) {
  // "round #5f87ff", "#5f87ff round" or "none".
  static constexpr std::pair<std::string_view, BorderKind> kinds[] = {
      {"none", BorderKind::none},     {"hidden", BorderKind::none}, {"round", BorderKind::round},
      {"solid", BorderKind::solid},   {"heavy", BorderKind::heavy}, {"double", BorderKind::double_},
      {"ascii", BorderKind::ascii},   {"tall", BorderKind::tall},   {"wide", BorderKind::wide}};
  if (c.words.empty()) c.bad("expected a border kind and an optional colour");
  // The kind comes first only when the first word is a known kind name. Otherwise the last word
  // must be the kind and the words before it the colour: "#5f87ff round" gives round, "red" alone
  // fails as an unknown kind.
  const bool kind_first = c.words[0].type == Word::Type::ident && c.words[0].text != "transparent" &&
                          [&] {
                            for (const auto& k : kinds)
                              if (k.first == c.words[0].text) return true;
                            return false;
                          }();
  BorderKind kind;
  std::optional<Color> col;
  if (kind_first) {
    kind = keyword(c, c.words[0], kinds);
    if (c.words.size() > 1) col = colour(c, 1, c.words.size());
  } else {
    const Word& last = c.words.back();
    kind = keyword(c, last, kinds);
    col = colour(c, 0, c.words.size() - 1);
  }
  // A "none" or "hidden" border keeps no colour, so "none red" sets no border colour.
  if (kind == BorderKind::none) col.reset();
  return c.make([kind, col](Styles& s) {
    s.border = kind;
    s.border_color = col;
  });
}

Declaration text_style(const Ctx& c) {
  static constexpr std::pair<std::string_view, richtext::Attr> attrs[] = {
      {"bold", richtext::Attr::bold},       {"dim", richtext::Attr::dim},
      {"italic", richtext::Attr::italic},   {"underline", richtext::Attr::underline},
      {"strike", richtext::Attr::strike},   {"reverse", richtext::Attr::reverse},
      {"blink", richtext::Attr::blink}};
  if (c.words.empty()) c.bad("expected bold, italic, … or none");
  richtext::Style style;
  // "none" explicitly switches each listed attribute off so it overrides what a parent set;
  // otherwise the named attributes combine, as in "bold italic". sets_text_style marks the
  // declaration as one that sets text style.
  if (c.words.size() == 1 && c.words[0].type == Word::Type::ident && c.words[0].text == "none") {
    for (const auto& a : attrs) style = style.with(a.second, false);  // switches off what the parent set
  } else {
    for (const auto& w : c.words) style = style.with(keyword(c, w, attrs), true);
  }
  Declaration d = c.make([style](Styles& s) { s.text_style = style; });
  d.sets_text_style = true;
  return d;
}

// The table is built once, on first use, and maps each property name to the handler that checks
// its words.
const std::map<std::string_view, Handler, std::less<>>& handlers() {
  static const std::map<std::string_view, Handler, std::less<>> table = {
      {"layout",
       [](const Ctx& c) {
         c.count(1, "vertical or horizontal");
         return c.make([v = keyword<Layout>(c, c.words[0], {{"vertical", Layout::vertical},
                                                    {"horizontal", Layout::horizontal}})](Styles& s) {
           s.layout = v;
         });
       }},
      {"dock",
       [](const Ctx& c) {
         c.count(1, "top, bottom, left, right or none");
         return c.make([v = keyword<Dock>(c, c.words[0], {{"none", Dock::none},
                                                    {"top", Dock::top},
                                                    {"bottom", Dock::bottom},
                                                    {"left", Dock::left},
                                                    {"right", Dock::right}})](Styles& s) { s.dock = v; });
       }},
      {"width", scalar_property<&Styles::width>},
      {"height", scalar_property<&Styles::height>},
      {"min-width", scalar_property<&Styles::min_width>},
      {"max-width", scalar_property<&Styles::max_width>},
      {"min-height", scalar_property<&Styles::min_height>},
      {"max-height", scalar_property<&Styles::max_height>},
      {"padding", spacing_property<&Styles::padding>},
      {"padding-top", spacing_side<&Styles::padding, &Spacing::top>},
      {"padding-right", spacing_side<&Styles::padding, &Spacing::right>},
      {"padding-bottom", spacing_side<&Styles::padding, &Spacing::bottom>},
      {"padding-left", spacing_side<&Styles::padding, &Spacing::left>},
      {"margin", spacing_property<&Styles::margin>},
      {"margin-top", spacing_side<&Styles::margin, &Spacing::top>},
      {"margin-right", spacing_side<&Styles::margin, &Spacing::right>},
      {"margin-bottom", spacing_side<&Styles::margin, &Spacing::bottom>},
      {"margin-left", spacing_side<&Styles::margin, &Spacing::left>},
      {"align", align_property<&Styles::align_h, &Styles::align_v>},
      {"align-horizontal",
       [](const Ctx& c) {
         c.count(1, "left, center or right");
         return c.make([v = keyword(c, c.words[0], kAlignH)](Styles& s) { s.align_h = v; });
       }},
      {"align-vertical",
       [](const Ctx& c) {
         c.count(1, "top, middle or bottom");
         return c.make([v = keyword(c, c.words[0], kAlignV)](Styles& s) { s.align_v = v; });
       }},
      {"content-align", align_property<&Styles::content_align_h, &Styles::content_align_v>},
      {"content-align-horizontal",
       [](const Ctx& c) {
         c.count(1, "left, center or right");
         return c.make([v = keyword(c, c.words[0], kAlignH)](Styles& s) { s.content_align_h = v; });
       }},
      {"content-align-vertical",
       [](const Ctx& c) {
         c.count(1, "top, middle or bottom");
         return c.make([v = keyword(c, c.words[0], kAlignV)](Styles& s) { s.content_align_v = v; });
       }},
      {"border", border},
      {"color",
       [](const Ctx& c) {
         Declaration d = colour_property<&Styles::color>(c);
         // Marks the declaration as one that sets the colour.
         d.sets_color = true;
         return d;
       }},
      {"background", colour_property<&Styles::background>},
      {"scrollbar-color", colour_property<&Styles::scrollbar_color>},
      {"scrollbar-color-hover", colour_property<&Styles::scrollbar_color_hover>},
      {"scrollbar-background", colour_property<&Styles::scrollbar_background>},
      {"text-style", text_style},
      {"text-align",
       [](const Ctx& c) {
         c.count(1, "left, center, right, start or end");
         return c.make([v = keyword<TextAlign>(c, c.words[0], {{"left", TextAlign::left},
                                                    {"start", TextAlign::left},
                                                    {"center", TextAlign::center},
                                                    {"right", TextAlign::right},
                                                    {"end", TextAlign::right}})](Styles& s) {
           s.text_align = v;
         });
       }},
      {"overflow-x",
       [](const Ctx& c) {
         c.count(1, "auto, hidden or scroll");
         return c.make([v = keyword(c, c.words[0], kOverflow)](Styles& s) { s.overflow_x = v; });
       }},
      {"overflow-y",
       [](const Ctx& c) {
         c.count(1, "auto, hidden or scroll");
         return c.make([v = keyword(c, c.words[0], kOverflow)](Styles& s) { s.overflow_y = v; });
       }},
      {"overflow",
       [](const Ctx& c) {
         // One value for both axes, or "x y".
         if (c.words.size() != 1 && c.words.size() != 2) c.bad("expected one or two of auto, hidden, scroll");
         const OverflowMode x = keyword(c, c.words[0], kOverflow);
         // With a single word, both axes take the same mode.
         const OverflowMode y = c.words.size() == 2 ? keyword(c, c.words[1], kOverflow) : x;
         return c.make([x, y](Styles& s) {
           s.overflow_x = x;
           s.overflow_y = y;
         });
       }},
      {"scrollbar-size",
       [](const Ctx& c) {
         // "horizontal vertical": the height of the horizontal bar, the width of the vertical one.
         c.count(2, "two whole numbers: horizontal and vertical");
         return c.make([h = integer(c, c.words[0]), v = integer(c, c.words[1])](Styles& s) {
           s.scrollbar_size_horizontal = h;
           s.scrollbar_size_vertical = v;
         });
       }},
      {"scrollbar-size-horizontal",
       [](const Ctx& c) {
         c.count(1, "one whole number");
         return c.make([v = integer(c, c.words[0])](Styles& s) { s.scrollbar_size_horizontal = v; });
       }},
      {"scrollbar-size-vertical",
       [](const Ctx& c) {
         c.count(1, "one whole number");
         return c.make([v = integer(c, c.words[0])](Styles& s) { s.scrollbar_size_vertical = v; });
       }},
      {"display",
       [](const Ctx& c) {
         c.count(1, "block or none");
         // "block" and "none" map to true and false in display.
         return c.make([v = keyword<bool>(c, c.words[0], {{"block", true}, {"none", false}})](Styles& s) {
           s.display = v;
         });
       }},
      {"visibility",
       [](const Ctx& c) {
         c.count(1, "visible or hidden");
         return c.make([v = keyword<bool>(c, c.words[0], {{"visible", true}, {"hidden", false}})](Styles& s) {
           s.visible = v;
         });
       }},
  };
  return table;
}

}  // namespace

// An unknown property is reported before its value is looked at. A value with no words after
// blanks are removed is reported as missing; otherwise the property's handler checks the words and
// builds the declaration.
Declaration parse_declaration(const Token& property, const std::vector<Token>& value, std::string_view written) {
  const auto& table = handlers();
  const auto it = table.find(property.text);
  if (it == table.end()) throw ValueError{property.pos, "unknown property \"" + property.text + "\""};
  Ctx ctx{property, to_words(value, property), std::string(written)};
  if (ctx.words.empty()) throw ValueError{property.pos, "missing value for \"" + property.text + "\""};
  return it->second(ctx);
}

}  // namespace tui::css::detail
