// Thinning a frame relative to its own strongest spectral region.

#include "clipper/engine/peak_relative.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip {
namespace {

using clip_test::kPi;
constexpr int32_t kPeakN = 1024;

struct PeakFrame {
  PeakFrame() : x(kPeakN + 2, 0.0f), power(2 * (kPeakN / 2 + 16)), work(2 * kPeakN) {
    createFftSetups();
    f.setup = fftSetupTable[10];
    f.fftWork = work.data();
  }
  ~PeakFrame() { releaseFftSetups(); }
  // A strong tone at bin 100 and a weak one at bin 300.
  void tones(std::vector<float>& v) {
    for (int32_t i = 0; i < kPeakN; ++i)
      v[i] = float(10000.0 * std::sin(2 * kPi * 100 * i / kPeakN) +
                   500.0 * std::sin(2 * kPi * 300 * i / kPeakN));
  }
  std::vector<float> x, power, work;
  PeakRelativeFrame f;
};

TEST(PeakRelative, KeepsThePeakAndClearsWhatLiesBelowTheFraction) {
  PeakFrame fr;
  fr.tones(fr.x);
  peakRelativeSubtract(fr.f, fr.power.data(), fr.x.data(), 0.2f);
  EXPECT_NEAR(clip_test::toneAmplitude(fr.x.data(), 0, kPeakN, 100.0 / kPeakN), 10000.0, 10.0);
  EXPECT_LT(clip_test::toneAmplitude(fr.x.data(), 0, kPeakN, 300.0 / kPeakN), 1.0);
  // Outside the open range 0 .. 0.9999 nothing changes at all.
  for (float x : {0.0f, -0.5f, 0.9999f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
    fr.tones(fr.x);
    const std::vector<float> before = fr.x;
    peakRelativeSubtract(fr.f, fr.power.data(), fr.x.data(), x);
    EXPECT_EQ(fr.x, before) << x;
  }
  // Silence stays silent.
  std::fill(fr.x.begin(), fr.x.end(), 0.0f);
  peakRelativeSubtract(fr.f, fr.power.data(), fr.x.data(), 0.5f);
  for (int32_t i = 0; i < kPeakN; ++i) ASSERT_EQ(fr.x[i], 0.0f) << i;
}

TEST(PeakRelative, EnvelopeLimitAtFourTimesThePeak) {
  PeakFrame fr;
  std::vector<float> env(kPeakN, 0.01f);
  fr.f.env = env.data();
  fr.tones(fr.x);
  peakRelativeSubtract(fr.f, fr.power.data(), fr.x.data(), 0.1f);
  float peak = 1.0f;
  for (int32_t i = 0; i < kPeakN; ++i) peak = std::max(peak, std::fabs(fr.x[i]));
  // About 10,000 x 4 x 0.01 = 400 after the limit.
  EXPECT_NEAR(peak, 400.0f, 5.0f);
}

TEST(PeakRelative, PairCapAndLouderBins) {
  PeakFrame fr;
  std::vector<float> key(kPeakN), spectrum(kPeakN + 2);
  fr.tones(fr.x);
  fr.tones(key);
  fr.f.cap = 0.0f;  // nothing may stay above zero times the key
  peakRelativeSubtractPair(fr.f, fr.power.data(), fr.x.data(), key.data(), spectrum.data(), 0.2f);
  for (int32_t i = 0; i < kPeakN; ++i) ASSERT_NEAR(fr.x[i], 0.0f, 1e-3) << i;
  // Louder bins with b = a: a comes back as it was.
  std::vector<float> a(kPeakN + 2, 0.0f), c(kPeakN + 2);
  fr.tones(a);
  const std::vector<float> b(a.begin(), a.begin() + kPeakN);
  restoreLouderBins(fr.f, a.data(), b.data(), c.data(), fr.power.data());
  for (int32_t i = 0; i < kPeakN; ++i) ASSERT_NEAR(a[i], b[i], 0.05f) << i;
}

}  // namespace
}  // namespace clip
}  // namespace quillon
