#include <gtest/gtest.h>

#include "../processing/chain_path.h"
#include "blocks/restoration/dehummer.h"
#include "params/device_services.h"
#include "params/settings_files/dehummer_profile_text.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/instance_model.h"
#include "params/tree/param_ids.h"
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

// The learned profile goes into a saved settings text and comes back from
// it into the side record the paths' dehummers take it from.
TEST(DehummerService, ProfileRoundTripsThroughTheSettingsText) {
  FftSetups ffts;
  CommonBase base;
  FrameWork normal(false);
  base.normalPath = &normal;
  InstanceModel instance = createInstanceModel(&base, 0);
  ASSERT_NE(base.dehummerProfiles, nullptr);
  DehummerProfiles& record = *base.dehummerProfiles;
  DehummerProfile& p = record.paths[0];
  p.frameSize = 1024;
  p.overlap = 512;
  p.channels = 2;
  p.rate = 44100;
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t b = 0; b <= 512; ++b) {
      p.minimum[c][b] = 0.25f * static_cast<float>(b) + c;
      p.average[c][b] = 1000.5f + static_cast<float>(b) / 7.0f;
      p.deviation[c][b] = 3.0f + c + static_cast<float>(b % 5);
    }
  }
  const DehummerProfile saved = p;
  std::string text;
  buildSettingsText(*instance.model, text, ID_SUBLEVEL_PNR, false, -1, true);
  EXPECT_NE(text.find("[PNR Normal channel 2]"), std::string::npos);
  EXPECT_NE(text.find("Min  512="), std::string::npos);
  EXPECT_EQ(text.find("Min  513="), std::string::npos);

  record.paths[0] = DehummerProfile{};
  SettingsMap map;
  parseSettingsBuffer(text, false, map);
  applySettings(*instance.model, false, map, ID_SUBLEVEL_PNR, false, nullptr, -1);
  EXPECT_EQ(record.loads, 1u);
  EXPECT_EQ(record.sequence.load() % 2, 0u);
  EXPECT_EQ(p.frameSize, 1024);
  EXPECT_EQ(p.overlap, 512);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.rate, 44100);
  EXPECT_EQ(record.paths[1].frameSize, 0);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t b = 0; b <= 512; ++b) {
      ASSERT_NEAR(p.minimum[c][b], saved.minimum[c][b], 1e-6f) << c << " " << b;
      ASSERT_NEAR(p.average[c][b], saved.average[c][b], 1e-4f) << c << " " << b;
      ASSERT_NEAR(p.deviation[c][b], saved.deviation[c][b], 1e-6f) << c << " " << b;
    }
  }
  base.normalPath = nullptr;
  destroyInstanceModel(instance);
}

// What a file says is held to what a profile can take: block sizes the
// profile cannot store give none, channel counts and overlaps are bounded,
// statistics that are not finite or below 0 read as 0.
TEST(DehummerService, ProfileTextIsBoundedByTheProfile) {
  struct Case {
    const char* size;
    const char* channels;
    const char* overlap;
    int32_t frameSize, channelCount, overlapRead;
  };
  const Case cases[] = {
      {"8192", "2", "4096", 8192, 2, 4096}, {"16384", "2", "0", 0, 0, 0},
      {"1000", "2", "0", 0, 0, 0},          {"-4096", "2", "0", 0, 0, 0},
      {"512", "9", "600", 512, 2, 511},     {"512", "0", "-3", 512, 1, 0},
  };
  for (const Case& c : cases) {
    SettingsMap map;
    map.put("PNR Normal", "Block size", c.size);
    map.put("PNR Normal", "Channels", c.channels);
    map.put("PNR Normal", "Overlap", c.overlap);
    map.put("PNR Normal channel 1", "Min    1", "nan");
    map.put("PNR Normal channel 1", "Avg    1", "-5");
    map.put("PNR Normal channel 1", "Sig    1", "inf");
    map.put("PNR Normal channel 1", "Avg    2", "7.5");
    auto record = std::make_unique<DehummerProfiles>();
    readDehummerProfileText(map, *record);
    const DehummerProfile& p = record->paths[0];
    SCOPED_TRACE(c.size);
    EXPECT_EQ(p.frameSize, c.frameSize);
    EXPECT_EQ(p.channels, c.channelCount);
    EXPECT_EQ(p.overlap, c.overlapRead);
    EXPECT_EQ(p.minimum[0][1], 0.0f);
    EXPECT_EQ(p.average[0][1], 0.0f);
    EXPECT_EQ(p.deviation[0][1], 0.0f);
    EXPECT_EQ(p.average[0][2], c.frameSize > 0 ? 7.5f : 0.0f);
    EXPECT_EQ(record->present != 0, c.frameSize > 0);
    EXPECT_EQ(record->loads, 1u);
  }
}

}  // namespace
}  // namespace quillon
