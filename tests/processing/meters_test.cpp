#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "processing/display/long_term_level.h"
#include "processing/display/meter_store.h"
#include "processing/display/text_slot.h"

namespace quillon {

TEST(MeterStore, TracesStartEmptyAndWrap) {
  MeterStore* store = MeterStore::create();
  MeterTrace& t = store->traces[10];
  EXPECT_EQ(t.median, -1.0f);
  EXPECT_EQ(store->header.sampleRate, -1.0f);
  t.writePos.store(1499);
  t.push(0.5f, -1.0f, -1.0f, -3.0f, -1.0f);
  EXPECT_EQ(t.writePos.load(), 0);
  EXPECT_EQ(t.meter[1499], 0.5f);
  EXPECT_EQ(t.tickSeconds, -1.0f);
  MeterStore::destroy(store);
}

TEST(MeterStore, SetsKeepTheirTracesWhenChannelsShrink) {
  MeterStore* store = MeterStore::create();
  const int32_t two = 2, one = 1;
  store->ensureChannels(&two);
  MeterTrace* second = store->sets[7].traces[1].load();
  ASSERT_NE(second, nullptr);
  store->ensureChannels(&one);
  EXPECT_EQ(store->sets[7].channelCount.load(), 1);
  store->ensureChannels(&two);
  EXPECT_EQ(store->sets[7].traces[1].load(), second);  // never moved or remade
  EXPECT_EQ(store->sets[7].channelCount.load(), 2);
  MeterStore::destroy(store);
}

TEST(LongTermLevel, SineAtNineteenSeventyFifthsReadsOne) {
  auto w = std::make_unique<LongTermLevelWindow>();
  float fill = -1.0f;
  EXPECT_EQ(w->read(&fill), 0.0f);
  EXPECT_EQ(fill, 0.0f);
  w->rate = 48000.0f;
  const double peak = 32768.0 * 19.0 / 75.0;
  for (int i = 0; i < 48000 * 61; ++i)
    w->feed(static_cast<float>(peak * std::sin(2 * M_PI * 997.0 * i / 48000.0)));
  EXPECT_EQ(w->windowLength, 2813);
  EXPECT_NEAR(w->read(&fill), 1.0f, 1e-3);
  EXPECT_FLOAT_EQ(fill, 1.0f);
}

TEST(LongTermLevel, NoRateMeasuresNothing) {
  auto w = std::make_unique<LongTermLevelWindow>();
  for (int i = 0; i < 40 * 1024; ++i) w->feed(1000.0f);  // rate still -1.0
  float fill = -1.0f;
  EXPECT_EQ(w->read(&fill), 0.0f);
  EXPECT_EQ(fill, 0.0f);
  EXPECT_EQ(w->ringIndex, 0);
}

TEST(LongTermLevel, SamplesBeyondFullScaleAreClamped) {
  auto w = std::make_unique<LongTermLevelWindow>();
  w->rate = 48000.0f;
  // The first block after the window is sized starts the measurement.
  for (int i = 0; i < 2048; ++i) w->feed(1e6f);
  float energy = 0.0f;
  for (int i = 0; i < 1024; ++i) energy += 32767.0f * 32767.0f;
  EXPECT_EQ(w->ring[1], static_cast<int64_t>(energy));
}

TEST(TextSlot, ComparesAndStoresAtMost32Characters) {
  TextSlot slot;
  slot.set(false, "0123456789012345678901234567890123456789");
  EXPECT_EQ(std::strlen(slot.typed), 32u);
  EXPECT_TRUE(slot.differs());
  slot.set(true, "01234567890123456789012345678901XYZ");
  EXPECT_FALSE(slot.differs());
}

}  // namespace quillon
