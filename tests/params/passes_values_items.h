#pragma once
// A value-pass fixture with its own fake services and short ways to reach,
// set and read the items by id.
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "passes_values_fixture.h"

namespace quillon {

template <typename Services>
class ServicedValueTest : public ValuePassTest {
 protected:
  void SetUp() override {
    ValuePassTest::SetUp();
    in.passes->valueServices = &services;
  }
  Parameter& at(int32_t id) {
    Parameter* p = in.model->getParam(id);
    EXPECT_NE(p, nullptr) << id;
    return *p;
  }
  void set(int32_t id, double v) {
    if (auto* f = dynamic_cast<PFloat*>(&at(id)))
      f->setValue(static_cast<float>(v));
    else if (auto* i = dynamic_cast<PInt*>(&at(id)))
      i->setValue(static_cast<int64_t>(v));
    else if (auto* e = dynamic_cast<PEnum*>(&at(id)))
      e->setValue(static_cast<int32_t>(v));
    else if (auto* b = dynamic_cast<PBool*>(&at(id)))
      b->setValue(v != 0 ? 1 : 0);
  }
  // Enables the item, so reads of its enabled value see it, and sets it.
  void turn(int32_t id, bool on) {
    at(id).setEnabled(true);
    set(id, on);
  }
  double value(int32_t id) { return in.passes->reads.v(id); }
  const char* text(int32_t id) { return dynamic_cast<TextParameter&>(at(id)).live; }

  Services services;
};

}  // namespace quillon
