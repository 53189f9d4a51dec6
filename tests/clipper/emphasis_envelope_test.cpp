// The low band's emphasis clip envelope, against the same steps worked out
// in double on bass programme, and the cases with a closed answer.

#include "clipper/engine/emphasis_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int32_t kEmphasisN = 1024;
using clip_test::kFullScale;

struct Envelope {
  Envelope() : work(2 * kEmphasisN), w(kEmphasisN + 2), env(kEmphasisN), E(kEmphasisN, 1.0f) {
    createFftSetups();
    c.setup = fftSetupTable[10];
    c.fftWork = work.data();
    c.E = E.data();
  }
  ~Envelope() { releaseFftSetups(); }
  void run(const std::vector<float>& x, float a) {
    float S = 1.0f;
    for (int32_t i = 0; i < kEmphasisN; ++i) S += x[i] * x[i];
    emphasisClipEnvelope(c, x.data(), w.data(), env.data(), a, S);
  }
  std::vector<float> work, w, env, E;
  EmphasisContext c;
};

struct Model {
  std::vector<double> env;
  double level;
  int longStretches;
};

// Every step in double from the description of the envelope.
Model envelopeByFormula(const std::vector<float>& xf, const std::vector<float>& Ef, double a,
                        double f1, double f2) {
  std::vector<double> x(xf.begin(), xf.begin() + kEmphasisN), E(Ef.begin(), Ef.end());
  std::vector<std::complex<double>> z(x.begin(), x.end());
  clip_test::fftDouble(z, false);
  const int l = int(float(kEmphasisN) * float(f1) / 48000.0f),
            h = int(float(kEmphasisN) * float(f2) / 48000.0f);
  auto gain = [&](int k) {
    if (k < l) return 1 / a;
    if (k <= h) {
      const double t = double(k - l) / (h - l + 1);
      return 1 / (t + a * (1 - t));
    }
    return 1.0;
  };
  for (int k = 0; k <= kEmphasisN / 2; ++k) {
    z[k] *= gain(k);
    if (k > 0 && k < kEmphasisN / 2) z[kEmphasisN - k] *= gain(k);
  }
  clip_test::fftDouble(z, true);
  Model m{std::vector<double>(kEmphasisN), 0, 0};
  double S = 1, Se = 1, Sc = 1;
  for (int i = 0; i < kEmphasisN; ++i) {
    const double e = z[i].real();
    m.env[i] = std::fabs(x[i]) * std::min(1.0, kFullScale * E[i] / (std::fabs(e) + 1e-5));
    S += x[i] * x[i];
    Se += e * e;
    const double ec = std::clamp(e, -kFullScale * E[i], kFullScale * E[i]);
    Sc += ec * ec;
  }
  const double Q = S * Sc / Se;
  double lambda = 0.5 + 0.5 * a, step = (1 - a) / 2;
  for (int it = 0; it < 7; ++it) {
    double cur = 1;
    for (int i = 0; i < kEmphasisN; ++i)
      cur += std::pow(std::min(std::fabs(x[i]), kFullScale * lambda * E[i]), 2);
    step /= 2;
    if (Q < cur) lambda -= step;
    if (Q > cur) lambda += step;
  }
  const double L = kFullScale * lambda;
  m.level = L;
  for (int i = 0; i < kEmphasisN;) {
    if (!(m.env[i] > L * E[i])) {
      ++i;
      continue;
    }
    const int s = i;
    const double b = L * E[s];
    int e = s + 1;
    while (e < kEmphasisN && (m.env[e] > b || std::fabs(x[e]) > b)) ++e;
    if (e - s > 48) {
      ++m.longStretches;
      double R = 0;
      for (int j = s; j < e; ++j) R += std::max(x[j] - m.env[j], 0.0);
      double mu = L, st = L / 8;
      for (int it = 0; it < 7; ++it) {
        double cur = 0;
        for (int j = s; j < e; ++j) cur += std::max(x[j] - mu * E[j], 0.0);
        if (R > cur) mu -= st;
        if (R < cur) mu += st;
        st /= 2;
      }
      for (int j = s; j < e; ++j) m.env[j] = mu * E[j];
    }
    i = e + 1;
  }
  for (int i = 0; i < kEmphasisN; ++i) m.env[i] = std::max(m.env[i], L * E[i]);
  return m;
}

std::vector<float> bass(double level, double offset) {
  std::vector<float> x(kEmphasisN + 2, 0.0f);
  for (int32_t i = 0; i < kEmphasisN; ++i) {
    const double t = double(i) / 48000.0;
    x[i] = float(level * (std::sin(2 * clip_test::kPi * 46.875 * t) +
                          0.6 * std::sin(2 * clip_test::kPi * 93.75 * t + 1.0) +
                          0.4 * std::sin(2 * clip_test::kPi * 187.5 * t + 2.0)) +
                 offset);
  }
  return x;
}

TEST(EmphasisEnvelope, FollowsItsStepsOnBassProgramme) {
  int longStretches = 0;
  for (double level : {15000.0, 30000.0, 60000.0}) {
    for (float a : {0.3f, 0.6f, 0.9f}) {
      for (bool shapedCeiling : {false, true}) {
        Envelope t;
        for (int32_t i = 0; i < kEmphasisN; ++i)
          t.E[i] = shapedCeiling ? float(0.7 + 0.3 * std::cos(2 * clip_test::kPi * i / kEmphasisN))
                                 : 1.0f;
        const std::vector<float> x = bass(level, 0.0);
        t.run(x, a);
        const Model m = envelopeByFormula(x, t.E, a, 150.0, 250.0);
        longStretches += m.longStretches;
        for (int32_t i = 0; i < kEmphasisN; ++i) {
          ASSERT_NEAR(t.env[i], m.env[i], 2e-3 * m.env[i] + 0.5)
              << level << " " << a << " " << shapedCeiling << " sample " << i;
          // Never below the matching level.
          ASSERT_GE(t.env[i], float(m.level * t.E[i]) * 0.999f) << i;
        }
      }
    }
  }
  EXPECT_GT(longStretches, 0);  // the flattening ran
}

