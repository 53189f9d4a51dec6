#pragma once

#include <memory>

#include "params/displays/status.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"

namespace quillon::meters_test {

// A session with an empty model the meter parameters are registered in.
struct MeterModel {
  MeterModel() : model(new Model(&session)) { session.model = model.get(); }
  template <typename P>
  P* add(P* p) {
    p->finishConstruction();
    model->addItem(p, model->count());
    return p;
  }
  // An active resampler status: loop gain a, gain scale 0.1 and least
  // correction 0.005 (boosted while a > 1.05), the ratio and the filling.
  PResampleStatus* resampler(float loopGain, float ratio, float fill) {
    auto* p = add(new PResampleStatus(model.get(), 8, 8, 963, "Resampler"));
    p->resampleMode = 1;
    p->values[0] = loopGain;
    p->values[1] = 0.1f;
    p->values[2] = 0.005f;
    p->values[4] = ratio;
    p->values[7] = fill;
    return p;
  }

  InstanceSession session;
  std::unique_ptr<Model> model;
};

}  // namespace quillon::meters_test
