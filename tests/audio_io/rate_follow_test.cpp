// The rate-follow converter and its tracker: measured signals through the
// interpolation, the table design and FIFO arithmetic against independent
// double-precision computations, the control law's cases, and a long run of a
// tracked input against a skewed device clock.
#include "audio_io/rate_follow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_io_helpers.h"

namespace quillon {
namespace {

// Least-squares fit of dc + a cos(w n) + b sin(w n) with the frequency w
// refined as well (Gauss-Newton on the four parameters), in double precision.
struct RefinedSineFit {
  double omega = 0.0;  // radians per sample
  double amplitude = 0.0;
  double residualDb = 0.0;  // residual power against the sine's power (THD+N)
};

// Solves the n x n system m x = v in place (Gaussian elimination with pivoting).
void solve(double m[4][4], double v[4], int n) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    std::swap(m[c], m[p]);
    std::swap(v[c], v[p]);
    for (int r = c + 1; r < n; ++r) {
      const double q = m[r][c] / m[c][c];
      for (int k = c; k < n; ++k) m[r][k] -= q * m[c][k];
      v[r] -= q * v[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    for (int k = c + 1; k < n; ++k) v[c] -= m[c][k] * v[k];
    v[c] /= m[c][c];
  }
}

RefinedSineFit fitRefinedSine(const std::vector<float>& x, double omegaGuess) {
  const int64_t count = static_cast<int64_t>(x.size());
  const double centre = 0.5 * static_cast<double>(count - 1);
  double omega = omegaGuess, a = 0.0, b = 0.0, dc = 0.0;
  for (int iteration = 0; iteration < 12; ++iteration) {
    const int n = iteration == 0 ? 3 : 4;  // first a fixed-frequency fit
    double m[4][4] = {}, v[4] = {};
    for (int64_t k = 0; k < count; ++k) {
      const double t = static_cast<double>(k) - centre;
      const double c = std::cos(omega * t), s = std::sin(omega * t);
      const double col[4] = {c, s, 1.0, t * (-a * s + b * c)};
      for (int r = 0; r < n; ++r) {
        v[r] += col[r] * x[static_cast<size_t>(k)];
        for (int q = 0; q < n; ++q) m[r][q] += col[r] * col[q];
      }
    }
    solve(m, v, n);
    a = v[0];
    b = v[1];
    dc = v[2];
    if (n == 4) omega += v[3];
  }
  double residual = 0.0;
  for (int64_t k = 0; k < count; ++k) {
    const double t = static_cast<double>(k) - centre;
    const double e =
        x[static_cast<size_t>(k)] - (a * std::cos(omega * t) + b * std::sin(omega * t) + dc);
    residual += e * e;
  }
  RefinedSineFit fit;
  fit.omega = omega;
  fit.amplitude = std::hypot(a, b);
  const double sinePower = 0.5 * (a * a + b * b) * static_cast<double>(count);
  fit.residualDb = 10.0 * std::log10(residual / sinePower);
  return fit;
}

double toHz(double omega, double rate) { return omega * rate / (2.0 * kPi); }

// ---------------------------------------------------------------------------
// Conversion quality

struct QualityCase {
  double frequency;
  double limitDb;
};

class ConversionQuality : public ::testing::TestWithParam<QualityCase> {};

// A sine at 48 kHz converted to 44.1 kHz at the default tap count: the
// output is the same frequency, with distortion and noise below the limit.
TEST_P(ConversionQuality, SineAt48To441KeepsItsFrequencyCleanly) {
  const QualityCase q = GetParam();
  auto design = createResamplerDesign();
  setupResampler(*design, 16, true, 48000.0, 44100.0);
  ASSERT_EQ(design->halfLength, 17);

  const double inStep = 2.0 * kPi * q.frequency / 48000.0;
  std::vector<float> in(4096), out;
  std::vector<float> piece(2 * 4096);
  int64_t written = 0;
  while (out.size() < 48000) {
    for (size_t k = 0; k < in.size(); ++k)
      in[k] = static_cast<float>(0.5 * std::sin(inStep * static_cast<double>(written + k)));
    writeFrames(*design, static_cast<int32_t>(in.size()), in.data(), in.data(), 1);
    written += static_cast<int64_t>(in.size());
    const int32_t p = producibleFrames(*design);
    readFrames(*design, p, piece.data(), piece.data() + 1, 2);
    for (int32_t k = 0; k < p; ++k) out.push_back(piece[2 * k]);
  }
  // The first frames read the FIFO's silence before the first write.
  std::vector<float> steady(out.begin() + 200, out.begin() + 44300);
  const RefinedSineFit fit = fitRefinedSine(steady, 2.0 * kPi * q.frequency / 44100.0);
  EXPECT_NEAR(toHz(fit.omega, 44100.0), q.frequency, 0.01);
  EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.1);
  EXPECT_LT(fit.residualDb, q.limitDb);
}

INSTANTIATE_TEST_SUITE_P(RateFollow, ConversionQuality,
                         ::testing::Values(QualityCase{1000.0, -95.0},
                                           QualityCase{10000.0, -75.0}));

// ---------------------------------------------------------------------------
// Table design

struct DesignCase {
  int32_t n;
  double in, out;
  float cutoff;
  int32_t halfLength;
  float step;
};

class Design : public ::testing::TestWithParam<DesignCase> {};

TEST_P(Design, RatesGiveCutoffHalfLengthAndStep) {
  const DesignCase c = GetParam();
  auto design = createResamplerDesign();
  design->writeIndex = 123;
  design->readPosition = 45.5;
  setupResampler(*design, c.n, false, c.in, c.out);
  EXPECT_FLOAT_EQ(design->cutoff, c.cutoff);
  EXPECT_EQ(design->halfLength, c.halfLength);
  EXPECT_FLOAT_EQ(design->step, c.step);
  EXPECT_EQ(design->writeIndex, 0);
  EXPECT_EQ(design->readPosition, 0.0);
}

INSTANTIATE_TEST_SUITE_P(RateFollow, Design,
                         ::testing::Values(
                             // 64 / 0.91875 = 69.66
                             DesignCase{64, 48000.0, 44100.0, 0.91875f, 70, 48000.0f / 44100.0f},
                             // 500 / 0.5 = 1000, beyond the largest half length
                             DesignCase{500, 96000.0, 48000.0, 0.5f, 511, 2.0f},
                             // a missing rate: no conversion, n taps
                             DesignCase{16, 48000.0, 0.0, 1.0f, 16, 1.0f},
                             DesignCase{16, 0.0, 44100.0, 1.0f, 16, 1.0f},
                             // up-sampling passes all; the step's floor
                             DesignCase{16, 100.0, 1000000.0, 1.0f, 16, 0.001f},
                             DesignCase{16, 44100.0, 48000.0, 1.0f, 16, 44100.0f / 48000.0f}));

// The window and the sinc table against the functions they sample.
TEST(RateFollow, TablesSampleTheWindowAndTheSinc) {
  auto design = createResamplerDesign();
  for (int32_t n : {2, 17, 70, 511}) {
    setupResampler(*design, n, true, 48000.0, 48000.0);
    ASSERT_EQ(design->halfLength, n);
    for (int32_t k = -n; k <= n; ++k) {
      const double expected =
          (1.0 - std::cos(kPi * (1.0 - std::abs(k) / static_cast<double>(n + 1)))) / 2.0;
      ASSERT_NEAR(design->window[k + n], expected, 1e-7) << "h " << n << " tap " << k;
    }
    EXPECT_EQ(design->window[n], 1.0f);
  }
  const float* sinc = sharedSincTable();
  EXPECT_EQ(sinc[kSincCentre], 1.0f);
  for (int32_t i = -kSincCentre; i < kSincCentre; i += 97) {
    if (i == 0) continue;
    const double x = i / 256.0;
    ASSERT_NEAR(sinc[kSincCentre + i], std::sin(kPi * x) / (kPi * x), 1e-7) << "index " << i;
  }
  // Zeros at the integers, symmetric about the centre.
  for (int32_t unit : {1, 2, 100, 1031}) {
    EXPECT_EQ(sinc[kSincCentre + 256 * unit], 0.0f);
    EXPECT_EQ(sinc[kSincCentre - 256 * unit], 0.0f);
  }
  EXPECT_EQ(sinc[0], 0.0f);  // x = -1032
  for (int32_t i : {1, 255, 300, 264191})
    EXPECT_EQ(sinc[kSincCentre + i], sinc[kSincCentre - i]) << "index " << i;
}

// ---------------------------------------------------------------------------
// FIFO and interpolation

// At cut-off 1 and step 1 from a whole position every other tap falls on a
// zero of the sinc, so the frames come back as written: here across the end
// of the FIFO, where both the write and the taps wrap.
TEST(RateFollow, UnitRatioReturnsTheWrittenFramesAcrossTheFifoEnd) {
  auto design = createResamplerDesign();
  setupResampler(*design, 16, true, 48000.0, 48000.0);
  const int32_t start = kResamplerFifoFrames - 60;
  design->writeIndex = start;
  std::vector<float> left(200), right(200);
  uint32_t state = 7;
  for (size_t k = 0; k < left.size(); ++k) {
    state = state * 1664525u + 1013904223u;
    left[k] = static_cast<float>(static_cast<int32_t>(state >> 16) - 32768);
    right[k] = -0.25f * left[k];
  }
  writeFrames(*design, 200, left.data(), right.data(), 1);
  EXPECT_EQ(design->writeIndex, 140);
  design->readPosition = start + 20;  // the taps reach 16 frames back and ahead
  std::vector<float> out(2 * 150);
  readFrames(*design, 150, out.data(), out.data() + 1, 2);
  for (int32_t k = 0; k < 150; ++k) {
    ASSERT_EQ(out[2 * k], left[20 + k]) << "frame " << k;
    ASSERT_EQ(out[2 * k + 1], right[20 + k]) << "frame " << k;
  }
  EXPECT_DOUBLE_EQ(design->readPosition, 170 - 60);
}

// One carried channel: the right values stay what they were and nothing is
// written for a right channel that is not asked for; gains scale the writes.
TEST(RateFollow, OneCarriedChannelAndGains) {
  auto design = createResamplerDesign();
  setupResampler(*design, 4, true, 48000.0, 48000.0);
  std::vector<float> ones(64, 1.0f), twos(64, 2.0f);
  writeFrames(*design, 64, ones.data(), twos.data(), 1, 3.0f, 0.5f);
  design->writeIndex = 0;
  writeFrames(*design, 32, twos.data(), nullptr, 1);
  design->readPosition = 8.0;
  std::vector<float> out(48, -7.0f);
  readFrames(*design, 16, out.data(), nullptr, 3);
  for (int32_t k = 0; k < 16; ++k) {
    EXPECT_EQ(out[3 * k], 2.0f);
    EXPECT_EQ(out[3 * k + 1], -7.0f);
    EXPECT_EQ(out[3 * k + 2], -7.0f);
  }
  readFrames(*design, 1, out.data(), out.data() + 1, 1);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[1], 1.0f);  // the right value written with gain 0.5
}

