#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include "settings/processing_settings.h"

namespace quillon {

// Every generated field is listed once, in order, inside the record.
TEST(ProcessingSettings, FieldTableDescribesTheRecord) {
  uint32_t end = 0;
  for (uint32_t i = 0; i < processingSettingsFieldCount; ++i) {
    const SettingsFieldInfo& f = processingSettingsFields[i];
    ASSERT_NE(f.name, nullptr);
    EXPECT_GE(f.offset, end) << f.name;
    end = f.offset + f.size;
    EXPECT_LE(end, sizeof(ProcessingSettings)) << f.name;
  }
  EXPECT_EQ(processingSettingsFields[processingSettingsFieldCount].name, nullptr);
}

// A record built over storage full of other bytes equals one built over
// zeroed storage byte for byte, padding included: records are copied and
// compared bytewise, so no byte may keep what the storage held before.
TEST(ProcessingSettings, NewRecordHasTheSameBytesWhateverTheStorageHeld) {
  // operator new[] aligns for any fundamental type, enough for the record.
  auto storage = [](unsigned char fill) {
    auto raw = std::make_unique<unsigned char[]>(sizeof(ProcessingSettings));
    std::memset(raw.get(), fill, sizeof(ProcessingSettings));
    return raw;
  };
  auto zeroed = storage(0x00);
  auto dirty = storage(0xA5);
  auto* a = new (zeroed.get()) ProcessingSettings();
  auto* b = new (dirty.get()) ProcessingSettings();
  EXPECT_EQ(std::memcmp(a, b, sizeof(ProcessingSettings)), 0);
}

// The hand-written fields whose start is not zero: 1 shows a display factor
// as it is, a noise gate opens at 0.1 at the least, and the AGC runs two
// bands until it is told otherwise.
TEST(ProcessingSettings, HandWrittenFieldsStartAtTheirNeutralValues) {
  auto s = std::make_unique<ProcessingSettings>();
  EXPECT_EQ(s->agcBandsInUse, 2);
  EXPECT_EQ(s->tesselRateLimiterOffset, 0);
  EXPECT_EQ(s->calibrationTestKind, 0);
  EXPECT_EQ(s->tesselInterfaceName[99][0], '\0');
  for (const auto& exchange : s->multiband) {
    for (int band = 0; band < 9; ++band) {
      EXPECT_EQ(exchange.densityFactor[band], 1.0f);
      EXPECT_EQ(exchange.outputFactor[band], 1.0f);
      EXPECT_EQ(exchange.attackResistanceFactor[band], 1.0f);
      EXPECT_EQ(exchange.releaseResistanceFactor[band], 1.0f);
      EXPECT_EQ(exchange.suddenDropRelease[band], 1.0f);
    }
    EXPECT_EQ(exchange.couplingReset, 0);
  }
  for (int band = 0; band < 9; ++band) {
    EXPECT_EQ(s->microphone.attackResistanceFactor[band], 1.0f);
    EXPECT_EQ(s->microphone.releaseResistanceFactor[band], 1.0f);
    EXPECT_EQ(s->microphone.densityFactor[band], 1.0f);
    EXPECT_EQ(s->microphone.outputFactor[band], 1.0f);
    EXPECT_EQ(s->ncmeOutputStep[band], 1.0f);
    EXPECT_EQ(s->bassEqBandMix[band], 1.0f);
  }
  EXPECT_EQ(s->microphone.widebandAttackResistanceFactor, 1.0f);
  EXPECT_EQ(s->microphone.widebandReleaseResistanceFactor, 1.0f);
  for (int gate = 0; gate < 7; ++gate) {
    EXPECT_EQ(s->highsGateWeight[gate], 1.0f);
    EXPECT_EQ(s->highsGateLevel[gate], 0.1f);
    // 0 dB total removal x 0 dB band weight x 40.96.
    EXPECT_EQ(s->noiseGateLevel[gate], 40.96f);
    EXPECT_EQ(s->micNoiseGateLevel[gate], 40.96f);
  }
  EXPECT_EQ(s->PARAM_NoiseLevel, 1.0f);
  EXPECT_EQ(s->PARAM_NoiseGate_Band4, 1.0f);
  EXPECT_EQ(s->PARAM_NoiseLevel_MIC, 1.0f);
  EXPECT_EQ(s->PARAM_NoiseGate_Band7_MIC, 1.0f);
  EXPECT_EQ(s->singlebandAttackResistanceFactor, 1.0f);
  EXPECT_EQ(s->singlebandReleaseResistanceFactor, 1.0f);
  EXPECT_EQ(s->widebandAttackResistanceFactor, 1.0f);
  EXPECT_EQ(s->widebandReleaseResistanceFactor, 1.0f);
  EXPECT_EQ(s->PARAM_Distortion_per.count, 0);
  // No microphone is mixed in until the passes find it switched on; each
  // starts at unity level.
  for (int mic = 0; mic < 2; ++mic) EXPECT_EQ(s->microphoneActive[mic], 0);
  EXPECT_EQ(s->PARAM_MIC_Virtual_0_level, 1.0f);
  EXPECT_EQ(s->PARAM_MIC_Virtual_1_level, 1.0f);
}

}  // namespace quillon
