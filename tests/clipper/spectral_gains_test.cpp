// The mid band's percentile level and the per-bin blend towards a reference:
// checked against the formulas evaluated in double on the same frames.

#include "clipper/engine/spectral_gains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "blocks/clip/clipper_settings.h"
#include "clip_signals.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip {
namespace {

using cd = std::complex<double>;

constexpr int32_t kGainsN = 256;
constexpr int32_t kGainsHalf = kGainsN / 2;

// Builds the FFT set-ups first, because the table entry read next belongs to them; entry 8 is the
// 256-point one (2^8). The context holds raw pointers into `work` and `scratch`, so neither vector
// may be resized while the fixture lives.
struct Gains {
  Gains() : work(2 * kGainsN), scratch(4096) {
    createFftSetups();
    c.setup = fftSetupTable[8];
    c.fftWork = work.data();
    c.rate = 48000.0f;
    c.gainScratch = scratch.data();
  }
  ~Gains() { releaseFftSetups(); }
  std::vector<float> work, scratch;
  SpectralGainContext c;
  SpectralGainParams p;
};

// Tones at a few bins over noise, N + 2 floats.
std::vector<float> tonesOverNoise(uint32_t seed, double toneLevel) {
  // The fixed seed makes a frame repeatable, which the last test relies on to rebuild an
  // overwritten one. A tone of level 2,000 on a whole bin gives a spectral magnitude of 2,000 x
  // 128 = 256,000, against roughly 300 x 16 = 4,800 for the noise.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<float> x(kGainsN + 2, 0.0f);
  for (int32_t i = 0; i < kGainsN; ++i) {
    double v = noise(rng);
    for (int bin : {5, 17, 40})
      v += toneLevel * std::sin(2 * clip_test::kPi * bin * i / kGainsN + bin);
    x[i] = float(v);
  }
  return x;
}

std::vector<cd> spectrumOf(const std::vector<float>& x) {
  std::vector<cd> a(kGainsN);
  for (int32_t i = 0; i < kGainsN; ++i) a[i] = x[i];
  clip_test::fftDouble(a, false);
  return a;
}

// The engine's layout of a double spectrum.
std::vector<float> packed(const std::vector<cd>& s) {
  // Real and imaginary parts alternate over bins 0 to 128, Nyquist included: 129 pairs fill the N
  // + 2 floats.
  std::vector<float> out(kGainsN + 2, 0.0f);
  for (int32_t k = 0; k <= kGainsHalf; ++k) {
    out[2 * k] = float(s[k].real());
    out[2 * k + 1] = float(s[k].imag());
  }
  return out;
}

double levelByFormula(const std::vector<cd>& s, const SpectralGainParams& p, bool wide) {
  std::vector<double> pw(kGainsHalf);
  for (int32_t k = 0; k < kGainsHalf; ++k) pw[k] = std::norm(s[k]);
  std::sort(pw.begin(), pw.end());
  auto m = [&](double q) { return std::sqrt(pw[size_t(std::lround(q * kGainsHalf))] + 1.0); };
  if (!wide) return std::max(m(0.75) * p.lowFactor, p.levelFloor * 1024.0);
  const double spread = 2 * m(0.7) > m(0.9) ? m(0.9) / m(0.7) : 2.0;
  return std::max({m(0.9) * p.highFactor * spread, p.levelFloor * 8192.0, m(0.95) * p.highFactor});
}

TEST(SpectralGains, LevelFromThePercentiles) {
  Gains g;
  g.p.levelFloor = 0.0005f;
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<cd> s = spectrumOf(tonesOverNoise(seed, 2000.0));
    const std::vector<float> bins = packed(s);
    for (bool wide : {false, true}) {
      const double want = levelByFormula(s, g.p, wide);
      EXPECT_NEAR(estimateSpectralLevel(g.c, g.p, bins.data(), wide), want, want * 1e-5)
          << seed << " " << wide;
    }
  }
  // Silence: every percentile magnitude is 1 and the spread 1.
  const std::vector<float> zeros(kGainsN + 2, 0.0f);
  // The factor and the floor win in turn: 0.001 x 8192 = 8.192 stays under the factor's 10, while
  // 0.01 x 8192 = 81.92 exceeds it.
  struct Case {
    float floor;
    bool wide;
    float want;
  } cases[] = {{0.001f, true, 10.0f},
               {0.01f, true, 81.92f},
               {0.001f, false, 12.589258f},
               {0.02f, false, 20.48f}};
  for (const Case& k : cases) {
    g.p.levelFloor = k.floor;
    EXPECT_NEAR(estimateSpectralLevel(g.c, g.p, zeros.data(), k.wide), k.want, 1e-4) << k.floor;
  }
  // The 90th percentile at least twice the 70th: spread 2 exactly. Bins
  // 0..99 at magnitude 9 (power 80 + 1), the rest at 99.
  std::vector<float> steps(kGainsN + 2, 0.0f);
  // Rank 90 falls in the low group and rank 115 in the high one, so the ratio is 99 / 9 = 11 and
  // the cap of 2 applies.
  for (int32_t k = 0; k < kGainsHalf; ++k)
    steps[2 * k] = k < 100 ? std::sqrt(80.0f) : std::sqrt(9800.0f);
  g.p.levelFloor = 0.0f;
  EXPECT_NEAR(estimateSpectralLevel(g.c, g.p, steps.data(), true), 99.0 * 10.0 * 2.0, 1e-3);
}