// Each channel keeps its own signal at a fractional position with all 33
// taps in use: two different constant levels come out as they went in (the
// normalised interpolation passes a constant), none leaks into the other.
TEST(RateFollow, ChannelsStayApartAtAFractionalPosition) {
  auto design = createResamplerDesign();
  setupResampler(*design, 16, true, 48000.0, 48000.0);
  std::vector<float> left(512, 1.0f), right(512, -0.5f);
  writeFrames(*design, 512, left.data(), right.data(), 1);
  design->readPosition = 100.37;
  std::vector<float> out(2 * 8);
  readFrames(*design, 8, out.data(), out.data() + 1, 2);
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_NEAR(out[2 * k], 1.0f, 1e-5) << k;
    EXPECT_NEAR(out[2 * k + 1], -0.5f, 1e-5) << k;
  }
}

// Each produced frame is the windowed-sinc sum over the FIFO frames around
// the read position, computed here in double from the formulas: at a cut-off
// of 1 (rate following, the taps whole units apart) and below 1 (a
// conversion down), at fractions across the table's phases and with taps
// reaching past the FIFO's end. A tap read from the wrong phase or frame
// moves the result by far more than the table's own error.
TEST(RateFollow, FramesAreTheWindowedSincSumAroundTheReadPosition) {
  auto design = createResamplerDesign();
  std::vector<float> left(kResamplerFifoFrames), right(kResamplerFifoFrames);
  uint32_t seed = 12345;
  for (int32_t k = 0; k < kResamplerFifoFrames; ++k) {
    seed = seed * 1664525u + 1013904223u;
    left[k] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    right[k] = -0.5f * left[(k * 7) % (k + 1)];
  }
  for (const double outputRate : {48000.0, 44100.0}) {
    setupResampler(*design, 16, true, 48000.0, outputRate);
    writeFrames(*design, kResamplerFifoFrames, left.data(), right.data(), 1);
    const int32_t h = design->halfLength;
    const double c = std::min(outputRate / 48000.0, 1.0);
    for (const double position : {100.0, 100.37, 100.0019, 100.9987, 32760.25, 32767.5}) {
      design->readPosition = position;
      float out[2];
      readFrames(*design, 1, out, out + 1, 2);
      const auto base = static_cast<int32_t>(position);
      double sums[2] = {0.0, 0.0};
      double weights = 0.0;
      for (int32_t j = 0; j <= 2 * h; ++j) {
        const int32_t frame = base - h + j;
        const double x = c * (frame - position);
        const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double window = (1.0 - std::cos(kPi * (1.0 - std::abs(j - h) / (h + 1.0)))) / 2.0;
        const int32_t at = frame & (kResamplerFifoFrames - 1);
        sums[0] += sinc * window * left[at];
        sums[1] += sinc * window * right[at];
        weights += sinc * window;
      }
      EXPECT_NEAR(out[0], sums[0] / weights, 2e-5) << outputRate << " Hz at " << position;
      EXPECT_NEAR(out[1], sums[1] / weights, 2e-5) << outputRate << " Hz at " << position;
    }
  }
}

