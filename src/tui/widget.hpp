// Widget: a node of the UI tree. The compositor asks each visible widget for
// its content rows with render_line(y) and paints them inside the region the
// layout gave it (padding and border drawn around by the compositor).
// Widgets get behaviour by overriding the on_* hooks, declare their style
// sheet in DEFAULT_CSS (through their TypeInfo) and their keys in
// bindings(), whose actions they register with add_action().
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "richtext/strip.hpp"
#include "tui/binding.hpp"
#include "tui/css/styles.hpp"
#include "tui/events.hpp"
#include "tui/geometry.hpp"

namespace tui {

class App;
class Screen;
class Timer;
class Worker;
struct WidgetInternals;

// Static type information of a widget class: its name for type selectors,
// its DEFAULT_CSS, and its base class. Each widget class defines one:
//   static const tui::TypeInfo TYPE;   // {"TalkRoll", DEFAULT_CSS, &RichLog::TYPE}
//   const tui::TypeInfo& type_info() const override { return TYPE; }
struct TypeInfo {
  std::string_view name;
  std::string_view default_css;
  const TypeInfo* base = nullptr;
};

// Thrown by query_one when nothing matches / the match has another type.
struct NoMatches : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct WrongType : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown when a widget needs its App (app(), size of the app) before it is
// attached to one.
struct NoActiveApp : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct WidgetOptions {
  std::string id;
  std::vector<std::string> classes;
};

class Widget {
 public:
  static const TypeInfo TYPE;  // {"Widget", "", nullptr}
  virtual const TypeInfo& type_info() const { return TYPE; }

  explicit Widget(WidgetOptions options = {});
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  const std::string& id() const { return id_; }
  const std::vector<std::string>& classes() const { return classes_; }

  // --- tree ---------------------------------------------------------------
  // The children this widget is made of; called once when it is mounted.
  virtual std::vector<std::unique_ptr<Widget>> compose() { return {}; }
  // Adds a child (before or after mounting).
  Widget& mount(std::unique_ptr<Widget> child);
  Widget* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Widget>>& children() const { return children_; }
  bool is_mounted() const { return mounted_; }

  // The descendant with this "#id" (and of type T). Throws NoMatches or
  // WrongType.
  Widget& query_one(std::string_view selector);
  template <class T>
  T& query_one(std::string_view selector) {
    Widget& w = query_one(selector);
    if (auto* t = dynamic_cast<T*>(&w)) return *t;
    throw WrongType("widget " + std::string(selector) + " is a " + std::string(w.type_info().name));
  }

  // The App this widget is attached to; throws NoActiveApp when detached.
  App& app() const;
  bool has_app() const { return app_ != nullptr; }
  Screen* screen() const;

  // --- hooks ----------------------------------------------------------------
  virtual void on_mount() {}
  virtual void on_unmount() {}
  virtual void on_resize() {}
  virtual void on_mouse_down(MouseEvent&) {}
  virtual void on_mouse_move(MouseEvent&) {}
  virtual void on_mouse_up(MouseEvent&) {}
  virtual void on_click(MouseEvent&) {}
  // Wheel: the default scrolls a scrollable widget by 3 lines.
  virtual void on_mouse_scroll_up(MouseEvent&);
  virtual void on_mouse_scroll_down(MouseEvent&);
  // A key not taken by a binding; return true when handled.
  virtual bool on_key(const Key&) { return false; }
  virtual void on_paste(const Paste&) {}
  virtual void on_focus() {}
  virtual void on_blur() {}

  // --- keys and actions ----------------------------------------------------
  virtual std::vector<Binding> bindings() const { return {}; }
  // Registers the handler of an action ("select_fast" -> action_select_fast).
  void add_action(std::string name, std::function<void()> handler);
  // Runs a registered action; false when this widget has none of that name.
  bool run_action(std::string_view name);
  bool can_focus() const { return can_focus_; }
  void set_can_focus(bool v) { can_focus_ = v; }
  void focus();
  bool has_focus() const;

