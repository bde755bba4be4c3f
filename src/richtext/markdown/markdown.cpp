// Markdown layout: the parsed tree to lines at a width, after the reference
// renderer's look with its default styles. Containers (quotes, list items)
// lay their children out narrower and put their prefix in front, so nothing
// inside them ever runs into the margin; code blocks are Syntax renderables
// wrapped inside their own padded block.
#include "richtext/markdown/markdown.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "richtext/cells.hpp"
#include "richtext/markdown/tree.hpp"
#include "richtext/syntax/syntax.hpp"

namespace richtext {

namespace detail {

MdStyles::MdStyles(const Console& console) : console_(console) {
  paragraph = get("markdown.paragraph");
  em = get("markdown.em");
  strong = get("markdown.strong");
  strike = get("markdown.s");
  code_inline = console.lookup_style("markdown.code_inline").value_or(get("markdown.code"));
  link = get("markdown.link");
  link_url = get("markdown.link_url");
  link_address = console.lookup_style("markdown.link_address").value_or(Style().with(Attr::dim, true));
  hr = get("markdown.hr");
  quote = get("markdown.block_quote");
  bullet = get("markdown.item.bullet");
  number = get("markdown.item.number");
  table_border = get("markdown.table.border");
  table_header = get("markdown.table.header");
  code_block = console.lookup_style("markdown.code_block").value_or(get("markdown.code"));
  static constexpr std::string_view kNames[] = {"", "markdown.h1", "markdown.h2", "markdown.h3",
                                                 "markdown.h4", "markdown.h5", "markdown.h6"};
  for (std::size_t level = 1; level <= 6; ++level) heading[level] = get(kNames[level]);
}

Style MdStyles::get(std::string_view name) const { return console_.lookup_style(name).value_or(Style()); }

const Style& MdStyles::flag_style(std::uint8_t flags) const {
  auto& cached = flag_styles_[flags % kFlagCombinations];
  if (!cached) {
    Style s;
    if (flags & kLink) s += link;
    if (flags & kLinkUrl) s += link_url;
    if (flags & kLinkAddress) s += link_address;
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

constexpr std::string_view kBullet = " \xE2\x80\xA2 ";  // " • "
constexpr int kBulletCells = 3;
constexpr std::string_view kBoxOpen = "\xE2\x98\x90";    // ☐
constexpr std::string_view kBoxTicked = "\xE2\x98\x92";  // ☒
constexpr std::string_view kQuoteBar = "\xE2\x96\x8C ";  // "▌ "

// `line` with `prefix` (of `prefix_cells` cells) in front.
Strip prepend(const std::vector<Segment>& prefix, int prefix_cells, const Strip& line) {
  std::vector<Segment> segs;
  segs.reserve(prefix.size() + line.segments().size());
  segs.insert(segs.end(), prefix.begin(), prefix.end());
  segs.insert(segs.end(), line.segments().begin(), line.segments().end());
  return Strip(std::move(segs), prefix_cells + line.cell_length());
}

// A list number right-aligned in `cells - 1` columns, then a space. Built
// by appending into one reserved string: inserting in front of the digits
// makes g++'s -Wrestrict see an overlapping copy in the Release build.
std::string number_marker(unsigned number, int cells) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  const auto length = static_cast<std::size_t>(end - digits);
  const std::size_t field = static_cast<std::size_t>(std::max(cells - 1, 0));
  std::string out;
  out.reserve(std::max(field, length) + 1);
  out.append(field - std::min(field, length), ' ');
  out.append(digits, length);
  out.push_back(' ');
  return out;
}

// Code as the block shows it: trailing blank lines and spaces dropped.
std::string trimmed_code(std::string_view code) {
  while (!code.empty() && (code.back() == '\n' || code.back() == ' ' || code.back() == '\t')) code.remove_suffix(1);
  return std::string(code);
}

class Layout {
 public:
  Layout(const Console& console, const MarkdownOptions& options)
      : console_(console), options_(options), styles_(console) {}

  // Top-level blocks are one blank line apart; a rule brings its own.
  void document(const MdBlock& doc, int width, std::vector<Strip>& out) {
    bool blank_before = false;
    for (const auto& child : doc.children) {
      if (blank_before) out.emplace_back();
      block(child, width, out);
      blank_before = child.kind != MdKind::hr;
    }
  }

 private:
  // Inside a quote or a list item blocks follow one another directly.
  void blocks(const MdBlock& parent, int width, std::vector<Strip>& out) {
    for (const auto& child : parent.children) block(child, width, out);
  }

  void block(const MdBlock& b, int width, std::vector<Strip>& out) {
    width = std::max(width, 1);
    switch (b.kind) {
      case MdKind::paragraph: detail::FlatText(b.runs, styles_, styles_.paragraph).wrap(width, Justify::left, out); break;
      case MdKind::heading: heading(b, width, out); break;
      case MdKind::quote: quote(b, width, out); break;
      case MdKind::list: list(b, width, out); break;
      case MdKind::item:  // only inside a list
      case MdKind::document: blocks(b, width, out); break;
      case MdKind::code: code(b, width, out); break;
      case MdKind::html: {
        // Shown as the text it is rather than dropped: a reply's HTML is
        // part of what the model said.
        std::string_view raw = b.code;
        while (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
        append(out, Text(raw).render(width));
        break;
      }
      case MdKind::hr:
        out.emplace_back(std::vector<Segment>{Segment(std::string(static_cast<std::size_t>(width), '-'), styles_.hr)},
                         width);
        out.emplace_back();
        break;
      case MdKind::table: append(out, detail::render_table(b, styles_, width)); break;
    }
  }

  static void append(std::vector<Strip>& out, std::vector<Strip>&& lines) {
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }

  // h1 centred, the others left-aligned, each in its own style.
  void heading(const MdBlock& b, int width, std::vector<Strip>& out) {
    const auto level = static_cast<std::size_t>(std::clamp(b.level, 1, 6));
    detail::FlatText(b.runs, styles_, styles_.heading[level])
        .wrap(width, level == 1 ? Justify::center : Justify::left, out);
  }

  // "▌ " before every line, the content four columns narrower, in the
  // quote's style.
  void quote(const MdBlock& b, int width, std::vector<Strip>& out) {
    const bool bar = width >= 5;
    std::vector<Strip> inner;
    blocks(b, bar ? width - 4 : width, inner);
    const std::vector<Segment> prefix{Segment(std::string(kQuoteBar), styles_.quote)};
    for (const auto& line : inner) {
      const Strip content = line.apply_style(styles_.quote);
      out.push_back(bar ? prepend(prefix, 2, content) : content);
    }
  }

  // Bullets " • " and numbers right-aligned in a field one wider than the
  // largest number's digits, then a space; continuation lines hang under
  // the text.
  void list(const MdBlock& b, int width, std::vector<Strip>& out) {
    const unsigned last_number = b.start + static_cast<unsigned>(b.children.size());
    const int number_cells = static_cast<int>(std::to_string(last_number).size()) + 2;
    unsigned number = b.start;
    for (const auto& item : b.children) {
      std::vector<Segment> marker;
      int marker_cells = 0;
      if (b.ordered) {
        marker.emplace_back(number_marker(number++, number_cells), styles_.number);
        marker_cells = number_cells;
      } else if (item.task == 0) {
        marker.emplace_back(std::string(kBullet), styles_.bullet);
        marker_cells = kBulletCells;
      }
      if (item.task != 0) {
        // A task's box stands where the bullet would, or after the number.
        const std::string_view box = item.task == 2 ? kBoxTicked : kBoxOpen;
        std::string text;
        text.reserve(box.size() + 2);
        if (!b.ordered) text.push_back(' ');
        text.append(box);
        text.push_back(' ');
        marker_cells += cell_width(text);
        marker.emplace_back(std::move(text), styles_.bullet);
      }
      if (marker_cells >= width) {  // no room for a marker: the content alone
        marker.clear();
        marker_cells = 0;
      }
      std::vector<Strip> inner;
      blocks(item, width - marker_cells, inner);
      if (inner.empty()) inner.emplace_back();
      const std::vector<Segment> hang{Segment(std::string(static_cast<std::size_t>(marker_cells), ' '))};
      for (std::size_t i = 0; i < inner.size(); ++i) {
        if (marker_cells == 0) {
          out.push_back(inner[i]);
        } else {
          out.push_back(prepend(i == 0 ? marker : hang, marker_cells, inner[i]));
        }
      }
    }
  }

  // On the code theme's background, with one line and one column of it
  // around the code; long lines break at spaces.
  void code(const MdBlock& b, int width, std::vector<Strip>& out) {
    SyntaxOptions opts;
    opts.theme = options_.code_theme;
    opts.word_wrap = true;
    opts.padding_x = 1;
    opts.padding_y = 1;
    opts.fallback_style = styles_.code_block;
    append(out, Syntax(trimmed_code(b.code), b.lang, std::move(opts)).render_lines(console_, width));
  }

  const Console& console_;
  const MarkdownOptions& options_;
  MdStyles styles_;
};

}  // namespace

Markdown::Markdown(std::string text, MarkdownOptions options)
    : options_(std::move(options)), document_(detail::parse_markdown(text, options_.hyperlinks)) {}

Markdown::~Markdown() = default;
Markdown::Markdown(Markdown&&) noexcept = default;
Markdown& Markdown::operator=(Markdown&&) noexcept = default;

std::vector<Strip> Markdown::render_lines(const Console& console, int width) const {
  std::vector<Strip> out;
  if (width <= 0 || !document_) return out;
  Layout(console, options_).document(*document_, width, out);
  for (auto& line : out)
    if (line.cell_length() > width) line = line.crop(0, width);
  return out;
}

}  // namespace richtext
