#include "params/objects/options_lock.h"

#include <atomic>

#include "params/model/model.h"
#include "params/model/runtime_choice_list.h"
#include "params/objects/enum_param.h"

namespace quillon {

namespace {

// The list pointer itself changes under the pass lock: it is looked at
// before this thread knows whether to take that lock.
bool listedAtRunTime(const PEnum& item) {
  const OptionList* list = std::atomic_ref<OptionList*>(const_cast<OptionList*&>(item.optionList))
                               .load(std::memory_order_relaxed);
  return item.model != nullptr && dynamic_cast<const RuntimeChoiceList*>(list) != nullptr;
}

}  // namespace

OptionsLock::OptionsLock(const PEnum& item) {
  if (listedAtRunTime(item) && lockPasses(*item.model)) held_ = item.model;
}

OptionsLock::OptionsLock(const PEnum& item, TryOnly) {
  if (!listedAtRunTime(item)) return;
  if (item.model->passMutex.try_lock())
    held_ = item.model;
  else
    busy_ = true;
}

OptionsLock::~OptionsLock() {
  if (held_ != nullptr) held_->passMutex.unlock();
}

}  // namespace quillon
