#include "params/objects/options_lock.h"

#include <atomic>

#include "params/model/model.h"
#include "params/model/runtime_choice_list.h"
#include "params/objects/enum_param.h"

namespace quillon {

OptionsLock::OptionsLock(const PEnum& item) {
  // The list pointer itself changes under the pass lock: it is looked at
  // before this thread knows whether to take that lock.
  const OptionList* list = std::atomic_ref<OptionList*>(const_cast<OptionList*&>(item.optionList))
                               .load(std::memory_order_relaxed);
  if (item.model == nullptr || dynamic_cast<const RuntimeChoiceList*>(list) == nullptr) return;
  if (lockPasses(*item.model)) held_ = item.model;
}

OptionsLock::~OptionsLock() {
  if (held_ != nullptr) held_->passMutex.unlock();
}

}  // namespace quillon
