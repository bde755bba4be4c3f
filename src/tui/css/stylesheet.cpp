// Style sheets: parsed rules, cached by source, applied to widgets in cascade order.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "tui/css/parser.hpp"
#include "tui/css/styles.hpp"

namespace tui::css {

namespace {

// What the rules alone give a target; inheritance is applied per call, so
// one entry serves whatever parent styles the caller passes.
struct Computed {
  Styles styles;
  bool sets_color = false, sets_text_style = false;
};

// Past this many distinct targets the cache starts over rather than grow
// without bound (ids made up at run time would otherwise leak).
constexpr std::size_t kCacheLimit = 4096;

}  // namespace

struct Stylesheet::Impl {
  std::vector<detail::Rule> rules;  // in source order: the index is the order
  // Rules by the most selective part of their subject: id, else first class,
  // else type; the rest ("*", ".x" alone…) go to `universal` or by_class.
  std::unordered_map<std::string, std::vector<std::size_t>> by_id, by_class, by_type;
  std::vector<std::size_t> universal;
  std::vector<std::string> sources;
  bool any_combinator = false;  // else a target's parents cannot change its styles

  mutable std::mutex mutex;
  mutable std::unordered_map<std::string, Computed> cache;
  mutable std::string scratch;  // the key being looked up, reused so a hit allocates nothing

  void index(std::size_t i) {
    const detail::Compound& subject = rules[i].selector.subject();
    if (!subject.id.empty()) {
      by_id[subject.id].push_back(i);
    } else if (!subject.classes.empty()) {
      by_class[subject.classes.front()].push_back(i);
    } else if (!subject.type.empty()) {
      by_type[subject.type].push_back(i);
    } else {
      universal.push_back(i);
    }
    if (rules[i].selector.parts.size() > 1) any_combinator = true;
  }

  void key(const SelectorTarget& target, std::string& k) const {
    k.clear();
    for (const SelectorTarget* t = &target; t != nullptr; t = any_combinator ? t->parent : nullptr) {
      for (const auto& n : t->type_names) (k += n) += '\x1f';
      (k += '#') += t->id;
      for (const auto& c : t->classes) (k += '.') += c;
      k += '\x1e';
    }
  }

  Computed resolve(const SelectorTarget& target) const {
    std::vector<std::size_t> candidates = universal;
    auto add = [&](const auto& map, const std::string& name) {
      if (auto it = map.find(name); it != map.end())
        candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    };
    if (!target.id.empty()) add(by_id, target.id);
    for (const auto& c : target.classes) add(by_class, c);
    for (const auto& n : target.type_names) add(by_type, n);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::erase_if(candidates, [&](std::size_t i) { return !rules[i].selector.matches(target); });
    // Lower specificity first, so that higher specificity and then later
    // rules overwrite; the index is the source order.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      return rules[a].selector.specificity < rules[b].selector.specificity;
    });

    Computed out;
    for (std::size_t i : candidates) {
      for (const auto& d : *rules[i].declarations) {
        d.apply(out.styles);
        out.sets_color |= d.sets_color;
        out.sets_text_style |= d.sets_text_style;
      }
    }
    return out;
  }
};

Stylesheet::Stylesheet() : impl_(std::make_shared<Impl>()) {}

void Stylesheet::add_source(std::string_view css, std::string_view source) {
  // Parsed before anything changes: a sheet with an error adds nothing.
  std::vector<detail::Rule> parsed = detail::parse_sheet(css, source, detail::dark_theme_variables());
  std::lock_guard lock(impl_->mutex);
  for (auto& r : parsed) {
    impl_->rules.push_back(std::move(r));
    impl_->index(impl_->rules.size() - 1);
  }
  impl_->sources.emplace_back(source);
  impl_->cache.clear();
}

bool Stylesheet::has_source(std::string_view source) const {
  std::lock_guard lock(impl_->mutex);
  return std::find(impl_->sources.begin(), impl_->sources.end(), source) != impl_->sources.end();
}

Styles Stylesheet::compute(const SelectorTarget& target, const Styles* parent) const {
  Styles styles;
  bool sets_color = false, sets_text_style = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->key(target, impl_->scratch);
    auto it = impl_->cache.find(impl_->scratch);
    if (it == impl_->cache.end()) {
      if (impl_->cache.size() >= kCacheLimit) impl_->cache.clear();
      it = impl_->cache.emplace(impl_->scratch, impl_->resolve(target)).first;
    }
    styles = it->second.styles;
    sets_color = it->second.sets_color;
    sets_text_style = it->second.sets_text_style;
  }
  if (parent != nullptr) {
    if (!sets_color) styles.color = parent->color;
    if (!sets_text_style) styles.text_style = parent->text_style;
  }
  return styles;
}

std::optional<std::string> Stylesheet::variable(std::string_view name) const {
  if (!name.empty() && name.front() == '$') name.remove_prefix(1);
  const auto& vars = detail::dark_theme_variables();
  if (auto it = vars.find(name); it != vars.end()) return it->second;
  return std::nullopt;
}

}  // namespace tui::css
