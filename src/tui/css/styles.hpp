// Computed styles of one widget, as the style sheet gives them, and the
// style-sheet parser for the subset our screens use.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/color.hpp"
#include "richtext/style.hpp"

namespace tui::css {

struct CssError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Scalar {
  enum class Unit : std::uint8_t { cells, percent, fr, auto_ };
  double value = 0;
  Unit unit = Unit::auto_;
  friend bool operator==(const Scalar&, const Scalar&) = default;
};

struct Spacing {
  int top = 0, right = 0, bottom = 0, left = 0;
  int width() const { return left + right; }
  int height() const { return top + bottom; }
  friend bool operator==(const Spacing&, const Spacing&) = default;
};

enum class Layout : std::uint8_t { vertical, horizontal };
enum class Dock : std::uint8_t { none, top, bottom, left, right };
enum class AlignH : std::uint8_t { left, center, right };
enum class AlignV : std::uint8_t { top, middle, bottom };
enum class BorderKind : std::uint8_t { none, round, solid, heavy, double_, ascii, tall, wide };
enum class OverflowMode : std::uint8_t { auto_, hidden, scroll };
enum class TextAlign : std::uint8_t { left, center, right };

struct Styles {
  Layout layout = Layout::vertical;
  Dock dock = Dock::none;
  std::optional<Scalar> width, height;  // nullopt: the widget's default
  std::optional<Scalar> min_width, max_width, min_height, max_height;  // nullopt: no limit
  Spacing padding, margin;
  AlignH align_h = AlignH::left;  // where the children go ("align")
  AlignV align_v = AlignV::top;
  AlignH content_align_h = AlignH::left;  // where the widget's own content goes
  AlignV content_align_v = AlignV::top;
  BorderKind border = BorderKind::none;
  std::optional<richtext::Color> border_color;
  std::optional<richtext::Color> color, background;  // inherited: color; nullopt: transparent
  richtext::Style text_style;                         // bold etc.; inherited
  TextAlign text_align = TextAlign::left;
  OverflowMode overflow_x = OverflowMode::hidden, overflow_y = OverflowMode::hidden;
  int scrollbar_size_horizontal = 1, scrollbar_size_vertical = 1;
  std::optional<richtext::Color> scrollbar_color, scrollbar_color_hover, scrollbar_background;  // nullopt: theme's
  bool display = true;  // false: takes no space ("display: none")
  bool visible = true;  // false: takes its space but is not drawn ("visibility: hidden")
  friend bool operator==(const Styles&, const Styles&) = default;
};

// What a selector is matched against: the widget's class names, most
// derived first ("TalkRoll", "RichLog", "Widget"), its id and its parent.
struct SelectorTarget {
  std::vector<std::string> type_names;
  std::string id;
  std::vector<std::string> classes;
  const SelectorTarget* parent = nullptr;
};

class Stylesheet {
 public:
  Stylesheet();  // with the dark theme's variables ($surface, $text, …)

  // Parses a DEFAULT_CSS text; `source` names it in errors ("SetupScreen").
  // Throws CssError naming the source, the rule and the property for an
  // unknown property or a malformed value. Later sources win on equal
  // specificity.
  void add_source(std::string_view css, std::string_view source);

  // The computed styles of a target, inheriting color / text style from
  // the parent's computed styles when given. Cached by the target's types,
  // id and classes (and its parents' when a rule has a combinator), so
  // calling it on every layout costs a lookup; safe from any thread.
  Styles compute(const SelectorTarget& target, const Styles* parent = nullptr) const;

  // The value of a theme variable ("surface" or "$surface" -> "#1e1e1e").
  // Variables a source defines ("$name: value;") are local to that source.
  std::optional<std::string> variable(std::string_view name) const;

  // Whether a source of this name was added already, so that a class's
  // sheet is parsed once however many of its widgets are mounted.
  bool has_source(std::string_view source) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tui::css
