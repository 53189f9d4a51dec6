// The low-band clip stage: a bass tone clipped on its own under a tone
// above the split, which comes through untouched.

#include "clipper/engine/low_band_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip {
namespace {

constexpr int32_t kLowBandN = 1024;
using clip_test::kFullScale;

struct Stage {
  Stage()
      : work(2 * kLowBandN),
        split(kLowBandN + 2),
        low(kLowBandN + 4),
        env(kLowBandN, 1.0f),
        limit(kLowBandN + 4, 1e12f),
        residue(kLowBandN),
        frame(kLowBandN + 4, 0.0f) {
    createFftSetups();
    c.clip.N = kLowBandN;
    c.clip.residue = residue.data();
    c.filters.setup = fftSetupTable[10];
    c.filters.fftWork = work.data();
    c.filters.splitSpectrum = split.data();
    c.env = env.data();
    c.limitSpectrum = limit.data();
  }
  ~Stage() { releaseFftSetups(); }
  std::vector<float> work, split, low, env, limit, residue, frame;
  LowBandClip c;
};

double sineAt(int32_t bin, int32_t i) {
  return std::sin(2 * clip_test::kPi * bin * i / kLowBandN + 0.4);
}

TEST(LowBandClip, BassClippedAloneUnderAnUntouchedHighTone) {
  // Bass at bin 2 (93.75 Hz) twice over the ceiling, 3 kHz at bin 64; the
  // split falls from 150 to 250 Hz (bins 3 to 5). Every pass count gives
  // the hard clip of the bass (the clean-up's limit is far away), the high
  // tone exactly as it came.
  for (int32_t passes : {0, 1, 3, 5}) {
    for (uint8_t fast : {0, 1}) {
      Stage s;
      s.c.clip.fast = fast;
      for (int32_t i = 0; i < kLowBandN; ++i)
        s.frame[i] = float(2.0 * kFullScale * sineAt(2, i) + 0.3 * kFullScale * sineAt(64, i));
      clipLowBand(s.c, s.frame.data(), s.low.data(), passes, 150.0f, 250.0f, 1.0f, 0);
      for (int32_t i = 0; i < kLowBandN; ++i) {
        const double want = std::clamp(2.0 * kFullScale * sineAt(2, i), -kFullScale, kFullScale) +
                            0.3 * kFullScale * sineAt(64, i);
        ASSERT_NEAR(s.frame[i], want, 0.5) << passes << " " << int(fast) << " " << i;
      }
    }
  }
}

TEST(LowBandClip, OnlyDcClampsTheWholeFrameAndTheCleanUpLimits) {
  // A top edge at bin 1 passes only DC: the block mode scales the DC to
  // the ceiling's sum.
  Stage s;
  for (int32_t i = 0; i < kLowBandN; ++i)
    s.frame[i] = float(2.0 * kFullScale + 0.3 * kFullScale * sineAt(64, i));
  clipLowBand(s.c, s.frame.data(), s.low.data(), 2, 0.0f, 50.0f, 1.0f, 0);
  for (int32_t i = 0; i < kLowBandN; ++i)
    ASSERT_NEAR(s.frame[i], kFullScale + 0.3 * kFullScale * sineAt(64, i), 0.5) << i;
  // The clean-up holds every bin to its limit (DC kept unless limited).
  Stage t;
  for (int32_t k = 0; k <= kLowBandN / 2; ++k) t.limit[2 * k] = t.limit[2 * k + 1] = 1000.0f;
  for (int32_t i = 0; i < kLowBandN; ++i) t.low[i] = float(500.0 + 100.0 * sineAt(10, i));
  spectralCleanUp(t.c, t.low.data());
  // The tone's bin held 100 x 512 = 51,200 and is cut to 1,000, a sinusoid
  // of amplitude 2 x 1,000 / 1,024.
  EXPECT_NEAR(clip_test::toneAmplitude(t.low.data(), 0, kLowBandN, 10.0 / kLowBandN),
              2000.0 / kLowBandN, 1e-3);
  double mean = 0;
  for (int32_t i = 0; i < kLowBandN; ++i) mean += t.low[i];
  EXPECT_NEAR(mean / kLowBandN, 500.0, 1e-3);
  t.c.dcLimiting = 1;
  for (int32_t i = 0; i < kLowBandN; ++i) t.low[i] = 500.0f;
  spectralCleanUp(t.c, t.low.data());
  EXPECT_NEAR(t.low[0], 1000.0 / kLowBandN, 1e-3);
}

}  // namespace
}  // namespace clip
}  // namespace quillon
