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
  // On: a link's text carries its target (OSC 8 on the terminal) in
  // "markdown.link_url", and its address follows, dim ("markdown.link_address"),
  // so a reader sees where it goes; only http, https and mailto targets that
  // is_safe_link_target() accepts are followable, any other link's text is
  // in "markdown.link". Off: no targets; the text in "markdown.link" and
  // the address after it in "markdown.link_url". Either way an address is
  // not repeated after text that already shows it.
  bool hyperlinks = true;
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
