// The segment pass over the highs' clip excess: a lone loud stretch is
// brought to the level of the rest of the frame, the rest and what lies
// below the edge stay as they were.

#include "clipper/engine/segment_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip {
namespace {

constexpr int32_t kSegmentN = 4096;

struct SegmentFixture {
  SegmentFixture() : work(2 * kSegmentN + 8), frames(4, std::vector<float>(kSegmentN + 8, 0.0f)) {
    createFftSetups();
    c.setup = fftSetupTable[12];
    c.fftWork = work.data();
    c.rate = 48000.0f;
  }
  ~SegmentFixture() { releaseFftSetups(); }
  void run(std::vector<float>& x, int32_t level) {
    segmentPass(c, state, {frames[0].data(), frames[1].data(), frames[2].data(), frames[3].data()},
                x.data(), kSegmentN, level);
  }
  FrameFilterContext c;
  GainLimiterState state;
  std::vector<float> work;
  std::vector<std::vector<float>> frames;
};

double peakOfRange(const std::vector<float>& x, int32_t from, int32_t to) {
  double p = 0.0;
  for (int32_t i = from; i < to; ++i) p = std::max(p, std::fabs(double(x[i])));
  return p;
}

// Amplitude of a whole-bin tone over the frame (a DFT bin in double).
double toneAmp(const std::vector<float>& x, int32_t bin) {
  double re = 0.0, im = 0.0;
  for (int32_t i = 0; i < kSegmentN; ++i) {
    re += x[i] * std::cos(2 * clip_test::kPi * bin * i / kSegmentN);
    im += x[i] * std::sin(2 * clip_test::kPi * bin * i / kSegmentN);
  }
  return 2.0 * std::hypot(re, im) / kSegmentN;
}

TEST(SegmentPass, LoneLoudStretchComesDownTheRestStays) {
  SegmentFixture f;
  // 3 kHz at 1,000 over the frame, ten times louder over samples 2,000 ..
  // 2,300, and a 93.75 Hz tone (bin 8) under the edge.
  auto bass = [](int32_t i) { return 3000.0 * std::sin(2 * clip_test::kPi * 8 * i / kSegmentN); };
  std::vector<float> x(kSegmentN + 8, 0.0f);
  for (int32_t i = 0; i < kSegmentN; ++i) {
    const double a = (i >= 2000 && i < 2300) ? 10000.0 : 1000.0;
    x[i] = float(a * std::sin(2 * clip_test::kPi * 3000.0 * i / 48000.0) + bass(i));
  }
  f.run(x, 0);
  // What lies under the edge passes whole.
  EXPECT_NEAR(toneAmp(x, 8), 3000.0, 30.0);
  std::vector<float> high(kSegmentN);
  for (int32_t i = 0; i < kSegmentN; ++i) high[i] = float(x[i] - bass(i));
  // The quiet stretches keep their level; the loud one comes down from ten
  // times theirs to within about twice the mean segment peak.
  for (auto [from, to] : {std::pair{400, 1600}, std::pair{2600, 3600}})
    EXPECT_NEAR(peakOfRange(high, from, to), 1000.0, 50.0) << from;
  const double loud = peakOfRange(high, 2050, 2250);
  EXPECT_LT(loud, 2600.0);
  EXPECT_GT(loud, 1500.0);
}

TEST(SegmentPass, PassesByCpuLevelAndShortFramesLeftAlone) {
  struct Case {
    int32_t level, passes;
  };
  for (const Case c : {Case{-1, 10}, Case{0, 10}, Case{1, 8}, Case{2, 6}, Case{3, 5}, Case{4, 4},
                       Case{5, 2}, Case{9, 2}})
    EXPECT_EQ(segmentPassCount(c.level), c.passes) << c.level;
  SegmentFixture f;
  f.c.setup = fftSetupTable[8];
  std::vector<float> x(256 + 8, 0.0f);
  for (int32_t i = 0; i < 256; ++i) x[i] = (i == 100) ? 20000.0f : 10.0f;
  const std::vector<float> in = x;
  segmentPass(f.c, f.state,
              {f.frames[0].data(), f.frames[1].data(), f.frames[2].data(), f.frames[3].data()},
              x.data(), 256, 0);
  EXPECT_EQ(x, in);
}

}  // namespace
}  // namespace clip
}  // namespace quillon
