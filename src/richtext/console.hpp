// Console: renders renderables at a width into lines of segments and
// writes them as ANSI text into an in-memory buffer (forced terminal
// output), with its own theme stack for named styles.
#pragma once
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/strip.hpp"
#include "richtext/text.hpp"
#include "richtext/theme.hpp"

namespace richtext {

class Console;

// Anything a console can print: it lays itself out to `width` cells.
class Renderable {
 public:
  virtual ~Renderable() = default;
  virtual std::vector<Strip> render_lines(const Console& console, int width) const = 0;
};

struct ConsoleOptions {
  int width = 80;
  ColorSystem color_system = ColorSystem::truecolor;
  bool force_terminal = true;  // write SGR although the buffer is no terminal
  bool emoji = true;
};

class Console {
 public:
  explicit Console(ConsoleOptions options = {});

  int width() const { return options_.width; }
  ColorSystem color_system() const { return options_.color_system; }
  const ConsoleOptions& options() const { return options_; }

  void push_theme(const Theme& theme);
  void pop_theme();
  // A theme name ("markdown.h1") resolved through the stack, else the text
  // parsed as a style string; throws StyleError when it is neither.
  Style get_style(std::string_view name_or_style) const;
  std::optional<Style> lookup_style(std::string_view name) const;

  // Renders and appends to the buffer, each line ending in "\n".
  void print(const Renderable& renderable);
  void print(const Text& text);
  void print_markup(std::string_view markup);

  // The lines a renderable produces at this console's width.
  std::vector<Strip> render_lines(const Renderable& renderable) const;
  std::vector<Strip> render_lines(const Text& text) const;

  // One line as ANSI: minimal SGR changes between segments, a reset at the
  // end when anything was styled; a linked segment's text inside an OSC 8
  // hyperlink, closed again before the line ends. With force_terminal off:
  // plain text.
  std::string render_ansi(const Strip& line) const;

  const std::string& buffer() const { return buffer_; }
  std::string take_buffer() { return std::exchange(buffer_, {}); }

 private:
  ConsoleOptions options_;
  ThemeStack themes_;
  std::string buffer_;
};

}  // namespace richtext
