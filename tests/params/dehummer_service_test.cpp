#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../blocks/restoration_fixture.h"
#include "../processing/chain_path.h"
#include "blocks/restoration/dehummer.h"
#include "params/instance_model.h"
#include "params/services/device_services.h"
#include "params/settings_files/dehummer_profile_text.h"
#include "params/settings_files/settings_files.h"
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
  service.setTraining(true, false);

  // Trained through the switch on 50 Hz hum: the block ends training by
  // itself after 2,047 frames, and the service then reports filter data
  // made with the frames' settings, ready to filter.
  RestorationFixture fx(12, 2048, 48000.0f);
  service.setTraining(false, true);
  int32_t frame = 0;
  // 50 Hz repeats every 960 samples at 48 kHz: one period per channel serves
  // the thousands of frames (their sines were most of the test's time on the
  // emulated ARM build).
  std::vector<double> period(2 * 960);
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < 960; ++i)
      period[c * 960 + i] =
          1000.0 * std::sin(2.0 * M_PI * 50.0 * static_cast<double>(i) / 48000.0 + c);
  auto runFrame = [&]() {
    fx.loadFrame(frame++, [&](int32_t c, int64_t i) { return period[c * 960 + i % 960]; });
    StageCall call = fx.call();
    mainBlock->process(call);
  };
  while (service.state(false).training && frame < 2100) runFrame();
  EXPECT_EQ(frame, 2047);  // the switch goes off as the write index reaches 2,047
  while (!service.state(false).filterHeld && frame < 4000) runFrame();
  EXPECT_TRUE(dehummerReady(service.state(false)));
  EXPECT_FALSE(service.state(true).filterHeld);

  base.normalPath = nullptr;
  base.lowLatencyPath = nullptr;
  destroyInstanceModel(instance);
}

// An instance with its normal path, whose settings side keeps the profiles.
struct ProfileInstance {
  ProfileInstance() {
    base.normalPath = &normal;
    instance = createInstanceModel(&base, 0);
  }
  ~ProfileInstance() {
    base.normalPath = nullptr;
    destroyInstanceModel(instance);
  }
  DehummerProfiles& record() { return *base.dehummerProfiles; }
  // The dehummer page saved as a settings text, and such a text applied.
  std::string save() {
    std::string text;
    buildSettingsText(*instance.model, text, ID_SUBLEVEL_PNR, false, -1, true);
    return text;
  }
  void load(const std::string& text) {
    SettingsMap map;
    parseSettingsBuffer(text, false, map);
    applySettings(*instance.model, false, map, ID_SUBLEVEL_PNR, false, nullptr, -1);
  }
  FftSetups ffts;
  CommonBase base;
  FrameWork normal{false};
  InstanceModel instance;
};

// A profile of `channels` with made-up statistics for bins 0 .. size / 2.
DehummerProfile madeUpProfile(int32_t size, int32_t channels, int32_t rate) {
  DehummerProfile p{};
  p.frameSize = size;
  p.overlap = size / 2;
  p.channels = channels;
  p.rate = rate;
  for (int32_t c = 0; c < channels; ++c) {
    for (int32_t b = 0; b <= size / 2; ++b) {
      p.minimum[c][b] = 0.25f * static_cast<float>(b) + c;
      p.average[c][b] = 1000.5f + static_cast<float>(b) / 7.0f;
      p.deviation[c][b] = 3.0f + c + static_cast<float>(b % 5);
    }
  }
  return p;
}

// Read back as written, to the six decimals of the text.
void expectProfileRead(const DehummerProfile& read, const DehummerProfile& saved) {
  EXPECT_EQ(read.frameSize, saved.frameSize);
  EXPECT_EQ(read.overlap, saved.overlap);
  EXPECT_EQ(read.channels, saved.channels);
  EXPECT_EQ(read.rate, saved.rate);
  for (int32_t c = 0; c < saved.channels; ++c) {
    for (int32_t b = 0; b <= saved.frameSize / 2; ++b) {
      ASSERT_NEAR(read.minimum[c][b], saved.minimum[c][b], 1e-6f) << c << " " << b;
      ASSERT_NEAR(read.average[c][b], saved.average[c][b], 1e-4f) << c << " " << b;
      ASSERT_NEAR(read.deviation[c][b], saved.deviation[c][b], 1e-6f) << c << " " << b;
    }
  }
}

// The learned profile goes into a saved settings text and comes back from
// it into the side record the paths' dehummers take it from.
TEST(DehummerService, ProfileRoundTripsThroughTheSettingsText) {
  ProfileInstance pi;
  ASSERT_NE(pi.base.dehummerProfiles, nullptr);
  DehummerProfiles& record = pi.record();
  const DehummerProfile saved = madeUpProfile(1024, 2, 44100);
  record.paths[0] = saved;
  const std::string text = pi.save();
  EXPECT_NE(text.find("[PNR Normal channel 2]"), std::string::npos);
  EXPECT_NE(text.find("Min  512="), std::string::npos);
  EXPECT_EQ(text.find("Min  513="), std::string::npos);
  // Nothing of a microphone that learned nothing.
  EXPECT_EQ(text.find("[PNR MIC"), std::string::npos);

  record.paths[0] = DehummerProfile{};
  pi.load(text);
  EXPECT_EQ(record.loads, 1u);
  EXPECT_EQ(record.sequence.load() % 2, 0u);
  expectProfileRead(record.paths[0], saved);
  EXPECT_EQ(record.paths[1].frameSize, 0);
}

// The microphone dehummer's profile has sections of its own; a text
// without them (a file saved before it learned) leaves it as it is.
TEST(DehummerService, MicrophoneProfileRoundTripsAndIsKeptByOtherTexts) {
  ProfileInstance pi;
  ASSERT_NE(pi.base.dehummerProfiles, nullptr);
  DehummerProfiles& record = pi.record();
  const DehummerProfile saved = madeUpProfile(2048, 1, 48000);
  record.microphone[0] = saved;
  const std::string text = pi.save();
  EXPECT_NE(text.find("[PNR MIC Normal channel 1]"), std::string::npos);
  EXPECT_EQ(text.find("[PNR MIC Normal channel 2]"), std::string::npos);
  EXPECT_EQ(text.find("[PNR Normal channel 1]"), std::string::npos);

  record.microphone[0] = DehummerProfile{};
  pi.load(text);
  EXPECT_EQ(record.microphoneLoads, 1u);
  EXPECT_EQ(record.loads, 1u);
  expectProfileRead(record.microphone[0], saved);
  EXPECT_EQ(record.paths[0].frameSize, 0);

  SettingsMap mainOnly;
  mainOnly.put("PNR Normal", "Block size", "0");
  readDehummerProfileText(mainOnly, record);
  EXPECT_EQ(record.microphoneLoads, 1u);
  EXPECT_EQ(record.loads, 2u);
  EXPECT_EQ(record.microphone[0].frameSize, 2048);
  EXPECT_NE(record.present, 0);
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
