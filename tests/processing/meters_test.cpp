#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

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
  store->prepareChannels(2);
  MeterTrace* second = store->sets[7].traces[1].load();
  ASSERT_NE(second, nullptr);
  store->prepareChannels(1);
  EXPECT_EQ(store->sets[7].channelCount.load(), 1);
  store->prepareChannels(2);
  EXPECT_EQ(store->sets[7].traces[1].load(), second);  // never moved or remade
  EXPECT_EQ(store->sets[7].channelCount.load(), 2);
  MeterStore::destroy(store);
}

namespace {

// Resident pages among the whole pages inside [from, from + bytes); -1 when
// the system cannot tell.
int residentWholePages(const void* from, size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(from);
  const uintptr_t first = (start + page - 1) & ~(page - 1), end = (start + bytes) & ~(page - 1);
  if (end <= first) return 0;
  std::vector<unsigned char> in((end - first) / page);
  if (mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) return -1;
  return static_cast<int>(
      std::count_if(in.begin(), in.end(), [](unsigned char b) { return b & 1; }));
}

}  // namespace

// A meter whose stage never runs costs no memory: making the store and the
// traces of its sets writes none of their lanes, which start at 0 as fresh
// pages. 163 sets of two 24 KB traces and 73 traces are several MB an
// instance, of which a set-up writes a few.
TEST(MeterStore, LanesNoMeterWroteStayOutOfMemory) {
  MeterStore* store = MeterStore::create();
  store->prepareChannels(2);
  MeterTrace& single = store->traces[40];
  MeterTrace* perChannel = store->sets[100].traces[1].load();
  ASSERT_NE(perChannel, nullptr);
  const size_t lanes = 4 * sizeof single.meter;
  ASSERT_GE(residentWholePages(single.meter, lanes), 0);
  EXPECT_EQ(residentWholePages(single.meter, lanes), 0);
  EXPECT_EQ(residentWholePages(perChannel->meter, lanes), 0);
  EXPECT_EQ(perChannel->median, -1.0f);
  // Written, a lane's page is counted (the count is live, not always 0).
  single.excess[700] = 1.0f;
  perChannel->excess[700] = 1.0f;
  EXPECT_EQ(residentWholePages(single.meter, lanes), 1);
  EXPECT_EQ(residentWholePages(perChannel->meter, lanes), 1);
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

// A sine of 19/75 of full scale reads 1.0 and a sine of half that 0.5, also
// while the minute is only partly measured, and after a short window has
// wrapped; the window is 60 s of 1024-sample blocks, rounded to the nearest
// block. The tone sits at a quarter of the rate, so every block holds whole
// periods.
TEST(LongTermLevel, PartlyFilledWindowAveragesWhatItHolds) {
  struct Case {
    float rate;
    double seconds, peak;
    int32_t blocks;
  };
  const double full = 32768.0 * 19.0 / 75.0;
  const Case cases[] = {
      {48000.0f, 20.0, full, 2813}, {44100.0f, 30.0, full / 2, 2584},
      {32000.0f, 45.0, full, 1875}, {96000.0f, 10.0, full / 2, 5625},
      {200.0f, 200.0, full, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    auto w = std::make_unique<LongTermLevelWindow>();
    w->rate = c.rate;
    const int64_t samples = static_cast<int64_t>(c.seconds * c.rate);
    for (int64_t i = 0; i < samples; ++i)
      w->feed(static_cast<float>(c.peak * std::sin(M_PI / 2 * double(i))));
    EXPECT_EQ(w->windowLength, c.blocks);
    float fill = -1.0f;
    EXPECT_NEAR(w->read(&fill), c.peak / full, 2e-3);
    // The block that sized the window is counted too.
    EXPECT_NEAR(fill, std::min(1.0, double(samples / 1024) / c.blocks), 1.0 / c.blocks);
  }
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
  for (int i = 0; i < 1024; ++i) w->feed(-35000.0f);
  energy = 0.0f;
  for (int i = 0; i < 1024; ++i) energy += 32768.0f * 32768.0f;
  EXPECT_EQ(w->ring[2], static_cast<int64_t>(energy));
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
