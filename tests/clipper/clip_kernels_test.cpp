// The engine's envelope clamps, clip laws and bin limiters against values
// worked out by hand or in double.

#include "clipper/engine/clip_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"
#include "dynamics/numeric.h"

namespace quillon {
namespace clip {
namespace {

TEST(ClipKernels, EnvelopeClampTable) {
  // Ceiling g env hi = 2 x 0.5 x 1.0 = 1.0 above, g env lo = 0.5 below.
  struct Case {
    float x, want;
  } cases[] = {{0.3f, 0.3f}, {1.0f, 1.0f}, {1.7f, 1.0f}, {-0.4f, -0.4f}, {-0.9f, -0.5f}};
  std::vector<float> x, env(8, 0.5f);
  for (const Case& c : cases) x.push_back(c.x);
  while (x.size() < 8) x.push_back(0.0f);
  std::vector<float> plain = x, fast = x, copy(8, 9.0f);
  clampToEnvelope(8, plain.data(), env.data(), 2.0f, 1.0f, 0.5f);
  clampToEnvelopeX4(8, fast.data(), env.data(), 2.0f, 1.0f, 0.5f);
  clampToEnvelopeCopy(8, x.data(), env.data(), copy.data(), 2.0f, 1.0f, 0.5f);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(plain[i], cases[i].want) << i;
    EXPECT_EQ(fast[i], cases[i].want) << i;
    EXPECT_EQ(copy[i], cases[i].want) << i;
  }
  EXPECT_EQ(x[2], 1.7f);  // the copy form leaves its source alone
}

// The final pass's ceiling by a smooth gain: each over opens a dip of
// (1 - (k / (w + 1))^2)^2 x its depth, reaching the limit at the over;
// samples out of every dip's reach keep their bits; a block without an
// over is not touched.
TEST(ClipKernels, SmoothClampDipsTheGainAroundEachOver) {
  constexpr int32_t kN = 128, kW = 4;
  for (bool fast : {false, true}) {
    std::vector<float> x(kN, 0.5f), env(kN, 0.5f), gain(kN);
    x[40] = 2.0f;    // limit 2 x 0.5 x 1.0 = 1.0: depth 0.5
    x[90] = -3.0f;   // limit 2 x 0.5 x 0.5 = 0.5: depth 5 / 6
    x[93] = -0.25f;  // under its limit, inside the second dip
    const std::vector<float> before = x;
    smoothClampToEnvelope(kN, x.data(), env.data(), 2.0f, 1.0f, 0.5f, kW, gain.data(), fast);
    auto dip = [](double depth, int32_t k) {
      const double u = 1.0 - std::pow(k / double(kW + 1), 2.0);
      return 1.0 - depth * u * u;
    };
    EXPECT_EQ(x[40], 1.0f);
    EXPECT_EQ(x[90], -0.5f);
    for (int32_t k = 1; k <= kW; ++k) {
      for (int32_t at : {40 - k, 40 + k}) EXPECT_NEAR(x[at], 0.5 * dip(0.5, k), 1e-6) << at;
      EXPECT_NEAR(x[90 - k], 0.5 * dip(5.0 / 6.0, k), 1e-6) << 90 - k;
    }
    EXPECT_NEAR(x[93], -0.25 * dip(5.0 / 6.0, 3), 1e-6);
    for (int32_t i = 0; i < kN; ++i) {
      if (std::abs(i - 40) > kW && std::abs(i - 90) > kW) {
        EXPECT_EQ(x[i], before[i]) << i;
      }
    }
    // Overs next to the block's first and last samples: their dips reach
    // the ends and stop there.
    std::vector<float> ends(kN, 0.5f);
    ends[1] = ends[kN - 2] = 2.0f;
    const std::vector<float> endsBefore = ends;
    smoothClampToEnvelope(kN, ends.data(), nullptr, 1.0f, 1.0f, 1.0f, kW, gain.data(), fast);
    EXPECT_EQ(ends[1], 1.0f);
    EXPECT_EQ(ends[kN - 2], 1.0f);
    for (int32_t k = 1; k <= kW; ++k) {
      EXPECT_NEAR(ends[1 + k], 0.5 * dip(0.5, k), 1e-6) << 1 + k;
      EXPECT_NEAR(ends[kN - 2 - k], 0.5 * dip(0.5, k), 1e-6) << kN - 2 - k;
    }
    EXPECT_NEAR(ends[0], 0.5 * dip(0.5, 1), 1e-6);
    EXPECT_NEAR(ends[kN - 1], 0.5 * dip(0.5, 1), 1e-6);
    EXPECT_EQ(ends[kW + 2], endsBefore[kW + 2]);
    std::vector<float> under(kN, 0.99f), kept = under;
    smoothClampToEnvelope(kN, under.data(), nullptr, 1.0f, 1.0f, 1.0f, kW, gain.data(), fast);
    EXPECT_EQ(under, kept);
  }
}

// The smooth clamp's gain against its plain form (each dip's gains taken
// one by one through the compare), bit for bit, over blocks that hold
// subnormal, zero, huge, infinite and NaN samples and envelope values, at
// half-widths from none to past the largest, both clamp forms.
TEST(ClipKernels, SmoothClampKeepsTheBitsOfItsPlainForm) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> sampleEdges = {0.0f,   -0.0f, 1e-40f, -3e-42f, 1.5f,  -2.0f,  3e38f,
                                          -3e38f, inf,   -inf,   nan,     1.01f, -0.999f};
  const std::vector<float> envelopeEdges = {1.0f,  0.0f, 1e-40f, 1e-12f, 0.5f,
                                            3e38f, inf,  -inf,   0.75f,  1e-30f};
  auto plain = [](int32_t n, float* x, const float* env, float g, float hi, float lo, int32_t w,
                  float* gain) {
    w = std::clamp(w, 0, 128);
    auto limitAt = [&](int32_t i) {
      const float e = g * (env ? env[i] : 1.0f);
      return x[i] >= 0.0f ? e * hi : e * lo;
    };
    int32_t firstOver = -1;
    for (int32_t i = 0; i < n && firstOver < 0; ++i)
      if (std::fabs(x[i]) > limitAt(i)) firstOver = i;
    if (firstOver < 0) return false;
    std::vector<float> shape(w + 1);
    for (int32_t k = 0; k <= w; ++k) {
      const float u = float(k) / float(w + 1);
      const float v = 1.0f - u * u;
      shape[k] = v * v;
    }
    std::fill(gain, gain + n, 1.0f);
    for (int32_t i = firstOver; i < n; ++i) {
      const float a = std::fabs(x[i]), limit = limitAt(i);
      if (!(a > limit)) continue;
      const float depth = 1.0f - limit / a;
      for (int32_t j = std::max(i - w, 0); j <= std::min(i + w, n - 1); ++j) {
        const float dip = 1.0f - depth * shape[j > i ? j - i : i - j];
        if (dip < gain[j]) gain[j] = dip;
      }
    }
    return true;
  };
  auto bits = [](float f) { return std::isnan(f) ? 0x7fc00000u : std::bit_cast<uint32_t>(f); };
  constexpr int32_t kN = 203;
  uint32_t seed = 77;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int32_t round = 0; round < 24; ++round) {
    std::vector<float> x(kN), env(kN);
    for (int32_t i = 0; i < kN; ++i) {
      const uint32_t r = next();
      x[i] = r % 4 == 0 ? sampleEdges[(r >> 8) % sampleEdges.size()]
                        : float(int32_t(r >> 9) - (1 << 22)) / float(1 << 22) * 1.3f;
      env[i] = (next() >> 4) % 5 == 0 ? envelopeEdges[(r >> 12) % envelopeEdges.size()]
                                      : 0.5f + float(next() >> 9) / float(1 << 24);
    }
    // An infinite sample under a limit of -inf: a NaN depth.
    if (round % 3 == 0) x[17] = inf, env[17] = -inf;
    for (int32_t w : {0, 1, 3, 24, 128, 300}) {
      for (bool fast : {false, true}) {
        for (const float* e :
             {static_cast<const float*>(env.data()), static_cast<const float*>(nullptr)}) {
          std::vector<float> got = x, want = x, gotGain(kN, 7.0f), wantGain(kN, 7.0f);
          smoothClampToEnvelope(kN, got.data(), e, 1.1f, 1.0f, 0.9f, w, gotGain.data(), fast);
          if (plain(kN, want.data(), e, 1.1f, 1.0f, 0.9f, w, wantGain.data())) {
            for (int32_t i = 0; i < kN; ++i) want[i] = want[i] * wantGain[i];
            std::vector<float> clamped = want;
            (fast ? clampToEnvelopeX4 : clampToEnvelope)(kN - (fast ? kN % 4 : 0), clamped.data(),
                                                         e, 1.1f, 1.0f, 0.9f);
            if (fast) {
              const int32_t body = kN - kN % 4;
              clampToEnvelope(kN - body, clamped.data() + body, e ? e + body : nullptr, 1.1f, 1.0f,
                              0.9f);
            }
            want = clamped;
          }
          for (int32_t i = 0; i < kN; ++i) {
            ASSERT_EQ(bits(gotGain[i]), bits(wantGain[i]))
                << "gain, round " << round << " w " << w << " fast " << fast << " at " << i;
            ASSERT_EQ(bits(got[i]), bits(want[i]))
                << "sample, round " << round << " w " << w << " fast " << fast << " at " << i;
          }
        }
      }
    }
  }
}

