// On/off items for the widget tests.
#include "params/model/model.h"
#include "params/objects/switches.h"

namespace quillon::widgets_test {

Parameter* addBoolItem(Model* model, int32_t id, const char* name, int32_t style, uint8_t inverted,
                       uint8_t initial) {
  auto* b = new PBool(model, 8, 8, id, initial, style, "Key", nullptr, nullptr, name, inverted);
  b->finishConstruction();
  // The count is read before the item goes in, so a model that holds five items is passed 5.
  model->addItem(b, model->count());
  return b;
}

// The cast is unchecked, so p must be a PBool, as addBoolItem makes it.
void setBoolValue(Parameter* p, uint8_t on) { static_cast<PBool*>(p)->setValue(on); }

}  // namespace quillon::widgets_test
