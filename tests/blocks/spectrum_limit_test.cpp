// The spectral magnitude limits against a double-precision computation.

#include "blocks/clip/spectrum_limit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "runtime/process_flags.h"

namespace quillon {
namespace {

// The fixed seed repeats the same values on every run. The limit tests read the floats as real and
// imaginary pairs, so 256 floats are 128 bins; the frame tests use them as time samples.
std::vector<float> randomSpectrum(int32_t n, uint32_t seed, float scale) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen);
  return v;
}

// The 1e-8 on both magnitudes keeps the quotient defined for a zero bin of x, and the minimum lets
// a bin shrink but never grow. For x = (3, 4), y = (1, 1) and ratio 1 the gain is 1.4142 / 5,
// about 0.283.
double exactGain(double xr, double xi, double yr, double yi, double ratio) {
  return std::min(1.0, ratio * (std::hypot(yr, yi) + 1e-8) / (std::hypot(xr, xi) + 1e-8));
}

TEST(SpectrumLimit, ExactFormMatchesDoublePrecision) {
  for (float ratio : {0.5f, 1.0f, 2.0f}) {
    auto x = randomSpectrum(256, 1, 1000.0f);
    const auto y = randomSpectrum(256, 2, 1000.0f);
    // The limit works in place, so the expected gain needs a copy of the input taken before the
    // call.
    const auto x0 = x;
    limitToSpectrum(256, x.data(), y.data(), ratio);
    for (int32_t k = 0; k < 256; k += 2) {
      const double g = exactGain(x0[k], x0[k + 1], y[k], y[k + 1], ratio);
      EXPECT_NEAR(x[k], x0[k] * g, 1e-4 * std::fabs(x0[k]) + 1e-6) << k;
      EXPECT_NEAR(x[k + 1], x0[k + 1] * g, 1e-4 * std::fabs(x0[k + 1]) + 1e-6) << k;
      // Never above the limit, never grown.
      EXPECT_LE(std::hypot(x[k], x[k + 1]), ratio * std::hypot(y[k], y[k + 1]) * 1.0001 + 1e-6);
      EXPECT_LE(std::hypot(x[k], x[k + 1]), std::hypot(x0[k], x0[k + 1]) * 1.0001);
    }
  }
}

TEST(SpectrumLimit, FastFormWithinEstimatePrecision) {
  auto x = randomSpectrum(256, 3, 3000.0f);
  const auto y = randomSpectrum(256, 4, 3000.0f);
  const auto x0 = x;
  limitToSpectrum256X4(x.data(), y.data(), 1.0f);
  for (int32_t k = 0; k < 256; k += 2) {
    const double g = exactGain(x0[k], x0[k + 1], y[k], y[k + 1], 1.0);
    // The quotient of magnitudes gives the gain that was applied to the bin as a whole; the phase
    // check below then shows that both components got the same one.
    const double got = std::hypot(x[k], x[k + 1]) / std::hypot(x0[k], x0[k + 1]);
    EXPECT_NEAR(got, g, 0.02 * g + 1e-6) << k;  // the vector form may estimate its magnitudes
    // The phase is kept.
    EXPECT_NEAR(std::atan2(x[k + 1], x[k]), std::atan2(x0[k + 1], x0[k]), 1e-5) << k;
  }
}