// The clamp with its envelope tested beforehand against the clamp that tests
// it itself, bit for bit: envelopes that keep the fast products (ordinary,
// zero, infinite) and ones that do not (subnormal, 2^-61, NaN, and one
// whose product with 2^-59 rounds up to the smallest normal, which the
// vector unit flushes), factors either side of the test's bounds, and a
// test taken for another length (the clamp then tests the envelope itself).
TEST(ClipKernels, EnvelopeTestedBeforehandKeepsTheClampsBits) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr int32_t kN = 64;
  const float specials[] = {0.0f, inf, 1e-40f, 0x1p-61f, nan, 1e30f, 0x1p-59f, 0x1.fffffep-68f};
  std::vector<float> x(kN);
  for (int32_t i = 0; i < kN; ++i) x[i] = float((i * 37) % 23 - 11) * 0.13f;
  x[5] = 1e-40f, x[9] = -inf, x[12] = nan, x[20] = -0.0f, x[kN / 2 + 1] = 0.7f;
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  for (int32_t special = -1; special < int32_t(std::size(specials)); ++special) {
    std::vector<float> env(kN);
    for (int32_t i = 0; i < kN; ++i) env[i] = 0.25f + 0.01f * float(i);
    if (special >= 0) env[kN / 2 + 1] = specials[special];
    for (float g : {1.0f, 0x1p-59f, 0x1p-62f, 3e-39f}) {
      for (int32_t testedOver : {kN, kN - 4}) {
        std::vector<float> want = x, got = x;
        clampToEnvelopeX4(kN, want.data(), env.data(), g, 1.0f, 0.5f);
        clampToEnvelopeX4Tested(kN, got.data(), testEnvelope(env.data(), testedOver), g, 1.0f,
                                0.5f);
        for (int32_t i = 0; i < kN; ++i)
          ASSERT_EQ(bits(got[i]), bits(want[i])) << "special " << special << " g " << g
                                                 << " tested over " << testedOver << " at " << i;
      }
    }
  }
}

// A clip spreads its products over the whole band; the smooth gain keeps
// them near the tone: a 1 kHz sine 2 dB over its limit, energy above 5 kHz.
TEST(ClipKernels, SmoothClampKeepsItsProductsNearTheTone) {
  constexpr int32_t kN = 4096;
  std::vector<float> smooth(kN), hard(kN), gain(kN);
  for (int32_t i = 0; i < kN; ++i)
    smooth[i] = hard[i] = float(1.25 * std::sin(2.0 * clip_test::kPi * 1000.0 * i / 48000.0));
  smoothClampToEnvelope(kN, smooth.data(), nullptr, 1.0f, 1.0f, 1.0f, 24, gain.data(), false);
  clampToEnvelope(kN, hard.data(), nullptr, 1.0f, 1.0f, 1.0f);
  const std::vector<double> s(smooth.begin(), smooth.end()), h(hard.begin(), hard.end());
  EXPECT_LE(clip_test::peakOf(s, 0, kN), 1.0);
  EXPECT_GT(clip_test::peakOf(s, 0, kN), 0.999);
  const double smoothDb = clip_test::energyAboveDb(s, 0, kN, 5000.0);
  const double hardDb = clip_test::energyAboveDb(h, 0, kN, 5000.0);
  EXPECT_LT(smoothDb, hardDb - 20.0) << smoothDb << " against " << hardDb;
}

TEST(ClipKernels, FastFormsLeaveTheTailAndShortFramesAlone) {
  std::vector<float> x(7, 5.0f);
  clampToEnvelopeX4(7, x.data(), nullptr, 1.0f, 1.0f, 1.0f);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(x[i], 1.0f);
  for (int32_t i = 4; i < 7; ++i) EXPECT_EQ(x[i], 5.0f);
  std::vector<float> y(3, 5.0f);
  clampToEnvelopeX4(3, y.data(), nullptr, 1.0f, 1.0f, 1.0f);
  reflectClipX4(3, y.data(), nullptr, 1.0f, 0.25f);
  for (float v : y) EXPECT_EQ(v, 5.0f);
}

TEST(ClipKernels, ReflectingClipTable) {
  // T = 1 (g = 1, env = 1), F = 0.25: mirrored about +-T, never past +-F.
  struct Case {
    float x, want;
  } cases[] = {{0.5f, 0.5f},    {1.5f, 0.5f}, {3.0f, 0.25f},  {-1.5f, -0.5f},
               {-3.0f, -0.25f}, {1.0f, 1.0f}, {-0.2f, -0.2f}, {1.9f, 0.25f}};
  std::vector<float> x;
  for (const Case& c : cases) x.push_back(c.x);
  std::vector<float> plain = x, fast = x;
  reflectClip(8, plain.data(), nullptr, 1.0f, 0.25f);
  reflectClipX4(8, fast.data(), nullptr, 1.0f, 0.25f);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FLOAT_EQ(plain[i], cases[i].want) << cases[i].x;
    EXPECT_FLOAT_EQ(fast[i], cases[i].want) << cases[i].x;
  }
}

TEST(ClipKernels, ResidueAndCompensatedClip) {
  // hi = 1.0, lo = 0.9, g = 10, env = 1: ceiling +10 / -9.
  std::vector<float> x = {12.0f, -11.0f, 10.0f, 4.0f}, residue(4, -1.0f);
  std::vector<float> fast = x, fastResidue(4, -1.0f);
  clipWithResidue(x.data(), nullptr, 0, 4, 10.0f, 1.0f, 0.9f, residue.data());
  clipWithResidueX4(fast.data(), nullptr, 0, 4, 10.0f, 1.0f, 0.9f, fastResidue.data());
  const float wantX[] = {10.0f, -9.0f, 10.0f, 4.0f}, wantR[] = {2.0f, 2.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(x[i], wantX[i]);
    EXPECT_EQ(residue[i], wantR[i]);
    EXPECT_EQ(fast[i], wantX[i]);
    EXPECT_EQ(fastResidue[i], wantR[i]);
  }
  // A later pass: the overshoot came back as r; the sample is pushed inside
  // by f r with t = min(|r| / (residue + 1), kmax), f = 1 / (1 - t) - 1.
  // Sample 0: r = 1, residue 2: t = 1/3, f = 0.5, w = 0.5: 9.5, residue 1.5.
  // Sample 1: r = -6, residue 2: t = min(2, kmax 0.875), f = 7, w = -42
  // limited to -9: 0 (never past zero), residue |-6 - 9| = 15.
  // Sample 2: exactly at the ceiling: r = 0, w = 0, residue 0.
  std::vector<float> y = {11.0f, -15.0f, 10.0f, 3.0f}, res = {2.0f, 2.0f, 0.0f, 5.0f};
  std::vector<float> yf = y, resf = res;
  compensatedClip(y.data(), nullptr, 0, 4, 10.0f, 1.0f, 0.9f, 0.875f, res.data());
  compensatedClipX4(yf.data(), nullptr, 0, 4, 10.0f, 1.0f, 0.9f, 0.875f, resf.data());
  const float wantY[] = {9.5f, 0.0f, 10.0f, 3.0f}, wantRes[] = {1.5f, 15.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(y[i], wantY[i], 1e-5) << i;
    EXPECT_NEAR(res[i], wantRes[i], 1e-5) << i;
    // The fast form's single estimates: within a few per cent.
    EXPECT_NEAR(yf[i], wantY[i], 0.02f * std::fabs(wantY[i]) + 0.01f) << i;
  }
}

