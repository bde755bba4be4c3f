// Console: lays renderables out at its width and writes them as ANSI text.
// The emitter tracks what the terminal shows and sends only the changes; a
// segment's text is re-checked on the way out, so a hand-built Strip cannot
// smuggle a control character past it either.
#include "richtext/console.hpp"

#include <algorithm>

#include "richtext/cells.hpp"
#include "richtext/markup.hpp"
#include "richtext/sanitize.hpp"

namespace richtext {

namespace {

// What the terminal currently shows: attributes that are on, and colours as
// the colour system renders them (nullopt = the terminal's default).
struct TermState {
  std::uint8_t attrs = 0;
  std::optional<Color> fg, bg;
  bool plain() const { return attrs == 0 && !fg && !bg; }
  friend bool operator==(const TermState&, const TermState&) = default;
};

TermState state_for(const Style& style, ColorSystem system) {
  TermState t;
  t.attrs = style.attributes();
  if (system != ColorSystem::none) {
    // Every colour shows as itself on a truecolor terminal.
    auto shown = [system](const Color& c) { return system == ColorSystem::truecolor ? c : c.downgrade(system); };
    if (style.color() && !style.color()->is_default()) t.fg = shown(*style.color());
    if (style.bgcolor() && !style.bgcolor()->is_default()) t.bg = shown(*style.bgcolor());
  }
  return t;
}

constexpr std::pair<std::uint8_t, char> kAttrCodes[] = {
    {static_cast<std::uint8_t>(Attr::bold), '1'},    {static_cast<std::uint8_t>(Attr::dim), '2'},
    {static_cast<std::uint8_t>(Attr::italic), '3'},  {static_cast<std::uint8_t>(Attr::underline), '4'},
    {static_cast<std::uint8_t>(Attr::blink), '5'},   {static_cast<std::uint8_t>(Attr::reverse), '7'},
    {static_cast<std::uint8_t>(Attr::strike), '9'}};

// The SGR sequence that moves the terminal from `from` to `to`. A line has
// dozens of these, so the sequence is built on the stack and appended once.
void transition(std::string& out, const TermState& from, const TermState& to) {
  // Longest: a reset, every attribute and two 24-bit colours.
  char buf[4 + 2 + 14 + 2 * (1 + Color::kMaxSgrParams) + 1];
  char* p = buf;
  const bool turn_off = (from.attrs & ~to.attrs) != 0;
  if (to.plain() || turn_off) {
    // Attributes have no portable individual "off" (22 turns off bold and
    // dim together), so start again from a reset.
    *p++ = '\x1b', *p++ = '[', *p++ = '0', *p++ = 'm';
    if (to.plain()) {
      out.append(buf, p);
      return;
    }
  }
  const TermState base = turn_off ? TermState{} : from;
  char* const sgr = p;
  *p++ = '\x1b', *p++ = '[';
  char* const first = p;
  for (const auto& [bit, code] : kAttrCodes) {
    if ((to.attrs & bit) && !(base.attrs & bit)) {
      if (p != first) *p++ = ';';
      *p++ = code;
    }
  }
  if (to.fg != base.fg) {
    if (p != first) *p++ = ';';
    p = to.fg ? to.fg->write_sgr_params(p, true) : std::copy_n("39", 2, p);
  }
  if (to.bg != base.bg) {
    if (p != first) *p++ = ';';
    p = to.bg ? to.bg->write_sgr_params(p, false) : std::copy_n("49", 2, p);
  }
  if (p == first) p = sgr;  // nothing changed after all
  else *p++ = 'm';
  out.append(buf, p);
}

// Hyperlinks (OSC 8, ended by ST). The target is checked again here, so a
// style built any other way cannot put an unsafe one in the sequence.
constexpr std::string_view kLinkClose = "\x1b]8;;\x1b\\";

void open_link(std::string& out, const std::string& target) {
  out.append("\x1b]8;;");
  out.append(target);
  out.append("\x1b\\");
}

// Appends segment text that is safe for a terminal. With `column` (a line
// that has tabs) tabs become spaces to the next stop of 8 and the column is
// kept; without it the text only needs to be clean.
void emit_text(std::string& out, std::string_view text, int* column) {
  if (column == nullptr && is_clean(text)) {
    out.append(text);
    return;
  }
  int ignored = 0;
  int& col = column ? *column : ignored;
  bool simple = true;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      simple = false;
      break;
    }
  }
  if (simple) {
    out.append(text);
    col += static_cast<int>(text.size());
    return;
  }
  const bool clean = is_clean(text);
  if (clean && text.find('\t') == std::string_view::npos && text.find('\n') == std::string_view::npos) {
    out.append(text);
    col += cell_width(text);
    return;
  }
  const std::string safe = clean ? std::string(text) : sanitize(text);
  std::size_t pos = 0;
  while (pos < safe.size()) {
    const char c = safe[pos];
    if (c == '\t') {
      const int n = 8 - col % 8;
      out.append(static_cast<std::size_t>(n), ' ');
      col += n;
      ++pos;
    } else if (c == '\n') {
      out.push_back('\n');
      col = 0;
      ++pos;
    } else {
      const std::size_t next = next_grapheme(safe, pos);
      const std::string_view cluster = std::string_view(safe).substr(pos, next - pos);
      out.append(cluster);
      col += grapheme_width(cluster);
      pos = next;
    }
  }
}

