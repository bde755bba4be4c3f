#pragma once
// Named styles ("markdown.code", "markdown.h1", …) and a stack of themes:
// a name resolves through the topmost theme that defines it.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "richtext/style.hpp"

namespace richtext {

class Theme {
 public:
  Theme() = default;
  // Definitions as style strings; throws StyleError for a malformed one.
  explicit Theme(std::initializer_list<std::pair<std::string, std::string>> styles,
                 bool inherit = true);
  Theme(const std::map<std::string, Style>& styles, bool inherit = true);

  const std::map<std::string, Style, std::less<>>& styles() const { return styles_; }
  bool inherit() const { return inherit_; }
  std::optional<Style> get(std::string_view name) const;

 private:
  std::map<std::string, Style, std::less<>> styles_;
  bool inherit_ = true;
};

class ThemeStack {
 public:
  explicit ThemeStack(Theme base);
  void push_theme(const Theme& theme);  // inherit=false hides lower themes
  void pop_theme();                     // throws std::logic_error on the base theme
  std::optional<Style> get(std::string_view name) const;

 private:
  std::vector<std::map<std::string, Style, std::less<>>> stack_;
};

// The built-in default theme (the markdown.*, repr.*, rule.* names our
// renderers look up).
const Theme& default_theme();

}  // namespace richtext
