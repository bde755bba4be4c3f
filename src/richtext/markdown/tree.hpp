// Internal to the Markdown renderer: the document tree the parser builds
// from md4c's callbacks, and the console styles the layout resolves once
// per render. Inline content keeps style flags rather than styles, so one
// parsed document renders under any theme.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "richtext/console.hpp"
#include "richtext/text.hpp"

namespace richtext::detail {

enum InlineFlag : std::uint8_t {
  kEm = 1u << 0,
  kStrong = 1u << 1,
  kStrike = 1u << 2,
  kCode = 1u << 3,
  kLink = 1u << 4,         // link text the terminal cannot follow
  kLinkUrl = 1u << 5,      // link text that carries its target; the address of an unfollowable link
  kLinkAddress = 1u << 6,  // the address after the text of a followable link
};
inline constexpr std::size_t kFlagCombinations = 128;

struct InlineRun {
  std::string text;  // raw, unsanitised: Text sanitises on append
  std::uint8_t flags = 0;
  std::string link;  // the hyperlink target of the text, already checked safe; "" none
};
using Inlines = std::vector<InlineRun>;

enum class MdKind : std::uint8_t { document, paragraph, heading, quote, list, item, code, html, hr, table };
enum class MdAlign : std::uint8_t { left, center, right };

struct MdBlock {
  MdKind kind = MdKind::document;
  int level = 0;            // heading level 1..6
  bool ordered = false;     // list
  bool tight = true;        // list: no blank lines between items
  unsigned start = 1;       // ordered list: first number
  int task = 0;             // item: 0 plain, 1 open box, 2 ticked box
  std::string code, lang;   // code block text and language; raw HTML text
  Inlines runs;             // paragraph, heading
  std::vector<MdBlock> children;
  // Table: rows of cells, the first `head_rows` of them the header.
  std::vector<MdAlign> aligns;
  std::vector<std::vector<Inlines>> rows;
  int head_rows = 0;
};

std::unique_ptr<MdBlock> parse_markdown(std::string_view text, bool hyperlinks);

// The "markdown.*" styles of one console.
class MdStyles {
 public:
  explicit MdStyles(const Console& console);

  Style get(std::string_view name) const;
  // The styles an inline run's flags stand for, layered.
  const Style& flag_style(std::uint8_t flags) const;

  Style paragraph, em, strong, strike, code_inline, link, link_url, link_address, hr, quote, bullet, number,
      table_border, table_header, code_block;
  std::array<Style, 7> heading;  // [1..6]

 private:
  const Console& console_;
  mutable std::array<std::optional<Style>, kFlagCombinations> flag_styles_;
};

// Inline runs as one sanitised string with style boundaries, ready to be
// measured and wrapped (markdown_wrap.cpp).
class FlatText {
 public:
  FlatText(const Inlines& runs, const MdStyles& styles, const Style& base);
  int cell_length() const;   // cells of the widest line
  int longest_word() const;  // cells of the widest word
  // Lines of at most `width` cells (wider only for a single cluster wider
  // than the width), padded per `justify` when centred or right-aligned.
  void wrap(int width, Justify justify, std::vector<Strip>& out) const;

 private:
  int cells(std::size_t start, std::size_t end) const;
  std::size_t fit(std::size_t start, std::size_t end, int width, int* used) const;  // bytes that fit
  void emit(std::size_t start, std::size_t end, int width, Justify justify, std::vector<Strip>& out) const;
  struct Run {
    std::size_t end;  // the run covers the plain text up to here
    Style style;
  };
  std::string plain_;
  std::vector<Run> runs_;
  bool ascii_ = true;
};

std::vector<Strip> render_table(const MdBlock& table, const MdStyles& styles, int width);

}  // namespace richtext::detail
