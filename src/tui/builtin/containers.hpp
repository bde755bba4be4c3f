// Container and Vertical: widgets that only hold and lay out children.
#pragma once
#include <memory>
#include <vector>

#include "tui/widget.hpp"

namespace tui {

class Container : public Widget {
 public:
  static const TypeInfo TYPE;  // "Container { width: 1fr; height: 1fr; layout: vertical; overflow: hidden hidden; }"
  const TypeInfo& type_info() const override { return TYPE; }

  explicit Container(WidgetOptions options = {}, std::vector<std::unique_ptr<Widget>> children = {});
  std::vector<std::unique_ptr<Widget>> compose() override;

 private:
  std::vector<std::unique_ptr<Widget>> initial_children_;
};

class Vertical : public Container {
 public:
  static const TypeInfo TYPE;  // "Vertical { width: 1fr; height: 1fr; layout: vertical; overflow: hidden hidden; }"
  const TypeInfo& type_info() const override { return TYPE; }
  using Container::Container;
};

// Builds a children list in place: make_children(std::make_unique<Static>("a"), std::make_unique<Static>("b")).
template <class... W>
std::vector<std::unique_ptr<Widget>> make_children(std::unique_ptr<W>... w) {
  std::vector<std::unique_ptr<Widget>> v;
  (v.push_back(std::move(w)), ...);
  return v;
}

}  // namespace tui
