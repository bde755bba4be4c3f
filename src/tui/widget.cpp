// Widget: tree, queries, actions, focus, scrolling and the hooks' defaults.
// Mounting itself (compose, styles, on_mount) is done by the App, which
// owns the style sheet: a widget mounted into a tree that is already on a
// screen is mounted at once, one added before that when its parent is.
#include "tui/widget.hpp"

#include <algorithm>
#include <utility>

#include "tui/app.hpp"
#include "tui/app_impl.hpp"
#include "tui/screen.hpp"

namespace tui {

// The null base ends the chains that is_type and selector_target walk.
const TypeInfo Widget::TYPE{"Widget", "", nullptr};

namespace {

// "#id", "Type", "Type#id": the parts of a simple selector.
struct SimpleSelector {
  // Views into the selector passed to query_one; valid only while that string lives.
  std::string_view type, id;
};

SimpleSelector parse_selector(std::string_view selector) {
  SimpleSelector s;
  const auto hash = selector.find('#');
  // Everything before '#' is the type, everything after is the id: "Button#ok" gives "Button" and
  // "ok", "#ok" an empty type, and "Button" (no '#', so substr takes it all) an empty id.
  s.type = selector.substr(0, hash);
  if (hash != std::string_view::npos) s.id = selector.substr(hash + 1);
  return s;
}

bool is_type(const Widget& w, std::string_view name) {
  // Walking the base chain lets a type selector match subclasses too.
  for (const TypeInfo* t = &w.type_info(); t; t = t->base)
    if (t->name == name) return true;
  return false;
}

// Depth-first, pre-order: the first match in child order wins, and the root itself is never
// tested. An empty part matches anything.
Widget* find(Widget& root, const SimpleSelector& s) {
  for (const auto& child : root.children()) {
    Widget& c = *child;
    if ((s.id.empty() || c.id() == s.id) && (s.type.empty() || is_type(c, s.type))) return &c;
    if (Widget* found = find(c, s)) return found;
  }
  return nullptr;
}

}  // namespace

Widget::Widget(WidgetOptions options) : id_(std::move(options.id)), classes_(std::move(options.classes)) {}

Widget::~Widget() {
  // Only an attached widget has anything to unregister.
  if (app_) app_->impl_->forget(*this);
}

Widget& Widget::mount(std::unique_ptr<Widget> child) {
  Widget& ref = *child;
  child->parent_ = this;
  children_.push_back(std::move(child));
  // A child added before this widget is mounted waits until the App mounts this one.
  if (mounted_ && app_) {
    app_->impl_->mount_subtree(ref, this);
    // A new child changes placement, hence a layout refresh.
    refresh(true);
  }
  return ref;
}

Widget& Widget::query_one(std::string_view selector) {
  const SimpleSelector s = parse_selector(selector);
  // Both parts empty would match the first descendant, so "" and "#" are rejected.
  if (s.id.empty() && s.type.empty()) throw NoMatches("empty selector");
  if (Widget* w = find(*this, s)) return *w;
  throw NoMatches("no widget matches \"" + std::string(selector) + "\"");
}

App& Widget::app() const {
  if (!app_) throw NoActiveApp("widget " + std::string(type_info().name) + " is not attached to an app");
  return *app_;
}

Screen* Widget::screen() const {
  const Widget* w = this;
  while (w->parent_) w = w->parent_;
  // Only a root that is a Screen counts; a detached subtree gives nullptr.
  return dynamic_cast<Screen*>(const_cast<Widget*>(w));
}

void Widget::on_mouse_scroll_up(MouseEvent& event) {
  if (is_scrollable()) scroll_relative(-3);
  else if (parent_) parent_->on_mouse_scroll_up(event);
}

void Widget::on_mouse_scroll_down(MouseEvent& event) {
  if (is_scrollable()) scroll_relative(3);
  else if (parent_) parent_->on_mouse_scroll_down(event);
}

// A second registration under the same name replaces the first.
void Widget::add_action(std::string name, std::function<void()> handler) { actions_[std::move(name)] = std::move(handler); }

bool Widget::run_action(std::string_view name) {
  auto it = actions_.find(std::string(name));
  // A registered but empty handler counts as no action.
  if (it == actions_.end() || !it->second) return false;
  auto handler = it->second;  // the action may replace its own registration
  handler();
  return true;
}

void Widget::focus() {
  // Without a screen the call does nothing.
  if (Screen* s = screen()) s->set_focus(this);
}

bool Widget::has_focus() const {
  const Screen* s = screen();
  return s && s->focused() == this;
}

richtext::Strip Widget::render_line(int) { return {}; }
int Widget::get_content_height(int) { return 0; }
int Widget::get_content_width(int) { return 0; }

void Widget::refresh(bool layout) {
  // Marked dirty even when detached; a paint is requested only through an attached App.
  dirty_ = true;
  if (app_) app_->impl_->request_paint(layout);
}

richtext::Style Widget::rich_style() const {
  // Text colour comes from this widget only, the background from the nearest ancestor with one;
  // with none, no background is set.
  richtext::Style style = styles_.text_style;
  if (styles_.color) style = style.with_color(*styles_.color);
  for (const Widget* w = this; w; w = w->parent_) {
    if (w->styles_.background) return style.with_bgcolor(*w->styles_.background);
  }
  return style;
}

Size Widget::virtual_size() const {
  // Content 40x10 with children reaching 40x25 gives 40x25, so max_scroll_y is 15.
  return {std::max(content_size_.width, children_extent_.width), std::max(content_size_.height, children_extent_.height)};
}

int Widget::max_scroll_y() const { return std::max(0, virtual_size().height - content_size_.height); }
int Widget::max_scroll_x() const { return std::max(0, virtual_size().width - content_size_.width); }

void Widget::scroll_to(std::optional<int> x, std::optional<int> y, bool) {
  // Animation is instant: the target is reached in this call.
  Offset target = scroll_offset_;
  if (x) target.x = std::clamp(*x, 0, max_scroll_x());
  // Clamped to the scroll range: with max_scroll_y 15, y = 20 scrolls to 15. A nullopt axis keeps
  // its offset.
  if (y) target.y = std::clamp(*y, 0, max_scroll_y());
  // No change, no repaint and no delta.
  if (target == scroll_offset_) return;
  // Only vertical movement is recorded for the compositor.
  pending_scroll_delta_ += target.y - scroll_offset_.y;
  scroll_offset_ = target;
  const bool layout_children = std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->styles().display; });
  on_scroll_changed();
  // Children of a scrolled container move: that is a new placement.
  if (layout_children && app_) app_->impl_->request_paint(true);
}

