// Console markup parser. A tag is '[' followed by a lower-case letter, '#',
// '/' or '@', then anything but '[' up to the first ']'; every other '['
// is plain text. Backslashes right before a tag escape it in pairs: an odd
// count makes the tag literal, and each pair shows one backslash.
#include "richtext/markup.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "richtext/sanitize.hpp"
#include "richtext/text_runs.hpp"

namespace richtext {

namespace {

// End of the tag starting at s[pos] == '[' (one past ']'), or npos.
std::size_t match_tag(std::string_view s, std::size_t pos) {
  if (pos + 1 >= s.size()) return std::string_view::npos;
  const char c = s[pos + 1];
  if (!((c >= 'a' && c <= 'z') || c == '#' || c == '/' || c == '@')) return std::string_view::npos;
  for (std::size_t i = pos + 2; i < s.size(); ++i) {
    if (s[i] == ']') return i + 1;
    if (s[i] == '[') return std::string_view::npos;
  }
  return std::string_view::npos;
}

struct OpenTag {
  std::string_view name;  // what a closing tag names it by
  std::size_t start;      // byte offset in the plain text
  Style style;
};

struct ClosedTag {
  Span span;
  std::size_t order;  // when it closed
};

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The style a tag stands for. "link=…" and "@…" tags carry no style of ours.
Style tag_style(std::string_view tag, std::size_t position, const StyleResolver* resolve) {
  if (tag.front() == '@' || tag.substr(0, 5) == "link=" || tag == "link") return Style();
  try {
    return resolve && *resolve ? (*resolve)(tag) : Style::parse(tag);
  } catch (const StyleError& e) {
    throw MarkupError("invalid style in tag '[" + std::string(tag) + "]' at position " + std::to_string(position) +
                      ": " + e.what());
  }
}

}  // namespace

Text render_markup(std::string_view markup, Style base) { return render_markup(markup, std::move(base), nullptr); }

Text render_markup(std::string_view markup, Style base, const StyleResolver* resolve) {
  // Sanitising piece by piece is only needed when the markup as a whole is
  // not clean; the usual markup is appended as is.
  const bool clean = is_clean(markup);
  std::string plain;
  plain.reserve(markup.size());
  auto add = [&](std::string_view piece) {
    if (clean) {
      plain.append(piece);
    } else if (!piece.empty()) {
      plain.append(sanitize(piece));
    }
  };

  std::vector<OpenTag> stack;
  std::vector<ClosedTag> closed;
  std::size_t pos = 0;
  std::size_t text_start = 0;  // start of markup text not yet added
  const std::size_t n = markup.size();

  auto close = [&](std::size_t index) {
    const OpenTag& tag = stack[index];
    if (plain.size() > tag.start && !tag.style.is_null())
      closed.push_back(ClosedTag{Span{tag.start, plain.size(), tag.style}, closed.size()});
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(index));
  };

  while (pos < n) {
    const std::size_t bracket = markup.find('[', pos);
    if (bracket == std::string_view::npos) break;
    const std::size_t tag_end = match_tag(markup, bracket);
    if (tag_end == std::string_view::npos) {
      pos = bracket + 1;
      continue;
    }
    std::size_t slashes = 0;
    while (slashes < bracket - text_start && markup[bracket - 1 - slashes] == '\\') ++slashes;
    // Text before the backslashes, then one backslash per escaped pair.
    add(markup.substr(text_start, bracket - slashes - text_start));
    plain.append(slashes / 2, '\\');
    pos = text_start = tag_end;
    if (slashes % 2 == 1) {
      add(markup.substr(bracket, tag_end - bracket));
      continue;
    }
    const std::string_view tag = markup.substr(bracket + 1, tag_end - bracket - 2);
    if (tag.front() == '/') {
      const std::string_view name = trim_spaces(tag.substr(1));
      if (name.empty()) {
        if (stack.empty())
          throw MarkupError("closing tag '[/]' at position " + std::to_string(bracket) + " has nothing to close");
        close(stack.size() - 1);
        continue;
      }
      std::size_t i = stack.size();
      while (i > 0 && stack[i - 1].name != name) --i;
      if (i == 0)
        throw MarkupError("closing tag '[/" + std::string(name) + "]' at position " + std::to_string(bracket) +
                          " doesn't match any open tag");
      close(i - 1);
      continue;
    }
    const std::string_view content = trim_spaces(tag);
    // "[link=url]" is closed by "[/link]": a tag's name ends at '='.
    const std::string_view name = trim_spaces(content.substr(0, content.find('=')));
    stack.push_back(OpenTag{name, plain.size(), tag_style(content, bracket, resolve)});
  }
  add(markup.substr(text_start));
  while (!stack.empty()) close(stack.size() - 1);

  // Outer tags close last but must lie under the inner ones: order by start,
  // and among equal starts the later-closing (outer) tag first.
  std::sort(closed.begin(), closed.end(), [](const ClosedTag& a, const ClosedTag& b) {
    return a.span.start != b.span.start ? a.span.start < b.span.start : a.order > b.order;
  });
  std::vector<Span> spans;
  spans.reserve(closed.size());
  for (auto& c : closed) spans.push_back(std::move(c.span));
  return detail::TextAccess::make(std::move(plain), std::move(spans), std::move(base));
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t bracket = text.find('[', pos);
    if (bracket == std::string_view::npos) break;
    if (match_tag(text, bracket) == std::string_view::npos) {
      out.append(text.substr(pos, bracket + 1 - pos));
      pos = bracket + 1;
      continue;
    }
    std::size_t slashes = 0;
    while (slashes < bracket - pos && text[bracket - 1 - slashes] == '\\') ++slashes;
    out.append(text.substr(pos, bracket - pos));
    out.append(slashes, '\\');  // doubled: each pair shows as one backslash
    out.append("\\[");
    pos = bracket + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace richtext
