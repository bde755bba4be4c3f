// Markdown layout: the parsed tree to lines at a width. Containers (quotes,
// list items) lay their children out narrower and put their prefix in
// front, so nothing inside them ever runs into the margin; code blocks are
// Syntax renderables folded inside their own width.
#include "richtext/markdown.hpp"

#include <algorithm>
#include <string>

#include "richtext/cells.hpp"
#include "richtext/markdown_tree.hpp"
#include "richtext/syntax.hpp"

namespace richtext {

namespace detail {

// Resolves every markdown style once, through the console's current theme stack. A name the theme
// lacks becomes an empty Style. The inline and block code styles first try their own names and
// otherwise fall back to "markdown.code".
MdStyles::MdStyles(const Console& console) : console_(console) {
  paragraph = get("markdown.paragraph");
  em = get("markdown.em");
  strong = get("markdown.strong");
  strike = get("markdown.s");
  code_inline = console.lookup_style("markdown.code_inline").value_or(get("markdown.code"));
  link = get("markdown.link");
  link_url = get("markdown.link_url");
  hr = get("markdown.hr");
  quote = get("markdown.block_quote");
  bullet = get("markdown.item.bullet");
  number = get("markdown.item.number");
  table_border = get("markdown.table.border");
  table_header = get("markdown.table.header");
  code_block = console.lookup_style("markdown.code_block").value_or(get("markdown.code"));
  // Index 0 is an unused placeholder, so a heading level from 1 to 6 indexes both tables directly.
  static constexpr std::string_view kNames[] = {"", "markdown.h1", "markdown.h2", "markdown.h3",
                                                 "markdown.h4", "markdown.h5", "markdown.h6"};
  static constexpr std::string_view kBorders[] = {"",
                                                  "markdown.h1.border",
                                                  "markdown.h2.border",
                                                  "markdown.h3.border",
                                                  "markdown.h4.border",
                                                  "markdown.h5.border",
                                                  "markdown.h6.border"};
  for (std::size_t level = 1; level <= 6; ++level) {
    heading[level] = get(kNames[level]);
    // A heading without its own border style draws its box or rule in the heading's text style.
    heading_border[level] = console.lookup_style(kBorders[level]).value_or(heading[level]);
  }
}

// Unlike Console::get_style, a missing name here never throws. It quietly yields the plain default
// style.
Style MdStyles::get(std::string_view name) const { return console_.lookup_style(name).value_or(Style()); }

// Combines the styles for a set of inline flags and caches the result per flag set. The set is
// masked to 6 bits, so the cache has 64 slots. Styles are added in a fixed order: link, link_url,
// em, strong, strike, code. So "strong code" is em-free, strong plus code, and it is built only
// the first time it is asked for.
const Style& MdStyles::flag_style(std::uint8_t flags) const {
  auto& cached = flag_styles_[flags & 63u];
  if (!cached) {
    Style s;
    if (flags & kLink) s += link;
    if (flags & kLinkUrl) s += link_url;
    if (flags & kEm) s += em;
    if (flags & kStrong) s += strong;
    if (flags & kStrike) s += strike;
    if (flags & kCode) s += code_inline;
    cached = s;
  }
  return *cached;
}

}  // namespace detail

namespace {

using detail::MdBlock;
using detail::MdKind;
using detail::MdStyles;

// List bullets, picked by nesting depth and cycling through all three.
constexpr std::string_view kBullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};  // • ◦ ▪
constexpr std::string_view kBoxOpen = "\xE2\x98\x90";                                      // ☐
constexpr std::string_view kBoxTicked = "\xE2\x98\x92";                                    // ☒
constexpr std::string_view kQuoteBar = "\xE2\x96\x8C";                                     // ▌

// Widths of the few marker glyphs, measured once.
int glyph_width(std::string_view glyph) {
  // Measured on first use by static initialisation. Any glyph that is neither a bullet nor the
  // open box gets the ticked box's width.
  static const int bullets[] = {cell_width(kBullets[0]), cell_width(kBullets[1]), cell_width(kBullets[2])};
  static const int open = cell_width(kBoxOpen), ticked = cell_width(kBoxTicked);
  for (std::size_t i = 0; i < std::size(kBullets); ++i)
    if (glyph == kBullets[i]) return bullets[i];
  return glyph == kBoxOpen ? open : ticked;
}

// Concatenates `glyph` n times; n of zero or less gives "". For example, a 3-byte glyph repeated 4
// times reserves and fills 12 bytes.
std::string repeat(std::string_view glyph, int n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(glyph.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.append(glyph);
  return out;
}

// `line` with `prefix` (of `prefix_cells` cells) in front.
Strip prepend(const std::vector<Segment>& prefix, int prefix_cells, const Strip& line) {
  // The resulting strip's cell length is prefix_cells plus the line's own. The caller must pass
  // the prefix's real width.
  std::vector<Segment> segs;
  segs.reserve(prefix.size() + line.segments().size());
  segs.insert(segs.end(), prefix.begin(), prefix.end());
  segs.insert(segs.end(), line.segments().begin(), line.segments().end());
  return Strip(std::move(segs), prefix_cells + line.cell_length());
}

class Layout {
 public:
  Layout(const Console& console, const MarkdownOptions& options)
      : console_(console), options_(options), styles_(console) {}

  // A nested list hugs the paragraph it continues, even in a loose list.
  void blocks(const MdBlock& parent, int width, bool tight, int depth, std::vector<Strip>& out) {
    // A blank strip separates children unless it is the first child, the parent is tight, or a
    // list sits directly in an item. So item(paragraph, list) in a loose list gives no gap before
    // the list.
    bool first = true;
    for (const auto& child : parent.children) {
      const bool hugs = parent.kind == MdKind::item && child.kind == MdKind::list;
      if (!first && !tight && !hugs) out.emplace_back();
      first = false;
      block(child, width, depth, out);
    }
  }

 private:
  void block(const MdBlock& b, int width, int depth, std::vector<Strip>& out) {
    // Narrowing by quote bars and list markers can drive the width to zero or below. Clamping
    // keeps every block laid out in at least one cell.
    width = std::max(width, 1);
    switch (b.kind) {
      case MdKind::paragraph: detail::FlatText(b.runs, styles_, styles_.paragraph).wrap(width, Justify::left, out); break;
      case MdKind::heading: heading(b, width, out); break;
      case MdKind::quote: quote(b, width, depth, out); break;
      case MdKind::list: list(b, width, depth, out); break;
      case MdKind::item:  // only inside a list
      // Items and the document are plain containers: their children are laid out loose at the same
      // width and depth.
      case MdKind::document: blocks(b, width, false, depth, out); break;
      case MdKind::code: code(b, width, out); break;
      case MdKind::html: {
        std::string_view raw = b.code;
        while (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
        append(out, Text(raw).render(width));
        break;
      }
      // The rule is `width` glyphs, and the strip is given `width` as its cell length.
      case MdKind::hr: out.emplace_back(std::vector<Segment>{Segment(repeat("\xE2\x94\x80", width), styles_.hr)}, width); break;
      case MdKind::table: append(out, detail::render_table(b, styles_, width)); break;
    }
  }

  static void append(std::vector<Strip>& out, std::vector<Strip>&& lines) {
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }

  // h1 in a heavy box, h2 centred over a heavy rule, h3 over a light rule
  // as wide as its text, h4-h6 as plain lines in their own styles.
  void heading(const MdBlock& b, int width, std::vector<Strip>& out) {
    // Clamping keeps an out-of-range level from indexing past the six heading styles.
    const auto level = static_cast<std::size_t>(std::clamp(b.level, 1, 6));
    const Style& style = styles_.heading[level];
    const Style& border = styles_.heading_border[level];
    const detail::FlatText text(b.runs, styles_, style);
    const Justify justify = level <= 2 ? Justify::center : Justify::left;
    // The box needs two border cells and two spaces around the text. So width 5 is the least that
    // leaves one cell inside. At width 20 the edges are a corner, 18 rule glyphs and a corner, and
    // each text line is "┃ ", 16 cells of text and " ┃".
    if (level == 1 && width >= 5) {
      const int inner = width - 4;
      auto edge = [&](std::string_view left, std::string_view right) {
        std::string s(left);
        s += repeat("\xE2\x94\x81", width - 2);
        s += right;
        out.emplace_back(std::vector<Segment>{Segment(std::move(s), border)}, width);
      };
      edge("\xE2\x94\x8F", "\xE2\x94\x93");  // ┏ ┓
      std::vector<Strip> lines;
      text.wrap(inner, justify, lines);
      for (const auto& line : lines) {
        std::vector<Segment> segs{Segment("\xE2\x94\x83 ", border)};  // ┃
        // Padding or cropping every line to `inner` keeps the right border in one column.
        const Strip padded = line.adjust_cell_length(inner);
        segs.insert(segs.end(), padded.segments().begin(), padded.segments().end());
        segs.emplace_back(" \xE2\x94\x83", border);
        out.emplace_back(std::move(segs), width);
      }
      edge("\xE2\x94\x97", "\xE2\x94\x9B");  // ┗ ┛
      return;
    }
    // The rule's width comes from the unwrapped text, capped at the width. For example, an 8-cell
    // h2 at width 20 gets a rule 8 cells wide, starting 6 cells in, under the centred text.
    const int text_cells = std::min(text.cell_length(), width);  // a wrapped heading rules the whole width
    text.wrap(width, justify, out);
    // An empty heading gets no rule at all.
    if (text_cells == 0) return;
    if (level == 2) {
      const int left = (width - text_cells) / 2;
      std::vector<Segment> segs;
      if (left > 0) segs.emplace_back(std::string(static_cast<std::size_t>(left), ' '));
      segs.emplace_back(repeat("\xE2\x94\x81", text_cells), border);  // ━
      out.emplace_back(std::move(segs), left + text_cells);
    } else if (level == 3) {
      out.emplace_back(std::vector<Segment>{Segment(repeat("\xE2\x94\x80", text_cells), border)}, text_cells);  // ─
    }
  }

  void quote(const MdBlock& b, int width, int depth, std::vector<Strip>& out) {
    std::vector<Strip> inner;
    // Below 3 cells there is no room for the bar and a space, so the quote keeps its style but
    // drops the bar.
    const int prefix = width >= 3 ? 2 : 0;
    blocks(b, width - prefix, false, depth, inner);
    const std::vector<Segment> bar{Segment(std::string(kQuoteBar) + " ", styles_.quote)};
    const std::vector<Segment> bar_only{Segment(std::string(kQuoteBar), styles_.quote)};
    for (const auto& line : inner) {
      // The quote style is laid over everything inside, nested quotes included.
      const Strip content = line.apply_style(styles_.quote);
      if (prefix == 0) {
        out.push_back(content);
      } else if (content.empty()) {
        out.push_back(prepend(bar_only, 1, content));
      } else {
        out.push_back(prepend(bar, 2, content));
      }
    }
  }

  void list(const MdBlock& b, int width, int depth, std::vector<Strip>& out) {
    // Numbers are right-aligned to the widest label. For example, start 8 with 3 items numbers 8,
    // 9, 10, so digits is 2 and the first marker is " 8. ", 4 cells.
    const unsigned last_number = b.start + static_cast<unsigned>(b.children.size()) - 1;
    const std::size_t number_digits = std::to_string(std::max(b.start, last_number)).size();
    unsigned number = b.start;
    bool first = true;
    for (const auto& item : b.children) {
      if (!first && !b.tight) out.emplace_back();
      first = false;
      std::vector<Segment> marker;
      int marker_cells = 0;
      if (b.ordered) {
        std::string num = std::to_string(number++);
        num.insert(0, number_digits - std::min(number_digits, num.size()), ' ');
        num += ". ";
        marker_cells = static_cast<int>(num.size());
        marker.emplace_back(std::move(num), styles_.number);
      }
      // A task box replaces the bullet. An ordered task item shows its number followed by the box;
      // task 2 is ticked and any other nonzero value is open.
      if (item.task != 0) {
        const std::string_view box = item.task == 2 ? kBoxTicked : kBoxOpen;
        marker.emplace_back(std::string(box), styles_.bullet);
        marker.back().text.push_back(' ');
        marker_cells += glyph_width(box) + 1;
      } else if (!b.ordered) {
        const std::string_view bullet = kBullets[static_cast<std::size_t>(depth) % std::size(kBullets)];
        marker.emplace_back(std::string(bullet), styles_.bullet);
        marker.back().text.push_back(' ');
        marker_cells += glyph_width(bullet) + 1;
      }
      // A marker as wide as the column would leave the content no cells, so the item goes
      // unmarked.
      if (marker_cells >= width) {  // no room for a marker: the content alone
        marker.clear();
        marker_cells = 0;
      }
      std::vector<Strip> inner;
      // Children are laid out narrower by the marker and one level deeper, which changes the
      // bullet for nested lists.
      blocks(item, width - marker_cells, b.tight, depth + 1, inner);
      // An empty item still yields one line, so its marker is printed.
      if (inner.empty()) inner.emplace_back();
      // Continuation lines hang under the content with spaces as wide as the marker. Blank lines
      // stay empty so they carry no trailing spaces.
      const std::vector<Segment> hang{Segment(std::string(static_cast<std::size_t>(marker_cells), ' '))};
      for (std::size_t i = 0; i < inner.size(); ++i) {
        if (marker_cells == 0) {
          out.push_back(inner[i]);
        } else if (i == 0) {
          out.push_back(prepend(marker, marker_cells, inner[i]));
        } else if (inner[i].empty()) {
          out.push_back(inner[i]);
        } else {
          out.push_back(prepend(hang, marker_cells, inner[i]));
        }
      }
    }
  }

  void code(const MdBlock& b, int width, std::vector<Strip>& out) {
    // Code blocks use the configured code theme, one cell of side padding, and the code_block
    // style as the fallback. They are laid out at the full available width.
    SyntaxOptions opts;
    opts.theme = options_.code_theme;
    opts.padding_x = 1;
    opts.fallback_style = styles_.code_block;
    append(out, Syntax(b.code, b.lang, std::move(opts)).render_lines(console_, width));
  }

  const Console& console_;
  const MarkdownOptions& options_;
  MdStyles styles_;
};

}  // namespace

// The markdown is parsed once here. Each render_lines call lays the same tree out again for its
// console and width.
Markdown::Markdown(std::string text, MarkdownOptions options)
    : options_(std::move(options)), document_(detail::parse_markdown(text, options_.hyperlinks)) {}

Markdown::~Markdown() = default;
Markdown::Markdown(Markdown&&) noexcept = default;
Markdown& Markdown::operator=(Markdown&&) noexcept = default;

// A new Layout per call resolves styles against the console's current theme stack. No width or no
// document yields no lines.
std::vector<Strip> Markdown::render_lines(const Console& console, int width) const {
  std::vector<Strip> out;
  if (width <= 0 || !document_) return out;
  Layout(console, options_).blocks(*document_, width, false, 0, out);
  // Any line still wider than `width` is cropped, so no output line exceeds the requested width.
  for (auto& line : out)
    if (line.cell_length() > width) line = line.crop(0, width);
  return out;
}

}  // namespace richtext
