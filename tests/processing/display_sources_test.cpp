#include "processing/display/sources.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "processing/display/display_context.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "processing/display/old_samples.h"

namespace {

struct Store {
  Store() : store(MeterStore::create()) {}
  ~Store() { MeterStore::destroy(store); }
  MeterStore* store;
};

TEST(DisplaySources, MetersFindTheirTracesAndSetsById) {
  Store s;
  ProcessingDisplaySources sources(s.store, nullptr);
  const struct {
    int32_t id;
    int32_t trace;
  } traces[] = {
      {20665, kTraceCpuActual},                  // ID_CPU_ACTUAL
      {20282, kTraceScInput2},                   // ID_Sc_Input2
      {9999999, -1},                             // no meter
      {-4, -1},
  };
  for (const auto& c : traces) {
    MeterTrace* t = sources.meter(c.id);
    if (c.trace < 0) {
      EXPECT_EQ(t, nullptr) << c.id;
    } else {
      EXPECT_EQ(t, &s.store->traces[c.trace]) << c.id;
    }
  }
  EXPECT_EQ(sources.meterSet(20301), &s.store->sets[kSetInputLevel]);    // OUTPUT_LEVEL_INPUT2
  EXPECT_EQ(sources.meterSet(20319), &s.store->sets[kSetOutputLevel]);   // OUTPUT_LEVEL_HARDLIMIT
  EXPECT_EQ(sources.meterSet(20665), nullptr);
  // Without a store every meter is unbound.
  ProcessingDisplaySources none(nullptr, nullptr);
  EXPECT_EQ(none.meter(20665), nullptr);
  EXPECT_EQ(none.scopeTap(2612, 0), nullptr);
}

// Every single trace of the catalogue has a meter, except the eighth of the
// stream-output row, which no meter shows.
TEST(DisplaySources, EveryTraceButTheSpareStreamRowHasAMeter) {
  Store s;
  ProcessingDisplaySources sources(s.store, nullptr);
  std::set<int32_t> bound;
  for (int32_t id = 0; id < 100715; ++id) {
    if (MeterTrace* t = sources.meter(id)) bound.insert(static_cast<int32_t>(t - s.store->traces));
  }
  EXPECT_EQ(bound.size(), static_cast<size_t>(kTraceCount - 1));
  EXPECT_EQ(bound.count(kTraceStreamOutput0 + 7), 0u);
}

TEST(DisplaySources, ScopesGetTheirNamedTaps) {
  DisplayContext context(nullptr, nullptr);
  ProcessingDisplaySources sources(nullptr, &context);
  auto tapOf = [&](int32_t id, int32_t which) {
    auto* t = dynamic_cast<OldSamplesTap*>(sources.scopeTap(id, which));
    return t != nullptr ? t->tap : nullptr;
  };
  EXPECT_EQ(tapOf(2612, 0), context.taps[6]);    // main waveform
  EXPECT_EQ(tapOf(2612, 1), context.taps[7]);
  EXPECT_EQ(tapOf(20390, 0), context.taps[2]);   // input tilt, corrected
  EXPECT_EQ(tapOf(20390, 1), nullptr);
  EXPECT_EQ(tapOf(20173, 0), context.taps[10]);  // output tilt, corrected
  EXPECT_EQ(tapOf(20665, 0), nullptr);
}

class TapAdapter : public testing::Test {
 protected:
  TapAdapter() : adapter(&tap) {
    tap.initRate(nullptr, 48000, false);
    tap.effectiveRate = 48000.0f;
  }
  // Writes n samples continuing the ramp, publishes them and lets view 2
  // read up to them.
  void deliver(int32_t n) {
    std::vector<float> samples(static_cast<size_t>(n));
    for (float& x : samples) x = static_cast<float>(next++);
    tap.write(samples.data(), n, 0);
    tap.publishPosition(0);
    tap.refreshView(2, 0.0f);
  }
  OldSamples tap;
  OldSamplesTap adapter;
  int32_t next = 1;
};

TEST_F(TapAdapter, CopiesTheWindowEndingDelaySamplesBeforeTheView) {
  deliver(1000);
  float out[4] = {};
  ASSERT_TRUE(adapter.copy(2, 0, out, 4, 0));
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{997, 998, 999, 1000}));
  ASSERT_TRUE(adapter.copy(2, 0, out, 4, 10));
  EXPECT_EQ(out[3], 990.0f);
  EXPECT_EQ(adapter.writeCount(2, 0), 1000);
  // While a growth completes nothing is copied.
  tap.growing.store(1);
  EXPECT_FALSE(adapter.copy(2, 0, out, 4, 0));
  tap.growing.store(0);
  // Out-of-range views read nothing.
  EXPECT_FALSE(adapter.copy(12, 0, out, 4, 0));
  EXPECT_EQ(adapter.writeCount(-1, 0), 0);
}

TEST_F(TapAdapter, CopyWrapsAroundTheRingEnd) {
  tap.writeIndex = tap.length - 2;
  deliver(4);
  float out[4] = {};
  ASSERT_TRUE(adapter.copy(2, 0, out, 4, 0));
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(TapAdapter, PendingCountsNewSamplesAndStartsOverAfterARestart) {
  deliver(100);
  EXPECT_EQ(adapter.takePending(2, 0), -1);  // a new reader starts over
  deliver(250);
  EXPECT_EQ(adapter.takePending(2, 0), 250);
  EXPECT_EQ(adapter.takePending(2, 0), 0);
  adapter.restart(2, 0);
  deliver(10);
  EXPECT_EQ(adapter.takePending(2, 0), -1);
  // Requests only raise the length asked for.
  adapter.request(70000);
  adapter.request(100);
  EXPECT_EQ(tap.requestedLength, 70000);
}

}  // namespace
