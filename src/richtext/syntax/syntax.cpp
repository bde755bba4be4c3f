// Language lookup, the highlight entry points and the Syntax renderable:
// code lexed once, then laid out line by line on the theme's background,
// long lines folded at the width so that code never spills outside its
// block.
#include "richtext/syntax/syntax.hpp"

#include <algorithm>
#include <string>

#include "richtext/cells.hpp"
#include "richtext/sanitize.hpp"
#include "richtext/syntax/scan.hpp"
#include "richtext/textops.hpp"

namespace richtext {

namespace {

// Adapts each lexer function to the Lexer's callback at compile time, with a fresh sink at base
// offset 0 appending to `out`.
template <void (*F)(std::string_view, detail::TokenSink&)>
void run_lexer(std::string_view code, std::vector<Token>& out) {
  detail::TokenSink sink(out);
  F(code, sink);
}

struct Entry {
  std::string_view alias;
  const Lexer* lexer;
};

const Lexer kPython{"python", run_lexer<detail::lex_python>};
const Lexer kJavaScript{"javascript", run_lexer<detail::lex_javascript>};
const Lexer kTypeScript{"typescript", run_lexer<detail::lex_typescript>};
const Lexer kC{"c", run_lexer<detail::lex_c>};
const Lexer kCpp{"cpp", run_lexer<detail::lex_cpp>};
const Lexer kRust{"rust", run_lexer<detail::lex_rust>};
const Lexer kGo{"go", run_lexer<detail::lex_go>};
const Lexer kJava{"java", run_lexer<detail::lex_java>};
const Lexer kShell{"shell", run_lexer<detail::lex_shell>};
const Lexer kConsole{"console", run_lexer<detail::lex_console>};
const Lexer kJson{"json", run_lexer<detail::lex_json>};
const Lexer kYaml{"yaml", run_lexer<detail::lex_yaml>};
const Lexer kToml{"toml", run_lexer<detail::lex_toml>};
const Lexer kSql{"sql", run_lexer<detail::lex_sql>};
const Lexer kHtml{"html", run_lexer<detail::lex_html>};
const Lexer kXml{"xml", run_lexer<detail::lex_xml>};
const Lexer kCss{"css", run_lexer<detail::lex_css>};
const Lexer kDiff{"diff", run_lexer<detail::lex_diff>};

// Searched linearly after lowercasing; several aliases share one Lexer.
const Entry kAliases[] = {
    {"python", &kPython},      {"py", &kPython},          {"python3", &kPython},     {"py3", &kPython},
    {"pyw", &kPython},         {"javascript", &kJavaScript}, {"js", &kJavaScript},   {"jsx", &kJavaScript},
    {"mjs", &kJavaScript},     {"cjs", &kJavaScript},     {"node", &kJavaScript},    {"typescript", &kTypeScript},
    {"ts", &kTypeScript},      {"tsx", &kTypeScript},     {"mts", &kTypeScript},     {"cts", &kTypeScript},
    {"c", &kC},                {"h", &kC},                {"cpp", &kCpp},            {"c++", &kCpp},
    {"cxx", &kCpp},            {"hpp", &kCpp},            {"cc", &kCpp},             {"hh", &kCpp},
    {"hxx", &kCpp},            {"h++", &kCpp},            {"cplusplus", &kCpp},      {"rust", &kRust},
    {"rs", &kRust},            {"go", &kGo},              {"golang", &kGo},          {"java", &kJava},
    {"shell", &kShell},        {"sh", &kShell},           {"bash", &kShell},         {"zsh", &kShell},
    {"ksh", &kShell},          {"shellscript", &kShell},  {"console", &kConsole},    {"shell-session", &kConsole},
    {"sh-session", &kConsole}, {"shellsession", &kConsole}, {"json", &kJson},        {"jsonc", &kJson},
    {"json5", &kJson},         {"yaml", &kYaml},          {"yml", &kYaml},           {"toml", &kToml},
    {"sql", &kSql},            {"mysql", &kSql},          {"postgresql", &kSql},     {"postgres", &kSql},
    {"psql", &kSql},           {"sqlite", &kSql},         {"plsql", &kSql},          {"html", &kHtml},
    {"htm", &kHtml},           {"xhtml", &kHtml},         {"xml", &kXml},            {"svg", &kXml},
    {"xsl", &kXml},            {"xslt", &kXml},           {"plist", &kXml},          {"rss", &kXml},
    {"css", &kCss},            {"diff", &kDiff},          {"patch", &kDiff},         {"udiff", &kDiff},
};

// ASCII text takes one cell per byte, which lets width checks skip grapheme measurement.
bool is_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool all_spaces(std::string_view s) {
  for (const char c : s)
    if (c != ' ') return false;
  return true;
}

// Collects one output row of segments; styles are compared by address
// because they all come from one resolved table. Blank text in the plain
// style joins the segment before it when that style shows spaces the same
// way (same background, no line or reverse attribute): fewer segments and
// fewer colour changes on the way out, the same picture.
class Row {
 public:
  Row(const Style* plain, const std::array<bool, kTokenClassCount>& absorbs, const Style* table)
      : plain_(plain), absorbs_(absorbs), table_(table) {}

