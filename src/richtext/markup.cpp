// Console markup parser. A tag is '[' followed by a lower-case letter, '#',
// '/' or '@', then anything but '[' up to the first ']'; every other '['
// is plain text. Backslashes right before a tag escape it in pairs: an odd
// count makes the tag literal, and each pair shows one backslash.
#include "richtext/markup.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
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
  std::string key;     // normalised name that a closing tag finds it by
  std::size_t start;   // byte offset in the plain text
  Style style;
  bool open = true;    // false once closed by name from under other tags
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

// The name a tag is matched by: a style's canonical form, so that "[b]"
// is closed by "[/bold]" and "[bold red]" by "[/red bold]"; anything else
// trimmed and in lower case.
std::string normalize(std::string_view name) {
  name = trim_spaces(name);
  if (const auto style = detail::try_parse_style(name)) return style->to_string();
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The style a tag stands for. "link=…" and "@…" tags carry no style of
// ours, and a tag that names no style (an unknown name, a theme name the
// console does not have) is shown as no style, as the markup language
// does: text such as a server log's "[bold]" must not fail the screen.
Style tag_style(std::string_view tag, const StyleResolver* resolve) {
  if (tag.front() == '@' || tag.substr(0, 5) == "link=" || tag == "link") return Style();
  if (!resolve || !*resolve) return detail::try_parse_style(tag).value_or(Style());
  try {
    return (*resolve)(tag);
  } catch (const StyleError&) {
    return Style();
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

  // Open tags in order, and for each name the ones still open: both kinds
  // of closing tag find their tag in constant time, however many are open.
  std::vector<OpenTag> stack;
  std::unordered_map<std::string, std::vector<std::size_t>> open_by_key;
  std::vector<ClosedTag> closed;
  std::size_t pos = 0;
  std::size_t text_start = 0;  // start of markup text not yet added
  const std::size_t n = markup.size();

  auto close = [&](std::size_t index) {
    OpenTag& tag = stack[index];
    tag.open = false;
    auto& same = open_by_key[tag.key];
    if (!same.empty() && same.back() == index) same.pop_back();
    if (plain.size() > tag.start && !tag.style.is_null())
      closed.push_back(ClosedTag{Span{tag.start, plain.size(), tag.style}, closed.size()});
    while (!stack.empty() && !stack.back().open) stack.pop_back();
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
      const auto it = open_by_key.find(normalize(name));
      if (it == open_by_key.end() || it->second.empty())
        throw MarkupError("closing tag '[/" + printable(name) + "]' at position " + std::to_string(bracket) +
                          " doesn't match any open tag");
      close(it->second.back());
      continue;
    }
    const std::string_view content = trim_spaces(tag);
    // "[link=url]" is closed by "[/link]": a tag's name ends at '='.
    std::string key = normalize(content.substr(0, content.find('=')));
    open_by_key[key].push_back(stack.size());
    stack.push_back(OpenTag{std::move(key), plain.size(), tag_style(content, resolve)});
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
