// The segment clip-level track and its clamp.

#include "clipper/engine/segment_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip {
namespace {

using clip_test::kPi;
constexpr int32_t kLevelsN = 4096;

struct Track {
  Track()
      : S(kLevelsN + 2),
        work(2 * kLevelsN),
        F1(kLevelsN),
        F2(kLevelsN),
        X(kLevelsN),
        Q(kLevelsN, 0.0f) {
    createFftSetups();
    t = std::make_unique<SegmentTrack>();
    in.N = kLevelsN;
    in.setup = fftSetupTable[12];
    in.fftWork = work.data();
    in.bassReference = 0.0f;
    for (int32_t i = 0; i < kLevelsN; ++i)
      F1[i] = float(10000.0 * std::sin(2 * kPi * 1000.0 * i / 48000.0));
  }
  ~Track() {
    t.reset();
    releaseFftSetups();
  }
  void run() {
    X = F2;
    updateSegmentClipLevels(*t, in, S.data(), F1.data(), F2.data(), X.data(), Q.data());
  }
  std::unique_ptr<SegmentTrack> t;
  SegmentInputs in;
  std::vector<float> S, work, F1, F2, X, Q;
};

TEST(SegmentLevels, NothingToLimitWhereTheFramesAgreeOrNothingIsLoud) {
  {
    Track x;  // F2 = F1: every ratio 1
    x.F2 = x.F1;
    x.run();
    for (int32_t k = 0; k < 162; ++k) ASSERT_EQ(x.t->T[k], 65536.0f) << k;
    EXPECT_EQ(x.X, x.F2);
  }
  {
    // An envelope of 4: no window's level reaches half the loudest plain
    // one, so nothing is loud and nothing limited, however F2 differs.
    Track x;
    std::vector<float> env(kLevelsN, 4.0f);
    x.in.env = env.data();
    x.F2 = x.F1;
    for (int32_t i = 500; i < 550; ++i) x.F2[i] *= 0.1f;
    x.run();
    for (int32_t k = 0; k < 162; ++k) ASSERT_EQ(x.t->T[k], 65536.0f) << k;
  }
}

TEST(SegmentLevels, ALoneBurstIsHeldToTheLowerTrack) {
  // F2 is F1 at half level except one 50-sample burst at full level: the
  // ratio track's peak there is bridged over, and the burst's window is
  // limited to about the lower track's level.
  Track x;
  x.F2 = x.F1;
  for (int32_t i = 0; i < kLevelsN; ++i) {
    if (i < 500 || i >= 550) x.F2[i] *= 0.5f;
  }
  x.run();
  float lowest = 65536.0f;
  for (int32_t k = 0; k < 162; ++k) {
    ASSERT_EQ(std::fmod(x.t->T[k], 128.0f), 0.0f) << k;
    ASSERT_GE(x.t->T[k], 0.0f);
    ASSERT_LE(x.t->T[k], 65536.0f);
    lowest = std::min(lowest, x.t->T[k]);
  }
  // The burst's windows (19 to 21) take the cut, to about the lower track's
  // level (half the sine's amplitude); the windows around stay unlimited.
  for (int32_t k : {19, 20, 21}) {
    EXPECT_GT(x.t->T[k], 3000.0f) << k;
    EXPECT_LT(x.t->T[k], 5000.0f) << k;
  }
  EXPECT_EQ(x.t->T[17], 65536.0f);
  EXPECT_EQ(x.t->T[23], 65536.0f);
  // Samples from 505 to 530 lie between the limited levels; later ones fade
  // toward window 22's open level.
  double peakBurst = 0.0, peakAway = 0.0;
  for (int32_t i = 505; i < 530; ++i) peakBurst = std::max(peakBurst, double(std::fabs(x.X[i])));
  for (int32_t i = 2000; i < 2100; ++i) peakAway = std::max(peakAway, double(std::fabs(x.X[i])));
  EXPECT_LT(peakBurst, 5000.0);
  EXPECT_GT(peakBurst, 3000.0);
  EXPECT_NEAR(peakAway, 5000.0, 250.0);  // away from the burst: the half-level sine
}

TEST(SegmentLevels, ClampInterpolatesBetweenSegments) {
  SegmentTrack t;
  const int32_t N = 200;  // 8 segments
  for (int32_t k = 0; k < 8; ++k) t.T[k] = 1000.0f * float(k + 1);
  std::vector<float> x(N, 1e6f);
  clampToSegmentClipLevels(t, N, nullptr, x.data());
  EXPECT_EQ(x[0], 1000.0f);
  EXPECT_EQ(x[11], 1000.0f);
  EXPECT_FLOAT_EQ(x[37], 2000.0f);                // segment 1, j = 0
  EXPECT_FLOAT_EQ(x[37 + 10], 2000.0f + 400.0f);  // j = 10: weight 0.4 toward 3,000
  EXPECT_FLOAT_EQ(x[12 + 25 * 5 + 24], 6000.0f + 0.96f * 1000.0f);
  EXPECT_EQ(x[20], 1e6f);   // samples 12 .. 36 are not limited
  EXPECT_EQ(x[199], 1e6f);  // nor the tail
}

}  // namespace
}  // namespace clip
}  // namespace quillon
