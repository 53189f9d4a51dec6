// The final clipper's hold of the waveform between the samples, judged by
// a reconstruction of its own: a 256-tap Blackman-windowed sinc in double
// precision at 16 points between samples.

#include "clipper/engine/true_peak_hold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "clip_signals.h"

namespace quillon {
namespace clip {
namespace {

using clip_test::kPi;
constexpr float kFullScale = 32768.0f;

// The highest and the lowest of the reconstructed waveform over samples
// [from, to) (the frame taken as zero outside it).
struct Extremes {
  double high = -1e30, low = 1e30;
};
Extremes reconstructed(const std::vector<float>& x, int32_t from, int32_t to) {
  constexpr int32_t kHalf = 128, kPoints = 16;
  Extremes e;
  const int32_t n = static_cast<int32_t>(x.size());
  for (int32_t i = from; i < to; ++i) {
    for (int32_t q = 0; q < kPoints; ++q) {
      const double t = i + double(q) / kPoints;
      double s = 0.0;
      for (int32_t j = std::max(0, i - kHalf + 1); j <= std::min(n - 1, i + kHalf); ++j) {
        const double d = t - j;
        const double sinc = d == 0.0 ? 1.0 : std::sin(kPi * d) / (kPi * d);
        const double u = (d + kHalf) / (2.0 * kHalf);
        const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * u) + 0.08 * std::cos(4.0 * kPi * u);
        s += x[j] * sinc * w;
      }
      e.high = std::max(e.high, s);
      e.low = std::min(e.low, s);
    }
  }
  return e;
}

// A tone of `hz` at 48 kHz, `gain` times the ceiling, with each sample
// clipped at the ceiling (hi above, lo below): the corners the clip leaves
// put the waveform between the samples over it.
std::vector<float> clippedTone(int32_t n, double hz, double gain, float hi, float lo) {
  std::vector<float> x(n);
  for (int32_t i = 0; i < n; ++i) {
    const double v = gain * kFullScale * std::sin(2.0 * kPi * hz * i / 48000.0 + 0.3);
    x[i] = static_cast<float>(std::clamp(v, -double(kFullScale * lo), double(kFullScale * hi)));
  }
  return x;
}

TEST(TruePeakHold, BringsTheWaveformBetweenTheSamplesToTheCeiling) {
  struct Case {
    double hz, gain;
    float hi, lo;
  } cases[] = {
      {4100.0, 2.0, 0.98f, 0.98f},   // hard-clipped highs
      {11300.0, 1.4, 0.98f, 0.98f},  // few samples a period
      {997.0, 3.0, 0.98f, 0.98f},    // a square wave's ringing
      {2300.0, 1.5, 0.98f, 0.98f},   // corners less sharp
  };
  constexpr int32_t n = 2048, edge = 160;
  std::vector<float> gain(n), peaks(n);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, x" << c.gain << ", lo " << c.lo);
    std::vector<float> x = clippedTone(n, c.hz, c.gain, c.hi, c.lo);
    const Extremes before = reconstructed(x, edge, n - edge);
    // The fixture shows the fault: the clip alone leaves the waveform over
    // the ceiling by more than 0.1 dB.
    EXPECT_GT(before.high, 1.0116 * kFullScale * c.hi);
    holdTruePeaks(n, x.data(), nullptr, kFullScale, c.hi, c.lo, 24, gain.data(), peaks.data());
    const Extremes after = reconstructed(x, edge, n - edge);
    // Within 0.04 dB of each side's ceiling (a 32-tap interpolator against
    // this 256-tap one, on clipped tones whose strong harmonics stay under
    // 15 kHz or above it), and the waveform still reaches it (-0.5 dB).
    EXPECT_LE(after.high, 1.0046 * kFullScale * c.hi);
    EXPECT_LE(-after.low, 1.0046 * kFullScale * c.lo);
    EXPECT_GE(std::max(after.high / c.hi, -after.low / c.lo), 0.944 * kFullScale);
  }
}

// The hold's own interpolator, computed here in double precision from its
// definition: sinc(k - p) x Kaiser(beta 8, half-width 16)(k - p) over taps
// k = -15 .. 16, each phase normalised to a sum of 1.
double besselI0(double v) {
  double sum = 1.0, term = 1.0;
  for (int32_t k = 1; k < 40; ++k) {
    term *= (v / (2.0 * k)) * (v / (2.0 * k));
    sum += term;
  }
  return sum;
}
double interpolated(const std::vector<float>& x, int32_t i, double p) {
  double s = 0.0, norm = 0.0;
  for (int32_t k = -15; k <= 16; ++k) {
    const double d = k - p, r = d / 16.0;
    const double h =
        std::sin(kPi * d) / (kPi * d) * besselI0(8.0 * std::sqrt(1.0 - r * r)) / besselI0(8.0);
    norm += h;
    const int32_t j = i + k;
    if (j >= 0 && j < static_cast<int32_t>(x.size())) s += h * x[j];
  }
  return s / norm;
}

// Every point of the frame is checked, also where the hold passes blocks by
// as too low to reach the ceiling: a short hard-clipped burst in a quiet
// frame, at the frame's ends, across a block boundary, over a low tone that
// alone stays under. Each point at 1/4, 1/2, 3/4 comes out within the
// ceiling less the hold's 0.04 dB, every sample far from the burst keeps
// its bits.
TEST(TruePeakHold, FindsABurstWhereverItSitsInAQuietFrame) {
  struct Case {
    const char* what;
    int32_t at, length;
    double hz, floor;
  } cases[] = {
      {"mid-frame", 500, 40, 7100.0, 0.0},
      {"at the start", 0, 24, 7100.0, 0.0},
      {"at the end", 1000, 24, 7100.0, 0.0},
      {"one block's last samples", 317, 6, 7100.0, 0.0},
      {"over a tone", 611, 30, 7100.0, 0.35},
      // Near the Nyquist rate its ringing reaches over the ceiling in the
      // quiet block before it.
      {"ringing before it", 320, 48, 22900.0, 0.0},
  };
  constexpr int32_t n = 1024, w = 24;
  constexpr float ceiling = 0.98f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> x(n), gain(n), peaks(n);
    for (int32_t i = 0; i < n; ++i) {
      double v = c.floor * ceiling * std::sin(2.0 * kPi * 300.0 * i / 48000.0);
      if (i >= c.at && i < c.at + c.length)
        v += 2.5 * ceiling * std::sin(2.0 * kPi * c.hz * i / 48000.0 + 0.4);
      x[i] = static_cast<float>(kFullScale * std::clamp(v, -double(ceiling), double(ceiling)));
    }
    const std::vector<float> in = x;
    double before = 0.0;
    for (int32_t i = 0; i < n; ++i)
      for (double p : {0.25, 0.5, 0.75})
        before = std::max(before, std::fabs(interpolated(x, i, p)));
    ASSERT_GT(before, 1.01 * kFullScale * ceiling) << "the fixture shows no peak between samples";
    holdTruePeaks(n, x.data(), nullptr, kFullScale, ceiling, ceiling, w, gain.data(), peaks.data());
    double after = 0.0;
    for (int32_t i = 0; i < n; ++i)
      for (double p : {0.25, 0.5, 0.75}) after = std::max(after, std::fabs(interpolated(x, i, p)));
    EXPECT_LE(after, 0.995 * 1.0005 * kFullScale * ceiling);
    // A dip reaches w samples from a point over; a point over lies within
    // 16 samples of the burst.
    int32_t moved = 0;
    for (int32_t i = 0; i < n; ++i)
      if (x[i] != in[i] && (i < c.at - 16 - w || i >= c.at + c.length + 16 + w)) ++moved;
    EXPECT_EQ(moved, 0);
  }
}