  void add(std::string_view text, const Style* style, int cells) {
    if (text.empty()) return;
    // Appends to the previous segment when the style pointer is the same, or when this is blank
    // plain text after a style that absorbs spaces. After keyword "if", a plain " " becomes "if "
    // in the keyword style.
    if (!segments_.empty() && (last_ == style || (style == plain_ && absorbing() && all_spaces(text)))) {
      segments_.back().text.append(text);
    } else {
      segments_.emplace_back(std::string(text), *style);
      last_ = style;
    }
    cells_ += cells;
  }
  void spaces(int n, const Style* style) {
    if (n <= 0) return;
    // Same joining rule as add(), without the blank check, since these are always spaces.
    if (!segments_.empty() && (last_ == style || (style == plain_ && absorbing()))) {
      segments_.back().text.append(static_cast<std::size_t>(n), ' ');
    } else {
      segments_.emplace_back(std::string(static_cast<std::size_t>(n), ' '), *style);
      last_ = style;
    }
    cells_ += n;
  }
  int cells() const { return cells_; }
  // Resets everything so the next row starts empty.
  Strip take() {
    Strip s(std::move(segments_), cells_);
    segments_ = {};
    cells_ = 0;
    last_ = nullptr;
    return s;
  }

 private:
  bool absorbing() const {
    // The offset of last_ in the style table gives its class. A style from outside the table, such
    // as the line-number style or none at all, falls outside the range and does not absorb.
    const std::ptrdiff_t i = last_ - table_;
    return i >= 0 && i < static_cast<std::ptrdiff_t>(kTokenClassCount) && absorbs_[static_cast<std::size_t>(i)];
  }

