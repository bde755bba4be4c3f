// Renderers of the conversational entries: user and queued messages, the
// assistant's reply (Markdown or word-filled text), notes, errors and the
// approval prompt. Each draws only from its arguments and, for the reply
// and the prompt, the screen's width at drawing time.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "richtext/cells.hpp"
#include "richtext/textops.hpp"
#include "vesk/tui/widgets/talk_roll/markdown_lines.hpp"
#include "vesk/tui/widgets/talk_roll/styles.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace vesk::talk_roll {

const richtext::Theme _CUSTOM_THEME({
    {"markdown.code", "#d72b6b on #2a2a2a"},
    {"markdown.code_inline", "#d72b6b on #2a2a2a"},
    {"markdown.h1", "bold white"},
    {"markdown.h2", "bold white"},
    {"markdown.h3", "bold white"},
    {"markdown.h4", "bold white"},
});

namespace {

using richtext::Text;
using detail::roll_styles;

// Any of these, anywhere and in this exact case, makes a reply Markdown.
constexpr std::array<std::string_view, 6> kMarkdownMarkers = {"```", "###", "**", "- ", "1. ", "`"};

bool has_markdown(std::string_view text) {
  return std::any_of(kMarkdownMarkers.begin(), kMarkdownMarkers.end(),
                     [&](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}


}  // namespace

void TalkRoll::_render_user(const std::string& text) {
  blank_line();
  Text line;
  line.append("\u276F ", roll_styles().accent_bold);
  line.append(text, roll_styles().bold_white);
  put(std::move(line));
}

void TalkRoll::_render_queued(const std::string& text) {
  blank_line();
  Text line;
  line.append("  \u21BB ", roll_styles().dim_yellow);
  line.append(text, roll_styles().dim_italic);
  line.append("  (queued)", roll_styles().dim_yellow);
  put(std::move(line));
}

void TalkRoll::_render_assistant(const std::string& text) {
  blank_line();
  const int avail_w = std::max(app_width() ? *app_width() - 6 : 76, 40);
  if (has_markdown(text)) {
    if (markdown_lines_.width != avail_w) {
      markdown_lines_.by_text.clear();
      markdown_lines_.width = avail_w;
    }
    auto known = markdown_lines_.by_text.find(text);
    if (known == markdown_lines_.by_text.end()) {
      known = markdown_lines_.by_text.emplace(text, markdown_lines(text, avail_w - 2)).first;
    }
    for (const Text& line : known->second) put(line);
    return;
  }
  for (const std::string_view paragraph : richtext::split_lf(text)) {
    if (richtext::is_blank(paragraph)) {
      put(Text("  "));
      continue;
    }
    for (const std::string& wline : richtext::word_wrap(paragraph, avail_w - 2)) put(Text("  " + wline));
  }
}

void TalkRoll::_render_info(const std::string& text) {
  blank_line();
  Text line;
  line.append("  " + text, roll_styles().dim);
  put(std::move(line));
}

void TalkRoll::_render_error(const std::string& text) {
  Text line;
  line.append("  \u2717 ", roll_styles().bold_red);
  line.append(text, roll_styles().red);
  put(std::move(line));
}

void TalkRoll::_render_approval(const std::string& tool_name, const std::string& command) {
  blank_line();
  // The prompt is one line: CR LF is a break like LF, and a lone CR is
  // shown, never obeyed.
  const std::string cmd_oneline(richtext::trim(richtext::join_breaks(command, " \u21B5 ")));
  const int max_w = std::max(app_width() ? *app_width() - 12 : 70, 40);
  richtext::TextOptions cut;
  cut.no_wrap = true;
  cut.overflow = richtext::Overflow::ellipsis;
  Text prompt(cut);
  prompt.append("  Allow ", roll_styles().bold_yellow);
  prompt.append(tool_name, roll_styles().bold_yellow);
  prompt.append("? ", roll_styles().bold_yellow);
  prompt.append(richtext::first_chars(cmd_oneline, static_cast<std::size_t>(max_w)), roll_styles().dim);
  put(std::move(prompt));
  Text hint;
  hint.append("  Press ", roll_styles().dim);
  hint.append("1", roll_styles().bold_white);
  hint.append(" to allow, ", roll_styles().dim);
  hint.append("2", roll_styles().bold_white);
  hint.append(" to deny", roll_styles().dim);
  put(std::move(hint));
}

}  // namespace vesk::talk_roll
