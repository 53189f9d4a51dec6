#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "params/displays/meters.h"

namespace quillon {

namespace {

float reading(int32_t i) { return 0.2f + 0.4f * static_cast<float>(i % 101) / 100.0f; }

// The tick laps the ring several times while a view reads it, as the block
// worker and a server worker do. Every reading is one the tick pushed (the
// ring was full before the view began); under the thread sanitizer a slot
// rewritten under the view's read is a reported race.
TEST(MeterReduction, AViewReadsWhileTheTickLapsTheRing) {
  auto trace = std::make_unique<MeterTrace>();
  trace->init();
  for (int32_t i = 0; i < kMeterReadings; ++i)
    trace->push(reading(i), reading(i), -1.0f, -1.0f, 0.01f);
  std::atomic<bool> done{false};
  std::thread tick([&] {
    for (int32_t i = 0; i < 4 * kMeterReadings; ++i)
      trace->push(reading(i), reading(i + 7), -1.0f, -1.0f, 0.01f);
    done.store(true);
  });
  int32_t reads = 0;
  while (!done.load() || reads == 0) {
    const MeterValues v = reduceMeterFeed(*trace, 0, 0.05f, true);
    ASSERT_GE(v.main, 0.2f);
    ASSERT_LE(v.main, 0.6f + 1e-6f);
    ASSERT_GE(v.second, 0.2f);
    ASSERT_LE(v.second, 0.6f + 1e-6f);
    ASSERT_GE(v.hold, 0.2f);
    ASSERT_LE(v.hold, 0.6f + 1e-6f);
    ASSERT_EQ(v.limit, -1.0f);
    ASSERT_EQ(v.gate, -1.0f);
    ++reads;
  }
  tick.join();
}

}  // namespace

}  // namespace quillon
