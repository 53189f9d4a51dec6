// The stereo composite encoder and decoder, measured on tones against
// double-precision projections.

#include "blocks/composite_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks_helpers.h"
#include "dsp/fft.h"

namespace quillon {
namespace {

// A composite rate on which 19 kHz, 38 kHz and the test tones fall on whole
// bins of a 4,096- or 8,192-point block, so every signal is periodic in the
// block and a single-bin projection measures it exactly.
constexpr double kCompositeRate = 194560.0;

// Amplitude of the component at frequency f (a whole number of periods in
// the block).
double compositeAmplitudeAt(const float* x, int32_t len, double f) {
  double re = 0.0, im = 0.0;
  for (int32_t i = 0; i < len; ++i) {
    const double a = 2.0 * kPi * f * i / kCompositeRate;
    re += x[i] * std::cos(a);
    im += x[i] * std::sin(a);
  }
  return 2.0 * std::hypot(re, im) / len;
}

struct Fixture {
  int32_t n;
  std::unique_ptr<CompositeFilter> cf = std::make_unique<CompositeFilter>();
  CompositeGeometry geometry;

  explicit Fixture(int32_t chainLength, double pilot = 0.0) : n(chainLength) {
    const int32_t len = 4 * n;
    cf->setSizeLog2(int32_t(std::log2(len)));
    cf->compositeRate = float(kCompositeRate);
    geometry = {len, cf->sizeLog2, float(kCompositeRate), nullptr};
    cf->geometry = &geometry;
    for (int32_t set = 0; set < 2; ++set) {
      for (int32_t i = 0; i < len; ++i) {
        const double t = i / kCompositeRate;
        cf->pilot(set)[i] = float(pilot * std::sin(2 * kPi * 19000 * t));
        cf->subcarrier(set)[i] = float(std::sin(2 * kPi * 38000 * t));
        cf->quadratureCarrier(set)[i] = float(std::cos(2 * kPi * 38000 * t));
      }
    }
  }
  int32_t len() const { return 4 * n; }
};

std::vector<float> compositeTone(int32_t len, double f, double a) {
  std::vector<float> v(len);
  for (int32_t i = 0; i < len; ++i) v[i] = float(a * std::sin(2 * kPi * f * i / kCompositeRate));
  return v;
}

class CompositeFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { createFftSetups(); }
  void TearDown() override { releaseFftSetups(); }
};

// Decodes both halves of a composite block into L (x) and R (y).
void decodeBlock(Fixture& f, std::vector<float>& x, std::vector<float>& y) {
  f.cf->decode(1, x.data(), y.data(), 1.0f, f.n, false, false);
  f.cf->decode(2, x.data(), y.data(), 1.0f, f.n, false, false);
}

TEST_F(CompositeFilterTest, SeparationEncodeDecodeKeepsLeftAndRight) {
  Fixture f(1024, 0.09 * 32768);
  const double fl = 997.5, fr = 3040.0;  // bins 21 and 64
  auto l = compositeTone(f.len(), fl, 8000.0);
  auto r = compositeTone(f.len(), fr, 6000.0);
  std::vector<float> x = l, y = r;
  f.cf->process(3, x.data(), y.data(), f.n, false);
  decodeBlock(f, x, y);
  // Below 15 kHz the decoded channels carry the programme's own tones.
  EXPECT_LT(std::fabs(compositeAmplitudeAt(x.data(), f.len(), fl) - 8000.0), 8000.0 * 1e-4);
  EXPECT_LT(std::fabs(compositeAmplitudeAt(y.data(), f.len(), fr) - 6000.0), 6000.0 * 1e-4);
  // Crosstalk: each tone leaves the other channel at -80 dB or less.
  EXPECT_LT(compositeAmplitudeAt(y.data(), f.len(), fl), 8000.0 * 1e-4);
  EXPECT_LT(compositeAmplitudeAt(x.data(), f.len(), fr), 6000.0 * 1e-4);
}

TEST_F(CompositeFilterTest, SeparationLeftOnlyToneLeavesRightSilent) {
  // Plain decoding, and decoding that also extracts the quadrature
  // component (its own path through the decoder).
  for (bool extract : {false, true}) {
    Fixture f(1024, 0.09 * 32768);
    auto x = compositeTone(f.len(), 997.5, 10000.0);
    std::vector<float> y(f.len(), 0.0f);
    f.cf->process(3, x.data(), y.data(), f.n, false);
    f.cf->decode(1, x.data(), y.data(), 1.0f, f.n, extract, false);
    f.cf->decode(2, x.data(), y.data(), 1.0f, f.n, extract, false);
    EXPECT_LT(compositeAmplitudeAt(y.data(), f.len(), 997.5), 10000.0 * 1e-3) << extract;  // -60 dB
    EXPECT_NEAR(compositeAmplitudeAt(x.data(), f.len(), 997.5), 10000.0, 1.0) << extract;
  }
}

TEST_F(CompositeFilterTest, SsbStandardSuppressesTheUpperSideband) {
  Fixture f(2048);
  f.cf->ssbOn = 1;
  f.cf->ssbPermitted = 1;
  f.cf->ssbMethod = CompositeFilter::kStandard;
  const double fd = 4987.5;  // bin 210 of 8,192 points
  auto x = compositeTone(f.len(), fd, 5000.0);
  auto y = compositeTone(f.len(), fd, -5000.0);
  f.cf->process(3, x.data(), y.data(), f.n, false);
  const double lower = compositeAmplitudeAt(x.data(), f.len(), 38000.0 - fd);
  const double upper = compositeAmplitudeAt(x.data(), f.len(), 38000.0 + fd);
  EXPECT_GT(lower, 0.0);
  EXPECT_LT(20.0 * std::log10(upper / lower), -50.0);
  // The demodulated difference keeps its level.
  std::vector<float> dy(f.len());
  decodeBlock(f, x, dy);
  std::vector<float> side(f.len());
  for (int32_t i = 0; i < f.len(); ++i) side[i] = x[i] - dy[i];
  const double got = compositeAmplitudeAt(side.data(), f.len(), fd);
  EXPECT_LT(std::fabs(20.0 * std::log10(got / 10000.0)), 0.5);
}

TEST_F(CompositeFilterTest, HilbertSsbKeepsOneSideband) {
  Fixture f(1024);
  f.cf->ssbOn = 1;
  f.cf->ssbPermitted = 1;
  f.cf->ssbMethod = CompositeFilter::kHilbert;
  const double fd = 4987.5;
  auto x = compositeTone(f.len(), fd, 5000.0);
  auto y = compositeTone(f.len(), fd, -5000.0);
  f.cf->process(3, x.data(), y.data(), f.n, false);
  const double lower = compositeAmplitudeAt(x.data(), f.len(), 38000.0 - fd);
  const double upper = compositeAmplitudeAt(x.data(), f.len(), 38000.0 + fd);
  EXPECT_LT(20.0 * std::log10(upper / lower), -60.0);
}

// The mode cases: which formula a block gets.
TEST_F(CompositeFilterTest, ModeTable) {
  struct Case {
    const char* name;
    uint8_t mono, override_, ssbOn, ssbPermitted;
    bool quadrature;
    int32_t method;
    // expected composite from l, r, P, S, Q, A at one sample
    double (*expect)(double l, double r, double p, double s, double q, double a);
  };
  const Case cases[] = {
      {"mono", 1, 0, 0, 0, false, 3,
       [](double l, double r, double p, double, double, double) { return l + r + p; }},
      {"mono with override is stereo", 1, 1, 0, 0, false, 3,
       [](double l, double r, double p, double s, double, double) {
         return l + r + p + s * (l - r);
       }},
      {"ssb not permitted is stereo", 0, 1, 1, 0, false, 1,
       [](double l, double r, double p, double s, double, double) {
         return l + r + p + s * (l - r);
       }},
      {"ssb permitted but off, quadrature", 0, 1, 0, 1, true, 1,
       [](double l, double r, double p, double s, double q, double a) {
         return l + q * a + r + s * (l - r) + p;
       }},
  };
  for (const Case& c : cases) {
    Fixture f(256, 3000.0);
    f.cf->mono = c.mono;
    f.cf->stereoOverride = c.override_;
    f.cf->ssbOn = c.ssbOn;
    f.cf->ssbPermitted = c.ssbPermitted;
    f.cf->ssbMethod = c.method;
    for (int32_t i = 0; i < f.len(); ++i)
      f.cf->quadratureBuffer[i] = float(100.0 * std::sin(i * 0.01));
    auto l = compositeTone(f.len(), 997.5, 7000.0);
    auto r = compositeTone(f.len(), 3040.0, 5000.0);
    std::vector<float> x = l;
    f.cf->process(3, x.data(), r.data(), f.n, c.quadrature);
    for (int32_t i = 0; i < f.len(); i += 37) {
      const double want = c.expect(l[i], r[i], f.cf->pilot(0)[i], f.cf->subcarrier(0)[i],
                                   f.cf->quadratureCarrier(0)[i], f.cf->quadratureBuffer[i]);
      EXPECT_NEAR(x[i], want, 0.01) << c.name << " " << i;
    }
    EXPECT_EQ(f.cf->quadratureUsed, c.quadrature ? 1 : 0) << c.name;
  }
}

TEST_F(CompositeFilterTest, MonoDecodeGivesHalfTheSumWithoutPilot) {
  Fixture f(256, 3000.0);
  f.cf->mono = 1;
  f.cf->stereoOverride = 0;
  auto l = compositeTone(f.len(), 997.5, 7000.0);
  auto r = compositeTone(f.len(), 3040.0, 5000.0);
  std::vector<float> x = l;
  f.cf->process(3, x.data(), r.data(), f.n, false);
  std::vector<float> y(f.len());
  decodeBlock(f, x, y);
  for (int32_t i = 0; i < f.len(); i += 13) {
    EXPECT_NEAR(x[i], 0.5 * (l[i] + r[i]), 0.01);
    EXPECT_EQ(x[i], y[i]);
  }
}

// The mask's gains: unknown methods take the "Optimal" row; mirrored
// frequencies about 38 kHz add up to 2; the mask runs from gain 2 below
// the lower skirt to 0 above the upper one.
TEST(SsbMask, RowsAndMirrorSymmetry) {
  const int32_t len = 8192;
  const float rate = 192000.0f;
  std::vector<float> optimal(len), unknown(len), zero(len);
  designSsbMask(optimal.data(), len, rate, CompositeFilter::kOptimal);
  designSsbMask(unknown.data(), len, rate, 7);
  designSsbMask(zero.data(), len, rate, 0);
  EXPECT_EQ(optimal, unknown);
  EXPECT_EQ(optimal, zero);
  for (int32_t method : {1, 2, 3}) {
    std::vector<float> m(len);
    designSsbMask(m.data(), len, rate, method);
    auto binOf = [&](double hz) { return int32_t(hz * len / rate); };
    EXPECT_FLOAT_EQ(m[binOf(21000)], 2.0f) << method;
    EXPECT_FLOAT_EQ(m[binOf(52000)], 0.0f) << method;
    EXPECT_FLOAT_EQ(m[binOf(60000)], 1.0f) << method;  // above the 56 kHz bin
    // Mirrored bins about 38 kHz (bin 1621.33): gains add up to 2 within
    // the skirts' sampling.
    for (double d : {200.0, 600.0, 3000.0, 9000.0}) {
      const double lo = m[binOf(38000 - d)], hi = m[binOf(38000 + d)];
      EXPECT_NEAR(lo + hi, 2.0, 0.1) << method << " " << d;
    }
  }
}

TEST_F(CompositeFilterTest, SecondHalfBeforeAnyFirstHalfIsDoubleSideband) {
  Fixture f(1024);
  f.cf->ssbOn = 1;
  f.cf->ssbPermitted = 1;
  f.cf->ssbMethod = CompositeFilter::kStandard;
  auto l = compositeTone(f.len(), 997.5, 7000.0);
  std::vector<float> r(f.len(), 0.0f);
  std::vector<float> x = l;
  f.cf->process(2, x.data(), r.data(), f.n, false);
  // Constructed all-ones half mask: the second half is plain stereo.
  for (int32_t i = 2 * f.n; i < f.len(); i += 17) {
    const double want = l[i] + f.cf->subcarrier(1)[i] * l[i];
    EXPECT_NEAR(x[i], want, 0.05) << i;
  }
}

TEST_F(CompositeFilterTest, QuadratureExtractionClampsBelowLevel) {
  // A quadrature component far above the clamp: with level 0.1 it comes
  // back at most level x 8192 sqrt(2) (the low-pass may overshoot a little).
  Fixture f(1024);
  std::vector<float> x(f.len()), y(f.len());
  for (int32_t i = 0; i < f.len(); ++i) {
    const double a = 20000.0 * std::sin(2 * kPi * 950.0 * i / kCompositeRate);
    x[i] = float(a * f.cf->quadratureCarrier(1)[i]);
  }
  std::vector<float> x0 = x;
  f.cf->decode(1, x.data(), y.data(), 0.1f, f.n, true, true);
  EXPECT_EQ(x, x0);  // extract-only leaves the composite alone
  double peak = 0.0;
  for (int32_t i = 64; i < 2 * f.n - 64; ++i)
    peak = std::max(peak, std::fabs(double(f.cf->quadratureBuffer[i])));
  EXPECT_LT(peak, 0.1 * 11585.2373 * 1.2);
  EXPECT_GT(peak, 0.1 * 11585.2373 * 0.7);
  // Level 0.707 or more: only band-limited, amplitude kept.
  Fixture g(1024);
  std::vector<float> gx = x0, gy(g.len());
  g.cf->decode(1, gx.data(), gy.data(), 1.0f, g.n, true, false);
  EXPECT_NEAR(compositeAmplitudeAt(g.cf->quadratureBuffer, 2 * g.n, 950.0), 20000.0, 200.0);
  EXPECT_EQ(g.cf->quadratureUsed, 1);
}

// After a reset the first composite with the quadrature inserted carries
// none of the quadrature component extracted before it, and the filter's
// buffers stay where they were.
TEST_F(CompositeFilterTest, ResetSilencesTheCarriedQuadratureComponent) {
  Fixture f(1024);
  std::vector<float> x(f.len()), y(f.len());
  for (int32_t i = 0; i < f.len(); ++i)
    x[i] = float(20000.0 * std::sin(2 * kPi * 950.0 * i / kCompositeRate) *
                 f.cf->quadratureCarrier(1)[i]);
  f.cf->decode(1, x.data(), y.data(), 1.0f, f.n, true, true);
  ASSERT_GT(compositeAmplitudeAt(f.cf->quadratureBuffer, 2 * f.n, 950.0), 1000.0);
  const float* firstWork = f.cf->firstWork;
  const float* secondWork = f.cf->secondWork;
  f.cf->reset();
  EXPECT_EQ(f.cf->firstWork, firstWork);
  EXPECT_EQ(f.cf->secondWork, secondWork);
  auto l = compositeTone(f.len(), 997.5, 7000.0);
  auto r = compositeTone(f.len(), 3040.0, 5000.0);
  std::vector<float> quadrature = l, plain = l;
  f.cf->process(3, quadrature.data(), r.data(), f.n, true);
  f.cf->process(3, plain.data(), r.data(), f.n, false);
  // The two sums add in another order: equal up to float rounding, where the
  // old component would add thousands.
  for (int32_t i = 0; i < f.len(); ++i) ASSERT_NEAR(quadrature[i], plain[i], 0.02) << i;
}

}  // namespace
}  // namespace quillon
