// The drive step of a channel engine: results, transient gain, factors,
// and which analyses run.

#include "clipper/engine/drive_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip {
namespace {

using clip_test::kPi;

struct Drive {
  Drive() : shortRows(134 * 544, -3.0f), longRows(22 * 2080, -3.0f) {
    createFftSetups();
    d = std::make_unique<DriveSection>(shortRows.data(), longRows.data());
  }
  ~Drive() {
    d.reset();
    releaseFftSetups();
  }
  // A 1 kHz sine of the given amplitude over n samples.
  bool run(int32_t n, double amplitude) {
    signal.assign(n, 0.0f);
    for (int32_t i = 0; i < n; ++i)
      signal[i] = float(amplitude * std::sin(2 * kPi * 1000.0 * i / 48000.0));
    spectrum.assign(n + 2, 0.0f);
    work.assign(2 * n, 0.0f);
    return d->run(s, n, 48000.0f, spectrum.data(), signal.data(), signal.data(), nullptr,
                  work.data(), r);
  }
  std::vector<float> shortRows, longRows, signal, spectrum, work;
  std::unique_ptr<DriveSection> d;
  DriveSettings s;
  DriveResults r;
};

TEST(DriveSection, PassCountsFromTheStrictness) {
  struct Case {
    int32_t strictness, bandCount, derived;
    uint8_t coarse;
  };
  const Case cases[] = {{-3, 2, 1, 0}, {0, 2, 1, 0}, {1, 3, 2, 0}, {3, 5, 3, 0},
                        {5, 7, 4, 0},  {6, 8, 0, 1}, {9, 11, 0, 1}};
  Drive x;
  for (const Case& c : cases) {
    x.s.strictness = c.strictness;
    ASSERT_TRUE(x.run(1024, 1000.0));
    EXPECT_EQ(x.r.bandCount, c.bandCount) << c.strictness;
    EXPECT_EQ(x.r.derivedCount, c.derived) << c.strictness;
    EXPECT_EQ(x.d->coarseStepFlag, c.coarse) << c.strictness;
  }
  // Short-frame overlaps: half the frame, or fixed with the shortcuts.
  struct Overlap {
    int32_t n;
    uint8_t shortcuts;
    int32_t overlap;
  };
  for (const Overlap o : {Overlap{2048, 1, 32}, Overlap{1024, 1, 64}, Overlap{4096, 1, 64},
                          Overlap{512, 1, 128}, Overlap{4096, 0, 128}}) {
    x.s.shortcuts = o.shortcuts;
    ASSERT_TRUE(x.run(o.n, 1000.0));
    EXPECT_EQ(x.r.overlapN, o.overlap) << o.n;
    EXPECT_EQ(x.r.overlap1024, 512);
  }
  EXPECT_FALSE(x.run(3000, 1000.0));  // not a power of two
}

TEST(DriveSection, TransientGainFromWhatAClipWouldRemove) {
  Drive x;
  x.s.suddenChanges = 2.0f;
  ASSERT_TRUE(x.run(4096, 2.0 * 32768.0));
  // Independent: every 512-sample window at hop 256 (15 of them), envelope
  // 1 everywhere: A = sqrt((removed energy + 1) / 512), B = 1; D = max A.
  double D = 0.0;
  for (int32_t k = 0; k < 15; ++k) {
    double removed = 0.0;
    for (int32_t i = 256 * k; i < 256 * k + 512; ++i) {
      const double v = x.signal[i];
      const double c = std::min(std::max(v, -32768.0), 32768.0);
      removed += (c - v) * (c - v);
    }
    D = std::max(D, std::sqrt((removed + 1.0) / 512.0));
  }
  const double G = 1.0 + 0.63 * 2.0 * std::log10(1.0 + D / 10000.0);
  EXPECT_NEAR(x.d->transientGain, G, 1e-4);
  EXPECT_FLOAT_EQ(x.d->transientGainTable[2048], x.d->transientGain);
  // No strength, or a block under 512 samples: 1 exactly.
  x.s.suddenChanges = 0.0f;
  ASSERT_TRUE(x.run(4096, 2.0 * 32768.0));
  EXPECT_EQ(x.d->transientGain, 1.0f);
  x.s.suddenChanges = 2.0f;
  ASSERT_TRUE(x.run(256, 2.0 * 32768.0));
  EXPECT_EQ(x.d->transientGain, 1.0f);
  // The reference energy: 0.1 plus the sum of squares.
  double energy = 0.1;
  for (float v : x.signal) energy += double(v) * v;
  EXPECT_NEAR(x.r.referenceEnergy / energy, 1.0, 1e-5);
}

TEST(DriveSection, FactorsWithoutNoisiness) {
  Drive x;
  x.s.protectTones = 0;
  x.s.clipperMode = 0;
  x.s.airyHighsShort = x.s.airyHighsLong = 0.0f;
  x.s.sparklingMultiplier = 0.7f;
  x.s.softFocus = 0.3f;
  ASSERT_TRUE(x.run(2048, 10000.0));
  EXPECT_EQ(x.d->factors.noisiness, 1.0f);
  EXPECT_FLOAT_EQ(x.d->factors.floor, 1.0f);
  EXPECT_FLOAT_EQ(x.d->factors.spread, 0.7f);
  EXPECT_EQ(x.d->factors.weight, 1.0f);  // not only for loud highs
}

TEST(DriveSection, AnalysesRunByOrder) {
  struct Case {
    int32_t n;
    uint8_t smallFilter, bassSplit;
    bool shortFrames, longFrames;
  };
  const Case cases[] = {
      {4096, 0, 0, true, true},   {4096, 0, 1, true, false}, {2048, 0, 0, true, false},
      {1024, 0, 0, false, false}, {1024, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    Drive x;
    x.s.smallFilter1024 = c.smallFilter;
    x.s.bassSplit = c.bassSplit;
    ASSERT_TRUE(x.run(c.n, 8000.0));
    EXPECT_EQ(x.shortRows[0] != -3.0f, c.shortFrames) << c.n << " " << int(c.bassSplit);
    EXPECT_EQ(x.longRows[0] != -3.0f, c.longFrames) << c.n << " " << int(c.bassSplit);
    if (!c.shortFrames) {
      // The spectrum still holds the block's: 1 kHz at 48 kHz is bin
      // n / 48 of an n-point transform, magnitude amplitude x n / 2 when
      // the tone fits the block (1,024 points: 21.33 cycles, so compare the
      // independent DFT instead).
      const int32_t k = 21;
      double re = 0.0, im = 0.0;
      for (int32_t i = 0; i < c.n; ++i) {
        re += x.signal[i] * std::cos(2 * kPi * k * i / c.n);
        im -= x.signal[i] * std::sin(2 * kPi * k * i / c.n);
      }
      EXPECT_NEAR(x.spectrum[2 * k] / re, 1.0, 1e-3);
      EXPECT_NEAR(x.spectrum[2 * k + 1] / im, 1.0, 1e-3);
    }
    // With neutral tables and no highs to fill, the block limit is the
    // spectrum's own magnitude (the 1 kHz bin of the block).
    const int32_t k = c.n / 48;
    double re = 0.0, im = 0.0;
    for (int32_t i = 0; i < c.n; ++i) {
      re += x.signal[i] * std::cos(2 * kPi * k * i / c.n);
      im -= x.signal[i] * std::sin(2 * kPi * k * i / c.n);
    }
    EXPECT_NEAR(x.d->limitSpectrum[2 * k] / std::hypot(re, im), 1.0, 1e-3) << c.n;
  }
}

// The transient test's window energies against the one loop per window,
// bit for bit, with and without an envelope: samples and envelope values
// that hold subnormals, zeros, huge values whose squares
// overflow, infinities and NaNs, at window counts from one to fifteen.
TEST(DriveSection, OvershootSumsKeepTheBitsOfThePlainWindowLoop) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> edges = {0.0f,     -0.0f,     1e-40f,
                                    -2e-39f,  3e38f,     -1e20f,
                                    inf,      -inf,      std::numeric_limits<float>::quiet_NaN(),
                                    40000.0f, -50000.0f, 1e-20f};
  constexpr int32_t kN = 16 * 256;
  uint32_t seed = 5;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<float> x(kN), env(kN), clean(kN);
  for (int32_t i = 0; i < kN; ++i) {
    const uint32_t r = next();
    clean[i] = float(int32_t(r >> 8) - (1 << 23)) / float(1 << 23) * 40000.0f;
    x[i] = r % 7 == 0 ? edges[(r >> 4) % edges.size()] : clean[i];
    env[i] =
        r % 5 == 0 ? std::fabs(edges[(r >> 12) % edges.size()]) : float(r >> 9) / float(1 << 23);
  }
  auto bits = [](float f) { return std::isnan(f) ? 0x7fc00000u : std::bit_cast<uint32_t>(f); };
  for (const float* e :
       {static_cast<const float*>(env.data()), static_cast<const float*>(nullptr)}) {
    for (const std::vector<float>* row : {&x, &clean}) {
      for (int32_t windows : {1, 2, 7, 15}) {
        float se[15], sx[15];
        overshootSums(e, row->data(), windows, se, sx);
        for (int32_t k = 0; k < windows; ++k) {
          float wantE = 0.0f, wantX = 0.0f;
          for (int32_t i = 256 * k; i < 256 * k + 512; ++i) {
            const float v = e ? e[i] : 1.0f;
            const float removed = std::clamp((*row)[i], -32768.0f * v, 32768.0f * v) - (*row)[i];
            wantE += v * v;
            wantX += removed * removed;
          }
          ASSERT_EQ(bits(se[k]), bits(wantE)) << "window " << k << " of " << windows;
          ASSERT_EQ(bits(sx[k]), bits(wantX)) << "window " << k << " of " << windows;
        }
      }
    }
  }
}

}  // namespace
}  // namespace clip
}  // namespace quillon