TEST(RateFollow, ReadPositionWrapsAtTheFifoEnd) {
  auto design = createResamplerDesign();
  setupResampler(*design, 16, true, 48000.0, 48000.0);
  design->readPosition = 32767.9;
  float out[2];
  readFrames(*design, 1, out, out + 1, 2);
  EXPECT_NEAR(design->readPosition, 0.9, 1e-9);
}

TEST(RateFollow, UndesignedConverterProducesSilence) {
  auto design = createResamplerDesign();
  std::vector<float> x(64, 1000.0f);
  writeFrames(*design, 64, x.data(), x.data(), 1);
  float out[8];
  readFrames(*design, 4, out, out + 1, 2);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(producibleFrames(*design), 0);
}

struct FifoCase {
  const char* name;
  int32_t w;
  double pos;
  float step;
  int32_t n;
  int32_t producible;  // max(trunc(((w - trunc(pos) - h) mod 32768) / step) - 1, 0)
  int32_t take;        // trunc(step n - e + 1.5), e = w - pos - h within +-16384
};

class FifoCounts : public ::testing::TestWithParam<FifoCase> {};

// The frames an output target can produce and the device frames an input
// target takes for a chunk of n, at h = 16; worked by hand from the two rules.
TEST_P(FifoCounts, ProducibleFramesAndFramesToTake) {
  const FifoCase c = GetParam();
  auto design = createResamplerDesign();
  design->writeIndex = c.w;
  design->readPosition = c.pos;
  design->halfLength = 16;
  design->step = c.step;
  EXPECT_EQ(producibleFrames(*design), c.producible) << c.name;
  EXPECT_EQ(framesToTake(*design, c.n), c.take) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    RateFollow, FifoCounts,
    ::testing::Values(FifoCase{"24 ahead", 40, 0.0, 1.0f, 1024, 23, 1001},
                      // Up by four (12 to 48 kHz): four frames per FIFO frame.
                      FifoCase{"step 0.25", 40, 0.0, 0.25f, 1024, 95, 233},
                      FifoCase{"fractional position", 40, 0.7, 1.0f, 1024, 23, 1002},
                      FifoCase{"2 x step ahead", 18, 0.0, 1.0f, 1024, 1, 1023},
                      FifoCase{"below 2 x step", 17, 0.0, 1.0f, 1024, 0, 1024},
                      FifoCase{"below 2 x 1.5", 18, 0.0, 1.5f, 1024, 0, 1535},
                      FifoCase{"1 ahead across the end", 9, 32760.0, 1.0f, 1024, 0, 1024},
                      FifoCase{"92 ahead across the end", 100, 32760.0, 1.0f, 1024, 91, 933},
                      FifoCase{"1000 ahead at 1.0884", 1016, 0.0, 1.0884f, 1024, 917, 116},
                      FifoCase{"chunk already held", 1041, 0.0, 1.0f, 1024, 1024, 0},
                      FifoCase{"whole chunk less 973.75", 1000, 10.25, 1.0f, 1024, 973, 51},
                      FifoCase{"step just above 1", 100, 50.0, 1.0001f, 1024, 32, 991},
                      // Right after a design, and with fewer frames than the taps need:
                      // nothing to produce (the distance wraps to 32,752 and 32,760).
                      FifoCase{"empty", 0, 0.0, 1.0f, 1024, 0, 1041},
                      FifoCase{"8 written", 8, 0.0, 1.0f, 1024, 0, 1033},
                      // e = -20000 counts as 12768; e = 20000 as -12768 (behind).
                      FifoCase{"e -20000", 0, 19984.0, 1.0f, 13000, 12767, 233},
                      FifoCase{"e 20000", 20016, 0.0, 1.0f, 1000, 0, 13769},
                      FifoCase{"no step yet", 40, 0.0, 0.0f, 1024, 0, -22}));

