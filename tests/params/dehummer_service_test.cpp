#include <gtest/gtest.h>

#include "../processing/chain_path.h"
#include "blocks/restoration/dehummer.h"
#include "params/device_services.h"
#include "params/tree/instance_model.h"
#include "processing/chain/chain_host.h"
#include "runtime/common_base.h"

namespace quillon {

namespace {

using namespace chain_test;

// The settings side reaches the processing paths' dehummers through the
// instance's services: the training switch writes the block, the block's
// state comes back.
TEST(DehummerService, TrainingRoundTripsThroughTheService) {
  FftSetups ffts;
  CommonBase base;
  FrameWork normal(false);
  FrameWork lowLatency(true);
  base.normalPath = &normal;
  base.lowLatencyPath = &lowLatency;
  InstanceModel instance = createInstanceModel(&base, 0);
  Dehummers& service = instance.devices->dehummers();
  auto* mainBlock = dynamic_cast<Dehummer*>(normal.chains->stages->slots[kSlotDehummer]);
  auto* fastBlock = dynamic_cast<Dehummer*>(lowLatency.chains->stages->slots[kSlotDehummer]);
  auto* micBlock = dynamic_cast<Dehummer*>(normal.chains->stages->slots[kSlotMicDehummer]);
  ASSERT_NE(mainBlock, nullptr);
  ASSERT_NE(fastBlock, nullptr);
  ASSERT_NE(micBlock, nullptr);

  EXPECT_FALSE(service.state(false).training);
  service.setTraining(false, true);
  EXPECT_TRUE(service.state(false).training);
  EXPECT_TRUE(mainBlock->training());
  EXPECT_TRUE(fastBlock->training());
  EXPECT_FALSE(micBlock->training());
  EXPECT_FALSE(service.state(true).training);
  // The frame store was made by the switch, not by the audio thread.
  EXPECT_TRUE(mainBlock->storeReady());
  EXPECT_FALSE(service.state(false).filterHeld);

  service.setTraining(true, true);
  EXPECT_TRUE(micBlock->training());
  service.setTraining(false, false);
  EXPECT_FALSE(service.state(false).training);
  EXPECT_TRUE(service.state(true).training);

  base.normalPath = nullptr;
  base.lowLatencyPath = nullptr;
  destroyInstanceModel(instance);
}

}  // namespace
}  // namespace quillon
