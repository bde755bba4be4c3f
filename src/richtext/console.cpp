// Console: lays renderables out at its width and writes them as ANSI text.
// The emitter tracks what the terminal shows and sends only the changes; a
// segment's text is re-checked on the way out, so a hand-built Strip cannot
// smuggle a control character past it either.
#include "richtext/console.hpp"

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
    if (style.color() && !style.color()->is_default()) t.fg = style.color()->downgrade(system);
    if (style.bgcolor() && !style.bgcolor()->is_default()) t.bg = style.bgcolor()->downgrade(system);
  }
  return t;
}

constexpr std::pair<std::uint8_t, std::string_view> kAttrCodes[] = {
    {static_cast<std::uint8_t>(Attr::bold), "1"},    {static_cast<std::uint8_t>(Attr::dim), "2"},
    {static_cast<std::uint8_t>(Attr::italic), "3"},  {static_cast<std::uint8_t>(Attr::underline), "4"},
    {static_cast<std::uint8_t>(Attr::blink), "5"},   {static_cast<std::uint8_t>(Attr::reverse), "7"},
    {static_cast<std::uint8_t>(Attr::strike), "9"}};

void add_param(std::string& params, std::string_view p) {
  if (!params.empty()) params.push_back(';');
  params.append(p);
}

// The SGR sequence that moves the terminal from `from` to `to`.
void transition(std::string& out, const TermState& from, const TermState& to) {
  std::string params;
  const bool turn_off = (from.attrs & ~to.attrs) != 0;
  if (to.plain() || turn_off) {
    // Attributes have no portable individual "off" (22 turns off bold and
    // dim together), so start again from a reset.
    out.append("\x1b[0m");
    if (to.plain()) return;
    for (const auto& [bit, code] : kAttrCodes)
      if (to.attrs & bit) add_param(params, code);
    if (to.fg) add_param(params, to.fg->sgr_params(true));
    if (to.bg) add_param(params, to.bg->sgr_params(false));
  } else {
    for (const auto& [bit, code] : kAttrCodes)
      if ((to.attrs & bit) && !(from.attrs & bit)) add_param(params, code);
    if (to.fg != from.fg) add_param(params, to.fg ? to.fg->sgr_params(true) : "39");
    if (to.bg != from.bg) add_param(params, to.bg ? to.bg->sgr_params(false) : "49");
  }
  if (params.empty()) return;
  out.append("\x1b[");
  out.append(params);
  out.push_back('m');
}

// Appends segment text that is safe for a terminal; tabs become spaces to
// the next stop of 8 from `column`.
void emit_text(std::string& out, std::string_view text, int& column) {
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
    column += static_cast<int>(text.size());
    return;
  }
  const bool clean = is_clean(text);
  if (clean && text.find('\t') == std::string_view::npos && text.find('\n') == std::string_view::npos) {
    out.append(text);
    column += cell_width(text);
    return;
  }
  const std::string safe = clean ? std::string(text) : sanitize(text);
  std::size_t pos = 0;
  while (pos < safe.size()) {
    const char c = safe[pos];
    if (c == '\t') {
      const int n = 8 - column % 8;
      out.append(static_cast<std::size_t>(n), ' ');
      column += n;
      ++pos;
    } else if (c == '\n') {
      out.push_back('\n');
      column = 0;
      ++pos;
    } else {
      const std::size_t next = next_grapheme(safe, pos);
      const std::string_view cluster = std::string_view(safe).substr(pos, next - pos);
      out.append(cluster);
      column += grapheme_width(cluster);
      pos = next;
    }
  }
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
    throw StyleError("'" + std::string(name_or_style) + "' is neither a theme style nor a valid style (" + e.what() +
                     ")");
  }
}

std::vector<Strip> Console::render_lines(const Renderable& renderable) const {
  return renderable.render_lines(*this, options_.width);
}

std::vector<Strip> Console::render_lines(const Text& text) const { return text.render(options_.width, true); }

std::string Console::render_ansi(const Strip& line) const {
  std::string out;
  out.reserve(static_cast<std::size_t>(line.cell_length()) + 16);
  int column = 0;
  if (!options_.force_terminal) {
    for (const auto& seg : line.segments()) emit_text(out, seg.text, column);
    return out;
  }
  TermState current;
  for (const auto& seg : line.segments()) {
    if (seg.text.empty()) continue;
    const TermState next = state_for(seg.style, options_.color_system);
    if (!(next == current)) {
      transition(out, current, next);
      current = next;
    }
    emit_text(out, seg.text, column);
  }
  if (!current.plain()) out.append("\x1b[0m");
  return out;
}

void Console::print(const Renderable& renderable) {
  for (const auto& line : render_lines(renderable)) {
    buffer_.append(render_ansi(line));
    buffer_.push_back('\n');
  }
}

void Console::print(const Text& text) {
  for (const auto& line : render_lines(text)) {
    buffer_.append(render_ansi(line));
    buffer_.push_back('\n');
  }
}

void Console::print_markup(std::string_view markup) {
  const StyleResolver resolve = [this](std::string_view tag) { return get_style(tag); };
  print(render_markup(markup, Style(), &resolve));
}

}  // namespace richtext