TEST(ClipKernels, WholeFrameClampScalesTheFrameInsteadOfFlatteningIt) {
  // Sum 40 against an envelope sum of 4 x 5 = 20 x g 1: ratio 0.5; the
  // frame keeps its shape.
  std::vector<float> x = {4.0f, 8.0f, 12.0f, 16.0f}, env(4, 5.0f);
  EXPECT_TRUE(clampFrameSum(4, x.data(), env.data(), 1.0f, 1.0f, 1.0f));
  const float want[] = {2.0f, 4.0f, 6.0f, 8.0f};
  for (int32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(x[i], want[i]);
  // Inside the bounds: unchanged.
  std::vector<float> y = {1.0f, -2.0f, 3.0f, 1.0f};
  EXPECT_FALSE(clampFrameSum(4, y.data(), env.data(), 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(y[1], -2.0f);
  // Below the lower bound (-0.5 x 20 = -10): sum -20, ratio 0.5.
  std::vector<float> z = {-5.0f, -5.0f, -5.0f, -5.0f};
  EXPECT_TRUE(clampFrameSum(4, z.data(), env.data(), 1.0f, 1.0f, 0.5f));
  EXPECT_FLOAT_EQ(z[0], -2.5f);
}

TEST(ClipKernels, BinLimitTable) {
  // n = 8: bins 0 .. 4 (10 floats, 12 with the fast form's extra pair).
  // Limits 5 each; bins: within (3, 4) = 5, twice (6, 8) = 10, zero,
  // (0, -2), (30, 40) = 50.
  std::vector<float> spectrumBins = {3, 4, 6, 8, 0, 0, 0, -2, 30, 40, 0, 0};
  std::vector<float> limit(12, 5.0f);
  std::vector<float> plain = spectrumBins, fast = spectrumBins;
  limitBinMagnitudes(8, plain.data(), limit.data(), 1.0f);
  limitBinMagnitudesX4(8, fast.data(), limit.data(), 1.0f);
  const float want[] = {3, 4, 3, 4, 0, 0, 0, -2, 3, 4};
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_NEAR(plain[i], want[i], 1e-5f) << i;
    EXPECT_NEAR(fast[i], want[i], 0.01f * std::fabs(want[i]) + 1e-6f) << i;
  }
  // The factor k scales the limits: k = 2 leaves the bin of magnitude 10.
  std::vector<float> k2 = spectrumBins;
  limitBinMagnitudes(8, k2.data(), limit.data(), 2.0f);
  EXPECT_FLOAT_EQ(k2[2], 6.0f);
  EXPECT_FLOAT_EQ(k2[8], 6.0f);
}

// Random words and the floats the vector unit treats specially: zeros of
// both signs, subnormals, the limits' floor, huge values, infinities, NaN.
struct SpecialFloats {
  explicit SpecialFloats(uint32_t seed) : state(seed) {}
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
  static float special(int32_t k) {
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f,   -0.0f, 1e-40f, -3e-39f,       1e-11f,  1e38f,
                            -1e38f, inf,   -inf,   std::nanf(""), 26214.4f};
    return values[k % 11];
  }
  uint32_t state;
};

void expectFastBinLimitBits(int32_t n);

TEST(ClipKernels, FastBinLimitHasTheVectorUnitsBits) {
  // The fast form against the same steps in the vector unit's four-lane
  // arithmetic (the ARM target's): magnitudes over the whole float range,
  // subnormals, zeros, infinities and NaNs in bins and limits, k < 1 and
  // k > 1. Every float must match bit for bit. The sizes give whole groups
  // of eight bins and every remainder the eight-bin loop leaves (n = 8:
  // none of them whole, 6 bins; 20: 12 bins, 4 left; 56: 30, 6 left; 4,096:
  // 2,050, 2 left).
  for (int32_t n : {8, 20, 56, 4096}) {
    SCOPED_TRACE(n);
    expectFastBinLimitBits(n);
  }
}

// The batch-layout limiter against each lane's spectrum limited alone
// (unpacked, limited by its own row, packed again), bit for bit: four and
// eight lanes (the eight-lane vector path and the lane-by-lane one), both
// forms, part-filled batches (the lanes from `used` on take row 0, inside
// the rows), bins with the specials of the fast form's test, and DC and
// Nyquist over their limits.
TEST(ClipKernels, BatchBinLimitIsEachLanesLimit) {
  const int32_t n = 64, stride = 70;
  for (int32_t lanes : {4, 8}) {
    for (int32_t used : {lanes, 3}) {
      for (bool fast : {true, false}) {
        SCOPED_TRACE(testing::Message() << lanes << " lanes, " << used << " used, fast " << fast);
        SpecialFloats sp(uint32_t(lanes * 10 + used));
        std::vector<float> batch(size_t(n) * lanes), limits(size_t(stride) * lanes);
        for (float& x : batch) x = float(int32_t(sp.next() >> 8) - (1 << 23)) / 65536.0f;
        for (float& l : limits) l = float(sp.next() >> 8) / 65536.0f;
        for (size_t i = 0; i < batch.size(); i += 13) batch[i] = sp.special(int32_t(i / 13));
        for (int32_t t = 0; t < lanes; ++t) {
          batch[t] = 1e4f;           // DC
          batch[lanes + t] = -1e4f;  // Nyquist
        }
        std::vector<float> want = batch;
        for (int32_t t = 0; t < lanes; ++t) {
          std::vector<float> one(n + 4, 0.0f);
          for (int32_t j = 0; j < n; ++j) one[j] = batch[j * lanes + t];
          packedToSpectrum(n, one.data());
          const float* row = limits.data() + (t < used ? t : 0) * stride;
          (fast ? limitBinMagnitudesX4 : limitBinMagnitudes)(n, one.data(), row, 0.8f);
          spectrumToPacked(n, one.data());
          for (int32_t j = 0; j < n; ++j) want[j * lanes + t] = one[j];
        }
        limitBatchBins(fast, n, lanes, used, batch.data(), limits.data(), stride, 0.8f);
        for (size_t i = 0; i < batch.size(); ++i)
          ASSERT_EQ(floatBits(batch[i]), floatBits(want[i])) << "float " << i;
        EXPECT_NE(want[0], 1e4f);
      }
    }
  }
}

// The bin limiter's steps in the vector unit's four-lane arithmetic, over
// whole groups of four floats (two bins).
void binLimitInLanes(std::vector<float>& lanes, const std::vector<float>& limit, float k) {
  const Lane4 kv = Lane4::splat(k), one = Lane4::splat(1.0f), floor = Lane4::splat(1e-11f);
  for (size_t q = 0; q < lanes.size() / 4; ++q) {
    float* p = lanes.data() + 4 * q;
    const Lane4 v = Lane4::load(p);
    const Lane4 sq = v * v;
    const float a = sq.v[0] + sq.v[1], b = sq.v[2] + sq.v[3];
    const Lane4 m = max4(Lane4{{a, a, b, b}}, floor);
    const Lane4 r = recipEstimate4(recipEstimate4(rsqrtEstimate4(m)));
    (v * min4(one, kv * Lane4::load(limit.data() + 4 * q) * r)).store(p);
  }
}

void expectFastBinLimitBits(int32_t n) {
  const int32_t floats = 4 * (n / 4 + 1);
  std::vector<float> bins(floats), limit(floats);
  SpecialFloats sp(3 + uint32_t(n));
  for (int32_t i = 0; i < floats; ++i) {
    const uint32_t r = sp.next();
    // Any sign, exponent and mantissa: sums of squares cover every exponent.
    bins[i] =
        bitsFloat((r & 0x80000000u) | (((r >> 23) % 190 + 30) << 23) | (sp.next() & 0x7FFFFF));
    limit[i] = bitsFloat((((sp.next() >> 23) % 190 + 30) << 23) | (sp.next() & 0x7FFFFF));
    if (i % 37 == 0) bins[i] = sp.special(i / 37);
    if (i % 41 == 0) limit[i] = sp.special(i / 41);
  }
  // The first bin (DC) well over its limit: it is limited like every other.
  bins[0] = bins[1] = 1e6f;
  limit[0] = limit[1] = 10.0f;
  for (float k : {1.0f, 0.5f, 3.0f}) {
    std::vector<float> fast = bins, lanes = bins;
    limitBinMagnitudesX4(n, fast.data(), limit.data(), k);
    binLimitInLanes(lanes, limit, k);
    for (int32_t i = 0; i < floats; ++i)
      ASSERT_EQ(floatBits(fast[i]), floatBits(lanes[i])) << "k " << k << " float " << i;
    EXPECT_NEAR(std::hypot(fast[0], fast[1]), 10.0 * k, 0.01 * 10.0 * k);
  }
}

// The fast bin limiter against the vector unit's four-lane steps over spectra
// of one magnitude range each: programme bins and limits, ranges about the
// edges of the limiter's plain-arithmetic range (2^-32 and 2^32), and a wide
// range whose products leave the normal range; random signs, exact zeros of
// both signs and NaNs among the floats, open (+inf), zero, negative and NaN
// limits.
TEST(ClipKernels, FastBinLimitKeepsItsBitsOverEveryMagnitudeRange) {
  struct Range {
    int32_t lowExponent, highExponent;
  };
  const Range ranges[] = {{-13, 27}, {-34, -28}, {28, 34}, {-100, 100}, {-60, -30}};
  const int32_t n = 4096, floats = 4 * (n / 4 + 1);
  for (const Range& range : ranges) {
    SCOPED_TRACE(range.lowExponent);
    SpecialFloats sp(uint32_t(range.highExponent + 200));
    auto draw = [&] {
      const double u = double(sp.next() >> 8) / double(1u << 24);
      const double e = range.lowExponent + u * (range.highExponent - range.lowExponent);
      return float(std::exp2(e));
    };
    std::vector<float> bins(floats), limit(floats);
    for (int32_t i = 0; i < floats; ++i) {
      bins[i] = sp.next() & 1u ? -draw() : draw();
      limit[i] = draw();
      if (i % 23 == 0) bins[i] = i % 2 ? -0.0f : 0.0f;
      if (i % 29 == 0) limit[i] = 0.0f;
      if (i % 31 == 0) limit[i] = std::numeric_limits<float>::infinity();
      if (i % 37 == 0) limit[i] = i % 2 ? -draw() : -0.0f;
      if (i % 43 == 0) limit[i] = std::nanf("");
      if (i % 47 == 0) bins[i] = std::nanf("");
    }
    for (float k : {1.0f, 0.25f, 3.0f, 1e-6f}) {
      std::vector<float> fast = bins, lanes = bins;
      limitBinMagnitudesX4(n, fast.data(), limit.data(), k);
      binLimitInLanes(lanes, limit, k);
      for (int32_t i = 0; i < floats; ++i)
        ASSERT_EQ(floatBits(fast[i]), floatBits(lanes[i])) << "k " << k << " float " << i;
    }
  }
}

// The four envelope lanes of samples j .. j + 3 at rate K.
template <int K>
Lane4 envelopeLanes(const float* env, int32_t j) {
  if (env == nullptr) return Lane4::splat(1.0f);
  return Lane4{{env[j / K], env[(j + 1) / K], env[(j + 2) / K], env[(j + 3) / K]}};
}

template <int K>
void checkFastClipsAgainstLanes(const std::vector<float>& x, const std::vector<float>& env,
                                int32_t n) {
  const float g = 0.8f, k = 0.3f, hi = 0.98f, lo = 0.9f;
  for (const float* e : {env.data(), static_cast<const float*>(nullptr)}) {
    std::vector<float> reflect = x, reflectLanes = x, clamp = x, clampLanes = x;
    if constexpr (K == 1) {
      reflectClipX4(n, reflect.data(), e, g, k);
      clampToEnvelopeX4(n, clamp.data(), e, g, hi, lo);
    } else if constexpr (K == 2) {
      reflectClipUp2X4(n, reflect.data(), e, g, k);
      clampToEnvelopeUp2X4(n, clamp.data(), e, g, hi, lo);
    } else {
      reflectClipUp4X4(n, reflect.data(), e, g, k);
      clampToEnvelopeUp4X4(n, clamp.data(), e, g, hi, lo);
    }
    const Lane4 two = Lane4::splat(2.0f), zero = Lane4::splat(0.0f);
    const Lane4 gv = Lane4::splat(g), kv = Lane4::splat(k);
    const Lane4 gh = Lane4::splat(g * hi), gl = Lane4::splat(g * lo);
    // The fast forms take whole groups of four envelope values; the
    // samples of the envelope values after them stay as they were.
    const int32_t covered = n < 4 ? 0 : K * (n - n % 4);
    for (int32_t i = 0; i + 4 <= covered; i += 4) {
      const Lane4 ev = envelopeLanes<K>(e, i);
      const Lane4 t = gv * ev, f = kv * ev, v = Lane4::load(reflectLanes.data() + i);
      const Lane4 m = min4(v, max4(two * t - v, f));
      max4(m, zero - max4(m + two * t, f)).store(reflectLanes.data() + i);
      const Lane4 u = ev * gh, l = zero - ev * gl;
      max4(min4(Lane4::load(clampLanes.data() + i), u), l).store(clampLanes.data() + i);
    }
    for (int32_t i = 0; i < K * n; ++i) {
      ASSERT_EQ(floatBits(reflect[i]), floatBits(reflectLanes[i])) << K << " reflect " << i;
      ASSERT_EQ(floatBits(clamp[i]), floatBits(clampLanes[i])) << K << " clamp " << i;
    }
    if constexpr (K != 2) {
      // The residue clip over a range that starts and ends inside a group
      // of four: it takes the whole groups from start / 4 to end / 4.
      const int32_t start = 6, end = K * n - 3;
      std::vector<float> residue = x, residueLanes = x, left(K * n, -1.0f), leftLanes = left;
      (K == 1 ? clipWithResidueX4 : clipWithResidueUp4X4)(residue.data(), e, start, end, g, hi, lo,
                                                          left.data());
      const Lane4 hv = Lane4::splat(hi), lv = Lane4::splat(lo);
      for (int32_t i = 4 * (start / 4); i + 4 <= 4 * (end / 4); i += 4) {
        const Lane4 ev = gv * envelopeLanes<K>(e, i), v = Lane4::load(residueLanes.data() + i);
        const Lane4 c = max4(zero - ev * lv, min4(ev * hv, v)), d = v - c;
        for (int32_t k = 0; k < 4; ++k) leftLanes[i + k] = std::fabs(d.v[k]);
        c.store(residueLanes.data() + i);
      }
      for (int32_t i = 0; i < K * n; ++i) {
        ASSERT_EQ(floatBits(residue[i]), floatBits(residueLanes[i])) << K << " residue clip " << i;
        ASSERT_EQ(floatBits(left[i]), floatBits(leftLanes[i])) << K << " residue " << i;
      }
      // The compensated clip, with earlier residues over the whole range
      // (the samples reversed), against the vector unit's estimates and
      // the plain compare-selects.
      const float kmax = 0.875f;
      std::vector<float> comp = x, compLanes = x, res(x.rbegin(), x.rend()), resLanes = res;
      (K == 1 ? compensatedClipX4 : compensatedClipUp4X4)(comp.data(), e, start, end, g, hi, lo,
                                                          kmax, res.data());
      for (int32_t i = 4 * (start / 4); i < 4 * (end / 4); ++i) {
        const float ev = flushToZero(g * (e ? e[i / K] : 1.0f));
        const float c = minSelect(maxSelect(-(ev * lo), compLanes[i]), ev * hi);
        const float r = compLanes[i] - c;
        const float t = minSelect(std::fabs(r) * armRecipEstimate(resLanes[i] + 1.0f), kmax);
        const float bound = std::fabs(c);
        const float w =
            minSelect(maxSelect((armRecipEstimate(1.0f - t) - 1.0f) * r, -bound), bound);
        compLanes[i] = c - w;
        resLanes[i] = std::fabs(r + w);
      }
      for (int32_t i = 0; i < K * n; ++i) {
        ASSERT_EQ(floatBits(comp[i]), floatBits(compLanes[i])) << K << " compensated " << i;
        ASSERT_EQ(floatBits(res[i]), floatBits(resLanes[i])) << K << " its residue " << i;
      }
    }
  }
}

TEST(ClipKernels, FastClipsHaveTheVectorUnitsBits) {
  // The fast reflect and envelope clamps at rates 1, 2 and 4 (and the
  // residue and compensated clips at 1 and 4) against the same steps in
  // the vector unit's four-lane arithmetic: programme-sized samples with
  // zeros of both signs, subnormals, infinities and NaNs in the samples
  // and the envelope, with and without an envelope. 21 samples leave two
  // groups of eight, one of four and one sample over.
  for (const int32_t n : {256, 21}) {
    SpecialFloats sp(9);
    std::vector<float> x(4 * n), env(n);
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = (float(sp.next() >> 8) / float(1u << 24) - 0.5f) * 120000.0f;
      if (i % 29 == 0) x[i] = sp.special(i / 29);
    }
    // Every special also inside the residue and compensated clips' range
    // at rate 1 (from sample 6 on), a NaN among them.
    for (int32_t k = 0; k < 11 && 9 + 7 * k < n - 3; ++k) x[9 + 7 * k] = sp.special(k);
    for (int32_t i = 0; i < n; ++i) {
      env[i] = 0.5f + float(sp.next() >> 8) / float(1u << 24) * 40000.0f;
      if (i % 31 == 0) env[i] = sp.special(i / 31);
    }
    checkFastClipsAgainstLanes<1>(x, env, n);
    checkFastClipsAgainstLanes<2>(x, env, n);
    checkFastClipsAgainstLanes<4>(x, env, n);
    // Envelope values just above the least normal float, whose products
    // with the clamp's factors fall below it: the NEON clamp then leaves
    // its whole-run form for the vector-by-vector one.
    std::vector<float> low = env;
    for (int32_t i = 5; i < n; i += 17) low[i] = 0x1.2p-126f;
    checkFastClipsAgainstLanes<1>(x, low, n);
  }
}

