// Tool calls between the model and the tools: the streamed pieces of a
// reply merged into whole calls, the model's arguments checked against the
// tool's schema before the tool sees them, and a tool's output capped
// before it goes back to the model.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/chat/chat_stream.hpp"

namespace app::agent {

class Tool;

// Merges "tool_call" events by their index: the id, the name and the
// arguments may each arrive in pieces of any size, in any number of
// events, and the calls of one reply may interleave. The same events in
// one piece or split anywhere give the same calls.
class ToolCallMerger {
 public:
  void add(const StreamEvent& piece);
  bool empty() const { return calls_.empty(); }
  void clear() { calls_.clear(); }
  // The calls in index order. A call that came without an id gets one
  // ("call_<index>"), since its result must name it; a call without a name
  // is kept, and fails as an unknown tool.
  std::vector<ToolCall> calls() const;

 private:
  std::map<int, ToolCall> calls_;
};

// The model's arguments, parsed and checked against the tool's schema:
// JSON text that is an object (empty text counts as {}), holding every
// field the schema's "required" lists, each given field of the type its
// "properties" say. On failure `error` names the problem in words the
// model can act on.
struct CheckedArguments {
  nlohmann::json args;
  std::string error;
  bool ok() const { return error.empty(); }
};
CheckedArguments check_arguments(const Tool& tool, std::string_view arguments);

// What the model is sent of a tool's output: at most `max_chars`
// characters (code points), the head and the tail kept and the cut said in
// the text. A UTF-8 sequence is never split.
std::string cap_for_model(std::string_view text, std::size_t max_chars);

}  // namespace app::agent