TEST(EmphasisEnvelope, SilenceAndOneSidedStretches) {
  Envelope t;
  for (int32_t i = 0; i < kEmphasisN; ++i) t.E[i] = 0.5f + 0.5f * float(i) / kEmphasisN;
  // Silence: the level stays at the bisection's start.
  for (float a : {0.2f, 0.5f}) {
    t.run(std::vector<float>(kEmphasisN + 2, 0.0f), a);
    for (int32_t i = 0; i < kEmphasisN; ++i)
      ASSERT_FLOAT_EQ(t.env[i], (0.5f + 0.5f * a) * 32768.0f * t.E[i]) << i;
  }
  // A frame negative throughout with a deep clip: R = 0, so every long
  // stretch sits at the matching level itself (nothing above the floor).
  std::fill(t.E.begin(), t.E.end(), 1.0f);
  const std::vector<float> x = bass(20000.0, -60000.0);
  t.run(x, 0.3f);
  const Model m = envelopeByFormula(x, t.E, 0.3, 150.0, 250.0);
  EXPECT_GT(m.longStretches, 0);
  for (int32_t i = 0; i < kEmphasisN; ++i) ASSERT_NEAR(t.env[i], m.env[i], 2e-3 * m.env[i]) << i;
  const float floor = *std::min_element(t.env.begin(), t.env.end());
  EXPECT_NEAR(floor, m.level, 1e-3 * m.level);
}

// The two envelopes of one frame made together have the bits of the two
// made one after the other, whichever level comes first.
TEST(EmphasisEnvelope, TwoEnvelopesTogetherEqualTwoSingleOnes) {
  const struct {
    double level;
    float a, b;
  } cases[] = {{15000.0, 0.3f, 0.6f}, {60000.0, 0.9f, 0.2f}, {30000.0, 0.5f, 0.5f}};
  for (const auto& c : cases) {
    Envelope single, both;
    for (int32_t i = 0; i < kEmphasisN; ++i)
      single.E[i] = both.E[i] = float(0.7 + 0.3 * std::cos(2 * clip_test::kPi * i / kEmphasisN));
    const std::vector<float> x = bass(c.level, 0.0);
    float S = 1.0f;
    for (int32_t i = 0; i < kEmphasisN; ++i) S += x[i] * x[i];
    single.run(x, c.a);
    const std::vector<float> first = single.env;
    single.run(x, c.b);
    std::vector<float> envA(kEmphasisN, -1.0f), envB(kEmphasisN, -1.0f);
    emphasisClipEnvelopes(both.c, x.data(), both.w.data(), envA.data(), c.a, envB.data(), c.b, S);
    SCOPED_TRACE(testing::Message() << c.level << " " << c.a << " " << c.b);
    for (int32_t i = 0; i < kEmphasisN; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(envA[i]), std::bit_cast<uint32_t>(first[i])) << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(envB[i]), std::bit_cast<uint32_t>(single.env[i])) << i;
    }
  }
}

// Under the gain limiter's first pass the envelope's clip is the limiter,
// whose state moves on with each call (the next call meets the next slot):
// at one level both envelopes are still made one after the other, as two
// single calls make them, not the first one copied.
TEST(EmphasisEnvelope, OneLevelUnderTheGainLimiterStillRunsItForEach) {
  const int32_t n = kEmphasisN;
  struct Limited {
    Limited() : overshoot(n + 1), measure(n + 1), gain(n + 1) {
      // The slot the second call meets holds a lower gain and level.
      state.savedGain[1] = 0.05f;
      state.heldLevel[1] = 1.0f;
      e.c.gainLimiterOn = e.c.firstPass = 1;
      e.c.limiter = {
          &state, &settings, {overshoot.data(), measure.data(), gain.data()}, n / 2, 48000.0f};
    }
    GainLimiterState state;
    GainLimiterSettings settings;
    std::vector<float> overshoot, measure, gain;
    Envelope e;
  };
  Limited single, both;
  const std::vector<float> x = bass(8000.0, 0.0);
  float S = 1.0f;
  for (int32_t i = 0; i < n; ++i) S += x[i] * x[i];
  single.e.run(x, 0.5f);
  const std::vector<float> first = single.e.env;
  single.e.run(x, 0.5f);
  std::vector<float> envA(n, -1.0f), envB(n, -1.0f);
  emphasisClipEnvelopes(both.e.c, x.data(), both.e.w.data(), envA.data(), 0.5f, envB.data(), 0.5f,
                        S);
  int32_t differ = 0;
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(envA[i]), std::bit_cast<uint32_t>(first[i])) << i;
    ASSERT_EQ(std::bit_cast<uint32_t>(envB[i]), std::bit_cast<uint32_t>(single.e.env[i])) << i;
    differ += first[i] != single.e.env[i];
  }
  EXPECT_GT(differ, 0) << "the second call's slot changed nothing: the case shows no fault";
}

}  // namespace
}  // namespace clip
}  // namespace quillon