  // --- rendering -----------------------------------------------------------
  // Row y of the visible content area (0 = top visible row; scrolling widgets
  // add their scroll offset themselves). Return an empty Strip for nothing;
  // the compositor crops/pads to the content width and lays the widget's
  // colours under it.
  virtual richtext::Strip render_line(int y);
  // Content height for "height: auto" at the given content width, and
  // content width for "width: auto".
  virtual int get_content_height(int width);
  virtual int get_content_width(int container_width);

  // Marks the widget for repainting (and the screen for a new layout).
  void refresh(bool layout = false);
  bool needs_repaint() const { return dirty_; }

  // The area inside border and padding, the scrollbars' rows and columns
  // included (`content_region`, and its size); the part of it that content
  // scrolls in, without the scrollbars (`scrollable_content_region`); and
  // the outer region on the screen, all as the last layout placed them.
  // Widgets lay their content out to the scrollable region.
  Size size() const { return content_region_.size(); }
  const Region& region() const { return region_; }
  const Region& content_region() const { return content_region_; }
  const Region& scrollable_content_region() const { return scrollable_region_; }
  Size scrollable_size() const { return content_size_; }
  const css::Styles& styles() const { return styles_; }
  // What the widget's cells are painted in before its content: its text
  // style and colour, on its own background or the nearest ancestor's.
  richtext::Style rich_style() const;

  // --- scrolling -----------------------------------------------------------
  // Full size of the scrollable content: the content size, grown to hold
  // the children as the last layout placed them.
  virtual Size virtual_size() const;
  Offset scroll_offset() const { return scroll_offset_; }
  int max_scroll_y() const;
  int max_scroll_x() const;
  void scroll_to(std::optional<int> x, std::optional<int> y, bool animate = true);
  void scroll_to(int y, bool animate = true) { scroll_to(std::nullopt, y, animate); }
  void scroll_end(bool animate = true);
  void scroll_home(bool animate = true);
  void scroll_relative(int dy);
  bool is_scrollable() const;
  bool at_scroll_end() const { return scroll_offset_.y >= max_scroll_y(); }

  // --- mouse capture ---------------------------------------------------------
  // While captured, every mouse event goes to this widget, wherever it is.
  void capture_mouse();
  void release_mouse();

  // --- timers and workers (owned by the App, ended with the widget) -------
  Timer& set_interval(double seconds, std::function<void()> callback);
  Timer& set_timer(double seconds, std::function<void()> callback);
  Worker& run_worker(std::function<void()> work, bool thread = true);

  // --- framework internals (used by the App, layout and compositor) --------
  css::SelectorTarget selector_target() const;
  void set_styles(css::Styles s) { styles_ = std::move(s); }
  // `content` is the scrollable content region; `scrollbars` the columns
  // and rows its scrollbars take beside it.
  void set_layout_region(const Region& outer, const Region& content, Size content_size, Size scrollbars = {});
  void attach(App* app, Widget* parent);
  void detach();
  void mark_clean() { dirty_ = false; }
  // Set by scrolling so the compositor can scroll the terminal region.
  int take_scroll_delta();

 protected:
  // Called when the scroll offset changed (default: repaint).
  virtual void on_scroll_changed() { refresh(); }

 private:
  std::string id_;
  std::vector<std::string> classes_;
  Widget* parent_ = nullptr;
  App* app_ = nullptr;
  std::vector<std::unique_ptr<Widget>> children_;
  std::unordered_map<std::string, std::function<void()>> actions_;
  css::Styles styles_;
  Region region_, content_region_, scrollable_region_;
  Size content_size_;
  Offset scroll_offset_;
  int pending_scroll_delta_ = 0;
  Size children_extent_;  // children's extent at the last layout
  bool mounted_ = false;
  bool composed_ = false;  // compose() ran (it runs once per widget)
  bool mount_ran_ = false;  // on_mount() ran (it runs once per widget)
  bool dirty_ = true;
  bool can_focus_ = false;
  friend class App;
  friend struct WidgetInternals;
};

}  // namespace tui