// The compensated clip's four-lane form against the same steps in the
// vector unit's arithmetic, on the inputs whose every step it can show to
// stay away from NEON's flush (samples, envelopes and earlier residues
// zero or from 2^-40 to 2^40, the gain, bounds and kmax within their own
// ranges) and just outside them: programme under a window falling to 1e-12,
// noise, silence, edge values at and beyond each bound (subnormals, 2^-41,
// 2^-40, 2^40, 2^41, -0 residues, infinities, NaNs), and samples and
// envelopes just over the least normal float, whose differences NEON
// flushes; gains from 2^-11 to 2^21 (the engine's is the full scale).
TEST(ClipKernels, CompensatedClipFormOnEverySignal) {
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f,          -0.0f,   1e-40f,    0x1p-41f, 0x1p-40f, -0x1p-40f,
                         0x1p40f,       0x1p41f, -0x1p41f,  3e38f,    inf,      -inf,
                         std::nanf(""), 0.5f,    -20000.0f, 1e-12f};
  SpecialFloats sp(17);
  auto uniform = [&] { return float(sp.next() >> 8) / float(1u << 24) - 0.5f; };
  struct Scalars {
    float g, hi, lo, kmax;
  };
  const Scalars scalars[] = {{0.8f, 0.98f, 0.9f, 0.875f},
                             {32768.0f, 0.98f, 0.9f, 0.6f},
                             {0x1p-10f, 0x1p10f, 1.0f, 0x1p-10f},
                             {0x1p20f, 0x1p-10f, 1.0f, 0.5f},
                             {0x1p-11f, 1.0f, 1.0f, 0.5f},
                             {0x1p21f, 1.0f, 1.0f, 0.5f},
                             {1.0f, 1.0f, 1.0f, 0.9f}};
  const int32_t n = 203;
  for (const char* signal : {"programme", "noise", "silence", "edges", "near the least normal"}) {
    const std::string name = signal;
    std::vector<float> x(n), env(n), left(n);
    for (int32_t i = 0; i < n; ++i) {
      const double s = std::sin(3.14159265358979 * (i + 0.5) / n);
      const float window = float(std::max(s * s, 1e-12));
      if (name == "programme") {
        x[i] = float(40000.0 * std::sin(0.07 * i)) * window;
        env[i] = window;
        left[i] = std::fabs(float(3000.0 * std::sin(0.3 * i))) * window;
      } else if (name == "noise") {
        x[i] = 90000.0f * uniform(), env[i] = std::fabs(uniform()), left[i] = 9000.0f * uniform();
      } else if (name == "silence") {
        x[i] = i % 3 ? 0.0f : -0.0f, env[i] = 1.0f, left[i] = 0.0f;
      } else if (name == "near the least normal") {
        // Bounds and samples a little over the least normal float: their
        // differences are subnormal.
        x[i] = 1.4e-38f * (1.0f + 0.3f * uniform()), env[i] = 1.6e-38f * (1.0f + 0.2f * uniform());
        left[i] = i % 2 ? 0.0f : 0.25f;
      } else {
        const int32_t e = int32_t(std::size(edges));
        x[i] = edges[i % e], env[i] = std::fabs(edges[(3 * i + 1) % e]);
        left[i] = edges[(5 * i + 2) % e];
      }
    }
    for (const Scalars& c : scalars) {
      std::vector<float> comp = x, lanes = x, res = left, resLanes = left;
      compensatedClipX4(comp.data(), env.data(), 0, n, c.g, c.hi, c.lo, c.kmax, res.data());
      for (int32_t i = 0; i < 4 * (n / 4); ++i) {
        const float ev = flushToZero(c.g * env[i]);
        const float b = minSelect(maxSelect(-(ev * c.lo), lanes[i]), ev * c.hi);
        const float r = lanes[i] - b;
        const float t = minSelect(std::fabs(r) * armRecipEstimate(resLanes[i] + 1.0f), c.kmax);
        const float bound = std::fabs(b);
        const float w =
            minSelect(maxSelect((armRecipEstimate(1.0f - t) - 1.0f) * r, -bound), bound);
        lanes[i] = b - w;
        resLanes[i] = std::fabs(r + w);
      }
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(floatBits(comp[i]), floatBits(lanes[i]))
            << name << ", gain " << c.g << ": sample " << i << " of " << x[i] << ", envelope "
            << env[i] << ", residue " << left[i];
        ASSERT_EQ(floatBits(res[i]), floatBits(resLanes[i]))
            << name << ", gain " << c.g << ": residue " << i << " of " << left[i];
      }
    }
  }
}