// What a line needs before it is written: room for its text and SGRs, and
// whether it has a tab. Rendered text has its tabs expanded already; only a
// hand-built strip needs the columns tracked.
struct LineShape {
  std::size_t bytes = 0;
  bool tab = false;
};

LineShape shape_of(const Strip& line) {
  LineShape shape;
  for (const auto& seg : line.segments()) {
    shape.bytes += seg.text.size() + 24;  // text plus a typical transition
    if (!shape.tab && seg.text.find('\t') != std::string::npos) shape.tab = true;
  }
  return shape;
}

void write_line(std::string& out, const Strip& line, const ConsoleOptions& options) {
  const LineShape shape = shape_of(line);
  out.reserve(out.size() + shape.bytes + 8);
  int column = 0;
  int* const track = shape.tab ? &column : nullptr;
  if (!options.force_terminal) {
    for (const auto& seg : line.segments()) emit_text(out, seg.text, track);
    return;
  }
  TermState current;
  const std::string* link = nullptr;  // the target open on the terminal
  for (const auto& seg : line.segments()) {
    if (seg.text.empty()) continue;
    const TermState next = state_for(seg.style, options.color_system);
    if (!(next == current)) {
      transition(out, current, next);
      current = next;
    }
    const std::string* want =
        seg.style.has_link() && is_safe_link_target(seg.style.link()) ? &seg.style.link() : nullptr;
    if (want != link && !(want && link && *want == *link)) {
      if (link) out.append(kLinkClose);
      if (want) open_link(out, *want);
      link = want;
    }
    emit_text(out, seg.text, track);
  }
  if (link) out.append(kLinkClose);
  if (!current.plain()) out.append("\x1b[0m");
}

}  // namespace

Console::Console(ConsoleOptions options) : options_(options), themes_(default_theme()) {}

void Console::push_theme(const Theme& theme) { themes_.push_theme(theme); }

void Console::pop_theme() { themes_.pop_theme(); }

std::optional<Style> Console::lookup_style(std::string_view name) const { return themes_.get(name); }

Style Console::get_style(std::string_view name_or_style) const {
  if (auto style = themes_.get(name_or_style)) return *style;
  try {
    return Style::parse(name_or_style);
  } catch (const StyleError& e) {
    throw StyleError("'" + printable(name_or_style) + "' is neither a theme style nor a valid style (" + e.what() +
                     ")");
  }
}

std::vector<Strip> Console::render_lines(const Renderable& renderable) const {
  return renderable.render_lines(*this, options_.width);
}

std::vector<Strip> Console::render_lines(const Text& text) const { return text.render(options_.width, true); }

std::string Console::render_ansi(const Strip& line) const {
  std::string out;
  write_line(out, line, options_);
  return out;
}

void Console::print(const Renderable& renderable) {
  for (const auto& line : render_lines(renderable)) {
    write_line(buffer_, line, options_);
    buffer_.push_back('\n');
  }
}

void Console::print(const Text& text) {
  for (const auto& line : render_lines(text)) {
    write_line(buffer_, line, options_);
    buffer_.push_back('\n');
  }
}

void Console::print_markup(std::string_view markup) {
  const StyleResolver resolve = [this](std::string_view tag) { return get_style(tag); };
  print(render_markup(markup, Style(), &resolve));
}

}  // namespace richtext
