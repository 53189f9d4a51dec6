// The engine core's last step: bass frame limit, recombination and the
// reference analysis, on tones measured and flags worked out in double.

#include "clipper/engine/envelope_clip.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip {
namespace {

constexpr int32_t kEnvelopeN = 1024;
constexpr int32_t kEnvelopeHalf = kEnvelopeN / 2;

std::vector<float> toneAt(double hz, double amp) {
  std::vector<float> x(kEnvelopeN + 2, 0.0f);
  for (int32_t i = 0; i < kEnvelopeN; ++i)
    x[i] = float(amp * std::sin(2 * clip_test::kPi * hz * i / 48000.0 + 0.2));
  return x;
}

struct Step {
  Step()
      : work(2 * kEnvelopeN),
        split(kEnvelopeN + 2),
        W(toneAt(46.875 * 40, 8000.0)),
        C(kEnvelopeN + 2, 0.0f),
        M(kEnvelopeN + 2, 0.0f),
        L(kEnvelopeN, 0.0f),
        B(kEnvelopeN + 2, 0.0f),
        env(kEnvelopeN, 1.0f),
        U(kEnvelopeHalf + 1, 1.0f),
        V(kEnvelopeHalf + 1, 1.0f),
        mags(kEnvelopeHalf + 1, -1.0f),
        flags(kEnvelopeHalf + 1, 7),
        X(kEnvelopeN, 0.0f),
        out(kEnvelopeN),
        scratch(kEnvelopeN + 2) {
    createFftSetups();
    e.filters.setup = fftSetupTable[10];
    e.filters.fftWork = work.data();
    e.filters.splitSpectrum = split.data();
    e.peak.setup = fftSetupTable[10];
    e.peak.fftWork = work.data();
    e.peak.env = env.data();
    e.W = W.data(), e.C = C.data(), e.M = M.data(), e.L = L.data(), e.B = B.data();
    e.env = env.data(), e.U = U.data(), e.V = V.data();
    e.referenceMagnitudes = mags.data();
    e.refinementFlags = flags.data();
  }
  ~Step() { releaseFftSetups(); }
  void run() { envelopeClipStep(e, p, scratch.data(), out.data(), X.data()); }
  std::vector<float> work, split, W, C, M, L, B, env, U, V, mags;
  std::vector<uint8_t> flags;
  std::vector<float> X, out, scratch;
  EnvelopeClipFrames e;
  EnvelopeClipParams p;
};

TEST(EnvelopeClip, ShrinkPieces) {
  struct Case {
    float r, want;
  } cases[] = {{50, 0},  {99.9f, 0},   {150, 100},   {200, 200}, {300, 300},
               {-50, 0}, {-150, -100}, {-300, -300}, {0, 0}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(shrinkBelow(c.r, 100.0f), c.want) << c.r;
}

TEST(EnvelopeClip, BassFrameIsLowPassedAndAddedUnderTheBandLimit) {
  Step s;
  // A 93.75 Hz and a 1,500 Hz tone in the bass frame, nothing subtracted,
  // no shrink: X takes the low tone only; W is far louder, so k |W| does
  // not cut.
  s.p.bassSubtract = 0.0f;
  s.p.shrinkLevel = 0.0f;
  s.p.bassLimit = 1000.0f;
  const std::vector<float> low = toneAt(93.75, 300.0), high = toneAt(1500.0, 300.0);
  for (int32_t i = 0; i < kEnvelopeN; ++i) s.B[i] = low[i] + high[i];
  s.run();
  EXPECT_NEAR(clip_test::toneAmplitude(s.X.data(), 0, kEnvelopeN, 2.0 / kEnvelopeN), 300.0, 0.1);
  EXPECT_NEAR(clip_test::toneAmplitude(s.X.data(), 0, kEnvelopeN, 32.0 / kEnvelopeN), 0.0, 0.1);
  // Recombination: out = old L + W + C + M + X, and L holds the new sum.
  for (int32_t i = 0; i < kEnvelopeN; ++i) {
    ASSERT_FLOAT_EQ(s.L[i], s.W[i] + s.X[i]) << i;
    ASSERT_FLOAT_EQ(s.out[i], s.L[i]) << i;  // the old L was zero
  }
  std::vector<float> oldL = s.L;
  std::fill(s.X.begin(), s.X.end(), 0.0f);
  std::fill(s.B.begin(), s.B.end(), 0.0f);
  s.run();
  for (int32_t i = 0; i < kEnvelopeN; ++i) ASSERT_FLOAT_EQ(s.out[i], oldL[i] + s.W[i]) << i;
}

TEST(EnvelopeClip, ModeOneLimitsTheBassFrameToTheBands) {
  Step s;
  s.p.clipperMode = 1;
  s.p.bassLimit = 0.05f;
  for (int32_t i = 0; i < kEnvelopeN; ++i) s.B[i] = 1000.0f;
  s.run();
  for (int32_t i = 0; i < kEnvelopeN; ++i) {
    // Where the bands are silent nothing is added.
    const float l = 0.05f * std::fabs(s.W[i]);
    ASSERT_FLOAT_EQ(s.X[i], std::min(1000.0f, l)) << i;
  }
}

// The bass frame's shrink and clamp take a vector form where no step can
// meet a subnormal: a band value of 2^-95, absorbed by a loud sample of
// W beside it (so the same sums), turns that form off for the frame. Both
// runs must give the same bits, over samples below, inside and above the
// shrink threshold and beyond the band limit, zeros of both signs among
// them.
TEST(EnvelopeClip, BassFrameShrinkAndClampAgreeInEitherForm) {
  std::vector<float> X[2], out[2];
  for (int32_t form = 0; form < 2; ++form) {
    Step s;
    s.p.shrinkLevel = 0.02f;  // 655 of full scale
    uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return float(seed >> 8) / float(1u << 24);
    };
    for (int32_t i = 0; i < kEnvelopeN; ++i) {
      s.W[i] = (next() - 0.5f) * 40000.0f;
      s.C[i] = (next() - 0.5f) * 9000.0f;
      s.M[i] = i % 7 == 0 ? 0.0f : (next() - 0.5f) * 3000.0f;
      s.B[i] = (next() - 0.5f) * 3000.0f;
      s.env[i] = 0.5f + 1.5f * next();
      if (i % 53 == 0) s.B[i] = i % 2 ? -0.0f : 0.0f;
    }
    s.W[100] = 20000.0f;
    s.C[100] = form == 1 ? 0x1p-95f : 0.0f;
    s.run();
    X[form] = s.X;
    out[form] = s.out;
  }
  for (int32_t i = 0; i < kEnvelopeN; ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(X[0][i]), std::bit_cast<uint32_t>(X[1][i])) << i;
    ASSERT_EQ(std::bit_cast<uint32_t>(out[0][i]), std::bit_cast<uint32_t>(out[1][i])) << i;
  }
}