// The envelope clamp where its products leave the normal range: small and
// large gains, envelopes a few steps either side of the least one whose
// products are both normal (the smallest normal over the smaller gain),
// and the smallest normal and subnormal envelopes themselves, against the
// four-lane arithmetic. Groups of eight mix every kind, so a group is never
// plain by its envelopes' kind alone.
TEST(ClipKernels, EnvelopeClampKeepsItsBitsWhereItsProductsUnderflow) {
  const float smallest = std::numeric_limits<float>::min();
  struct Gains {
    float g, hi, lo;
  };
  const Gains table[] = {{1.0f, 1e-3f, 0.5f},
                         {0.8f, 0.98f, 0.9f},
                         {1.0f, 3.0f, 1e-30f},
                         {1e-20f, 1.0f, 1.0f},
                         {2.0f, 1e10f, 1e-10f}};
  for (const Gains& c : table) {
    SCOPED_TRACE(testing::Message() << c.g << " " << c.hi << " " << c.lo);
    const float least = smallest / std::min(c.g * c.hi, c.g * c.lo);
    std::vector<float> env;
    float e = least;
    for (int32_t k = 0; k < 6; ++k) e = std::nextafter(e, 0.0f);
    for (int32_t k = 0; k < 13; ++k, e = std::nextafter(e, 1.0f)) {
      env.push_back(e);
      env.push_back(k % 3 == 0 ? smallest : 1.5f * least);
      env.push_back(k % 4 == 0 ? smallest / 8.0f : 2.0f * e);
    }
    const int32_t n = int32_t(env.size()) - int32_t(env.size()) % 4;
    SpecialFloats sp(static_cast<uint32_t>(n) + 1u);
    std::vector<float> x(n);
    for (int32_t i = 0; i < n; ++i)
      x[i] = (float(sp.next() >> 8) / float(1u << 24) - 0.5f) * 1e-30f;
    x[3] = 0.0f;
    x[10] = -0.0f;
    std::vector<float> fast = x, lanes = x;
    clampToEnvelopeX4(n, fast.data(), env.data(), c.g, c.hi, c.lo);
    const Lane4 gh = Lane4::splat(c.g * c.hi), gl = Lane4::splat(c.g * c.lo);
    const Lane4 zero = Lane4::splat(0.0f);
    for (int32_t i = 0; i + 4 <= n; i += 4) {
      const Lane4 ev = Lane4::load(env.data() + i);
      const Lane4 u = ev * gh, l = zero - ev * gl;
      max4(min4(Lane4::load(lanes.data() + i), u), l).store(lanes.data() + i);
    }
    for (int32_t i = 0; i < n; ++i)
      ASSERT_EQ(floatBits(fast[i]), floatBits(lanes[i]))
          << "sample " << i << " envelope " << env[i] << ": " << fast[i] << " against " << lanes[i];
  }
}

