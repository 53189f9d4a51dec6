#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "params/enum_param.h"
#include "params/float_params.h"
#include "params/instance_session.h"
#include "params/int_params.h"
#include "params/model.h"
#include "params/passes/pass_driver.h"
#include "params/switches.h"
#include "params/tree/interpreter.h"
#include "params/tree/model_sink.h"
#include "fake_dehummers.h"

// A whole tree registered into a model, with its settings record and the
// passes installed over it.
struct Instance {
  // `services` (when given) must outlive the instance.
  explicit Instance(const TreeFlags& flags, PassServices* services = nullptr)
      : model(new Model(&session)), settings(new ProcessingSettings()) {
    session.model = model.get();
    ModelTreeSink sink(*model, flags);
    TreeServices treeServices;
    TreeContext tree{sink, treeServices};
    registerTree(tree);
    passes = std::make_unique<PassContext>(*model, *settings, services != nullptr ? *services : ownServices);
    installPasses(*passes);
  }

  InstanceSession session;
  std::unique_ptr<Model> model;
  std::unique_ptr<ProcessingSettings> settings;
  PassServices ownServices;
  std::unique_ptr<PassContext> passes;
};

// Sets a registered item's live value by its class.
inline void setLive(Model& m, int32_t id, double value) {
  Parameter* p = m.getParam(id);
  ASSERT_NE(p, nullptr) << id;
  if (auto* b = dynamic_cast<PBool*>(p)) {
    b->setValue(value != 0);
  } else if (auto* e = dynamic_cast<PEnum*>(p)) {
    e->setValue(static_cast<int32_t>(value));
  } else if (auto* n = dynamic_cast<PInt*>(p)) {
    n->setValue(static_cast<int64_t>(value));
  } else if (auto* f = dynamic_cast<PFloat*>(p)) {
    f->setValue(static_cast<float>(value));
  } else {
    FAIL() << "no value: " << id;
  }
}


// A state-pass test over a whole standard tree: items by id, and the
// passes in the order a model update runs them, repeated until the rules
// that read items registered after their own settle. `Services` answers
// what the passes read from outside the model.
template <typename Services>
class StateTest : public testing::Test {
 protected:
  StateTest() : in(TreeFlags{}, &services) {}

  void settle() {
    for (int32_t run = 0; run < 3; ++run) {
      in.model->updateEnableFlags(false);
      in.model->copyValuesToProcessing();
      in.model->updateVisibility();
    }
  }
  void set(int32_t id, double value) { setLive(*in.model, id, value); }
  Parameter* at(int32_t id) {
    Parameter* p = in.model->getParam(id);
    EXPECT_NE(p, nullptr) << id;
    return p;
  }
  PFloat* number(int32_t id) { return dynamic_cast<PFloat*>(at(id)); }

  Services services;
  Instance in;
};