// computeSpectralGains in double, step by step from the formulas.
std::vector<double> blendByFormula(const std::vector<cd>& R, std::vector<cd> A,
                                   const std::vector<cd>& B, double x, const float* t, double t4) {
  // `A` is taken by value because it is blended in place and then transformed back. `G1` moves a
  // bin from A towards R; `G2` then sets how much of that is kept against B.
  double maxA = 0, maxB = 0;
  for (int32_t k = 0; k < kGainsHalf; ++k) {
    maxA = std::max(maxA, std::norm(A[k]));
    maxB = std::max(maxB, std::norm(B[k]));
  }
  const double L = std::max(x, std::sqrt(maxB));
  std::vector<double> G1(kGainsHalf), G2(kGainsHalf);
  // Slightly above 1, so that the division by `one - v` below stays finite when `v` reaches 1.
  const double one = 1.00001f;
  for (int32_t k = 0; k < kGainsHalf; ++k) {
    const double r = std::norm(R[k]) + 1, a = std::norm(A[k]) + 1, b = std::norm(B[k]) + 1;
    const double g =
        maxA > r ? 1.0 : std::max(0.0, 1 - t[1] * std::max(0.0, 1 + (1 - t[0]) * std::sqrt(a / r)));
    // Reference bins under the level take the plain gain and nothing of B.
    if (L * L > r) {
      G1[k] = g, G2[k] = 1;
      continue;
    }
    const double v = std::min(1.0, std::sqrt(a / r)), w = std::min(1.0, std::sqrt(b / r));
    const double u = std::max(0.01, 1 + t[2] * (w - 1));
    if (u >= v) {
      // Lifts A to the wanted share `u` of the reference. With v = 0.5 and u = 0.8, G1 = 1 - 0.2 /
      // 0.5 = 0.6, and 0.4 x 0.5 + 0.6 x 1 = 0.8 when the phases agree.
      G1[k] = std::min(g, one - (one - u) / (one - v)), G2[k] = 1;
    } else {
      G1[k] = 0;
      // A stands above the wanted share, so B is mixed in to lower it. With v = 0.8, u = 0.6 and B
      // at half of A, G2 = 1 - 0.25 / 0.5 = 0.5, giving 0.5 x 0.8 + 0.5 x 0.4 = 0.6. A B no
      // quieter than A cannot lower it; that case also avoids a zero divisor.
      G2[k] = b / a >= 1 ? 1 : 1 - std::min(1.0, (1 - u / v) / (1 - std::sqrt(b / a)));
    }
  }
  // The largest gain step between neighbouring bins: the bin width of 187.5 Hz over `t4`, at most
  // 0.2. A `t4` of 1,875 gives 0.1.
  const double s = std::min(0.2, 48000.0 / (kGainsN * std::max(1.0, t4)));
  for (std::vector<double>* G : {&G1, &G2}) {
    std::vector<double>& v = *G;
    v[0] = std::min(v[0], 1.0);
    // The upward and downward sweeps only ever lower gains. Both are needed to slope the two sides
    // of a dip: around a 0 with s = 0.2 the neighbours may reach 0.2, then 0.4.
    for (int32_t k = 1; k < kGainsHalf; ++k) v[k] = std::min(v[k], v[k - 1] + s);
    for (int32_t k = kGainsHalf - 2; k >= 0; --k) v[k] = std::min(v[k], v[k + 1] + s);
  }
  for (int32_t k = 0; k < kGainsHalf; ++k) {
    A[k] = G2[k] * ((1 - G1[k]) * A[k] + G1[k] * R[k]) + (1 - G2[k]) * B[k];
    // The mirrored conjugate keeps the inverse transform real. Bin 128 is outside the loop and
    // stays A's own.
    if (k > 0) A[kGainsN - k] = std::conj(A[k]);
  }
  clip_test::fftDouble(A, true);
  std::vector<double> out(kGainsN);
  for (int32_t i = 0; i < kGainsN; ++i) out[i] = A[i].real();
  return out;
}