// A product of two normal factors whose exact value lies just below the
// smallest normal: (1 - 2^-24) * 2^-126 = 2^-126 - 2^-150, half-way to
// 2^-126, rounds to 2^-126 (its even neighbour), and the vector unit's
// rules flush only after rounding, so it stays. A vector unit that flushes
// before rounding gives 0 there; the fast forms must keep the rules' bits
// in every lane, the lanes beside such a product included.
TEST(ClipKernels, FastFormsKeepProductsThatRoundUpToTheSmallestNormal) {
  const float belowOne = bitsFloat(0x3F7FFFFFu), smallest = bitsFloat(0x00800000u);
  ASSERT_EQ(floatBits(flushToZero(belowOne * smallest)), 0x00800000u);
  // The envelope clamp: envelope 2^-126 at sample `odd` of 16 (a whole
  // vector before and after it), the limits belowOne times the envelope.
  for (const int32_t odd : {0, 5, 15}) {
    SCOPED_TRACE(odd);
    std::vector<float> x(17), env(17, 0.5f);
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? 3.0f : -3.0f;
    env[odd] = smallest;
    std::vector<float> clamp = x, lanes = x;
    clampToEnvelopeX4(17, clamp.data(), env.data(), 1.0f, belowOne, belowOne);
    const Lane4 h = Lane4::splat(belowOne), zero = Lane4::splat(0.0f);
    for (int32_t i = 0; i + 4 <= 16; i += 4) {
      const Lane4 e = Lane4::load(env.data() + i);
      max4(min4(Lane4::load(lanes.data() + i), e * h), zero - e * h).store(lanes.data() + i);
    }
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(floatBits(clamp[i]), floatBits(lanes[i])) << "sample " << i;
    EXPECT_EQ(std::fabs(clamp[odd]), smallest);
  }
  // The bin limiter: limits 2^-126 with k = belowOne, so k * limit is such a
  // product, over bins in [0.5, 1) (the limited result lies about the
  // smallest normal, on either side of it by the estimates' error).
  const int32_t n = 512;
  std::vector<float> bins(4 * (n / 4 + 1)), limit(bins.size(), 2.0f);
  for (size_t i = 0; i < bins.size(); i += 2) {
    bins[i] = bitsFloat(0x3F000000u | uint32_t(i / 2) << 14);
    bins[i + 1] = i % 8 == 0 ? bins[i] * 0.25f : 0.0f;
    if (i % 6 != 2) limit[i] = limit[i + 1] = smallest;
  }
  // DC and Nyquist real (as a packed spectrum has them): the batch form
  // below takes the same spectrum in four lanes.
  bins[1] = bins[n + 1] = 0.0f;
  std::vector<float> fast = bins, lanes = bins;
  limitBinMagnitudesX4(n, fast.data(), limit.data(), belowOne);
  binLimitInLanes(lanes, limit, belowOne);
  int32_t normalResults = 0;
  for (size_t i = 0; i < bins.size(); ++i) {
    ASSERT_EQ(floatBits(fast[i]), floatBits(lanes[i])) << "float " << i;
    normalResults += limit[i] == smallest && fast[i] != 0.0f;
  }
  EXPECT_GT(normalResults, 0);
  // The batch layout: the spectrum packed in each of four lanes, each lane
  // limited by its own copy of the limits, gives the same bits.
  std::vector<float> packed = bins, batch(size_t(n) * 4), rows;
  spectrumToPacked(n, packed.data());
  for (int32_t j = 0; j < n; ++j)
    for (int32_t t = 0; t < 4; ++t) batch[size_t(j) * 4 + t] = packed[j];
  for (int32_t t = 0; t < 4; ++t) rows.insert(rows.end(), limit.begin(), limit.end());
  limitBatchBins(true, n, 4, 4, batch.data(), rows.data(), int32_t(limit.size()), belowOne);
  std::vector<float> want = fast;
  spectrumToPacked(n, want.data());
  for (int32_t j = 0; j < n; ++j)
    for (int32_t t = 0; t < 4; ++t)
      ASSERT_EQ(floatBits(batch[size_t(j) * 4 + t]), floatBits(want[j])) << "float " << j;
}