// The fast form's gain, bin by bin, in single precision from its formula:
// squared magnitudes floored at 1e-11, g = min(1, ratio sqrt(py) / sqrt(px)).
// Every length (whole runs of bins and the bins after them) and special
// values give these bits, whichever lanes the machine runs.
TEST(SpectrumLimit, FastFormGivesItsFormulasBitsForEveryLength) {
  // The small entries sit around the 1e-11 floor: -3e-6 squares to 9e-12, below it, but two of
  // them in one bin sum to 1.8e-11, above it. 1e30 is finite yet its square overflows to infinity
  // in single precision.
  const float nan = std::nanf(""), inf = INFINITY;
  const float special[] = {0.0f, -0.0f, 1e-7f, -3e-6f, 1e-30f, 1e-40f,  nan,
                           inf,  -inf,  1e30f, 3.0f,   -4.0f,  65504.0f};
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_real_distribution<float> value(-2000.0f, 2000.0f);
  auto draw = [&] { return pick(gen) == 0 ? special[gen() % std::size(special)] : value(gen); };
  for (const float ratio : {1.0f, 0.37f}) {
    for (int32_t n = 0; n <= 75; ++n) {
      SCOPED_TRACE(testing::Message() << "n " << n << ", ratio " << ratio);
      // The two floats past n are compared as well, so a write beyond the given length shows up.
      std::vector<float> x(n + 2), y(n + 2);
      for (float& v : x) v = draw();
      for (float& v : y) v = draw();
      std::vector<float> want = x;
      // Whole groups of four floats only; the floats after them stay.
      for (int32_t k = 0; k < (n / 4) * 4; k += 2) {
        float px = x[k] * x[k] + x[k + 1] * x[k + 1];
        float py = y[k] * y[k] + y[k + 1] * y[k + 1];
        // The form of the comparison decides what NaN does: NaN > 1e-11f is false, so a NaN
        // magnitude becomes the floor. std::max(px, 1e-11f) would keep the NaN.
        px = px > 1e-11f ? px : 1e-11f;
        py = py > 1e-11f ? py : 1e-11f;
        float g = ratio * std::sqrt(py) / std::sqrt(px);
        // Two infinite magnitudes divide to NaN, which fails the comparison and leaves the gain at
        // 1. An infinite px against a finite py gives 0, so the bin (1e30, 3) turns into zeros.
        g = g < 1.0f ? g : 1.0f;
        want[k] = x[k] * g;
        want[k + 1] = x[k + 1] * g;
      }
      limitToSpectrumX4(n, x.data(), y.data(), ratio);
      for (int32_t k = 0; k < n + 2; ++k) {
        uint32_t a = 0, b = 0;
        // Comparing bits tells 0 from -0 and lets a NaN match the same NaN; a float == would do
        // neither.
        std::memcpy(&a, &x[k], 4);
        std::memcpy(&b, &want[k], 4);
        ASSERT_EQ(a, b) << "float " << k << ": " << x[k] << " vs " << want[k];
      }
    }
  }
}

