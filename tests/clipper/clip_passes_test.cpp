// The engine's clip loop on a frame of programme: what reaches the ceiling,
// what stays out of the spectrum, and what the highs gap protection gives
// back below its split.

#include "clipper/engine/clip_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"
#include "dynamics/numeric.h"

namespace quillon {
namespace clip {
namespace {

constexpr int32_t kLoopOrder = 11;
constexpr int32_t kLoopN = 1 << kLoopOrder;
using clip_test::kFullScale;

struct Loop {
  Loop()
      : frameA(16392, 0.0f),
        frameB(16392, 0.0f),
        W(kLoopN + 2),
        M(kLoopN + 2),
        H(kLoopN + 2),
        saved(kLoopN + 2),
        ref(kLoopN + 2),
        env(kLoopN, 1.0f),
        limit(kLoopN + 4, 0.0f),
        residue(4 * kLoopN, 0.0f),
        split(kLoopN + 2),
        work(8 * kLoopN),
        scratch(kLoopN + 4),
        magnitudes(kLoopN / 2 + 1) {
    createFftSetups();
    e.rate = 48000.0f;
    e.order = kLoopOrder;
    e.fftWork = work.data();
    e.frames[0] = frameA.data();
    e.frames[1] = frameB.data();
    e.W = W.data(), e.M = M.data(), e.H = H.data();
    e.savedFrame = saved.data();
    e.referenceSpectrum = ref.data();
    e.env = env.data();
    e.limitSpectrum = limit.data();
    e.clip.N = kLoopN;
    e.clip.residue = residue.data();
    e.filters.setup = fftSetupTable[kLoopOrder];
    e.filters.fftWork = work.data();
    e.filters.splitSpectrum = split.data();
    e.peak.setup = fftSetupTable[kLoopOrder];
    e.peak.fftWork = work.data();
    e.peak.env = env.data();
    refinement.magnitudes = magnitudes.data();
    stft.refine.frameLength = kLoopN;
    stft.refinement = &refinement;
    stft.setupN = fftSetupTable[kLoopOrder];
    stft.fftWork = work.data();
    stft.buffers[0] = frameA.data();
    stft.buffers[1] = frameB.data();
    stft.limitSpectrum = limit.data();
    e.limit = &stft;
    // Main passes only unless a test asks for the pre-phase.
    e.p.gapStages = 0;
    e.p.bassExtraStages = 0;
    e.p.bassRampStages = 0;
    e.p.imdProtection = 0;
  }
  ~Loop() { releaseFftSetups(); }
  // The frame in buffer 0 and, as the limit, its own bin magnitudes.
  void load(const std::vector<double>& x) {
    std::vector<std::complex<double>> z(x.begin(), x.end());
    clip_test::fftDouble(z, false);
    for (int32_t k = 0; k <= kLoopN / 2; ++k)
      limit[2 * k] = limit[2 * k + 1] = float(std::abs(z[k]));
    for (int32_t i = 0; i < kLoopN; ++i) frameA[i] = float(x[i]);
  }
  std::vector<double> result(int32_t k) const {
    const std::vector<float>& f = k ? frameB : frameA;
    return std::vector<double>(f.begin(), f.begin() + kLoopN);
  }
  std::vector<float> frameA, frameB, W, M, H, saved, ref, env, limit, residue, split, work, scratch,
      magnitudes;
  RefinementState refinement;
  StftLimitContext stft;
  ClipPassEngine e;
};

std::vector<double> pinkFrame(double peak) {
  std::vector<double> x = clip_test::pinkProgramme(kLoopN, 15000.0, 21);
  for (double& v : x) v *= peak;
  return x;
}

TEST(ClipPasses, ProgrammeComesNearTheCeilingWithoutSplatter) {
  for (uint8_t oversample : {0, 1}) {
    for (uint8_t fast : {0, 1}) {
      Loop l;
      l.e.clip.fast = fast;
      const std::vector<double> in = pinkFrame(3.16 * kFullScale);
      l.load(in);
      const int32_t k =
          runClipPasses(l.e, l.scratch.data(), oversample, 0, 0.0f, 512, 12, 1, 12, 1);
      const std::vector<double> out = l.result(k);
      const double peakDb = 20 * std::log10(clip_test::peakOf(out, 0, kLoopN) / kFullScale);
      EXPECT_LT(peakDb, 1.5) << int(oversample) << int(fast);
      EXPECT_LT(clip_test::splatterDb(out, 16000.0), -45.0) << int(oversample) << int(fast);
      // Louder than the input turned down to the ceiling by its peak.
      const double gainDb = 20 * std::log10(clip_test::rmsOf(out, 0, kLoopN) /
                                            (clip_test::rmsOf(in, 0, kLoopN) * kFullScale /
                                             clip_test::peakOf(in, 0, kLoopN)));
      EXPECT_GT(gainDb, 3.0) << int(oversample) << int(fast);
    }
  }
  // A hard clip of the same frame splatters.
  EXPECT_GT(
      clip_test::splatterDb(clip_test::hardClip(pinkFrame(3.16 * kFullScale), kFullScale), 16000.0),
      -35.0);
}

TEST(ClipPasses, OneTwiceOversampledPassReflectsAboutHalfScale) {
  // One main pass at 2x: the frame upsampled to half level, reflected about
  // 16,384 (the full scale over the factor) with the floor (1 - depth) of
  // it, depth = 0.1 / 1.5, and brought back through a spectral limit that
  // keeps only the tone's own bin. A 1 kHz sine twice over full scale comes
  // out as the fundamental of that reflecting clip, worked out in double on
  // the upsampled sine.
  Loop l;
  const int32_t bin = 43;
  std::vector<double> in(kLoopN);
  for (int32_t i = 0; i < kLoopN; ++i)
    in[i] = 2.0 * kFullScale * std::sin(2 * clip_test::kPi * bin * i / kLoopN);
  l.load(in);
  for (float& v : l.limit) v *= 4.0f;
  const int32_t k = runClipPasses(l.e, l.scratch.data(), 1, 0, 0.0f, 512, 1, 1, 1, 1);
  const double T = 16384.0, F = (1.0 - 0.1 / 1.5) * T;
  std::vector<float> up(2 * kLoopN);
  for (int32_t i = 0; i < 2 * kLoopN; ++i) {
    const double x = kFullScale * std::sin(2 * clip_test::kPi * bin * i / (2.0 * kLoopN));
    const double m = std::min(x, std::max(2 * T - x, F));
    up[i] = float(std::max(m, -std::max(m + 2 * T, F)));
  }
  const double want =
      2.0 * clip_test::toneAmplitude(up.data(), 0, 2 * kLoopN, bin / (2.0 * kLoopN));
  const std::vector<double> out = l.result(k);
  EXPECT_NEAR(clip_test::peakOf(out, 0, kLoopN), want, 0.005 * want);
}

TEST(ClipPasses, NoPassesLeavesTheFrameAndStillTakesTheReference) {
  Loop l;
  l.e.p.gapStages = 2;
  l.e.p.gapSelector = 0;
  const std::vector<double> in = pinkFrame(kFullScale);
  l.load(in);
  // first = -2: a pass count of -2 runs nothing.
  EXPECT_EQ(runClipPasses(l.e, l.scratch.data(), 0, 0, 0.0f, 512, -2, 0, 0, 1), 0);
  for (int32_t i = 0; i < kLoopN; ++i) ASSERT_EQ(l.frameA[i], float(in[i])) << i;
  std::vector<std::complex<double>> z(in.begin(), in.end());
  clip_test::fftDouble(z, false);
  for (int32_t k = 0; k < kLoopN / 2; k += 37)
    ASSERT_NEAR(l.ref[2 * k], z[k].real(), 1e-4 * std::abs(z[0]) + 1.0) << k;
}

TEST(ClipPasses, GapProtectionGivesTheLowsBack) {
  // Pre-phase only: two split stages, merge at the fixed 2,400 / 4,800 Hz.
  Loop l;
  l.e.p.gapStages = 2;
  l.e.p.gapSelector = 0;
  l.e.p.legacy = 1;  // r = 1.1
  std::vector<double> in(kLoopN);
  const int32_t lowBin = 21, highBin = 341;  // 492 Hz and 7,992 Hz
  for (int32_t i = 0; i < kLoopN; ++i)
    in[i] = 0.8 * kFullScale * std::sin(2 * clip_test::kPi * lowBin * i / kLoopN) +
            1.5 * kFullScale * std::sin(2 * clip_test::kPi * highBin * i / kLoopN);
  l.load(in);
  // The limit lets every bin reach twice its own level.
  for (float& v : l.limit) v *= 2.0f;
  const int32_t k = runClipPasses(l.e, l.scratch.data(), 0, 0, 0.0f, 512, 0, 0, 0, 1);
  std::vector<float> out(kLoopN);
  for (int32_t i = 0; i < kLoopN; ++i) out[i] = k ? l.frameB[i] : l.frameA[i];
  EXPECT_NEAR(clip_test::toneAmplitude(out.data(), 0, kLoopN, double(lowBin) / kLoopN),
              0.8 * kFullScale, 1e-3 * kFullScale);
  EXPECT_LT(clip_test::toneAmplitude(out.data(), 0, kLoopN, double(highBin) / kLoopN),
            1.2 * kFullScale);
}

// The keep-same-sign limit of the bass gap section on every pair of edge
// floats (zeros of both signs, subnormals, infinities, NaNs of both signs,
// ordinary values) and three ratios, against the rule as comparisons.
TEST(ClipPasses, OpposingBassLimitOnEdgeFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f,  -0.0f, 1e-40f, -3e-39f, 1e-11f, 0.5f,          -0.5f,         2.0f,
                         -2.0f, 3e38f, -3e38f, inf,     -inf,   std::nanf(""), -std::nanf("")};
  for (float ratio : {0.5f, 2.0f, 0.0f}) {
    std::vector<float> w, m;
    for (float a : edges)
      for (float b : edges) {
        w.push_back(a);
        m.push_back(b);
      }
    std::vector<float> want = w;
    for (size_t k = 0; k < w.size(); ++k) {
      const float a = w[k], b = m[k];
      if ((a > 0.0f && b < 0.0f) || (a < 0.0f && b > 0.0f))
        want[k] = std::copysign(std::min(ratio * std::fabs(a), std::fabs(b)), a);
    }
    const std::vector<float> in = w;
    limitOpposingBass(w.data(), m.data(), int32_t(w.size()), ratio);
    for (size_t k = 0; k < w.size(); ++k)
      ASSERT_EQ(floatBits(w[k]), floatBits(want[k]))
          << "ratio " << ratio << " w " << in[k] << " m " << m[k];
  }
}

// The engine loop's two limit rounds of the bass gap section on every pair
// of edge floats and three ratios, against the rule as comparisons: a run
// of whole groups of eight with a tail, and a run shorter than one group.
TEST(ClipPasses, GapLimitRoundsOnEdgeFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f,  -0.0f, 1e-40f, -3e-39f, 1e-11f, 0.5f,          -0.5f,         2.0f,
                         -2.0f, 3e38f, -3e38f, inf,     -inf,   std::nanf(""), -std::nanf("")};
  auto rule = [](float a, float b, float ratio) {
    if (a >= 0.0f && b <= 0.0f) return std::min(ratio * a, -b);
    if ((b > 0.0f && a == 0.0f) || (b >= 0.0f && a < 0.0f)) return std::max(ratio * a, -b);
    return 0.0f;
  };
  for (float ratio : {0.5f, 2.0f, -1.5f}) {
    for (size_t length : {size_t(225), size_t(7)}) {
      std::vector<float> w, m;
      for (float a : edges)
        for (float b : edges) {
          w.push_back(a);
          m.push_back(b);
        }
      w.resize(length);
      m.resize(length);
      std::vector<float> want(length);
      for (size_t k = 0; k < length; ++k) want[k] = rule(rule(w[k], m[k], ratio), m[k], ratio);
      const std::vector<float> in = w;
      limitGapRounds(w.data(), m.data(), int32_t(length), ratio);
      for (size_t k = 0; k < length; ++k)
        ASSERT_EQ(floatBits(w[k]), floatBits(want[k]))
            << "ratio " << ratio << " w " << in[k] << " m " << m[k] << " at " << k;
    }
  }
}

TEST(ClipPasses, BandMagnitudeSums) {
  std::vector<float> s(kLoopN + 2);
  for (int32_t i = 0; i < kLoopN + 2; ++i) s[i] = float(1000.0 * std::sin(0.37 * i) + 200.0);
  auto mags = [&](int32_t from, int32_t to) {
    double sum = 0;
    for (int32_t k = from; k < to; ++k) sum += std::hypot(double(s[2 * k]), double(s[2 * k + 1]));
    return sum;
  };
  float low = 1.0f, high = 1.0f;
  bandMagnitudeSums(85, 213, kLoopN / 2, s.data(), low, high);
  EXPECT_NEAR(low, 1 + mags(0, 85), 1e-4 * low);
  EXPECT_NEAR(high, 1 + mags(213, kLoopN / 2), 1e-4 * high);
  // The pair form: the low range rounded up to 86 bins, the high one from
  // bin 212; magnitudes within the estimates' 1 %.
  float lowX = 1.0f, highX = 1.0f;
  bandMagnitudeSumsX4(85, 213, kLoopN / 2, s.data(), lowX, highX);
  EXPECT_NEAR(lowX, 1 + mags(0, 86), 1e-2 * lowX);
  EXPECT_NEAR(highX, 1 + mags(212, kLoopN / 2), 1e-2 * highX);
  // Empty ranges leave the outputs.
  low = high = 1.0f;
  bandMagnitudeSums(0, 100, 100, s.data(), low, high);
  EXPECT_EQ(low, 1.0f);
  EXPECT_EQ(high, 1.0f);
}

}  // namespace
}  // namespace clip
}  // namespace quillon