// Normal envelope values whose limits leave the normal range: a product
// below the smallest normal is flushed to +0 by the vector unit's rules (so
// the clamp goes to zero), one past the largest float is +inf (no limit).
// Each such vector sits between vectors of ordinary values, the samples of
// both signs, with zeros of both signs beside them.
TEST(ClipKernels, FastClampFollowsTheRulesWhereLimitsLeaveTheNormalRange) {
  struct Case {
    float env, g;
  };
  // The last two with factors far from 1 (the forms that check each
  // product, not only the envelope value).
  const Case cases[] = {{1.5e-38f, 0.5f}, {3e38f, 2.0f},    {2e-38f, 0.75f},
                        {1e38f, 8.0f},    {1e-20f, 1e-30f}, {1e9f, 3e30f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    std::vector<float> x(40), env(40, 0.25f);
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 3 ? (i % 2 ? 7.0f : -5.0f) : 0.0f;
    x[17] = -0.0f;
    for (const int32_t at : {9, 16, 17, 23}) env[at] = c.env;
    std::vector<float> clamp = x, lanes = x;
    clampToEnvelopeX4(40, clamp.data(), env.data(), c.g, 1.0f, 1.0f);
    const Lane4 gv = Lane4::splat(c.g), zero = Lane4::splat(0.0f);
    for (int32_t i = 0; i < 40; i += 4) {
      const Lane4 e = Lane4::load(env.data() + i);
      max4(min4(Lane4::load(lanes.data() + i), e * gv), zero - e * gv).store(lanes.data() + i);
    }
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(floatBits(clamp[i]), floatBits(lanes[i])) << "sample " << i;
  }
}

TEST(ClipKernels, SpectrumLayoutRoundTrip) {
  // Packed: DC, Nyquist, then (re, im) of bins 1 .. n/2 - 1.
  std::vector<float> s = {1, 9, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0};
  packedToSpectrum(8, s.data());
  EXPECT_EQ(s[0], 1.0f);
  EXPECT_EQ(s[1], 0.0f);
  EXPECT_EQ(s[8], 9.0f);
  EXPECT_EQ(s[9], 0.0f);
  spectrumToPacked(8, s.data());
  EXPECT_EQ(s[1], 9.0f);
}

TEST(ClipKernels, SanitisedCopyTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, want;
  } cases[] = {
      {399999.0f, 399999.0f}, {400000.0f, 0.0f}, {-400000.0f, 0.0f}, {-399999.0f, -399999.0f},
      {5e5f, 0.0f},           {nan, 0.0f},       {inf, 0.0f},        {1.5f, 1.5f}};
  for (const Case& c : cases) {
    float out = 7.0f;
    copySanitised(1, &c.x, &out, 400000.0f);
    EXPECT_EQ(out, c.want) << c.x;
  }
  // Rows long enough for the vector steps, against the rule in double (a
  // NaN is never inside), under limits of every kind.
  const float values[] = {
      399999.0f, 400000.0f, -400000.0f, -399999.0f, 5e5f,   nan,
      -nan,      inf,       -inf,       1.5f,       -0.0f,  0.0f,
      1e-40f,    -1e-45f,   3e38f,      -2.5f,      0.125f, std::nextafter(400000.0f, 0.0f)};
  const float limits[] = {400000.0f, inf, 1e-40f, 0.0f, -1.0f, nan};
  for (float limit : limits) {
    for (int32_t n : {4, 7, 18, 37}) {
      std::vector<float> in(n), out(n, 7.0f);
      for (int32_t i = 0; i < n; ++i) in[i] = values[(i * 5) % 18];
      copySanitised(n, in.data(), out.data(), limit);
      for (int32_t i = 0; i < n; ++i) {
        const double x = in[i], l = limit;
        const float want = (x > -l && x < l) ? in[i] : 0.0f;
        EXPECT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(want))
            << "limit " << limit << ", n " << n << ", " << in[i];
      }
    }
  }
}

}  // namespace
}  // namespace clip
}  // namespace quillon

