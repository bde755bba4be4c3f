// Named styles ("markdown.code", "markdown.h1", …) and a stack of themes:
// a name resolves through the topmost theme that defines it. A Theme is
// immutable once built, so copies (and the consoles that stack them) share
// one map: a new console costs no copy of the default theme.
#pragma once
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "richtext/style.hpp"

namespace richtext {

using StyleMap = std::map<std::string, Style, std::less<>>;

class Theme {
 public:
  Theme();
  // Copies share the map. There is deliberately no move: a moved-from theme
  // would hold no map at all.
  Theme(const Theme&) = default;
  Theme& operator=(const Theme&) = default;
  // Definitions as style strings; throws StyleError for a malformed one.
  explicit Theme(std::initializer_list<std::pair<std::string, std::string>> styles,
                 bool inherit = true);
  Theme(const std::map<std::string, Style>& styles, bool inherit = true);

  const StyleMap& styles() const { return *styles_; }
  const std::shared_ptr<const StyleMap>& shared_styles() const { return styles_; }
  bool inherit() const { return inherit_; }
  std::optional<Style> get(std::string_view name) const;

 private:
  std::shared_ptr<const StyleMap> styles_;
  bool inherit_ = true;
};

class ThemeStack {
 public:
  explicit ThemeStack(Theme base);
  void push_theme(const Theme& theme);  // inherit=false hides lower themes
  void pop_theme();                     // throws std::logic_error on the base theme
  std::optional<Style> get(std::string_view name) const;

 private:
  // Each level is the merged view of the themes up to it, so a lookup is
  // one map search; levels that add nothing share the map below them.
  std::vector<std::shared_ptr<const StyleMap>> stack_;
};

// The built-in default theme (the markdown.*, repr.*, rule.* names our
// renderers look up).
const Theme& default_theme();

}  // namespace richtext