TEST(TruePeakHold, LeavesAFrameUnderTheCeilingAsItCame) {
  constexpr int32_t n = 1024;
  std::vector<float> x(n), env(n), gain(n), peaks(n);
  for (int32_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(0.9 * 0.98 * kFullScale * std::sin(2.0 * kPi * 9000.0 * i / 48000.0));
    env[i] = 1.0f;
  }
  const std::vector<float> in = x;
  holdTruePeaks(n, x.data(), env.data(), kFullScale, 0.98f, 0.98f, 24, gain.data(), peaks.data());
  EXPECT_EQ(x, in);
}

// A chain frame: programme cut under the output window (which falls to
// nothing at the frame's ends), the window as its envelope. The programme
// peaks at 0.4 of the ceiling, so even white noise's points between the
// samples (at most 2.39 times its peak) stay under it: nothing is over, and
// the frame's ends, where the window is tiny beside the samples the
// interpolation reaches, must not read as over either.
TEST(TruePeakHold, AWindowedFrameUnderTheCeilingKeepsItsEnds) {
  constexpr int32_t n = 4096;
  std::vector<float> x(n), env(n), gain(n), peaks(n);
  uint32_t state = 12345;
  for (int32_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double s = 0.4 * 0.98 * kFullScale * ((state >> 8) / double(1 << 23) - 1.0);
    const double w = std::sin(kPi * (i + 0.5) / n);
    env[i] = static_cast<float>(w * w);
    x[i] = static_cast<float>(s * w * w);
  }
  const std::vector<float> in = x;
  holdTruePeaks(n, x.data(), env.data(), kFullScale, 0.98f, 0.98f, 24, gain.data(), peaks.data());
  int32_t changed = 0;
  for (int32_t i = 0; i < n; ++i) changed += x[i] != in[i];
  EXPECT_EQ(changed, 0);
}

