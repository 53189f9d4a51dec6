// The band output clipper: it clips a band's frame but adds back only the
// part of the clipping residual that lies inside the band's weights, and it
// reports how deep it clipped.
#include "multiband/stage/band_clipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "stage_fixture.h"

namespace quillon {

namespace {

constexpr int32_t kOrder = 10;
constexpr int32_t kN = 1 << kOrder;
constexpr int32_t kBins = kN / 2 + 1;

struct ClipRig {
  StageFixture fixture{kOrder};
  std::vector<float> frame = std::vector<float>(kN);
  std::vector<float> curve = std::vector<float>(kN, 1.0f);
  std::vector<float> split = std::vector<float>(kBins, 0.5f);
  std::vector<float> residual = std::vector<float>(kN + 2);
  std::vector<float> work = std::vector<float>(2 * kN);

  void tone(double amplitude, int32_t bin, double offset = 0.0) {
    for (int32_t i = 0; i < kN; ++i)
      frame[i] = static_cast<float>(offset + amplitude * std::sin(kTwoPi * bin * i / kN + 0.3));
  }
  float clip(float level, bool soft, const float* refilter = nullptr) {
    return clipBandFrame({frame.data(), curve.data(), kOrder, level, soft, split.data(), refilter,
                          residual.data(), work.data()});
  }
};

double hardClip(double x, double l) { return std::max(std::min(x, l), -l); }
double softClip(double x, double t) {
  const double a = 1.8849558 * t, b = 0.88495576 * a;
  return a * x / (std::fabs(x) + b);
}
// The clip-gain indication from the deepest residual, in double: the level
// against the level plus the residual of a clip at `t` (the level scaled by
// the per-sample curve).
double indication(const std::vector<float>& x, double level, double t,
                  double (*clip)(double, double)) {
  double peak = 0.0;
  for (float v : x) peak = std::max(peak, std::fabs(clip(v, t) - v));
  return (level + 1e-9) / (level + 1e-9 + peak);
}
// Amplitude of bin k of a frame (a plain DFT in double).
double binAmplitude(const std::vector<float>& x, int32_t k) {
  double re = 0.0, im = 0.0;
  for (int32_t i = 0; i < kN; ++i) {
    re += x[i] * std::cos(kTwoPi * k * i / kN);
    im -= x[i] * std::sin(kTwoPi * k * i / kN);
  }
  return 2.0 * std::hypot(re, im) / kN;
}

// With weights that pass every bin (2 w >= 1) the result is the clipped
// frame itself; with weights of zero the frame stays as it was; either way
// the indication says how deep the clip went.
TEST(BandClipper, WholeOrNoResidualByTheWeights) {
  struct Row {
    const char* what;
    float weight;  // every bin
    bool soft;
    float level;
    double curve;  // the per-sample scale of the level
    bool clipped;  // the output is the clipped frame (else the input)
    int32_t bin = 12;
    double offset = 0.0;  // clipped on one side more: a residual with DC
  } rows[] = {
      {"hard, every bin", 0.5f, false, 6000.0f, 1.0, true},
      {"hard, every bin, lowest bin and offset", 0.5f, false, 6000.0f, 1.0, true, 1, 3000.0},
      {"hard, weights zero, lowest bin and offset", 0.0f, false, 6000.0f, 1.0, false, 1, 3000.0},
      {"hard, weights above one half", 0.9f, false, 6000.0f, 1.0, true},
      {"hard, level halved by the curve", 0.5f, false, 6000.0f, 0.5, true},
      {"soft, every bin", 0.5f, true, 6000.0f, 1.0, true},
      {"hard, weights zero", 0.0f, false, 6000.0f, 1.0, false},
      {"soft, weights zero", 0.0f, true, 6000.0f, 1.0, false},
  };
  for (const Row& r : rows) {
    ClipRig k;
    k.tone(10000.0, r.bin, r.offset);
    std::fill(k.split.begin(), k.split.end(), r.weight);
    std::fill(k.curve.begin(), k.curve.end(), static_cast<float>(r.curve));
    const std::vector<float> in = k.frame;
    const double t = r.level * r.curve;
    const float g = k.clip(r.level, r.soft);
    auto clip = r.soft ? softClip : hardClip;
    EXPECT_NEAR(g, indication(in, r.level, t, clip), 1e-6) << r.what;
    EXPECT_LT(g, 0.9f) << r.what;
    for (int32_t i = 0; i < kN; ++i) {
      const double want = r.clipped ? clip(in[i], t) : in[i];
      ASSERT_NEAR(k.frame[i], want, 2e-3) << r.what << " sample " << i;
    }
  }
}

// The cases where nothing may change: a frame below a hard clip's level
// (indication exactly 1), silence through the soft curve, and the refilter
// weights at 1 (the same as weighting by the split alone).
TEST(BandClipper, EdgeCases) {
  {
    ClipRig k;
    k.tone(5000.0, 7);
    const std::vector<float> in = k.frame;
    EXPECT_EQ(k.clip(6000.0f, false), 1.0f);
    EXPECT_EQ(k.frame, in) << "a frame below the level comes back bit for bit";
  }
  {
    ClipRig k;
    std::fill(k.frame.begin(), k.frame.end(), 0.0f);
    EXPECT_EQ(k.clip(6000.0f, true), 1.0f);
    for (float v : k.frame) ASSERT_EQ(v, 0.0f);
  }
  {
    ClipRig a, b;
    a.tone(10000.0, 30);
    b.tone(10000.0, 30);
    for (int32_t i = 0; i < kBins; ++i) a.split[i] = b.split[i] = i < 40 ? 0.5f : 0.1f;
    const std::vector<float> ones(kBins, 1.0f);
    EXPECT_EQ(a.clip(4000.0f, false), b.clip(4000.0f, false, ones.data()));
    EXPECT_EQ(a.frame, b.frame);
  }
}

// The hard clip's indication comes from the deepest residual over the whole
// frame whatever the sample's place (first or last of a run of eight, the
// curve's factor at that sample), takes infinite residuals, and passes over
// NaN samples as the running maximum does. The expectation: the residual by
// its formula in single precision, the deepest by a plain loop.
TEST(BandClipper, HardIndicationTakesTheDeepestResidualAnywhere) {
  constexpr int32_t kSmallOrder = 5, kSmall = 1 << kSmallOrder;
  const float nan = std::nanf(""), inf = INFINITY;
  struct Row {
    const char* what;
    std::vector<std::pair<int32_t, float>> samples;  // the rest are 0
  };
  const Row rows[] = {
      {"nothing over the level, zeros of both signs", {{0, -0.0f}, {5, 1000.0f}, {9, -1000.0f}}},
      {"deepest at the first sample", {{0, 4000.0f}, {12, 2500.0f}}},
      {"deepest at the last sample", {{31, -4000.0f}, {12, 2500.0f}}},
      {"deepest in the middle of a run", {{19, 3500.0f}, {7, -2600.0f}, {30, 2900.0f}}},
      {"a NaN beside a clipped sample", {{3, nan}, {4, 2600.0f}}},
      {"only NaNs", {{0, nan}, {8, nan}, {31, -nan}}},
      {"an infinity", {{10, inf}, {11, 2000.0f}}},
      {"a negative infinity after a NaN", {{1, nan}, {22, -inf}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    StageFixture fixture{kSmallOrder};
    std::vector<float> frame(kSmall, 0.0f), curve(kSmall), split(kSmall / 2 + 1, 0.5f),
        residual(kSmall + 2), work(2 * kSmall);
    for (int32_t i = 0; i < kSmall; ++i) curve[i] = 1.0f + static_cast<float>(i) / 16.0f;
    for (const auto& [at, value] : r.samples) frame[at] = value;
    const float level = 1000.0f;
    float peak = 0.0f;
    for (int32_t i = 0; i < kSmall; ++i) {
      const float l = level * curve[i];
      const float c = frame[i] > l ? l : (frame[i] < -l ? -l : frame[i]);
      const float d = c - frame[i];
      if (std::fabs(d) > peak) peak = std::fabs(d);
    }
    const float t = level + 9.9999997e-10f;
    const float want = t / (t + peak);
    const float got = clipBandFrame({frame.data(), curve.data(), kSmallOrder, level, false,
                                     split.data(), nullptr, residual.data(), work.data()});
    EXPECT_EQ(got, want) << "deepest residual " << peak;
  }
}

// The hard clip's frame bit for bit against its rules worked through in
// single precision here (clip, weight the transformed residual, add it back
// scaled), for values that a vector unit flushing subnormals would compute
// differently: subnormal samples beside clipped ones (their residual
// weighted to zero, so the sum must keep them), clip levels so small that
// the residual itself is subnormal, a tiny or huge curve, infinities and
// NaNs, at every place of a run of four and eight; a residual added back
// under 2^-126 onto silent samples. Each row once as a caller that knows
// nothing of its curve and weights and once with what the clipper's own
// tests find of them (which lets ARM's vector forms skip their looks).
TEST(BandClipper, HardClipKeepsTheScalarBitsForExtremeValues) {
  constexpr int32_t kSmallOrder = 6, kSmall = 1 << kSmallOrder;
  const float tiny = 1e-40f, nan = std::nanf(""), inf = INFINITY;
  struct Row {
    const char* what;
    float level, curve, weight;
    std::vector<std::pair<int32_t, float>> samples;
    // 1: every other bin's weight subnormal, the rest 0; 2: weights from
    // subnormal to ordinary and a refilter curve; 3: normal split and
    // refilter weights whose factor 2 v w is subnormal; 4: factors of 1/16
    // and 1/32 in turn (a residual's transform spread over two samples).
    int32_t weights = 0;
    bool subnormalFactor = false;  // the row makes some bin's factor subnormal
    float rest = 1000.0f;          // the samples not given
  };
  const float l = 0x1p-70f;  // with a curve of 2^-35: a level of 2^-105
  const Row rows[] = {
      {"subnormal samples, residual weighted out",
       500.0f,
       1.0f,
       0.0f,
       {{0, tiny}, {5, -tiny}, {10, 3e-39f}, {15, -1.2e-38f}, {33, 0x1p-100f}, {34, 0x1p-101f}}},
      {"subnormal samples, residual added",
       500.0f,
       1.0f,
       0.5f,
       {{1, tiny}, {6, -tiny}, {63, 2e-39f}}},
      {"a subnormal residual",
       l,
       0x1p-35f,
       0.5f,
       {{0, 0x1p-105f * (1.0f + 0x1p-23f)}, {1, -0x1p-105f * (1.0f + 0x1p-22f)}, {2, 0x1p-104f}}},
      {"a subnormal residual by the curve",
       1.0f,
       0x1p-105f,
       0.5f,
       {{0, 0x1p-105f * (1.0f + 0x1p-23f)}, {5, -0x1p-105f * (1.0f + 0x1p-22f)}, {6, 0.0f}}},
      {"huge samples", 500.0f, 1.0f, 0.5f, {{3, 1e30f}, {4, -3e38f}, {9, 0x1p100f}}},
      {"an infinity", 500.0f, 1.0f, 0.5f, {{7, inf}}},
      {"a NaN", 500.0f, 1.0f, 0.5f, {{12, nan}}},
      {"a tiny curve", 500.0f, 1e-20f, 0.5f, {{2, 1e-18f}}},
      {"a huge curve", 500.0f, 1e20f, 0.5f, {{2, 1e24f}}},
      {"subnormal weights", 500.0f, 1.0f, 0.5f, {{2, 1e-18f}, {40, 3e-39f}, {41, 0.0f}}, 1},
      {"tiny weights, a refilter curve", 500.0f, 1.0f, 0.5f, {{2, 1e-18f}, {40, 3e-39f}}, 2},
      // The rest 0: there the output is the weighted residual alone, so a
      // factor flushed to zero shows.
      {"normal split and refilter weights, a subnormal factor",
       500.0f,
       1.0f,
       0.5f,
       {{5, 1500.0f}, {20, -1200.0f}},
       3,
       true,
       0.0f},
      // The least level and curve the vector forms take (a clip at
      // 2^-100), a sample six steps over it: a residual of 1.5 2^-121,
      // whose weighted bins stay normal, added back half a frame on at
      // about 2^-126.4, onto silence.
      {"a residual added back under 2^-126",
       0x1p-60f,
       0x1p-40f,
       0.5f,
       {{3, 0x1p-100f * (1.0f + 0x1.8p-21f)}},
       4,
       false,
       0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    StageFixture fixture{kSmallOrder};
    std::vector<float> frame(kSmall, r.rest), curve(kSmall, r.curve),
        split(kSmall / 2 + 1, r.weight), residual(kSmall + 2), work(2 * kSmall);
    for (const auto& [at, value] : r.samples) frame[at] = value;
    std::vector<float> refilter(kSmall / 2 + 1, 1.0f);
    for (int32_t b = 0; b <= kSmall / 2 && r.weights == 1; ++b) split[b] = b % 2 ? 0.0f : 1e-39f;
    for (int32_t b = 0; b <= kSmall / 2 && r.weights == 2; ++b) {
      split[b] = b % 4 == 1 ? 1e-39f : b % 4 == 2 ? 1e-12f : b % 4 == 3 ? 0.3f : 0.0f;
      refilter[b] = b % 3 == 0 ? 2e-38f : b % 3 == 1 ? 0.7f : 3e-11f;
    }
    for (int32_t b = 0; b <= kSmall / 2 && r.weights == 3; ++b) {
      split[b] = 0x1p-70f;
      refilter[b] = 0x1p-60f;
    }
    for (int32_t b = 0; b <= kSmall / 2 && r.weights == 4; ++b)
      split[b] = b % 2 ? 0x1p-5f : 0x1p-6f;
    const bool refiltered = r.weights >= 2;
    // The rules.
    std::vector<float> want = frame, d(kSmall + 2), w(2 * kSmall);
    float peak = 0.0f;
    for (int32_t i = 0; i < kSmall; ++i) {
      const float lv = r.level * curve[i];
      const float low = lv < frame[i] ? lv : frame[i];
      d[i] = (low < -lv ? -lv : low) - frame[i];
      if (std::fabs(d[i]) > peak) peak = std::fabs(d[i]);
    }
    const FftSetup* setup = fftSetupTable[kSmallOrder];
    realFftForward(setup, d.data(), d.data(), w.data());
    d[kSmall] = d[1];
    d[1] = d[kSmall + 1] = 0.0f;
    int32_t subnormal = 0;
    for (int32_t b = 0; b <= kSmall / 2; ++b) {
      const float f = std::min(refiltered ? 2.0f * refilter[b] * split[b] : 2.0f * split[b], 1.0f);
      subnormal += std::fpclassify(f) == FP_SUBNORMAL ? 1 : 0;
      d[2 * b] *= f;
      d[2 * b + 1] *= f;
    }
    if (r.subnormalFactor) {
      ASSERT_GT(subnormal, 0) << "the row reaches a subnormal factor";
    }
    d[1] = d[kSmall];
    realFftBackward(setup, d.data(), d.data(), w.data());
    for (int32_t i = 0; i < kSmall; ++i) want[i] += d[i] * (1.0f / kSmall);
    const float t = r.level + 9.9999997e-10f;

    const std::vector<float> input = frame;
    for (const bool told : {false, true}) {
      SCOPED_TRACE(told ? "the curve and weights told" : "nothing told");
      frame = input;
      BandClipCall call{frame.data(),
                        curve.data(),
                        kSmallOrder,
                        r.level,
                        false,
                        split.data(),
                        refiltered ? refilter.data() : nullptr,
                        residual.data(),
                        work.data()};
      if (told) {
        call.curvePlain = bandClipCurvePlain(curve.data(), kSmall);
        call.weightsPlain =
            bandClipWeightsPlain(call.splitWeights, call.refilterWeights, kSmallOrder);
      }
      const float got = clipBandFrame(call);
      EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(t / (t + peak)));
      for (int32_t i = 0; i < kSmall; ++i) {
        if (std::isnan(want[i])) {
          ASSERT_TRUE(std::isnan(frame[i])) << "sample " << i;
        } else {
          ASSERT_EQ(std::bit_cast<uint32_t>(frame[i]), std::bit_cast<uint32_t>(want[i]))
              << "sample " << i << ": " << frame[i] << " for " << want[i];
        }
      }
    }
    // The new row reaches what it is there for.
    if (r.weights == 4) {
      int32_t under = 0;
      for (int32_t i = 0; i < kSmall; ++i)
        under += input[i] == 0.0f && want[i] != 0.0f && std::fabs(want[i]) < 0x1p-126f ? 1 : 0;
      EXPECT_GT(under, 0) << "no silent sample takes a residual under 2^-126";
    }
  }
}

// Quiet samples come out 1.13 times larger through the soft curve, which
// meets the input where |x| = a - b and never reaches a.
TEST(BandClipper, SoftCurveShape) {
  ClipRig k;
  k.tone(100.0, 5);
  const std::vector<float> in = k.frame;
  k.clip(60000.0f, true);
  for (int32_t i = 0; i < kN; ++i) ASSERT_NEAR(k.frame[i], 1.13 * in[i], 0.2) << i;
  const double t = 1000.0, a = 1.8849558 * t, b = 0.88495576 * a;
  EXPECT_NEAR(softClip(a - b, t), a - b, 1e-6);
  EXPECT_LT(softClip(1e9, t), a);
}

// The job: a tone clipped hard loses its peaks, but the band keeps only the
// clipping products inside its own weights. With a band that ends at the
// tone, the fundamental comes out as the plain clip's and the third
// harmonic, which a plain clip makes, is not added.
TEST(BandClipper, ResidualStaysInsideTheBand) {
  ClipRig k;
  const int32_t f0 = 16;
  k.tone(10000.0, f0);
  for (int32_t i = 0; i < kBins; ++i) k.split[i] = i <= f0 ? 0.5f : 0.0f;
  std::vector<float> plain(kN);
  for (int32_t i = 0; i < kN; ++i) plain[i] = static_cast<float>(hardClip(k.frame[i], 5000.0));
  k.clip(5000.0f, false);
  const double h1Plain = binAmplitude(plain, f0), h3Plain = binAmplitude(plain, 3 * f0);
  EXPECT_GT(h3Plain, 0.1 * h1Plain) << "a plain clip makes a strong third harmonic";
  EXPECT_NEAR(binAmplitude(k.frame, f0), h1Plain, 0.5);
  EXPECT_LT(binAmplitude(k.frame, 3 * f0), 1e-4 * h1Plain);
}

// In the stage: an engine band with a clip level loses its peaks and its
// meter shows the clip; the other bands' meters stay at 1; a level of
// 2,050,000 is off (the same bits as never set); the display's reset byte
// restarts the meter's minimum.
TEST(BandClipper, EngineBandsClipInTheStage) {
  auto stage = [] {
    auto m = std::make_unique<MultibandCompressor>(0, 30, 0, 0, 0, 3);
    m->settings().mode = 2;
    m->settings().bandCount = 3;
    for (int32_t b = 0; b < kMaxBands; ++b) m->bandSettings(b).threshold = 1e6f;
    return m;
  };
  auto peak = [](const std::vector<float>& rows) {
    float p = 0.0f;
    for (float v : rows) p = std::max(p, std::fabs(v));
    return p;
  };
  StageFixture fa(12), fb(12), fc(12);
  auto plain = stage(), clipped = stage(), off = stage();
  clipped->settings().bandClipLevel[2] = 1500.0f;
  off->settings().bandClipLevel[2] = kBandClipOff;
  const int32_t n = fa.size();
  for (int32_t block = 0; block < 3; ++block) {
    for (StageFixture* f : {&fa, &fb, &fc})
      for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < n; ++i)
          f->rows[c * kBandRow + i] = static_cast<float>(8000.0 * std::sin(kTwoPi * 427 * i / n));
    plain->run(fa.geometry, nullptr, 1, false, fa.rows.data(), 2);
    clipped->run(fb.geometry, nullptr, 1, false, fb.rows.data(), 2);
    off->run(fc.geometry, nullptr, 1, false, fc.rows.data(), 2);
  }
  EXPECT_EQ(fa.rows, fc.rows) << "a clip level of 2,050,000 is off";
  EXPECT_LT(peak(fb.rows), 0.5f * peak(fa.rows)) << "the tone's band is clipped";
  EXPECT_LT(clipped->clipMeter[2][0].load(), 0.5f);
  EXPECT_LT(clipped->clipMeter[2][1].load(), 0.5f);
  EXPECT_EQ(clipped->clipMeter[1][0].load(), 1.0f);
  EXPECT_EQ(off->clipMeter[2][0].load(), 1.0f);
  // Silence after a reset of channel 0's meter: it restarts at 1, channel
  // 1 keeps its minimum.
  clipped->clipMeterReset[2][0].store(1);
  std::fill(fb.rows.begin(), fb.rows.end(), 0.0f);
  clipped->run(fb.geometry, nullptr, 1, false, fb.rows.data(), 2);
  EXPECT_EQ(clipped->clipMeter[2][0].load(), 1.0f);
  EXPECT_LT(clipped->clipMeter[2][1].load(), 0.5f);
}

// A steady tone between two band centres, far under the bands' clip level,
// through the stage frame by frame as the chain runs it (frames weighted by
// the output window, overlap-added): nothing is clipped, so the bands add
// back to the tone. Near a frame's ends, where the window is small, each
// band carries what its split wraps round from the other end, which the
// other band cancels; a clip level scaled by the window there cut it and
// left the tone with sidebands at the frame rate (-57 dB here).
TEST(BandClipper, AToneUnderTheClipLevelKeepsNoRippleAtTheFrameRate) {
  StageFixture f(12);
  auto m = twoBandStage(2, 50.0f, 208.0f);
  for (int32_t b = 0; b < 2; ++b) {
    m->bandSettings(b).threshold = 1e6f;
    m->settings().bandClipLevel[b] = 65000.0f;
  }
  const int32_t hop = f.size() / 2;
  const double hz = 100.0, amplitude = 10000.0;
  auto tone = [&](int32_t t) { return amplitude * std::sin(kTwoPi * hz * t / kRate); };
  const std::vector<double> out = overlapAddedTone(*m, f, hz, amplitude, 40);
  // Over frames 8 .. 38 (every sample covered by two frames).
  const size_t from = 8 * static_cast<size_t>(hop), to = 38 * static_cast<size_t>(hop);
  auto amplitudeOf = [&](double at) { return blackmanHarrisAmplitude(out, from, to, at); };
  const double frameRate = kRate / hop;
  const double carrier = amplitudeOf(hz);
  EXPECT_NEAR(carrier, amplitude, 1e-3 * amplitude);
  for (double side : {hz - frameRate, hz + frameRate})
    EXPECT_LT(20.0 * std::log10(amplitudeOf(side) / carrier), -80.0) << side << " Hz";
  double worst = 0.0;
  for (size_t i = from; i < to; ++i)
    worst = std::max(worst, std::fabs(out[i] - tone(static_cast<int32_t>(i))));
  EXPECT_LT(worst, 1e-4 * amplitude) << "the bands add back to the tone";
}

}  // namespace

}  // namespace quillon