// ---------------------------------------------------------------------------
// Rate tracker

struct TrackerRun {
  RateTrackerPtr tracker = createRateTracker();
  ConverterParams params;
  int64_t now = 1000 * kSecond;
  // One step 21 ms after the last, at 48 kHz with the fill measure y.
  void step(float y, double r0 = 1.0, float z = 1.0f) {
    now += 21 * 1000000;
    trackRateAt(*tracker, params, 48000.0f, y, z, r0, now);
  }
  // 1023 steps at y then one at yLast: the ring is not full yet, so the
  // measurements are 2y and 2 yLast, the newest 2 yLast.
  void fill(float y, float yLast, float high = 0.0f, int32_t highCount = 0) {
    for (int32_t k = 0; k < highCount; ++k) step(high);
    for (int32_t k = highCount; k < 1023; ++k) step(y);
    step(yLast);
  }
};

struct LawCase {
  const char* name;
  float y, yLast;  // fill measures: most steps, the newest
  float highY;     // a few high ones that lift the plain mean (0: none)
  float loopGain;  // set before the newest step
  double r0;
  float factor;  // expected correction factor
  float ratio;   // expected corrected ratio (the design's step)
};

class ControlLaw : public ::testing::TestWithParam<LawCase> {};

// Expected figures from the control law worked by hand (a = gain scale
// (g - 1) sqrt(min(2 (g - 1), 1)) at least 0.005; k = 1 + e w a; the least
// correction 0.005 (x - 1); the limits 1.01 and 1.011).
TEST_P(ControlLaw, CorrectionFromTheFill) {
  const LawCase c = GetParam();
  TrackerRun run;
  for (int32_t k = 0; k < 10; ++k) run.step(c.highY > 0.0f ? c.highY : c.y);
  for (int32_t k = 10; k < 1023; ++k) run.step(c.y);
  run.params.loopGain = c.loopGain;
  run.step(c.yLast, c.r0);
  EXPECT_NEAR(run.params.correctionFactor, c.factor, 2e-6) << c.name;
  EXPECT_NEAR(run.params.correctedRatio, c.ratio, 2e-6) << c.name;
  EXPECT_NEAR(run.tracker->design.step, c.ratio, 2e-6) << c.name;
  EXPECT_NEAR(run.tracker->design.cutoff, std::min(1.0f, 1.0f / c.ratio), 2e-6) << c.name;
  EXPECT_FLOAT_EQ(run.params.clockRatio, c.r0 >= 0.5 && c.r0 <= 2.0 ? float(c.r0) : 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    RateFollow, ControlLaw,
    ::testing::Values(
        // x = 1.2, newest 1.3, g = 2: a = 0.1, e = 0.2, w = 0.4
        LawCase{"x 1.2", 0.6f, 0.65f, 0.0f, 2.0f, 1.0, 1.008f, 1.008f},
        LawCase{"g 1.5", 0.6f, 0.65f, 0.0f, 1.5f, 1.0, 1.004f, 1.004f},
        // g = 1: a = 0.005 gives 1.0004, below the least correction 1.001
        LawCase{"g 1", 0.6f, 0.65f, 0.0f, 1.0f, 1.0, 1.001f, 1.001f},
        // newest on the other side: only the least correction 0.005 x 0.5
        LawCase{"x 1.5 newest 0.9", 0.75f, 0.45f, 1.0f, 2.0f, 1.0, 1.0025f, 1.0025f},
        // the mirror image below 1: x = 0.8, newest 0.7
        LawCase{"x 0.8", 0.4f, 0.35f, 0.0f, 2.0f, 1.0, 0.992f, 0.992f},
        // a clock ratio outside 0.5..2 counts as 1
        LawCase{"r0 2.5", 0.6f, 0.65f, 0.0f, 2.0f, 2.5, 1.008f, 1.008f},
        // the ratio is the clock ratio times the factor, within 1 / 1.011 .. 1.011
        LawCase{"r0 1.005", 0.6f, 0.65f, 0.0f, 2.0f, 1.005, 1.008f, 1.011f},
        LawCase{"r0 0.99", 0.6f, 0.65f, 0.0f, 2.0f, 0.99, 1.008f, 0.99792f},
        // far above: k = 1.1 limited to 1.01
        LawCase{"x 2", 1.0f, 1.0f, 0.0f, 2.0f, 1.0, 1.01f, 1.01f}));

// Whatever the fills and clock ratios, the factor and the ratio stay within
// their limits and the step and cut-off follow the ratio.
TEST(RateFollow, CorrectionStaysWithinItsLimits) {
  TrackerRun run;
  uint32_t state = 99;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  for (int32_t k = 0; k < 6000; ++k) {
    const float y = static_cast<float>(next() * 1.2 - 0.1);
    const double r0 = 0.4 + 1.8 * next();
    run.step(y, r0, static_cast<float>(0.5 + next()));
    const ConverterParams& p = run.params;
    ASSERT_GE(p.correctionFactor, 1.0f / 1.01f);
    ASSERT_LE(p.correctionFactor, 1.01f);
    ASSERT_GE(p.correctedRatio, 1.0f / 1.011f);
    ASSERT_LE(p.correctedRatio, 1.011f);
    ASSERT_EQ(run.tracker->design.step, p.correctedRatio);
    ASSERT_EQ(run.tracker->design.cutoff, std::min(1.0f, 1.0f / p.correctedRatio));
  }
}

// The estimate is the mean of the central 206 of the last 1024 measurements:
// checked against a full sort of the measurement ring after every step, so
// the sorted copy kept by insertion and removal never drifts from the ring.
TEST(RateFollow, EstimateIsTheTrimmedMeanOfTheRing) {
  TrackerRun run;
  uint32_t state = 3;
  std::vector<double> sorted(kTrackerRingSize);
  for (int32_t k = 0; k < 5000; ++k) {
    state = state * 1664525u + 1013904223u;
    // Fills around nominal with repeats, so that equal measurements occur.
    const float y = 0.4f + 0.01f * static_cast<float>((state >> 16) % 24);
    if (k == 3100) requestTrackerReset(*run.tracker);
    run.step(y);
    std::copy(run.tracker->measurements, run.tracker->measurements + kTrackerRingSize,
              sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (int32_t j = 409; j < 409 + 206; ++j) sum += sorted[j];
    ASSERT_NEAR(run.params.estimate, sum / 206.0, 1e-6) << "step " << k;
  }
}

// A sorted copy that no longer holds the ring's values (written by anything
// but the tracker) is rebuilt from the ring: the estimate stays the trimmed
// mean of the measurements from the next step on.
TEST(RateFollow, SortedCopyOutOfStepIsRebuiltFromTheRing) {
  TrackerRun run;
  for (int32_t k = 0; k < 1500; ++k) run.step(0.4f + 0.0002f * static_cast<float>(k % 500));
  std::fill(run.tracker->sorted[run.tracker->sortedInUse],
            run.tracker->sorted[run.tracker->sortedInUse] + kTrackerRingSize, 7.0f);
  run.step(0.55f);
  std::vector<double> sorted(run.tracker->measurements,
                             run.tracker->measurements + kTrackerRingSize);
  std::sort(sorted.begin(), sorted.end());
  double sum = 0.0;
  for (int32_t j = 409; j < 409 + 206; ++j) sum += sorted[j];
  EXPECT_NEAR(run.params.estimate, sum / 206.0, 1e-6);
  const float* copy = run.tracker->sorted[run.tracker->sortedInUse];
  for (int32_t j = 0; j < kTrackerRingSize; ++j) ASSERT_EQ(copy[j], sorted[j]) << j;
}

// A rate of 0 (no scale value): no conversion.
TEST(RateFollow, NoScaleValueMeansNoConversion) {
  TrackerRun run;
  run.now += kSecond;
  trackRateAt(*run.tracker, run.params, 0.0f, 0.9f, 1.0f, 1.5, run.now);
  EXPECT_EQ(run.tracker->design.step, 1.0f);
  EXPECT_EQ(run.tracker->design.cutoff, 1.0f);
}

struct ResetCase {
  const char* name;
  int64_t pauseNs;
  bool referenceChange;
  bool request;
  bool resets;
};

class TrackerReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(TrackerReset, ResetsOnPauseReferenceOrRequest) {
  const ResetCase c = GetParam();
  TrackerRun run;
  for (int32_t k = 0; k < 1100; ++k) run.step(0.6f);
  run.params.loopGain = 1.3f;
  if (c.referenceChange) run.params.referenceValue = 0.1f;
  if (c.request) requestTrackerReset(*run.tracker);
  run.now += c.pauseNs - 21 * 1000000;
  run.step(0.6f);
  EXPECT_EQ(run.params.loopGain, c.resets ? 2.0f : 1.3f) << c.name;
  EXPECT_EQ(run.tracker->ringFull, !c.resets) << c.name;
  // After a reset the ring holds 1s but the newest measurement, so the
  // trimmed mean is 1 again.
  EXPECT_EQ(run.params.estimate == 1.0f, c.resets) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    RateFollow, TrackerReset,
    ::testing::Values(ResetCase{"next step", 21000000, false, false, false},
                      ResetCase{"10.9 s pause", 10900000000, false, false, false},
                      ResetCase{"11 s pause", 11000000000, false, false, true},
                      ResetCase{"clock 1.9 s back", -1900000000, false, false, false},
                      ResetCase{"clock 2 s back", -2000000000, false, false, true},
                      ResetCase{"reference changed", 21000000, true, false, true},
                      ResetCase{"requested", 21000000, false, true, true}));

// The first step designs the tables at ratio 1; a changed tap count designs
// them again (clearing the FIFO's indexes); a tap count below 2 is designed as
// 2 once, not on every step.
TEST(RateFollow, TablesFollowTheTapCount) {
  TrackerRun run;
  run.step(0.5f);
  EXPECT_EQ(run.tracker->design.halfLength, 16);
  EXPECT_EQ(run.tracker->tapsInUse, 16);
  std::vector<float> x(100, 0.0f);
  writeFrames(*run.tracker, 100, x.data(), x.data(), 1);
  run.step(0.5f);
  EXPECT_EQ(run.tracker->design.writeIndex, 100);
  run.params.tapCount = 24;
  run.step(0.5f);
  EXPECT_EQ(run.tracker->design.halfLength, 24);
  EXPECT_EQ(run.tracker->design.writeIndex, 0);
  run.params.tapCount = 1;
  run.step(0.5f);
  EXPECT_EQ(run.tracker->design.halfLength, 2);
  writeFrames(*run.tracker, 100, x.data(), x.data(), 1);
  run.step(0.5f);
  EXPECT_EQ(run.tracker->design.writeIndex, 100);
}

// After 20 s of fed audio and a further 2048 steps the loop gain follows the
// smallest deviation seen: at a steady x = 1.1 it becomes 2 x 1.1 / 2.
TEST(RateFollow, LoopGainDecaysAfterTheWarmUp) {
  TrackerRun run;
  run.step(0.55f);
  std::vector<float> x(24000, 0.0f);
  for (int32_t k = 0; k < 43; ++k) writeFrames(*run.tracker, 24000, x.data(), x.data(), 1);
  EXPECT_NEAR(run.tracker->fedSeconds, 21.5f, 1e-3f);
  for (int32_t k = 0; k < 2048; ++k) run.step(0.55f);
  EXPECT_EQ(run.params.loopGain, 2.0f);
  run.step(0.55f);
  EXPECT_NEAR(run.params.loopGain, 1.1f, 1e-5f);
  EXPECT_NEAR(run.params.estimate, 1.1f, 1e-5f);
}

TEST(RateFollow, TrackingDecisionAndFillMeasure) {
  EXPECT_TRUE(decideTracking(0, false, true));
  EXPECT_FALSE(decideTracking(0, true, false));
  EXPECT_TRUE(decideTracking(1, false, false));
  EXPECT_FALSE(decideTracking(2, true, true));
  EXPECT_TRUE(decideTracking(7, true, false));
  EXPECT_FALSE(decideTracking(-1, false, true));

  // 4800 frames at 48 kHz are 0.1 s; with 0.05 s of base fill over a scale
  // of 0.3 s: 0.5 x 0.15 / 0.3.
  FillMeasure m = inputFillMeasure(4800, 48000.0f, 0.05f, 0.3f);
  EXPECT_FLOAT_EQ(m.fill, 0.25f);
  EXPECT_FLOAT_EQ(m.scale, 0.3f);
  m = inputFillMeasure(4800, 48000.0f, -1.0f, 0.3f);
  EXPECT_EQ(m.fill, 0.5f);
  EXPECT_EQ(m.scale, 0.3f);
  m = inputFillMeasure(4800, 48000.0f, 0.05f, 0.0f);
  EXPECT_EQ(m.fill, 0.5f);
  EXPECT_EQ(m.scale, 1.0f);

  EXPECT_DOUBLE_EQ(clockRatioOf(1.0002, 1.0001), 1.0002 / 1.0001);
  EXPECT_EQ(clockRatioOf(0.0, 1.0001), 1.0);
  EXPECT_EQ(clockRatioOf(1.0002, -1.0), 1.0);

  ConverterParams p;
  p.tracking = 1;
  p.loopGain = 1.7f;
  p.estimate = p.correctionFactor = p.clockRatio = p.ratioQuotient = p.fillMeasure = 1.3f;
  stopTracking(p);
  EXPECT_EQ(p.tracking, 0);
  EXPECT_EQ(p.loopGain, 1.0f);
  for (float v : {p.estimate, p.correctionFactor, p.clockRatio, p.ratioQuotient, p.fillMeasure})
    EXPECT_EQ(v, 1.0f);
}

// ---------------------------------------------------------------------------
// Tracked targets against a skewed device clock

struct SkewCase {
  double ppm;
};

// The last seconds of a converted 997 Hz sine, fitted piece by piece (the step
// moves with the loop): each piece one clean sine (a lost or repeated frame
// would leave a residual near -20 dB) within the loop's excursion of the
// frequency.
void expectCleanSine(const std::vector<float>& tail, double rate) {
  double worstDb = -400.0, lowHz = 1e9, highHz = 0.0;
  for (size_t start = 0; start + 4096 <= tail.size(); start += 4096) {
    const std::vector<float> piece(tail.begin() + start, tail.begin() + start + 4096);
    const RefinedSineFit fit = fitRefinedSine(piece, 2.0 * kPi * 997.0 / rate);
    worstDb = std::max(worstDb, fit.residualDb);
    lowHz = std::min(lowHz, toHz(fit.omega, rate));
    highHz = std::max(highHz, toHz(fit.omega, rate));
  }
  EXPECT_LT(worstDb, -80.0);
  EXPECT_GT(lowHz, 997.0 * (1.0 - 1e-3));
  EXPECT_LT(highHz, 997.0 * (1.0 + 1e-3));
}

constexpr int32_t kDeviceBlock = 256;
constexpr int32_t kRingFrames = 16384;
constexpr int64_t kTenMinutes = 10 * 60 * 48000;

class SkewedClock : public ::testing::TestWithParam<SkewCase> {};

// Input side: a device delivers 256-frame blocks of a 997 Hz sine at
// 48 kHz x (1 + skew) into its ring; every 1024 frames of the processing
// clock the input takes its frames-to-take from the ring into the FIFO and
// produces the chunk, with the fill measured from the ring's backlog (nominal
// 0.1 s). For ten simulated minutes neither the ring nor the FIFO runs dry or
// over, the mean step of the last five minutes is the clock ratio (the fill
// moves in whole blocks, so the loop circles slowly around it), and the
// converted audio stays one clean sine at 997 Hz.
TEST_P(SkewedClock, InputTenMinutesWithoutUnderrunOrOverflow) {
  const double skew = GetParam().ppm * 1e-6;
  const double deviceRate = 48000.0 * (1.0 + skew);
  const int32_t n = 1024;
  auto tracker = createRateTracker();
  ConverterParams params;
  // The loop does not depend on the tap count; a short table keeps ten
  // minutes of audio quick.
  params.tapCount = 4;
  const double phaseStep = 2.0 * kPi * 997.0 / deviceRate;
  std::vector<float> in(32768), chunk(2 * n), tail;
  int64_t delivered = 0, taken = 0;
  double stepSum = 0.0;
  int64_t stepCount = 0;
  const int64_t chunks = kTenMinutes / n;
  const double lead = 0.1;  // the device started 0.1 s before the first chunk
  for (int64_t c = 0; c < chunks; ++c) {
    const double seconds = static_cast<double>(c * n) / 48000.0;
    const int64_t due =
        static_cast<int64_t>((seconds + lead) * deviceRate) / kDeviceBlock * kDeviceBlock;
    delivered = std::max(delivered, due);
    const int64_t backlog = delivered - taken;
    ASSERT_LE(backlog, kRingFrames) << "overflow after " << seconds << " s";
    const FillMeasure fill = inputFillMeasure(static_cast<int32_t>(backlog), 48000.0f, 0.0f, 0.1f);
    trackRateAt(*tracker, params, 48000.0f, fill.fill, fill.scale, 1.0,
                5 * kSecond + static_cast<int64_t>(seconds * 1e9));
    const int32_t m = framesToTake(tracker->design, n);
    ASSERT_GE(m, 0);
    ASSERT_LE(m, backlog) << "underrun after " << seconds << " s";
    for (int32_t k = 0; k < m; ++k)
      in[k] = static_cast<float>(0.5 * std::sin(phaseStep * static_cast<double>(taken + k)));
    writeFrames(*tracker, m, in.data(), in.data(), 1);
    taken += m;
    // The taps of the chunk's last frame are in the FIFO (the count is
    // conservative by one frame).
    ASSERT_GE(producibleFrames(tracker->design), n - 1) << "after " << seconds << " s";
    readFrames(tracker->design, n, chunk.data(), chunk.data() + 1, 2);
    if (c >= chunks / 2) {
      stepSum += tracker->design.step;
      ++stepCount;
    }
    if (c >= chunks - 96)
      for (int32_t k = 0; k < n; ++k) tail.push_back(chunk[2 * k]);
  }
  EXPECT_NEAR(stepSum / static_cast<double>(stepCount), 1.0 + skew, 10e-6);
  expectCleanSine(tail, 48000.0);
}

// Output side: every 1024 processing frames of a 997 Hz sine go into the
// FIFO and all it can produce goes, in pieces of 128, into the output ring,
// which a device at 48 kHz x (1 + skew) empties in 256-frame blocks from
// 0.1 s on; the fill measure is the ring's fill over its nominal 0.1 s. For
// ten simulated minutes the ring neither runs dry nor over, the mean step is
// the inverse clock ratio, and the device plays one clean 997 Hz sine.
TEST_P(SkewedClock, OutputTenMinutesWithoutUnderrunOrOverflow) {
  const double skew = GetParam().ppm * 1e-6;
  const double deviceRate = 48000.0 * (1.0 + skew);
  const int32_t n = 1024;
  auto tracker = createRateTracker();
  ConverterParams params;
  params.tapCount = 4;  // as above
  const double phaseStep = 2.0 * kPi * 997.0 / 48000.0;
  std::vector<float> block(n), tail;
  int64_t produced = 0, played = 0;
  double stepSum = 0.0;
  int64_t stepCount = 0;
  const int64_t blocks = kTenMinutes / n;
  const float bufferSeconds = 0.1f;
  for (int64_t c = 0; c < blocks; ++c) {
    const double seconds = static_cast<double>(c * n) / 48000.0;
    const double playing = std::max(seconds - 0.1, 0.0);
    const int64_t due = static_cast<int64_t>(playing * deviceRate) / kDeviceBlock * kDeviceBlock;
    ASSERT_LE(due, produced) << "underrun after " << seconds << " s";
    played = std::max(played, due);
    const float fillSeconds = static_cast<float>(produced - played) / 48000.0f;
    trackRateAt(*tracker, params, 48000.0f, 0.5f * fillSeconds / bufferSeconds, bufferSeconds, 1.0,
                5 * kSecond + static_cast<int64_t>(seconds * 1e9));
    for (int32_t k = 0; k < n; ++k)
      block[k] = static_cast<float>(0.5 * std::sin(phaseStep * static_cast<double>(c * n + k)));
    writeFrames(*tracker, n, block.data(), block.data(), 1);
    ResamplerDesign& d = tracker->design;
    for (int32_t left = producibleFrames(d); left > 0;) {
      const int32_t piece = std::min(left, kResamplerPieceFrames);
      readFrames(d, piece, d.piece, d.piece + kResamplerPieceFrames, 1);
      if (c >= blocks - 96) tail.insert(tail.end(), d.piece, d.piece + piece);
      produced += piece;
      left -= piece;
    }
    ASSERT_LE(produced - played, kRingFrames) << "overflow after " << seconds << " s";
    if (c >= blocks / 2) {
      stepSum += d.step;
      ++stepCount;
    }
  }
  EXPECT_NEAR(stepSum / static_cast<double>(stepCount), 1.0 / (1.0 + skew), 10e-6);
  expectCleanSine(tail, deviceRate);
}

INSTANTIATE_TEST_SUITE_P(RateFollow, SkewedClock,
                         ::testing::Values(SkewCase{100.0}, SkewCase{-100.0}));

}  // namespace
}  // namespace quillon