TEST(SpectralGains, BlendFollowsTheFormulasOnProgramme) {
  Gains g;
  // Tone levels of the reference, a and b: a louder than the reference,
  // and a and b under it with b a little above a (the capped blend).
  const double levels[][3] = {{1500.0, 2500.0, 800.0}, {3000.0, 1000.0, 1100.0}};
  for (const auto& lv : levels) {
    const std::vector<float> ref = tonesOverNoise(7, lv[0]);
    for (bool alt : {false, true}) {
      // B's tone peaks near 800 x 128 = 102,400 or higher, so 10 and 3,000 leave the level to B's
      // peak, while 1e6 lies above the reference tones and sends every bin down the plain-gain
      // branch.
      for (float x : {10.0f, 3000.0f, 1e6f}) {
        std::vector<float> a = tonesOverNoise(8, lv[1]), b = tonesOverNoise(9, lv[2]);
        // The spectra must be taken before the call, which overwrites both `a` and `b`.
        const std::vector<cd> R = spectrumOf(ref), A = spectrumOf(a), B = spectrumOf(b);
        const std::vector<float> r = packed(R);
        const std::vector<double> want =
            blendByFormula(R, A, B, x, alt ? g.p.setTriple : g.p.clearTriple, g.p.slopeWidth);
        computeSpectralGains(g.c, g.p, r.data(), a.data(), b.data(), x, alt);
        double err = 0, peak = 0;
        for (int32_t i = 0; i < kGainsN; ++i) {
          err = std::max(err, std::fabs(a[i] - want[i]));
          peak = std::max(peak, std::fabs(want[i]));
        }
        EXPECT_LT(err, peak * 2e-3) << lv[0] << " " << alt << " " << x;
        // b is left holding its spectrum.
        EXPECT_NEAR(b[2 * 5], B[5].real(), std::abs(B[5]) * 1e-4 + 0.1);
      }
    }
  }
}

TEST(SpectralGains, SettingsTakeTheKeylessValuesAroundTheSpikeKeys) {
  ClipperSettings s{};
  // Each key gets its own value, so a swapped assignment shows up. 3.5 and 7.5 sit between the
  // members of the triples but go to the two factors.
  s.LdGapSmA = 1.5f, s.LdGapSmANext = 2.5f, s.LdGapSmANext2 = 3.5f, s.LdGapSmANext3 = 4.5f;
  s.LdGapSSA = 5.5f, s.LdGapSSANext = 6.5f, s.LdGapSSANext2 = 7.5f, s.LdGapSSANext3 = 8.5f;
  s.LdGapSACNext = 9.5f;
  SpectralGainParams p;
  // Set beforehand to show that loading the settings leaves the floor as it was.
  p.levelFloor = 0.25f;
  spectralGainsFromSettings(s, p);
  const float want[] = {3.5f, 7.5f, 1.5f, 2.5f, 4.5f, 5.5f, 6.5f, 8.5f, 9.5f, 0.25f};
  const float got[] = {p.highFactor,   p.lowFactor,      p.setTriple[0],   p.setTriple[1],
                       p.setTriple[2], p.clearTriple[0], p.clearTriple[1], p.clearTriple[2],
                       p.slopeWidth,   p.levelFloor};
  for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(got[k], want[k]) << k;
}

TEST(SpectralGains, BlendEdgeCases) {
  Gains g;
  // The reference being a's own spectrum and b = a: a comes back.
  std::vector<float> a = tonesOverNoise(11, 2000.0), b = a;
  const std::vector<float> before = a;
  const std::vector<float> r = packed(spectrumOf(a));
  // With all three spectra equal, any mix of them is the same frame, whatever the gains.
  computeSpectralGains(g.c, g.p, r.data(), a.data(), b.data(), 500.0f, true);
  for (int32_t i = 0; i < kGainsN; ++i) ASSERT_NEAR(a[i], before[i], 0.5f) << i;
  // A frame far louder than a quiet reference with the level above it: every
  // gain is 1 and the frame becomes the reference (but for its own
  // Nyquist bin).
  std::vector<float> loud = tonesOverNoise(12, 30000.0), key = loud,
                     quiet = tonesOverNoise(13, 50.0);
  for (int32_t i = 0; i < kGainsN; ++i) quiet[i] *= 0.01f;
  const std::vector<float> rq = packed(spectrumOf(quiet));
  // The level of 1e7 exceeds even the loud tones' 30,000 x 128 = 3.84e6, so no reference bin
  // reaches it.
  computeSpectralGains(g.c, g.p, rq.data(), loud.data(), key.data(), 1e7f, false);
  std::vector<cd> Q = spectrumOf(quiet);
  // `loud` now holds the result, so the input frame is generated again from the same seed to get
  // its Nyquist bin.
  Q[kGainsHalf] = spectrumOf(tonesOverNoise(12, 30000.0))[kGainsHalf];
  clip_test::fftDouble(Q, true);
  for (int32_t i = 0; i < kGainsN; ++i) ASSERT_NEAR(loud[i], Q[i].real(), 0.01) << i;
}

}  // namespace
}  // namespace clip
}  // namespace quillon