TEST(SpectrumLimit, EdgeCases) {
  struct Case {
    const char* name;
    float x[6];
    float y[6];
    int32_t n;
    bool fast;
    float expected[6];
    float tolerance;
  };
  const Case cases[] = {
      {"zero bin of x stays zero (exact)",
       {0, 0, 3, 4, 9, 9},
       {1, 1, 1, 1, 9, 9},
       4,
       false,
       {0, 0, 3.0f * 1.41421356f / 5, 4.0f * 1.41421356f / 5, 9, 9},
       1e-5f},
      {"zero bin of x stays zero (fast)",
       {0, 0, 3, 4, 9, 9},
       {1, 1, 1, 1, 9, 9},
       4,
       true,
       {0, 0, 3.0f * 1.41421356f / 5, 4.0f * 1.41421356f / 5, 9, 9},
       0.03f},
      {"zero bin of y (exact): ratio 1e-8 / (|x| + 1e-8)",
       {3, 4, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       2,
       false,
       {3 * 1e-8f / 5, 4 * 1e-8f / 5, 0, 0, 0, 0},
       1e-12f},
      {"zero bin of y (fast): about 3.2e-6 / |x|",
       {3, 4, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       4,
       true,
       {3 * 3.1623e-6f / 5, 4 * 3.1623e-6f / 5, 0, 0, 0, 0},
       1e-7f},
      {"n = 6 in the fast form: floats 4, 5 untouched",
       {3, 4, 3, 4, 3, 4},
       {0, 0, 0, 0, 0, 0},
       6,
       true,
       {3 * 3.1623e-6f / 5, 4 * 3.1623e-6f / 5, 3 * 3.1623e-6f / 5, 4 * 3.1623e-6f / 5, 3, 4},
       1e-7f},
      {"n = 1 in the exact form: nothing",
       {3, 4, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       1,
       false,
       {3, 4, 0, 0, 0, 0},
       0.0f},
  };
  for (const Case& c : cases) {
    float x[6];
    std::copy(c.x, c.x + 6, x);
    if (c.fast) {
      limitToSpectrumX4(c.n, x, c.y, 1.0f);
    } else {
      limitToSpectrum(c.n, x, c.y, 1.0f);
    }
    // All six floats are checked, also those from n on. A thousandth of the expected value is
    // added to the row's tolerance, so with tolerance 0 an expected 3 may still be off by 0.003.
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(x[k], c.expected[k], c.tolerance + 1e-3f * std::fabs(c.expected[k]))
          << c.name << " float " << k;
  }
}

// Independent reference of the frame runner: a complex DFT in double per
// frame with the same windowing and overlap-add rule.
std::vector<double> framesReference(const std::vector<float>& a, const std::vector<float>& b,
                                    double ratio, const std::vector<float>& w) {
  const int n = static_cast<int>(a.size());
  std::vector<double> out(n, 0.0);
  const double pi = std::acos(-1.0);
  // Frames of 256 samples start every 128. 1024 samples give seven, at 0 to 768; 300 give one,
  // since a second would need 384; below 256 the loop does not run and the output stays zero.
  for (int s = 0; s <= n - 256; s += 128) {
    const bool first = s == 0, last = s >= n - 256;
    std::vector<double> fa(256), fb(256);
    for (int i = 0; i < 256; ++i) {
      // The outer halves at both ends have no neighbour to overlap with, so they stay unweighted.
      // A frame is the last one only if it ends exactly at n: with 300 samples none does, and the
      // second half is weighted.
      const bool weighted = i < 128 ? !first : !last;
      fa[i] = a[s + i] * (weighted ? w[i] : 1.0);
      fb[i] = b[s + i] * (weighted ? w[i] : 1.0);
    }
    std::vector<std::complex<double>> A(129), B(129);
    for (int k = 0; k <= 128; ++k) {
      for (int i = 0; i < 256; ++i) {
        const std::complex<double> e = std::polar(1.0, -2 * pi * k * i / 256);
        A[k] += fa[i] * e;
        B[k] += fb[i] * e;
      }
      const double g = std::min(1.0, ratio * (std::abs(B[k]) + 1e-8) / (std::abs(A[k]) + 1e-8));
      A[k] *= g;
    }
    std::vector<double> frame(256, 0.0);
    for (int i = 0; i < 256; ++i) {
      // A real signal's spectrum mirrors itself, so bins 1 to 127 count twice and bins 0 and 128
      // once; bin 128 flips its sign from sample to sample.
      double v = A[0].real() + A[128].real() * (i % 2 ? -1 : 1);
      for (int k = 1; k < 128; ++k) v += 2 * (A[k] * std::polar(1.0, 2 * pi * k * i / 256)).real();
      frame[i] = v / 256;
    }
    // The first half adds to the tail the previous frame stored and the second half overwrites, so
    // frames must be taken in rising order.
    for (int i = 0; i < 128; ++i)
      out[s + i] = (first ? 0.0 : out[s + i]) + frame[i] * (first ? 1.0 : w[i]);
    for (int i = 128; i < 256; ++i) out[s + i] = frame[i] * (last ? 1.0 : w[i]);
  }
  return out;
}

std::vector<float> sineWindow() {
  std::vector<float> w(256);
  // The window is applied before the transform and again after it. As w[i]^2 + w[i + 128]^2 =
  // sin^2 + cos^2 = 1, the overlapping halves of unchanged frames add up to the input.
  for (int i = 0; i < 256; ++i) w[i] = static_cast<float>(std::sin(std::acos(-1.0) * i / 256));
  return w;
}

TEST(SpectrumLimitFrames, MatchesIndependentComputation) {
  createFftSetups();
  const auto w = sineWindow();
  // The output starts at 7 so that a runner adding to old contents instead of replacing them would
  // miss the reference.
  std::vector<float> ws(kFramesWorkspaceFloats), work(1024), out(1024, 7.0f);
  auto a = randomSpectrum(1024, 5, 10000.0f);
  std::vector<float> b(1024);
  // 0.05 radians a sample is 0.05 * 256 / 2 pi, about bin 2, so the limit is high there and low in
  // most other bins, which then get cut.
  for (int i = 0; i < 1024; ++i) b[i] = 8000.0f * std::sin(0.05f * i);
  for (uint8_t fast : {0, 1}) {
    // The flag is shared beyond this test, which is why it goes back to 1 after the loop.
    neonEnabled.store(fast);
    limitToSpectrumFrames(ws.data(), 1024, a.data(), b.data(), 1.0f, out.data(), w.data(),
                          work.data());
    const auto ref = framesReference(a, b, 1.0, w);
    for (int i = 0; i < 1024; ++i)
      EXPECT_NEAR(out[i], ref[i], fast ? 0.03 * 10000.0 / 4 : 0.05) << int(fast) << " " << i;
  }
  neonEnabled.store(1);
  releaseFftSetups();
}

TEST(SpectrumLimitFrames, TransparentAtRatioOneAgainstItself) {
  createFftSetups();
  const auto w = sineWindow();
  std::vector<float> ws(kFramesWorkspaceFloats), work(1024), out(768, 0.0f);
  const auto a = randomSpectrum(768, 6, 20000.0f);
  // The exact form: the fast form's estimates may take up to about 1 % off.
  neonEnabled.store(0);
  // With the signal as its own limit each bin's gain is 1, so what remains is the windowing, the
  // transform there and back, and the overlap-add.
  limitToSpectrumFrames(ws.data(), 768, a.data(), a.data(), 1.0f, out.data(), w.data(),
                        work.data());
  neonEnabled.store(1);
  for (int i = 0; i < 768; ++i) EXPECT_NEAR(out[i], a[i], 0.02f) << i;
  releaseFftSetups();
}

TEST(SpectrumLimitFrames, FrameCountEdges) {
  createFftSetups();
  const auto w = sineWindow();
  std::vector<float> ws(kFramesWorkspaceFloats), work(1024);
  const auto a = randomSpectrum(300, 7, 1000.0f);
  const auto b = randomSpectrum(300, 8, 1000.0f);
  // n = 256: one frame, first and last, no windowing at all (exact form).
  neonEnabled.store(0);
  std::vector<float> out(300, 5.0f);
  limitToSpectrumFrames(ws.data(), 256, a.data(), b.data(), 1.0f, out.data(), w.data(),
                        work.data());
  // The reference takes its length from the vector, so it needs copies cut to 256 for its one
  // frame to count as the last.
  std::vector<float> a256(a.begin(), a.begin() + 256), b256(b.begin(), b.begin() + 256);
  const auto ref = framesReference(a256, b256, 1.0, w);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(out[i], ref[i], 0.05) << i;
  EXPECT_EQ(out[256], 5.0f);
  // n = 300: one frame that is not the last; 256 .. 299 untouched.
  std::fill(out.begin(), out.end(), 5.0f);
  limitToSpectrumFrames(ws.data(), 300, a.data(), b.data(), 1.0f, out.data(), w.data(),
                        work.data());
  for (int i = 256; i < 300; ++i) EXPECT_EQ(out[i], 5.0f) << i;
  // n < 256: nothing.
  std::fill(out.begin(), out.end(), 5.0f);
  limitToSpectrumFrames(ws.data(), 200, a.data(), b.data(), 1.0f, out.data(), w.data(),
                        work.data());
  for (float v : out) EXPECT_EQ(v, 5.0f);
  neonEnabled.store(1);
  releaseFftSetups();
}

}  // namespace
}  // namespace quillon