void Widget::scroll_end(bool animate) { scroll_to(std::nullopt, max_scroll_y(), animate); }
void Widget::scroll_home(bool animate) { scroll_to(0, 0, animate); }
void Widget::scroll_relative(int dy) { scroll_to(std::nullopt, scroll_offset_.y + dy, false); }

bool Widget::is_scrollable() const {
  // Scrollable unless both axes are hidden.
  return styles_.overflow_y != css::OverflowMode::hidden || styles_.overflow_x != css::OverflowMode::hidden;
}

// Throws NoActiveApp when detached, through app(); release_mouse then does nothing.
void Widget::capture_mouse() { app().impl_->captured = this; }

void Widget::release_mouse() {
  if (app_ && app_->impl_->captured == this) app_->impl_->captured = nullptr;
}

Timer& Widget::set_interval(double seconds, std::function<void()> callback) {
  // Passing this as owner is what stop_timers_of and cancel_workers_of match on.
  return app().set_interval(seconds, std::move(callback), this);
}

Timer& Widget::set_timer(double seconds, std::function<void()> callback) {
  return app().set_timer(seconds, std::move(callback), this);
}

Worker& Widget::run_worker(std::function<void()> work, bool thread) {
  return app().run_worker(std::move(work), thread, this);
}

css::SelectorTarget Widget::selector_target() const {
  css::SelectorTarget t;
  // Type names run from the most derived class to Widget.
  for (const TypeInfo* ti = &type_info(); ti; ti = ti->base) t.type_names.emplace_back(ti->name);
  t.id = id_;
  t.classes = classes_;
  return t;
}

void Widget::set_layout_region(const Region& outer, const Region& content, Size content_size, Size scrollbars) {
  region_ = outer;
  scrollable_region_ = content;
  // The content region is the scrollable region grown by the scrollbars: 30x10 with a 1-column
  // scrollbar gives 31x10 at the same origin.
  content_region_ = {content.x, content.y, content.width + scrollbars.width, content.height + scrollbars.height};
  content_size_ = content_size;
}

void Widget::attach(App* app, Widget* parent) {
  app_ = app;
  parent_ = parent;
}

void Widget::detach() {
  // Children are detached first, so the whole subtree leaves the App and must be mounted again by
  // it.
  for (auto& child : children_) child->detach();
  if (app_) app_->impl_->forget(*this);
  app_ = nullptr;
  mounted_ = false;
}

// Returns the total since the last call and resets it: scrolls of +3 and -1 give 2, then 0.
int Widget::take_scroll_delta() { return std::exchange(pending_scroll_delta_, 0); }

}  // namespace tui