namespace quillon {
namespace {

TEST(ClipKernels, SoftClipTable) {
  // g = 1, hi = 1, lo = 0.5: C = 2 above, 1 below; x C / (C + |x|).
  const float in[] = {2.0f, -1.0f, 0.0f, 6.0f, 1000.0f, -3.0f};
  const double want[] = {1.0, -0.5, 0.0, 1.5, 2000.0 / 1002.0, -0.75};
  std::vector<float> x(std::begin(in), std::end(in));
  clip::softClipToEnvelope(6, x.data(), nullptr, 1.0f, 1.0f, 0.5f);
  for (int32_t i = 0; i < 6; ++i) EXPECT_NEAR(x[i], want[i], 1e-6 * std::fabs(want[i]) + 1e-7);
}

TEST(ClipKernels, MixSpectraJoinsAtTheEdges) {
  // n = 64 at 6,400 Hz (100 Hz a bin): f1 = 1,150 Hz -> bin 11 -> 15 & ~7 =
  // 8; f2 = 1,250 Hz -> 12 -> 16. Bins 0..7 from a, 8..16 blend with
  // w = (j + 1) / 9, bin 16 stays b's, above it b.
  std::vector<float> a(66, 1.0f), b(66, 10.0f);
  clip::mixSpectra(64, 6400.0f, a.data(), b.data(), 1150.0f, 1250.0f);
  for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(b[2 * k], 1.0f) << k;
  for (int32_t j = 0; j < 9; ++j) {
    const double w = (j + 1) / 9.0;
    EXPECT_NEAR(b[2 * (8 + j) + 1], (1 - w) * 1.0 + w * 10.0, 1e-5) << j;
  }
  EXPECT_EQ(b[2 * 20], 10.0f);
  // f1 = f2 on one edge: one transition bin that keeps b's value.
  std::vector<float> c(66, 10.0f);
  clip::mixSpectra(64, 6400.0f, a.data(), c.data(), 1150.0f, 1150.0f);
  EXPECT_EQ(c[2 * 7], 1.0f);
  EXPECT_EQ(c[2 * 8], 10.0f);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// The reference merge: src (the frame before clipping) holds 1 + 0i in every
// bin, dst (the clipped frame) 0 + 2i.
TEST(ClipKernels, ReferenceMergeEdgesAndTheBandedLowBand) {
  const int32_t n = 8192;
  auto fresh = [n](std::vector<float>& src, std::vector<float>& dst) {
    src.assign(n + 2, 0.0f);
    dst.assign(n + 2, 0.0f);
    for (int32_t k = 0; k <= n / 2; ++k) {
      src[2 * k] = 1.0f;
      dst[2 * k + 1] = 2.0f;
    }
  };
  std::vector<float> src, dst, plain;
  // 192 kHz, 8,192 points: 2,400 Hz is bin 102.4 -> 104, 4,800 Hz -> 208.
  fresh(src, dst);
  clip::bandStep(n, 192000.0f, src.data(), dst.data(), false, false, 2400.0f, 4800.0f, 0, 0);
  EXPECT_EQ(dst[2 * 103], 1.0f);
  EXPECT_EQ(dst[2 * 103 + 1], 0.0f);
  const double step = 1.0 / (208 - 104 + 1);
  for (int32_t k : {104, 150, 207}) {
    const double w = (k - 104 + 1) * step;
    EXPECT_NEAR(dst[2 * k], 1.0 - w, 1e-6) << k;
    EXPECT_NEAR(dst[2 * k + 1], 2.0 * w, 1e-6) << k;
  }
  EXPECT_EQ(dst[2 * 208 + 1], 2.0f);
  EXPECT_EQ(dst[2 * 209 + 1], 2.0f);
  plain = dst;
  // Banded with an empty lower band: the plain result, no commit.
  fresh(src, dst);
  clip::bandStep(n, 192000.0f, src.data(), dst.data(), true, true, 2400.0f, 4800.0f, 0, 0);
  EXPECT_EQ(dst, plain);
  EXPECT_EQ(src[1], 0.0f);
  // Banded, 30 to 60 Hz (bins 1 and 2 at 23.4 Hz per bin): bins 0 and 1
  // keep dst (bin 1 is the fade's start, weight 0), bin 2 on from src; the
  // bins below 2 committed back into src.
  fresh(src, dst);
  clip::bandStep(n, 192000.0f, src.data(), dst.data(), true, true, 2400.0f, 4800.0f, 30.0f, 60.0f);
  EXPECT_EQ(dst[0], 0.0f);
  EXPECT_EQ(dst[1], 2.0f);
  EXPECT_NEAR(dst[2], 0.0f, 1e-7);  // bin 1 is b0: weight 0
  EXPECT_EQ(dst[4], 1.0f);          // bin 2 = b1: from src
  EXPECT_EQ(src[1], 2.0f);          // committed below b1
  EXPECT_EQ(src[3], 2.0f);
  EXPECT_EQ(src[5], 0.0f);
}

// Oversampled frames: each run of 2 or 4 samples shares one envelope value.
TEST(ClipKernels, OversampledClampAndReflectTable) {
  const std::vector<float> env = {1.0f, 0.5f, 2.0f, 1.0f, 0.25f, 1.0f};
  struct Case {
    const char* name;
    int32_t rate;
    bool fast;
    void (*clamp)(int32_t, float*, const float*, float, float, float);
  };
  const Case cases[] = {{"up2", 2, false, clip::clampToEnvelopeUp2},
                        {"up2 x4", 2, true, clip::clampToEnvelopeUp2X4},
                        {"up4", 4, false, clip::clampToEnvelopeUp4},
                        {"up4 x4", 4, true, clip::clampToEnvelopeUp4X4}};
  for (const Case& c : cases) {
    std::vector<float> x(6 * c.rate, 300.0f);
    for (int32_t j = 1; j < 6 * c.rate; j += 2) x[j] = -300.0f;
    c.clamp(6, x.data(), env.data(), 100.0f, 1.0f, 0.5f);
    for (int32_t j = 0; j < 6 * c.rate; ++j) {
      const double e = env[j / c.rate];
      // The fast forms take whole groups of four envelope values only.
      const bool covered = !c.fast || j < 4 * c.rate;
      const double expected =
          !covered ? (j % 2 ? -300.0 : 300.0)
                   : (j % 2 ? std::max(-300.0, -50.0 * e) : std::min(300.0, 100.0 * e));
      ASSERT_NEAR(x[j], expected, 1e-4) << c.name << " " << j;
    }
    std::vector<float> few(3 * c.rate, 500.0f);
    if (c.fast) {
      c.clamp(3, few.data(), env.data(), 100.0f, 1.0f, 1.0f);
      for (float v : few) ASSERT_EQ(v, 500.0f) << c.name;
    }
  }
  // Reflecting at 4x: 150 over T = 100 mirrors to 50, not below the floor
  // F = 80 (the floor factor times the envelope).
  for (auto reflect : {clip::reflectClipUp4, clip::reflectClipUp4X4}) {
    std::vector<float> x = {150.0f, 110.0f, -150.0f, 90.0f, 150.0f, 0.0f, 0.0f, 0.0f};
    const float one[2] = {1.0f, 1.0f};
    reflect(2, x.data(), one, 100.0f, 80.0f);
    const std::vector<float> expected = {80.0f, 90.0f, -80.0f, 90.0f, 80.0f, 0.0f, 0.0f, 0.0f};
    if (reflect == clip::reflectClipUp4X4) {
      // Two envelope values are under a group of four: untouched.
      EXPECT_EQ(x[0], 150.0f);
    } else {
      EXPECT_EQ(x, expected);
    }
  }
}

TEST(ClipKernels, OversampledPassLaw) {
  const int32_t N = 8;
  std::vector<float> env(N, 1.0f), x(4 * N), residue(4 * N, -1.0f);
  auto fill = [&x] {
    for (size_t j = 0; j < x.size(); ++j) x[j] = (j % 3 == 0) ? 20000.0f : -3000.0f;
  };
  // Symmetric, nothing forced: the whole frame reflects whatever the part.
  fill();
  clip::Up4Pass p;
  p.part = 1;
  p.N = N;
  EXPECT_FALSE(clip::limitStepUp4(p, x.data(), env.data(), 8192.0f, 1000.0f, residue.data()));
  EXPECT_EQ(x[30], 1000.0f);  // mirrored to -3,616, held at the floor
  EXPECT_EQ(x[31], -3000.0f);
  EXPECT_EQ(residue[0], -1.0f);
  // Pass 1 of the second half with an asymmetric ceiling: residue there
  // only.
  fill();
  p.part = 2;
  p.lo = 0.8f;
  clip::limitStepUp4(p, x.data(), env.data(), 8192.0f, 0.0f, residue.data());
  EXPECT_EQ(residue[0], -1.0f);
  EXPECT_EQ(residue[2 * N - 1], -1.0f);
  EXPECT_FLOAT_EQ(residue[2 * N + 2], 20000.0f - 8192.0f);
  EXPECT_EQ(residue[2 * N + 1], 0.0f);
  EXPECT_EQ(x[0], 20000.0f);
  // A later pass at progress 0.5 is the compensated clip at kmax 0.875.
  std::vector<float> y = x, r2 = residue;
  p.pass = 2;
  p.progress = 0.5f;
  clip::limitStepUp4(p, x.data(), env.data(), 8192.0f, 0.0f, residue.data());
  clip::compensatedClipUp4(y.data(), env.data(), 2 * N, 4 * N, 8192.0f, 1.0f, 0.8f, 0.875f,
                           r2.data());
  EXPECT_EQ(x, y);
  EXPECT_EQ(residue, r2);
  // The gain limiter runs on the whole frame instead (the caller's step).
  p.useGainLimiter = 1;
  p.part = 3;
  EXPECT_TRUE(clip::limitStepUp4(p, x.data(), env.data(), 8192.0f, 0.0f, residue.data()));
  EXPECT_EQ(x, y);
}

TEST(ClipKernels, SoftClipLimitKeepsDcUnlessLimited) {
  createFftSetups();
  const int32_t n = 64;
  std::vector<float> frame(n + 4), limit(n + 4, 0.0f), work(2 * n + 4);
  double mean = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    frame[i] = 3.0f + 2.0f * float(std::sin(0.7 * i));
    const double c = 2.0;  // g 1, hi 1 (all samples positive)
    mean += frame[i] * c / (c + frame[i]) / n;
  }
  std::vector<float> limited = frame;
  // Every bin limited to 0: only the mean of the soft-clipped frame stays.
  clip::softClipLimitSpectrum(n, frame.data(), nullptr, 1.0f, 1.0f, 1.0f, limit.data(), false,
                              false, fftSetupForSize(n), work.data());
  for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(frame[i], mean, 1e-5) << i;
  // With DC limiting the mean goes too.
  clip::softClipLimitSpectrum(n, limited.data(), nullptr, 1.0f, 1.0f, 1.0f, limit.data(), true,
                              false, fftSetupForSize(n), work.data());
  for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(limited[i], 0.0, 1e-5) << i;
  releaseFftSetups();
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST(ClipKernels, ClipRangesStartWhereAsked) {
  // Samples [4, 8) of a frame at 3 x the ceiling: the first four are left
  // alone, in both forms of both clips.
  using Clip = void (*)(float*, const float*, int32_t, int32_t, float, float, float, float*);
  for (Clip f :
       {static_cast<Clip>(clip::clipWithResidue), static_cast<Clip>(clip::clipWithResidueX4)}) {
    std::vector<float> x(12, 3.0f), residue(12, -1.0f);
    f(x.data(), nullptr, 4, 8, 1.0f, 1.0f, 1.0f, residue.data());
    for (int32_t i = 0; i < 12; ++i) {
      const bool inside = i >= 4 && i < 8;
      EXPECT_EQ(x[i], inside ? 1.0f : 3.0f) << i;
      EXPECT_EQ(residue[i], inside ? 2.0f : -1.0f) << i;
    }
  }
  for (bool fast : {false, true}) {
    std::vector<float> x(12, 3.0f), residue(12, 1.0f);
    (fast ? clip::compensatedClipX4 : clip::compensatedClip)(x.data(), nullptr, 4, 8, 1.0f, 1.0f,
                                                             1.0f, 0.875f, residue.data());
    for (int32_t i = 0; i < 12; ++i) {
      const bool inside = i >= 4 && i < 8;
      if (inside) {
        EXPECT_LT(x[i], 1.0f) << fast << " " << i;  // pushed inside the ceiling
      } else {
        EXPECT_EQ(x[i], 3.0f) << fast << " " << i;
        EXPECT_EQ(residue[i], 1.0f) << fast << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST(ClipKernels, ExactFormsStopAtTheirLastElement) {
  // The whole-frame clamp scales n samples, not the one after them.
  std::vector<float> x = {4.0f, 8.0f, 12.0f, 16.0f, 99.0f}, env(4, 5.0f);
  clip::clampFrameSum(4, x.data(), env.data(), 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(x[4], 99.0f);
  // The exact bin limiter covers bins 0 .. n/2 and not the pair after them
  // (which only the fast form's groups reach).
  std::vector<float> spectrumBins = {3, 4, 6, 8, 0, 0, 0, -2, 30, 40, 60, 80}, limit(12, 5.0f);
  clip::limitBinMagnitudes(8, spectrumBins.data(), limit.data(), 1.0f);
  EXPECT_EQ(spectrumBins[10], 60.0f);
  EXPECT_EQ(spectrumBins[11], 80.0f);
}

}  // namespace
}  // namespace quillon
