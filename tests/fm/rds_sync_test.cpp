#include "fm/rds/rds_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quillon {
namespace {

// A biphase reference (differential symbols, one sine period per bit) whose
// bits start at a known offset: the timing found is that offset.
TEST(RdsDecoder, SyncFindsTheBitTimingOfTheReference) {
  const double rate = 192000.0;
  const double period = rate / 1187.5;  // 161.68 samples
  for (double offset : {0.0, 37.0, 120.0}) {
    RdsSync sync;
    std::mt19937 random(7);
    const int frames = 2048;
    std::vector<float> chunk(frames * 2);
    int64_t n = 0;
    int bit = 0;
    double level = 1.0;
    for (int c = 0; c < 100; ++c) {
      for (int i = 0; i < frames; ++i, ++n) {
        const double t = (static_cast<double>(n) - offset) / period;
        const double k = std::floor(t);
        if (static_cast<int>(k) != bit) {
          bit = static_cast<int>(k);
          if (random() & 1) level = -level;
        }
        const float v = static_cast<float>(level * std::sin(2 * M_PI * (t - k)));
        chunk[2 * i] = v;
        chunk[2 * i + 1] = 0.5f * v;
      }
      sync.process(nullptr, chunk.data(), frames, 2, static_cast<float>(rate));
    }
    // Samples since the last bit start, at the end of the last chunk.
    double want = std::fmod(static_cast<double>(n) - offset, period);
    if (want < 0) want += period;
    double error = std::fabs(sync.bitPhase() - want);
    error = std::min(error, period - error);
    EXPECT_LT(error, 3.0) << offset;
    EXPECT_NEAR(sync.bitPeriod(), period, 1e-3);
  }
}

}  // namespace
}  // namespace quillon
