#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../processing/chain_path.h"
#include "params/instance_model.h"
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/tree/param_ids.h"
#include "processing/chain/chain_host.h"
#include "processing/chain_controls.h"
#include "runtime/common_base.h"

namespace quillon {

// A setting changed in the model travels through the passes, the settings
// record and the chain controls to the audio of the next block.
namespace {

using namespace chain_test;

// One block through the path's own chains, as its first processing thread
// runs it after the dispatcher handed it block-order slot `slot`.
void runPathBlock(FrameWork& fw, ScratchPool& pool, const FrameGeometry& g, int32_t slot,
                  float* main) {
  fw.chains->dispatchSettings(slot);
  runHostBlock(fw, pool, g, 0, slot, main);
}

// A bypass switched through the model reaches the audio on the next block.
TEST(ChainControls, BypassSetThroughTheModelReachesTheNextBlock) {
  FftSetups ffts;
  CommonBase base;
  InstanceModel instance = createInstanceModel(&base, 0);
  ASSERT_EQ(base.settings, instance.settings);
  {
    FrameWork fw(false);
    ChainStages& s = *fw.chains->stages;
    installEverywhere(s, 2.0f);
    ScratchPool pool;
    FrameGeometry g{};
    g.update(1024, 512, 10, 48000.0f);
    auto* eq = dynamic_cast<PBool*>(instance.model->getParam(PARAM_equalizer_on));
    auto* bypass = dynamic_cast<PBool*>(instance.model->getParam(PARAM_Bypass));
    ASSERT_NE(eq, nullptr);
    ASSERT_NE(bypass, nullptr);
    eq->setValue(1);
    bypass->setValue(0);
    instance.model->passes.copyValuesToProcessing(*instance.model);

    fillChainControls(base, fw, g, false);
    std::vector<float> x = testBlock(1024, 0);
    const float before = x[100];
    runPathBlock(fw, pool, g, 0, x.data());
    EXPECT_GT(std::fabs(x[100] - before), 1e-3f) << "the equaliser stage changed the signal";

    bypass->setValue(1);
    instance.model->passes.copyValuesToProcessing(*instance.model);
    fillChainControls(base, fw, g, false);
    uint32_t state = s.noiseState;
    x = testBlock(1024, 1);
    const std::vector<float> want = withNoise(x, 1024, &state);
    runPathBlock(fw, pool, g, 1, x.data());
    expectRowsEqual(x, want, 1024);
    fw.stopWorkers.store(1);
  }
  destroyInstanceModel(instance);
  EXPECT_EQ(base.settings, nullptr);
}

}  // namespace

}  // namespace quillon
