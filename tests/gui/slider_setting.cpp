// The setting that makes the slider wheel wait for a middle click.
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/tree/param_ids.h"

namespace quillon::slider_test {

Parameter* addWheelArmingSetting(Model* model, uint8_t on) {
  auto* b = new PBool(model, 8, 8, PARAM_RequireActivateSliders, on, 0, "Key", nullptr, nullptr,
                      "Require clicking a slider with the middle mouse button", 0);
  b->finishConstruction();
  model->addItem(b, model->count());
  return b;
}

}  // namespace quillon::slider_test