  const Style* plain_;
  const std::array<bool, kTokenClassCount>& absorbs_;
  const Style* table_;
  std::vector<Segment> segments_;
  const Style* last_ = nullptr;
  int cells_ = 0;
};

struct Piece {
  std::string_view text;
  const Style* style;
};

}  // namespace

const Lexer* find_lexer(std::string_view name) {
  // Accepts fence info strings such as "python {linenos}" or ".py". It cuts at the first space,
  // tab, '{', ',' or ';', drops one leading dot, and lowercases into a 32-byte buffer. Longer
  // names are rejected before the copy.
  name = trim(name);
  const std::size_t end = name.find_first_of(" \t{,;");
  if (end != std::string_view::npos) name = name.substr(0, end);
  if (name.starts_with(".")) name.remove_prefix(1);
  if (name.empty() || name.size() > 32) return nullptr;
  char buf[32];
  for (std::size_t i = 0; i < name.size(); ++i) buf[i] = detail::ascii_lower(name[i]);
  const std::string_view lower(buf, name.size());
  for (const auto& e : kAliases)
    if (e.alias == lower) return e.lexer;
  return nullptr;
}

std::vector<Token> highlight(std::string_view code, const Lexer& lexer) {
  std::vector<Token> out;
  // Pre-sizes the vector with a guess of about one token per six bytes.
  out.reserve(code.size() / 6 + 4);
  lexer.lex(code, out);
  return out;
}

std::vector<Token> highlight(std::string_view code, std::string_view language) {
  const Lexer* lexer = find_lexer(language);
  // An unknown language gives no tokens, so the whole text renders plain.
  return lexer ? highlight(code, *lexer) : std::vector<Token>{};
}

const SyntaxTheme* find_syntax_theme(std::string_view name) {
  if (detail::iequals(trim(name), "monokai")) return &monokai_theme();
  return nullptr;
}

Syntax::Syntax(std::string code, std::string language, SyntaxOptions options)
    : lexer_(find_lexer(language)), options_(std::move(options)) {
  // Text that is not clean is sanitised. Tabs are expanded with a tab size of at least 1, and one
  // trailing newline is dropped so it does not render as an empty last line.
  code_ = is_clean(code) ? std::move(code) : sanitize(code);
  if (code_.find('\t') != std::string::npos) code_ = expand_tabs(code_, std::max(options_.tab_size, 1));
  if (!code_.empty() && code_.back() == '\n') code_.pop_back();
}

std::vector<Strip> Syntax::render_lines(const Console& /*console*/, int width) const {
  std::vector<Strip> out;
  // A width of zero or less produces no rows.
  if (width <= 0) return out;
  const SyntaxTheme* theme = find_syntax_theme(options_.theme);
  Style base = theme ? theme->base : options_.fallback_style.value_or(Style());
  Style number_style = theme ? theme->line_number : base;
  if (!options_.background) {
    base = base.with_bgcolor(std::nullopt);
    number_style = number_style.with_bgcolor(std::nullopt);
  }
  std::array<Style, kTokenClassCount> styles;
  // Each class style is the base combined with the theme's class style. Without a theme every
  // class is just the base. The first entry serves as the style for untokenised text.
  for (std::size_t c = 0; c < kTokenClassCount; ++c)
    styles[c] = theme ? base + theme->classes[c] : base;
  const Style* plain = &styles[0];
  std::array<bool, kTokenClassCount> absorbs{};
  constexpr auto kVisibleOnSpaces = static_cast<std::uint8_t>(Attr::underline) |
                                    static_cast<std::uint8_t>(Attr::strike) |
                                    static_cast<std::uint8_t>(Attr::reverse) | static_cast<std::uint8_t>(Attr::blink);
  // A class may absorb following plain spaces only when spaces look the same in it: the same
  // background and no attribute that shows on blanks.
  for (std::size_t c = 0; c < kTokenClassCount; ++c)
    absorbs[c] = styles[c].bgcolor() == plain->bgcolor() && (styles[c].attributes() & kVisibleOnSpaces) == 0;

  const std::vector<Token> tokens = lexer_ ? highlight(code_, *lexer_) : std::vector<Token>{};
  const int line_count =
      options_.line_numbers ? static_cast<int>(std::count(code_.begin(), code_.end(), '\n')) + 1 : 0;

  // Padding is capped at (width - 1) / 2 so that at least one cell remains; with width 10 and
  // padding 8, pad is 4.
  int pad = std::clamp(options_.padding_x, 0, (width - 1) / 2);
  int gutter = 0;
  // The gutter is the digit count of the last line number plus one space; 120 lines give a gutter
  // of 4.
  if (options_.line_numbers) gutter = static_cast<int>(std::to_string(line_count).size()) + 1;
  int content = width - 2 * pad - gutter;
  // When the gutter leaves no room for code, it is dropped.
  if (content < 1) {
    gutter = 0;
    content = width - 2 * pad;
  }

  Row row(plain, absorbs, styles.data());
  auto blank_line = [&] {
    row.spaces(width, plain);
    out.push_back(row.take());
  };
  for (int i = 0; i < options_.padding_y; ++i) blank_line();

  std::vector<Piece> pieces;
  std::size_t ti = 0;
  std::size_t ls = 0;
  int line_no = 1;
  for (;;) {
    std::size_t le = code_.find('\n', ls);
    if (le == std::string::npos) le = code_.size();

    // The line's text cut at token boundaries.
    pieces.clear();
    std::size_t pos = ls;
    while (ti < tokens.size() && tokens[ti].end <= ls) ++ti;
    for (std::size_t k = ti; k < tokens.size() && tokens[k].start < le; ++k) {
      // Clips the token to this line and fills any gap before it with plain text. A token at 5..20
      // on a line at 10..15 gives the piece 10..15.
      const std::size_t s = std::max<std::size_t>(tokens[k].start, ls), e = std::min<std::size_t>(tokens[k].end, le);
      if (s > pos) pieces.push_back(Piece{std::string_view(code_).substr(pos, s - pos), plain});
      pieces.push_back(Piece{std::string_view(code_).substr(s, e - s), &styles[static_cast<std::size_t>(tokens[k].cls)]});
      pos = e;
    }
    if (pos < le) pieces.push_back(Piece{std::string_view(code_).substr(pos, le - pos), plain});

    bool first_row = true;
    // Only the first row of a source line shows its number, right-aligned; continuation rows get a
    // blank gutter.
    auto start_row = [&] {
      row.spaces(pad, plain);
      if (gutter > 0) {
        if (first_row) {
          const std::string num = std::to_string(line_no);
          row.spaces(gutter - 1 - static_cast<int>(num.size()), &number_style);
          row.add(num, &number_style, static_cast<int>(num.size()));
          row.spaces(1, &number_style);
        } else {
          row.spaces(gutter, &number_style);
        }
      }
      first_row = false;
    };
    auto end_row = [&] {
      // First fills out the code area, then pads the row to the full width, which covers the right
      // padding.
      row.spaces(pad + gutter + content - row.cells(), plain);
      row.spaces(width - row.cells(), plain);
      out.push_back(row.take());
    };

    // A line that fits needs no breaking: only longer ones go through
    // Text's layout to break at spaces.
    auto fits = [&] {
      int cells = 0;
      for (const auto& p : pieces) {
        cells += is_ascii(p.text) ? static_cast<int>(p.text.size()) : cell_width(p.text);
        // Stops as soon as the running width exceeds content.
        if (cells > content) return false;
      }
      return true;
    };
    if (options_.word_wrap && !fits()) {
      // Break at spaces through Text's layout; each row keeps its styles.
      Text text;
      for (const auto& p : pieces) text.append(p.text, *p.style);
      // Each wrapped strip is prefixed with padding and gutter, then padded with plain spaces to
      // the width.
      for (const auto& strip : text.render(content, true)) {
        start_row();
        std::vector<Segment> segs = row.take().segments();
        segs.insert(segs.end(), strip.segments().begin(), strip.segments().end());
        const int cells = pad + gutter + strip.cell_length();
        if (cells < width) segs.emplace_back(std::string(static_cast<std::size_t>(width - cells), ' '), *plain);
        out.emplace_back(std::move(segs), std::max(cells, width));
      }
    } else {
      start_row();
      int used = 0;  // cells of code on the current row
      for (const auto& p : pieces) {
        std::string_view t = p.text;
        if (is_ascii(t)) {
          while (!t.empty()) {
            // ASCII text is folded hard at content, at any byte.
            if (used == content) {
              end_row();
              start_row();
              used = 0;
            }
            const std::size_t take = std::min<std::size_t>(t.size(), static_cast<std::size_t>(content - used));
            row.add(t.substr(0, take), p.style, static_cast<int>(take));
            used += static_cast<int>(take);
            t.remove_prefix(take);
          }
          continue;
        }
        // Other text is folded per grapheme cluster, so a cluster is never split. A wide cluster
        // that does not fit moves whole to a new row.
        std::size_t q = 0;
        while (q < t.size()) {
          const std::size_t next = next_grapheme(t, q);
          const std::string_view cluster = t.substr(q, next - q);
          int w = grapheme_width(cluster);
          q = next;
          if (used + w > content) {
            end_row();
            start_row();
            used = 0;
          }
          if (w > content) {  // a wide character in a one-cell column
            row.spaces(content, p.style);
            w = content;
          } else {
            row.add(cluster, p.style, w);
          }
          used += w;
        }
      }
      end_row();
    }
    ++line_no;
    // Stops after the last line. Empty code still yields one row, since the loop body runs once
    // before this check.
    if (le >= code_.size()) break;
    ls = le + 1;
  }
  // Bottom padding mirrors the top.
  for (int i = 0; i < options_.padding_y; ++i) blank_line();
  return out;
}

}  // namespace richtext
