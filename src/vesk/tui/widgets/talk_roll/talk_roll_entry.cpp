// The module's one exported entry point: the descriptor the host loads by
// the module path "vesk.tui.widgets.talk_roll".
#include <memory>

#include "vesk/modules/module.hpp"
#include "vesk/modules/talk_roll_api.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace {

vesk::modules::CreatedTalkRoll create_talk_roll(const vesk::modules::TalkRollOptions& options) {
  auto roll = std::make_unique<vesk::talk_roll::TalkRoll>(options);
  vesk::modules::TalkRollApi* api = roll.get();
  return {std::move(roll), api};
}

vesk::modules::ModuleDescriptor make_descriptor() {
  vesk::modules::ModuleDescriptor d;
  d.module_path = vesk::modules::kTalkRollModule;
  d.class_name = "TalkRoll";
  d.create_talk_roll = &create_talk_roll;
  return d;
}

const vesk::modules::ModuleDescriptor kDescriptor = make_descriptor();

}  // namespace

QM_DEFINE_MODULE(kDescriptor)
