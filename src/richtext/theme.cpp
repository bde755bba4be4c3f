// Themes: named styles, and the stack a console resolves names through.
#include "richtext/theme.hpp"

#include <stdexcept>

namespace richtext {

namespace {

// A single empty map, built on first call, that every default-constructed Theme shares, so styles_
// is never null and default themes cost no allocation each.
const std::shared_ptr<const StyleMap>& empty_styles() {
  static const auto empty = std::make_shared<const StyleMap>();
  return empty;
}

}  // namespace

Theme::Theme() : styles_(empty_styles()) {}

// insert_or_assign keeps the last definition when a name appears twice. Style::parse throws on a
// malformed string, so no Theme is built from a list with a bad entry.
Theme::Theme(std::initializer_list<std::pair<std::string, std::string>> styles, bool inherit) : inherit_(inherit) {
  StyleMap map;
  for (const auto& [name, style] : styles) map.insert_or_assign(name, Style::parse(style));
  styles_ = std::make_shared<const StyleMap>(std::move(map));
}

// Copies the entries into a map ordered by std::less<>, which lets get() look up a string_view
// without building a std::string.
Theme::Theme(const std::map<std::string, Style>& styles, bool inherit)
    : styles_(std::make_shared<const StyleMap>(styles.begin(), styles.end())), inherit_(inherit) {}

std::optional<Style> Theme::get(std::string_view name) const {
  if (auto it = styles_->find(name); it != styles_->end()) return it->second;
  return std::nullopt;
}

// The base theme's map becomes level 0, shared rather than copied; from here on the stack is never
// empty, so back() is always valid.
ThemeStack::ThemeStack(Theme base) { stack_.push_back(base.shared_styles()); }

void ThemeStack::push_theme(const Theme& theme) {
  // A non-inheriting theme hides everything below it, and over an empty level there is nothing to
  // merge, so either way the theme's own map is the new level as it stands.
  if (!theme.inherit() || stack_.back()->empty()) {
    stack_.push_back(theme.shared_styles());
    return;
  }
  if (theme.styles().empty()) {
    stack_.push_back(stack_.back());
    return;
  }
  // Copy of the level below with the theme's entries layered on, so the theme wins on a shared
  // name: below {bold: "bold"}, theme {bold: "italic", x: "dim"} gives {bold: "italic", x: "dim"}.
  StyleMap level = *stack_.back();
  for (const auto& [name, style] : theme.styles()) level.insert_or_assign(name, style);
  stack_.push_back(std::make_shared<const StyleMap>(std::move(level)));
}

void ThemeStack::pop_theme() {
  if (stack_.size() <= 1) throw std::logic_error("pop_theme: the base theme cannot be popped");
  stack_.pop_back();
}

// One search of the top level is enough because each level already holds the merge of the themes
// beneath it.
std::optional<Style> ThemeStack::get(std::string_view name) const {
  const StyleMap& top = *stack_.back();
  if (auto it = top.find(name); it != top.end()) return it->second;
  return std::nullopt;
}

// Built once, on first call, through the string constructor, so every style string below is parsed
// then; the theme inherits.
const Theme& default_theme() {
  static const Theme theme{
      {"none", "none"},
      {"reset", "not bold not dim not italic not underline not strike not reverse not blink default on default"},
      {"dim", "dim"},
      {"bright", "not dim"},
      {"bold", "bold"},
      {"strong", "bold"},
      {"italic", "italic"},
      {"emphasize", "italic"},
      {"underline", "underline"},
      {"strike", "strike"},
      {"reverse", "reverse"},
      {"blink", "blink"},
      {"code", "reverse bold"},
      {"repr.number", "bold not italic cyan"},
      {"repr.str", "not bold not italic green"},
      {"repr.bool_true", "italic bright_green"},
      {"repr.bool_false", "italic bright_red"},
      {"repr.none", "italic magenta"},
      {"repr.url", "not bold not italic underline bright_blue"},
      {"rule.line", "bright_green"},
      {"rule.text", "none"},
      {"markdown.paragraph", "none"},
      {"markdown.text", "none"},
      {"markdown.em", "italic"},
      {"markdown.emph", "italic"},
      {"markdown.strong", "bold"},
      {"markdown.s", "strike"},
      {"markdown.code", "bold cyan on black"},
      {"markdown.code_inline", "bold cyan on black"},
      {"markdown.code_block", "cyan on black"},
      {"markdown.block_quote", "magenta"},
      {"markdown.list", "cyan"},
      {"markdown.item", "none"},
      {"markdown.item.bullet", "bold"},
      {"markdown.item.number", "cyan"},
      {"markdown.hr", "dim"},
      {"markdown.h1", "bold underline"},
      {"markdown.h1.border", "none"},
      {"markdown.h2", "magenta underline"},
      {"markdown.h3", "magenta bold"},
      {"markdown.h4", "magenta italic"},
      {"markdown.h5", "italic"},
      {"markdown.h6", "dim"},
      {"markdown.h7", "italic dim"},
      {"markdown.link", "bright_blue"},
      {"markdown.link_url", "underline blue"},
      {"markdown.table.border", "cyan"},
      {"markdown.table.header", "not bold cyan"},
  };
  return theme;
}

}  // namespace richtext