// The flags of a magnitude row worked out in double: a bin stays flagged
// where it reaches the decaying envelope of the stronger bins both ways.
std::vector<int> flagsByFormula(const std::vector<double>& mag, double d, int kind) {
  std::vector<int> f(mag.size());
  double v = 0;
  for (size_t k = 0; k < mag.size(); ++k) {
    if (mag[k] < v)
      f[k] = 0, v *= d;
    else
      f[k] = kind, v = d * mag[k];
  }
  for (size_t k = mag.size(); k-- > 0;) {
    if (mag[k] < v)
      f[k] = 0, v *= d;
    else
      v = d * mag[k];
  }
  return f;
}

TEST(EnvelopeClip, ReferenceMagnitudesAndFlags) {
  Step s;
  s.p.bassSubtract = 0.0f;
  s.p.bandRatioOn = 0;
  s.e.referenceKind = 1;
  // Three tones of different levels in the band frames.
  const std::vector<float> a = toneAt(46.875 * 100, 2000.0), b = toneAt(46.875 * 103, 500.0);
  for (int32_t i = 0; i < kEnvelopeN; ++i) s.C[i] = a[i] + b[i];
  for (int32_t k = 0; k <= kEnvelopeHalf; ++k) s.U[k] = 3.0f, s.V[k] = 0.5f;
  for (float D : {0.0f, 0.3f, 3.0f, 30.0f}) {
    s.p.referenceDecay = D;
    std::fill(s.L.begin(), s.L.end(), 0.0f);
    s.run();
    std::vector<std::complex<double>> z(kEnvelopeN);
    for (int32_t i = 0; i < kEnvelopeN; ++i) z[i] = s.L[i];
    clip_test::fftDouble(z, false);
    // Ratio 1 (switch off): factor (1 + (3 - 1)) 0.5 = 1.5.
    std::vector<double> mag(kEnvelopeHalf + 1);
    for (int32_t k = 0; k <= kEnvelopeHalf; ++k) {
      mag[k] = 1e-8 + 1.5 * std::abs(z[k]);
      ASSERT_NEAR(s.mags[k], mag[k], 1e-4 * mag[k] + 0.2) << k;
    }
    const double d = std::max(0.0, 1 - 0.01 * D * 48000.0 / kEnvelopeN);
    // The flags from the magnitudes as stored (the bins between the tones
    // hold only rounding noise, which decides their order).
    const std::vector<int> want =
        flagsByFormula(std::vector<double>(s.mags.begin(), s.mags.end()), d, 1);
    int flagged = 0;
    for (int32_t k = 0; k <= kEnvelopeHalf; ++k) {
      ASSERT_EQ(int(s.flags[k]), want[k]) << D << " bin " << k;
      flagged += s.flags[k];
    }
    if (D == 0.0f) {
      EXPECT_EQ(flagged, 1);
    }  // only the loudest bin
    if (D == 3.0f) {
      EXPECT_EQ(flagged, kEnvelopeHalf + 1);
    }  // d = 0: every bin
  }
  // Kind 0: no analysis, the rows keep what they held.
  s.e.referenceKind = 0;
  std::fill(s.mags.begin(), s.mags.end(), -2.0f);
  std::fill(s.flags.begin(), s.flags.end(), 9);
  s.run();
  for (int32_t k = 0; k <= kEnvelopeHalf; ++k)
    ASSERT_TRUE(s.mags[k] == -2.0f && s.flags[k] == 9) << k;
}

