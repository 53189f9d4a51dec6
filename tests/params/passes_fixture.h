#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "dsp/fft.h"
#include "fake_dehummers.h"
#include "params/lists/model_lists.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/model_sink.h"
#include "params/passes/pass_driver.h"
#include "params/tree/interpreter.h"

namespace quillon {

// A whole tree registered into a model, with its settings record and the
// passes installed over it.
struct Instance {
  // `services` (when given) must outlive the instance; `passEdition` (when
  // given) is the edition the passes read.
  explicit Instance(const TreeFlags& flags, PassServices* services = nullptr,
                    const TreeFlags* passEdition = nullptr)
      : model((keepFftSetups(), new Model(&session))), settings(new ProcessingSettings()) {
    session.model = model.get();
    ModelTreeSink sink(*model, flags);
    TreeServices treeServices;
    TreeContext tree{sink, treeServices};
    registerTree(tree);
    // The run-time lists the program attaches after the registration (the
    // signal selection's routes among them).
    buildModelLists(*model);
    passes = std::make_unique<PassContext>(*model, *settings,
                                           services != nullptr ? *services : ownServices,
                                           passEdition != nullptr ? *passEdition : TreeFlags{});
    installPasses(*passes);
  }
  // Every tree's scope displays take the transforms' set-ups and give them
  // back: held for the whole test program, they are made once, not once
  // per test (a tenth of a state test's time, more under the emulator).
  static void keepFftSetups() {
    static const bool kept = (createFftSetups(), true);
    (void)kept;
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

// The instance state the rules read with state(NAME) as a test sets it,
// what they hand back with setState, and the dehummers.
class FakePassServices : public PassServices {
 public:
  double state(PassState which, int32_t index) override {
    auto it = values.find({which, index});
    return it == values.end() ? 0 : it->second;
  }
  void setState(PassState which, int32_t index, double value) override {
    sets[{which, index}] = value;
  }
  bool separatePathRunning() override { return separate; }
  Dehummers& dehummers() override { return dehummer; }
  void set(PassState which, double value, int32_t index = 0) { values[{which, index}] = value; }

  std::map<std::pair<PassState, int32_t>, double> values, sets;
  bool separate = false;
  FakeDehummers dehummer;
};

// A state-pass test over a whole tree of the given edition: items by id,
// and the passes in the order a model update runs them, repeated until the
// rules that read items registered after their own settle. `Services`
// answers what the passes read from outside the model.
template <typename Services>
class StateTest : public testing::Test {
 protected:
  // The rules read the edition from their context.
  explicit StateTest(const TreeFlags& flags = TreeFlags{}) : in(flags, &services, &flags) {}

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
  Parameter* item(int32_t id) { return at(id); }
  PFloat* number(int32_t id) { return dynamic_cast<PFloat*>(at(id)); }
  bool enabled(int32_t id) { return at(id) != nullptr && at(id)->enabled; }
  bool available(int32_t id) { return at(id) != nullptr && at(id)->available; }
  std::string text(int32_t id) {
    auto* t = dynamic_cast<TextParameter*>(at(id));
    return t != nullptr ? t->live : "(no text)";
  }

  Services services;
  Instance in;
};

}  // namespace quillon
