// The dequantiser on coarsely quantised signals through overlapping frames.

#include "blocks/restoration/dequantizer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "repair_fixture.h"
#include "runtime/process_flags.h"

namespace quillon {
namespace {

using repair_test::RepairFixture;

// Two tones rounded to 8 bits (steps of 256 at full scale 32768).
struct Quantised {
  // Both are indexed by channel, then sample: clean keeps the unrounded tones as the yardstick,
  // coarse is what the block gets to repair.
  std::vector<std::vector<float>> clean, coarse;
};

// Channel c gets a first tone of 440 + 110c Hz, so 440 and 550 Hz, and both share the 1330 Hz
// tone. The amplitudes add up to at most 13000, well inside full scale, so rounding is the one
// kind of damage in coarse.
Quantised eightBitTones(int32_t length) {
  Quantised q;
  q.clean.assign(2, std::vector<float>(length));
  q.coarse = q.clean;
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < length; ++i) {
      const double t = i / 48000.0;
      const double v = 9000.0 * std::sin(2 * M_PI * (440.0 + 110 * c) * t) +
                       4000.0 * std::sin(2 * M_PI * 1330.0 * t + 0.3);
      q.clean[c][i] = static_cast<float>(v);
      // Rounding to the nearest step moves a sample by at most 128, half a step: 200 / 256 = 0.78
      // becomes 256, and 300 / 256 = 1.17 becomes 256 as well.
      q.coarse[c][i] = static_cast<float>(256.0 * std::round(v / 256.0));
    }
  return q;
}

DequantSettings eightBits(int32_t sizes) {
  DequantSettings s;
  s.bits = 8.0f;
  s.quality = 0.95f;
  s.reduction = 0.8f;
  s.maxReduction = 2.0f;
  s.reductionStart = 2.0f;
  s.blockSizes = sizes;
  return s;
}

// Sums the squared differences over [from, to); both vectors must reach to. Widening to double
// before subtracting keeps small errors from being lost in float rounding.
double errorEnergy(const std::vector<float>& a, const std::vector<float>& b, int32_t from,
                   int32_t to) {
  double e = 0.0;
  for (int32_t i = from; i < to; ++i) e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return e;
}

TEST(Dequantizer, PassCountFromQualityAndReduction) {
  struct Case {
    float reduction, quality;
    int32_t passes;
  };
  // r^(K + 1) <= 1 - q for the smallest K.
  constexpr Case kCases[] = {
      {0.8f, 0.0f, 0},    // quality 0: one pass
      {0.0f, 0.9f, 0},    // r = 0: one pass
      {0.5f, 0.9f, 3},    // 0.5^4 = 0.0625 <= 0.1 < 0.125
      {0.8f, 0.95f, 13},  // 0.8^14 = 0.044 <= 0.05 < 0.055
      {0.5f, 1.0f, 40},   // never reached: the limit
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Dequantizer::passCount(c.reduction, c.quality), c.passes)
        << c.reduction << " " << c.quality;
}

TEST(Dequantizer, EightBitTonesLoseAtLeast6dBOfTheirError) {
  struct Case {
    const char* name;
    bool longOverlap;
    int32_t sizes;
    uint8_t fast;
  };
  constexpr Case kCases[] = {
      {"half overlap, whole frame", false, 0, 1},
      {"half overlap, all sizes", false, 2, 1},
      {"long overlap, intermediate", true, 1, 1},
      {"half overlap, exact forms", false, 2, 0},
  };
  for (const Case& k : kCases) {
    RepairFixture f(12, k.longOverlap);
    const Quantised q = eightBitTones(40000);
    Dequantizer dq;
    dq.settings = eightBits(k.sizes);
    // The flag is shared by the whole process, so it is set just before the run and put back to 1
    // before the expectations. A case left at 0 would change the path taken by the tests that
    // follow.
    neonEnabled.store(k.fast);
    const auto out = f.run(dq, q.coarse);
    neonEnabled.store(1);
    for (int32_t c = 0; c < 2; ++c) {
      // The energies cover 8000 to 32000 of the 40000 samples, which keeps the start and end of
      // the overlapped stream out of the comparison. Before and after use the same range, so their
      // ratio is the share of the error that is left.
      const double before = errorEnergy(q.coarse[c], q.clean[c], 8000, 32000);
      const double after = errorEnergy(out[c], q.clean[c], 8000, 32000);
      EXPECT_LT(repair_test::decibels(after / before), -6.0) << k.name << " channel " << c;
    }
  }
}

TEST(Dequantizer, WholeFramePassKeepsEverySampleInItsCell) {
  RepairFixture f;
  const Quantised q = eightBitTones(8000);
  Dequantizer dq;
  dq.settings = eightBits(0);
  f.loadFrame(q.coarse, 1000);
  // process works in place on the fixture's rows, so the input of the first channel has to be
  // copied before the call.
  const std::vector<float> x(f.rows.begin(), f.rows.begin() + f.size());
  StageCall c = f.call(1);
  dq.process(c);
  // 32768 / 256 = 128 is half an 8-bit step, the furthest a rounded sample can lie from its
  // source. The frame is windowed, so the bound at i shrinks to 128 x Wo[i]: 64 where the weight
  // is 0.5. The small absolute slack covers places where the weight is near zero.
  const float d = 32768.0f / 256.0f;
  double moved = 0.0;
  for (int32_t i = 0; i < f.size(); ++i) {
    ASSERT_LE(std::fabs(f.rows[i] - x[i]), d * f.windows.Wo[i] * 1.0001f + 1e-3f) << i;
    moved += std::fabs(f.rows[i] - x[i]);
  }
  EXPECT_GT(moved, 0.0);  // it did work
}

TEST(Dequantizer, OneChannelNeverPostsAndFramesItCannotTakePassUnchanged) {
  RepairFixture f(13);
  Dequantizer dq;
  dq.settings = eightBits(2);
  const auto x = repair_test::noise(f.size(), 9, 3000.0f);
  std::copy(x.begin(), x.end(), f.rows.begin());
  StageCall c = f.call(1);
  dq.process(c);  // order 13: more than the block's areas hold
  // The comparison is exact, because a frame that was windowed and transformed back would differ
  // by float rounding even with no repair applied.
  for (int32_t i = 0; i < f.size(); ++i) ASSERT_EQ(f.rows[i], x[i]);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

using repair_test::RepairFixture;

TEST(Dequantizer, CompanionSwitches) {
  RepairFixture f;
  const Quantised q = eightBitTones(8000);
  struct Case {
    const char* name;
    uint8_t bypass, alternate, raised;
  };
  constexpr Case kCases[] = {{"bypass", 1, 0, 0},
                             {"bypass with the alternate window", 1, 1, 0},
                             {"raised window", 0, 0, 1},
                             {"alternate window", 0, 1, 0}};
  // A fresh block per case keeps one case's switches and buffers out of the next. The fixture is
  // shared, so its frame must be loaded again after the previous case changed it in place.
  for (const Case& k : kCases) {
    Dequantizer dq;
    dq.settings = eightBits(0);
    dq.buffers.bypass = k.bypass;
    dq.buffers.alternateWindow = k.alternate;
    dq.buffers.raisedWindow = k.raised;
    f.loadFrame(q.coarse, 1000);
    // The copy takes the rows of both channels, since the edge share below is worked out across
    // the two.
    const std::vector<float> x(f.rows);
    StageCall c = f.call(2);
    dq.process(c);
    if (k.raised) {
      // Raised by the edge share: 4 x the larger edge sample over the peak,
      // at most a half.
      double edge = 0.0, peak = 1.0;
      // The edge uses absolute values while the peak is taken over signed samples. Starting the
      // peak at 1.0 keeps the division defined for a frame without positive samples.
      for (int32_t ch = 0; ch < 2; ++ch) {
        const float* r = x.data() + ch * kChannelRowStride;
        edge = std::max({edge, std::fabs(double(r[0])), std::fabs(double(r[f.size() - 1]))});
        for (int32_t i = 0; i < f.size(); ++i) peak = std::max(peak, double(r[i]));
      }
      // An edge of 1000 under a peak of 10000 gives a share of 0.4; an edge of 2000 would give 0.8
      // and is held at 0.5.
      const double share = std::min(4.0 * edge / peak, 0.5);
      EXPECT_GT(share, 0.0);
      for (int32_t i = 0; i < f.size(); ++i)
        ASSERT_NEAR(dq.buffers.raised[0][i], share + (1.0 - share) * f.windows.Wo[i], 1e-6) << i;
    }
    double moved = 0.0;
    for (int32_t i = 0; i < f.size(); ++i) {
      const float d = f.rows[i] - x[i];
      moved += std::fabs(d);
      if (k.bypass) {
        ASSERT_EQ(d, 0.0f) << k.name << " " << i;
      }
      if (k.raised) {  // the cells follow the raised window: never narrower than Wo's
        ASSERT_LE(std::fabs(d), 128.0f * std::max(dq.buffers.raised[0][i], f.windows.Wo[i]) + 0.01f)
            << k.name << " " << i;
      }
      // The alternate window has no cell bound here, so finite output and some movement are what
      // its case checks.
      ASSERT_TRUE(std::isfinite(f.rows[i])) << k.name;
    }
    if (!k.bypass) {
      EXPECT_GT(moved, 0.0) << k.name;
    }
  }
}

}  // namespace
}  // namespace quillon
