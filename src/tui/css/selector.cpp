// CSS selectors: matching a widget and its ancestors, specificity.
#include "tui/css/selector.hpp"

#include <algorithm>

namespace tui::css::detail {
namespace {

using Kind = Token::Kind;

// Declared ahead because match_at and match_left call each other, moving one part leftward per
// call.
bool match_at(const Selector& sel, std::size_t i, const SelectorTarget& target);

// parts[i] has matched `target`; do the parts to its left match its parents?
bool match_left(const Selector& sel, std::size_t i, const SelectorTarget& target) {
  // Nothing lies left of parts[0], so once the leftmost part has matched, the whole selector
  // matches.
  if (i == 0) return true;
  // Child combinator: only the direct parent may take parts[i - 1]. A target without a parent
  // fails here.
  if (sel.combinators[i - 1] == Selector::Combinator::child)
    return target.parent != nullptr && match_at(sel, i - 1, *target.parent);
  // Descendant combinator: ancestors are tried nearest first, and the first one for which parts[i
  // - 1] and everything left of it match wins. For "Screen Button" on a Button in a Container in a
  // Screen, the Container fails and the Screen succeeds.
  for (const SelectorTarget* p = target.parent; p != nullptr; p = p->parent)
    if (match_at(sel, i - 1, *p)) return true;
  return false;
}

bool match_at(const Selector& sel, std::size_t i, const SelectorTarget& target) {
  return sel.parts[i].matches(target) && match_left(sel, i, target);
}

[[noreturn]] void fail(const Token& at, std::string message) { throw SelectorError{at.pos, std::move(message)}; }

}  // namespace

// An empty id or type imposes nothing. The type may equal any of the target's type names, so a
// base-class name also matches subclasses. Every listed class must be among the target's.
bool Compound::matches(const SelectorTarget& target) const {
  if (!id.empty() && id != target.id) return false;
  if (!type.empty() && std::find(target.type_names.begin(), target.type_names.end(), type) == target.type_names.end())
    return false;
  for (const auto& c : classes)
    if (std::find(target.classes.begin(), target.classes.end(), c) == target.classes.end()) return false;
  return true;
}

// Starts from the subject, the rightmost part. parse_selector always pushes at least one part
// before it returns.
bool Selector::matches(const SelectorTarget& target) const { return match_at(*this, parts.size() - 1, target); }

// Specificity counts every id, class and named type across all compounds. For example, "Button.a >
// #x" gives ids 1, classes 1 and types 1, while "*" counts nothing.
Selector parse_selector(const Token* first, const Token* last) {
  while (first != last && first->kind == Kind::whitespace) ++first;
  while (last != first && (last - 1)->kind == Kind::whitespace) --last;
  if (first == last) fail(*first, "empty selector");

  Selector sel;
  const Token* t = first;
  while (t != last) {
    Compound part;
    bool any = false;  // this compound has at least one simple selector
    if (t->kind == Kind::ident || t->kind == Kind::star) {
      if (t->kind == Kind::ident) {
        part.type = t->text;
        ++sel.specificity.types;
      }
      any = true;
      ++t;
    }
    for (; t != last; ++t) {
      if (t->kind == Kind::hash) {
        if (!part.id.empty()) fail(*t, "a selector cannot have two ids");
        part.id = t->text;
        ++sel.specificity.ids;
      } else if (t->kind == Kind::dot) {
        if (t + 1 == last || (t + 1)->kind != Kind::ident) fail(*t, "expected a class name after \".\"");
        ++t;
        part.classes.push_back(t->text);
        ++sel.specificity.classes;
      } else {
        break;
      }
      any = true;
    }
    if (!any) fail(*t, "unexpected \"" + spelling(*t) + "\" in selector");
    sel.parts.push_back(std::move(part));
    if (t == last) break;

    // Between compounds: blanks, optionally around one ">".
    auto comb = Selector::Combinator::descendant;
    // A second ">" ends this loop, and the next compound then rejects it as unexpected.
    bool seen = false;
    for (; t != last; ++t) {
      if (t->kind == Kind::whitespace) {
        seen = true;
      } else if (t->kind == Kind::greater && comb == Selector::Combinator::descendant) {
        comb = Selector::Combinator::child;
        seen = true;
      } else {
        break;
      }
    }
    // Two compounds with nothing between them, such as "A:b", stop here at the ":".
    if (!seen) fail(*t, "unexpected \"" + spelling(*t) + "\" in selector");
    // Trailing blanks were trimmed earlier, so only a final ">" can reach this.
    if (t == last) fail(*(t - 1), "selector ends with a combinator");
    sel.combinators.push_back(comb);
  }
  return sel;
}

}  // namespace tui::css::detail
