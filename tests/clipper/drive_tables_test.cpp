// The drive step's per-bin tables: controlled distortion, the whole-block
// limit spectrum and the frame limit spectra.

#include "clipper/engine/drive_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "clip_signals.h"
#include "clipper/engine/frame_limits.h"
#include "dsp/fft.h"
#include "dsp/window_design.h"

namespace quillon {
namespace clip {
namespace {

using clip_test::kPi;

struct Tables {
  explicit Tables(int32_t n = 4096, int32_t N = 256)
      : block(n / 2 + 1, -5.0f),
        shortGrid(N / 2 + 1, -5.0f),
        grid1024(513, -5.0f),
        curve(n / 2 + 1) {
    t = {block.data(), shortGrid.data(), grid1024.data(), n, N};
    for (int32_t i = 0; i <= n / 2; ++i) curve[i] = 0.001f * float(i);
  }
  std::vector<float> block, shortGrid, grid1024, curve;
  DistortionTables t;
  DistortionCache cache;
};

TEST(DistortionTables, CurveOnEachGridRebuiltOnlyWhenAsked) {
  Tables x;
  uint8_t changed = 0;
  refreshDistortionTables(x.t, x.cache, false, x.curve.data(), changed, 0.0f);
  for (float v : x.block) ASSERT_EQ(v, 1.0f);
  for (float v : x.grid1024) ASSERT_EQ(v, 1.0f);
  refreshDistortionTables(x.t, x.cache, true, x.curve.data(), changed, 0.5f);
  EXPECT_FLOAT_EQ(x.block[100], 1.1f);
  EXPECT_FLOAT_EQ(x.shortGrid[100], 1.0f + 0.001f * 1600.0f);  // every 16th block bin
  EXPECT_FLOAT_EQ(x.grid1024[100], 1.0f + 0.001f * 400.0f);    // every 4th
  // Same inputs: kept (a mark left in the table survives).
  x.block[7] = -1.0f;
  refreshDistortionTables(x.t, x.cache, true, x.curve.data(), changed, 0.5f);
  EXPECT_EQ(x.block[7], -1.0f);
  // A changed curve is taken once and the request cleared.
  changed = 1;
  refreshDistortionTables(x.t, x.cache, true, x.curve.data(), changed, 0.5f);
  EXPECT_FLOAT_EQ(x.block[7], 1.007f);
  EXPECT_EQ(changed, 0);
  // Switched off: neutral at once.
  refreshDistortionTables(x.t, x.cache, false, x.curve.data(), changed, 0.5f);
  for (float v : x.shortGrid) ASSERT_EQ(v, 1.0f);
}

TEST(DistortionTables, IntermodulationCutsTheAllowanceAtPeaks) {
  const int32_t n = 4096, m = n / 2;
  std::vector<float> spectrum(n + 2, 0.0f), measure(m + 1), peak(n + 2, 0.0f);
  IntermodulationInputs in;
  in.spectrum = spectrum.data();
  in.threshold = 0.5f;
  in.sensitivity = 1.0f;
  {
    // Silence: no peakiness, so every bin keeps half its curve (the
    // threshold) and the last bin its forward value.
    Tables x;
    std::fill(x.curve.begin(), x.curve.end(), 1.0f);
    in.curve = x.curve.data();
    uint8_t changed = 0;
    refreshDistortionTables(x.t, x.cache, true, x.curve.data(), changed, 1.0f);
    adjustForIntermodulation(x.t, x.cache, in, measure.data(), nullptr);
    for (int32_t k = 0; k < m; ++k) ASSERT_FLOAT_EQ(x.block[k], 1.5f) << k;
    EXPECT_FLOAT_EQ(x.block[m], 0.5f);
  }
  // One strong tone (3.5 kHz): no allowance at the tone, the full one away
  // from it; sensitivity 0 leaves 1 + curve.
  spectrum[2 * 300] = 1e6f;
  in.threshold = 1.0f;
  for (float sensitivity : {1.0f, 0.0f}) {
    Tables x;
    std::fill(x.curve.begin(), x.curve.end(), 1.0f);
    in.curve = x.curve.data();
    in.sensitivity = sensitivity;
    uint8_t changed = 0;
    refreshDistortionTables(x.t, x.cache, true, x.curve.data(), changed, sensitivity);
    adjustForIntermodulation(x.t, x.cache, in, measure.data(), nullptr);
    EXPECT_FLOAT_EQ(x.block[300], sensitivity > 0 ? 1.0f : 2.0f);
    EXPECT_FLOAT_EQ(x.block[1500], 2.0f);
    EXPECT_FLOAT_EQ(x.block[100], 2.0f);
  }
  {
    // Two tones 100 bins apart: between them the allowance climbs back by
    // 0.0025 per Hz from each side (-1 at the tones' outer bins 302 and
    // 398), so bin 350 is 48 bins of 11.72 Hz up from both.
    Tables x;
    std::fill(x.curve.begin(), x.curve.end(), 1.0f);
    in.curve = x.curve.data();
    in.sensitivity = 1.0f;
    spectrum[2 * 400] = 1e6f;
    uint8_t changed = 0;
    refreshDistortionTables(x.t, x.cache, true, x.curve.data(), changed, 1.0f);
    adjustForIntermodulation(x.t, x.cache, in, measure.data(), nullptr);
    EXPECT_NEAR(x.block[350], 1.0 + (-1.0 + 48 * 0.0025 * 48000.0 / 4096.0), 1e-4);
    spectrum[2 * 400] = 0.0f;
  }
  // Weighted by the peak signal: only bins next to its one strong bin keep
  // an allowance; its peak density is 1 + 0.0258875 x 2 (one bin, three
  // times the third of the largest).
  Tables x;
  std::fill(x.curve.begin(), x.curve.end(), 1.0f);
  in.curve = x.curve.data();
  in.sensitivity = 1.0f;
  in.peakSpectrum = peak.data();
  peak[2 * 1000 + 1] = 5000.0f;
  uint8_t changed = 0;
  refreshDistortionTables(x.t, x.cache, true, x.curve.data(), changed, 1.0f);
  float density = 0.0f;
  adjustForIntermodulation(x.t, x.cache, in, measure.data(), &density);
  EXPECT_NEAR(density, 1.0 + 0.0258875 * 2.0, 1e-6);
  EXPECT_FLOAT_EQ(x.block[999], 2.0f);
  EXPECT_FLOAT_EQ(x.block[1001], 2.0f);
  EXPECT_FLOAT_EQ(x.block[1200], 1.0f);
  EXPECT_FLOAT_EQ(x.shortGrid[1000 / 16], x.block[992]);
  EXPECT_FLOAT_EQ(x.grid1024[250], 2.0f);  // the largest of bins 998..1002
}

struct Limit {
  explicit Limit(int32_t n = 4096)
      : spectrum(n + 2, 0.0f),
        gain(n / 2 + 1, 1.0f),
        distortion(n / 2 + 1, 1.0f),
        weights(n / 2 + 1, 1.0f),
        limit(n + 2),
        mask(n / 2 + 1) {
    in.spectrum = spectrum.data();
    in.transientGain = gain.data();
    in.distortion = distortion.data();
    in.bandWeights = weights.data();
    in.n = n;
  }
  std::vector<float> spectrum, gain, distortion, weights, limit, mask;
  BlockLimitInputs in;
};

TEST(BlockLimit, MagnitudeTimesTheAllowance) {
  Limit l;
  for (int32_t k = 0; k <= 2048; ++k) {
    l.spectrum[2 * k] = 3.0f;
    l.spectrum[2 * k + 1] = 4.0f;
  }
  // Neutral tables: the bin's own magnitude.
  buildBlockLimit(l.in, l.limit.data(), l.mask.data(), nullptr);
  for (int32_t k = 0; k <= 2048; ++k) {
    ASSERT_FLOAT_EQ(l.limit[2 * k], 5.0f) << k;
    ASSERT_EQ(l.limit[2 * k + 1], l.limit[2 * k]) << k;
  }
  // A band allowance of 1 doubles the lows (below about 1 kHz); above about
  // 2 kHz only the highs share of it applies. The side spectrum is weighted
  // alike.
  std::fill(l.weights.begin(), l.weights.end(), 2.0f);
  l.in.highsShare = 0.5f;
  std::vector<float> side(l.spectrum);
  buildBlockLimit(l.in, l.limit.data(), l.mask.data(), side.data());
  EXPECT_FLOAT_EQ(l.limit[2 * 40], 10.0f);  // 469 Hz
  EXPECT_FLOAT_EQ(l.limit[2 * 500], 7.5f);  // 5.9 kHz
  EXPECT_FLOAT_EQ(side[2 * 500 + 1], 7.5f);
  // The transient gain is a floor of the weight.
  std::fill(l.gain.begin(), l.gain.end(), 3.0f);
  buildBlockLimit(l.in, l.limit.data(), l.mask.data(), nullptr);
  EXPECT_FLOAT_EQ(l.limit[2 * 500], 15.0f);
}

TEST(BlockLimit, OddHarmonicsOfTheBass) {
  // One bin at 117 Hz (bin 10) of a 4,096-point block, shape on up to
  // 160 Hz: its harmonics get a third, a sixth, a ninth and a twelfth.
  Limit l;
  l.spectrum[2 * 10] = 1200.0f;
  l.in.bassShapeStrength = 1.0f;
  l.in.bassShapeMaxFrequency = 160.0f;
  buildBlockLimit(l.in, l.limit.data(), l.mask.data(), nullptr);
  // The whole kernels, from -h to +h around each harmonic h x 10.
  const std::vector<std::vector<double>> kernels = {
      {1, 2, 4, 4, 4, 2, 1},
      {1, 3, 7, 9, 10, 10, 10, 9, 7, 3, 1},
      {1, 2, 4, 6, 9, 10, 10, 10, 10, 10, 9, 6, 4, 2, 1},
      {1, 2, 3.5, 5.5, 7.5, 9, 10, 10, 10, 10, 10, 10, 10, 9, 7.5, 5.5, 3.5, 2, 1}};
  const double sums[4] = {12.0, 60.0, 90.0, 120.0};
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t h = 3 + 2 * q;
    for (int32_t j = -h; j <= h; ++j)
      EXPECT_NEAR(l.mask[10 * h + j], 1200.0 * kernels[q][j + h] / sums[q], 1e-3) << h << " " << j;
  }
  EXPECT_FLOAT_EQ(l.mask[30], 400.0f);
  EXPECT_FLOAT_EQ(l.mask[50], 200.0f);
  EXPECT_FLOAT_EQ(l.mask[90], 100.0f);
  for (int32_t k = 0; k <= 2048; ++k) ASSERT_GE(l.limit[2 * k], 1e-8f) << k;
}

TEST(BlockLimit, EvenHarmonicsAndCutoff) {
  Limit l;
  for (int32_t k = 0; k <= 2048; ++k) l.spectrum[2 * k] = k == 100 ? 1000.0f : 1.0f;
  l.in.evenHarmonics = 1;
  l.in.evenUpTo = 6000.0f;
  l.in.evenNoneAbove = 8000.0f;
  l.in.evenGeneration = 0.5f;
  l.in.evenLimitEffect = 1.0f;  // the ceiling is the bin itself: no change
  buildBlockLimit(l.in, l.limit.data(), l.mask.data(), nullptr);
  EXPECT_FLOAT_EQ(l.limit[2 * 200], 1.0f);
  l.in.evenLimitEffect = 1000.0f;
  buildBlockLimit(l.in, l.limit.data(), l.mask.data(), nullptr);
  // Bin 200 (2,344 Hz) takes half the octave below's smoothed limit.
  EXPECT_NEAR(l.limit[2 * 200], 1.0 + 0.5 * (0.5 * 1000.0 + 0.25 * 2.0), 1e-3);
  // Bin 202 has the strong bin as its octave's neighbour: a quarter of it.
  EXPECT_NEAR(l.limit[2 * 202], 1.0 + 0.5 * (0.5 * 1.0 + 0.25 * (1000.0 + 1.0)), 1e-3);
  EXPECT_FLOAT_EQ(l.limit[2 * 1000], 1.0f);  // 11.7 kHz: none
  struct Case {
    int32_t cutoff;
    int32_t firstZero;
  };
  l.in.evenHarmonics = 0;
  for (const Case c : {Case{0, 1}, Case{24000, 2049}, Case{10000, 854}}) {
    l.in.cutoffSwitch = 1;
    l.in.cutoffFrequency = c.cutoff;
    buildBlockLimit(l.in, l.limit.data(), l.mask.data(), nullptr);
    for (int32_t k = 0; k <= 2048; ++k)
      ASSERT_EQ(l.limit[2 * k] == 0.0f, k >= c.firstZero) << c.cutoff << " " << k;
  }
}

TEST(FrameLimits, EachFrameLimitedToItsOwnSpectrum) {
  createFftSetups();
  {
    const int32_t n = 4096, F = 256, overlap = 128, bin = 20;
    std::vector<float> reference(n), window(F), rows(134 * 544, -3.0f);
    for (int32_t i = 0; i < n; ++i)
      reference[i] = float(10000.0 * std::sin(2 * kPi * bin * i / F) * (i < 2048 ? 1.0 : 0.25));
    designWindowPow171(window.data(), F, overlap);
    for (float& w : window) w = std::sqrt(w);
    std::vector<float> spectrum(F + 2), magnitudes(F / 2 + 1), prominence(F / 2 + 1),
        mask(F / 2 + 1), work(2 * F), ones(F / 2 + 1, 1.0f);
    FloorBands bands;
    FrameLimitScratch s{spectrum.data(), magnitudes.data(), prominence.data(),
                        mask.data(),     work.data(),       &bands};
    FrameLimitInputs in;
    in.reference = reference.data();
    in.n = n;
    in.overlap = overlap;
    in.window = window.data();
    in.bandWeights = ones.data();
    in.distortion = ones.data();
    in.spreadFactor = 1.0f;
    in.floorFactor = 0.0f;
    EXPECT_EQ(analyseFrames(in, fftSetupTable[8], rows.data(), 544, 134, s), 31);
    EXPECT_EQ(rows[31 * 544], -3.0f);
    // Independent DFT of frame j at the tone's bin (edges weighted as the
    // frame is, the first frame's start and the last frame's end plain).
    auto dftAt = [&](int32_t j, int32_t k) {
      double re = 0.0, im = 0.0;
      for (int32_t i = 0; i < F; ++i) {
        double w = 1.0;
        if (i < overlap && j > 0) w = window[i];
        if (i >= F - overlap && j < 30) w = window[i];
        const double x = reference[j * 128 + i] * w;
        re += x * std::cos(2 * kPi * k * i / F);
        im -= x * std::sin(2 * kPi * k * i / F);
      }
      return std::hypot(re, im);
    };
    for (int32_t j : {0, 5, 30}) {
      const double expected = dftAt(j, bin);
      EXPECT_NEAR(rows[j * 544 + 2 * bin] / expected, 1.0, 1e-3) << j;
      EXPECT_EQ(rows[j * 544 + 2 * 128], 0.0f) << j;  // Nyquist
    }
    // A block shorter than the frame: nothing.
    in.n = 200;
    EXPECT_EQ(analyseFrames(in, fftSetupTable[8], rows.data(), 544, 134, s), 0);
  }
  releaseFftSetups();
}

}  // namespace
}  // namespace clip
}  // namespace quillon
