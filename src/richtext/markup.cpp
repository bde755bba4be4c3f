// Console markup parser. A tag is '[' followed by a lower-case letter, '#',
// '/' or '@', then anything but '[' up to the first ']'; every other '['
// is plain text. Backslashes right before a tag escape it in pairs: an odd
// count makes the tag literal, and each pair shows one backslash.
#include "richtext/markup.hpp"

#include <algorithm>
#include <optional>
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

// What a closing tag finds its tag by: the name as a style when it is
// one, so that "[b]" is closed by "[/bold]" and "[bold red]" by
// "[/red bold]"; otherwise the name itself, in any case.
struct TagKey {
  std::optional<Style> style;
  std::string_view name;  // trimmed

  bool matches(const TagKey& other) const {
    if (style || other.style) return style == other.style;
    if (name.size() != other.name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (lower(name[i]) != lower(other.name[i])) return false;
    return true;
  }
  // The same key as a string, for the index of open tags.
  std::string text() const {
    if (style) {
      // Appended rather than `"s" + …`, which g++ 12 flags with -Wrestrict.
      std::string out = "s";
      out += style->to_string();
      return out;
    }
    std::string out = "n";
    for (const char c : name) out.push_back(lower(c));
    return out;
  }
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
};

struct OpenTag {
  std::string_view name;  // trimmed; its key is worked out only when a closing tag names one
  std::size_t start;      // byte offset in the plain text
  Style style;
  bool open = true;   // false once closed by name from under other tags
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

TagKey key_of(std::string_view name) {
  name = trim_spaces(name);
  return TagKey{detail::try_parse_style(name), name};
}

// The style a tag stands for. "link=…" and "@…" tags carry no style of
// ours, and a tag that names no style (an unknown name, a theme name the
// console does not have) is shown as no style, as the markup language
// does: text such as a server log's "[bold]" must not fail the screen.
Style tag_style(std::string_view tag, const StyleResolver* resolve) {
  if (tag.front() == '@' || tag.substr(0, 5) == "link=" || tag == "link") return Style();
  if (!resolve || !*resolve) return detail::parse_style_or_null(tag);
  try {
    return (*resolve)(tag);
  } catch (const StyleError&) {
    return Style();
  }
}

// The tags open at a point of the markup. A closing tag usually names one
// of the last few opened, which a look down the stack finds; hostile
// markup can open thousands in between, so past a few tags the search
// goes through an index by key (built at that point, kept from then on)
// and every closing tag costs the same however many are open.
class OpenTags {
 public:
  bool empty() const { return stack_.empty(); }

  void push(const OpenTag& tag) {
    if (indexed_) index_[key_of(tag.name).text()].push_back(stack_.size());
    stack_.push_back(tag);
  }

  // The latest open tag, or the latest with that key; npos when none.
  std::size_t last() const { return stack_.empty() ? std::string::npos : stack_.size() - 1; }
  std::size_t last_matching(const TagKey& key) {
    constexpr int kLookDown = 8;
    int looked = 0;
    std::size_t i = stack_.size();
    for (; i > 0 && looked < kLookDown; --i) {
      if (!stack_[i - 1].open) continue;
      if (key_of(stack_[i - 1].name).matches(key)) return i - 1;
      ++looked;
    }
    if (i == 0) return std::string::npos;
    if (!indexed_) {
      indexed_ = true;
      for (std::size_t k = 0; k < stack_.size(); ++k)
        if (stack_[k].open) index_[key_of(stack_[k].name).text()].push_back(k);
    }
    const auto it = index_.find(key.text());
    return it == index_.end() || it->second.empty() ? std::string::npos : it->second.back();
  }

  // Closes the tag at `index`, which is the latest open one with its key.
  OpenTag& close(std::size_t index) {
    OpenTag& tag = stack_[index];
    tag.open = false;
    if (indexed_) index_[key_of(tag.name).text()].pop_back();
    return tag;
  }

  // Drops closed tags from the top so that the top is open.
  void settle() {
    while (!stack_.empty() && !stack_.back().open) stack_.pop_back();
  }

 private:
  std::vector<OpenTag> stack_;
  bool indexed_ = false;
  std::unordered_map<std::string, std::vector<std::size_t>> index_;
};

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

  OpenTags open;
  std::vector<ClosedTag> closed;
  std::size_t pos = 0;
  std::size_t text_start = 0;  // start of markup text not yet added
  const std::size_t n = markup.size();

  auto close = [&](std::size_t index) {
    const OpenTag& tag = open.close(index);
    if (plain.size() > tag.start && !tag.style.is_null())
      closed.push_back(ClosedTag{Span{tag.start, plain.size(), tag.style}, closed.size()});
    open.settle();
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
        if (open.empty())
          throw MarkupError("closing tag '[/]' at position " + std::to_string(bracket) + " has nothing to close");
        close(open.last());
        continue;
      }
      const std::size_t index = open.last_matching(key_of(name));
      if (index == std::string::npos)
        throw MarkupError("closing tag '[/" + printable(name) + "]' at position " + std::to_string(bracket) +
                          " doesn't match any open tag");
      close(index);
      continue;
    }
    const std::string_view content = trim_spaces(tag);
    // "[link=url]" is closed by "[/link]": a tag's name ends at '='.
    const std::string_view name = trim_spaces(content.substr(0, content.find('=')));
    open.push(OpenTag{name, plain.size(), tag_style(content, resolve)});
  }
  add(markup.substr(text_start));
  while (!open.empty()) close(open.last());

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
