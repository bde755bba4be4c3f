// Container and Vertical hand their constructor's children to the tree when
// mounted; their layout is all style sheet.
#include "tui/builtin/containers.hpp"

#include <utility>

namespace tui {

const TypeInfo Container::TYPE{
    "Container", "Container { width: 1fr; height: 1fr; layout: vertical; overflow: hidden hidden; }", &Widget::TYPE};

const TypeInfo Vertical::TYPE{
    "Vertical", "Vertical { width: 1fr; height: 1fr; layout: vertical; overflow: hidden hidden; }", &Container::TYPE};

Container::Container(WidgetOptions options, std::vector<std::unique_ptr<Widget>> children)
    : Widget(std::move(options)), initial_children_(std::move(children)) {}

// compose() runs once, at mount: the children move into the tree then.
std::vector<std::unique_ptr<Widget>> Container::compose() { return std::exchange(initial_children_, {}); }

}  // namespace tui
