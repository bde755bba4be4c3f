// Markdown (GitHub dialect) as a console renderable. The text is parsed
// once into a small document tree; each render lays the tree out to the
// given width with the console's named "markdown.*" styles, so a theme
// pushed on the console restyles it. Every line fits the width, and the
// text is untrusted: it reaches the lines only through sanitising Text;
// quotes and lists nested deeper than sixteen levels are laid out at the
// sixteenth, so no reply can exhaust the stack of the thread rendering it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "richtext/console.hpp"

namespace richtext {

struct MarkdownOptions {
  std::string code_theme = "monokai";  // syntax theme of code blocks
  bool hyperlinks = false;             // the terminal shows links: no " (url)" after link text
};

namespace detail {
struct MdBlock;
}

class Markdown : public Renderable {
 public:
  explicit Markdown(std::string text, MarkdownOptions options = {});
  ~Markdown() override;
  Markdown(Markdown&&) noexcept;
  Markdown& operator=(Markdown&&) noexcept;

  std::vector<Strip> render_lines(const Console& console, int width) const override;

  const MarkdownOptions& options() const { return options_; }

 private:
  MarkdownOptions options_;
  std::unique_ptr<detail::MdBlock> document_;
};

// Decodes one HTML character reference ("&amp;", "&#123;", "&#x1F600;")
// to UTF-8; returns the reference unchanged when it names nothing known.
std::string decode_entity(std::string_view reference);

}  // namespace richtext
