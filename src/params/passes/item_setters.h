#pragma once
// The small item accesses the pass hooks share: by id through the model,
// each doing nothing for an id the model lacks or an item of another kind.
#include <cstdint>

#include "params/model/ids.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"

namespace quillon {

inline void setText(Parameter& p, const char* text) {
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(const_cast<char*>(text));
}

inline void setAvailable(Model& model, int32_t id, bool on) {
  if (Parameter* p = model.getParam(id)) p->setAvailable(on);
}

inline void setSwitch(Model& model, int32_t id, bool on) {
  if (auto* b = dynamic_cast<PBool*>(model.getParam(id))) b->setValue(on ? 1 : 0);
}

// Takes the change mark of an item, if it is registered.
inline bool takeChange(Model& model, int32_t id) {
  Parameter* p = model.getParam(id);
  return p != nullptr && p->takeViewChanged(kPassView);
}

}  // namespace quillon