TEST(EnvelopeClip, FourWideRecombinationGivesTheSameBits) {
  constexpr int32_t n = 37;
  std::vector<float> a(n), b(n), c(n), d(n), carry1(n), carry2(n), out1(n, -1.0f), out2(n, -1.0f);
  for (int32_t i = 0; i < n; ++i) {
    a[i] = 0.1f * i, b[i] = std::sin(float(i)), c[i] = 1e4f / (i + 1), d[i] = -3.3f * i;
    carry1[i] = carry2[i] = 0.7f * i;
  }
  sumFourWithCarry(n, out1.data(), a.data(), b.data(), c.data(), d.data(), carry1.data());
  sumFourWithCarryX4(n, out2.data(), a.data(), b.data(), c.data(), d.data(), carry2.data());
  for (int32_t i = 0; i < 36; ++i) {
    ASSERT_EQ(out1[i], out2[i]) << i;
    ASSERT_EQ(carry1[i], carry2[i]) << i;
    ASSERT_NEAR(out1[i], 0.7 * i + 0.1 * i + std::sin(double(i)) + 1e4 / (i + 1) - 3.3 * i, 1e-2);
  }
  EXPECT_EQ(out2[36], -1.0f);  // the remainder is the plain form's
}

}  // namespace
}  // namespace clip
}  // namespace quillon