// The closer test's central sums, which 32-bit ARM's vector unit makes
// where it may, against the scalar sums, bit for bit (NaN for NaN), and its
// verdict at each sum's magnitude and just under it, on
// windows that could lead a unit that flushes subnormals astray: a
// subnormal sample, samples under 2^-96 whose products fall under 2^-126,
// the least sample the vector form takes, sums cancelling to zero,
// infinities and NaNs, and ordinary and quiet programme.
TEST(TruePeakHold, CentralSumsKeepTheScalarBits) {
  constexpr int32_t kWindow = 23;
  const float inf = INFINITY, nan = std::nanf("");
  struct Case {
    const char* what;
    float least, scale;  // the random samples: +-(least + scale |r|), r in (-1, 1)
    int32_t at;          // the sample put in (-1: none)
    float value;
  } cases[] = {
      {"ordinary", 0.0f, kFullScale, -1, 0.0f},
      {"zeros", 0.0f, 0.0f, -1, 0.0f},
      {"a subnormal sample", 0.0f, kFullScale, 11, 3e-39f},
      {"a subnormal sample in silence", 0.0f, 0.0f, 22, -1e-40f},
      {"products under 2^-126", 0.0f, 0x1p-121f, -1, 0.0f},
      {"one sample under 2^-96", 0.0f, 1e-20f, 9, 0x1.8p-97f},
      {"samples from the least taken", 0x1p-96f, 0x1p-97f, -1, 0.0f},
      {"an infinity", 0.0f, kFullScale, 15, inf},
      {"a NaN", 0.0f, kFullScale, 22, nan},
  };
  uint32_t state = 777;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int32_t round = 0; round < 8; ++round) {
      std::vector<float> x(kWindow);
      for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        const float r = float((state >> 8) / double(1 << 23) - 1.0);
        v = (r < 0.0f ? -c.least : c.least) + c.scale * r;
      }
      if (c.at >= 0) x[c.at] = c.value;
      // Opposite infinities under one point's taps: its sums are NaN.
      if (round == 7 && c.value == inf) x[3] = -inf;
      float got[3][8], want[3][8];
      centralSums(x.data(), got);
      centralSumsPlain(x.data(), want);
      // The verdict at each sum's own magnitude and just under it, against
      // the plain sums.
      for (int32_t p = 0; p < 3; ++p)
        for (int32_t q = 0; q < 8; ++q) {
          const float m = std::fabs(want[p][q]);
          if (!(m > 0.0f) || std::isinf(m)) continue;
          for (const float room : {m, std::nextafter(m, 0.0f)}) {
            bool within = true;
            for (int32_t pp = 0; pp < 3; ++pp)
              for (int32_t qq = 0; qq < 8; ++qq) within = within && std::fabs(want[pp][qq]) <= room;
            EXPECT_EQ(centralSumsWithin(x.data(), room), within)
                << "room " << room << " at phase " << p << " point " << q;
          }
        }
      for (int32_t p = 0; p < 3; ++p)
        for (int32_t q = 0; q < 8; ++q) {
          if (std::isnan(want[p][q])) {
            EXPECT_TRUE(std::isnan(got[p][q])) << "phase " << p << " point " << q;
          } else {
            EXPECT_EQ(std::bit_cast<uint32_t>(got[p][q]), std::bit_cast<uint32_t>(want[p][q]))
                << "phase " << p << " point " << q << ": " << got[p][q] << " against "
                << want[p][q];
          }
        }
    }
  }
}

}  // namespace
}  // namespace clip
}  // namespace quillon
