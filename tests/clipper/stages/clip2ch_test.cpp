// The oversampled clip routines: spectral resampling between 1x, 4x and 16x
// and the clip laws at those rates.

#include "clipper/stages/clip2ch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../clip_signals.h"
#include "blocks/common/block_common.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip_test {
namespace {

constexpr int32_t kClip2ChN = 4096;

struct Clip2ChFixture {
  Clip2ChFixture() {
    createFftSetups();
    clip = std::make_unique<Clip2Ch>();
    clip->setGeometry(12, 48000.0f);
  }
  ~Clip2ChFixture() { releaseFftSetups(); }
  std::unique_ptr<Clip2Ch> clip;
  std::vector<float> w0 = std::vector<float>(4 * kClip2ChN), w1 = std::vector<float>(4 * kClip2ChN);
  std::vector<float> hi = std::vector<float>(16 * kClip2ChN);
};

// |DFT| of x[from, from + len) in double, bins 0 .. len/2.
std::vector<double> magnitudes(const std::vector<float>& x, size_t from, int32_t len, bool window) {
  std::vector<std::complex<double>> a(len);
  for (int32_t i = 0; i < len; ++i) {
    double w = 1.0;
    if (window) {
      const double t = 2.0 * kPi * i / len;
      w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    }
    a[i] = w * x[from + i];
  }
  fftDouble(a, false);
  std::vector<double> m(len / 2 + 1);
  for (int32_t k = 0; k <= len / 2; ++k) m[k] = std::abs(a[k]);
  return m;
}

// A constant c goes to c/4 at 4x and c/X at X, and each way back restores
// the level above; a 1 kHz tone makes the whole round trip unchanged.
TEST(Clip2Ch, ResamplingRoundTripByFactor) {
  Clip2ChFixture f;
  for (int32_t factor : {4, 8, 16}) {
    const std::vector<float> c(kClip2ChN, 1000.0f);
    f.clip->upsample4Stereo(Clip2Ch::kWholeFrame, c.data(), c.data(), f.w0.data(), f.w1.data());
    EXPECT_NEAR(f.w0[123], 250.0f, 1e-3f);
    EXPECT_NEAR(f.w1[4 * kClip2ChN - 1], 250.0f, 1e-3f);
    for (int32_t half : {1, 2}) f.clip->upsampleMono(half, f.w0.data(), f.hi.data(), factor, 0);
    EXPECT_NEAR(f.hi[factor * kClip2ChN - 7], 1000.0f / float(factor), 1e-3f);
    for (int32_t half : {1, 2}) f.clip->downsampleMono(half, f.hi.data(), f.w0.data(), factor);
    EXPECT_NEAR(f.w0[3 * kClip2ChN], 250.0f, 1e-3f);
    std::vector<float> back0(kClip2ChN), back1(kClip2ChN);
    const float* pair[2] = {f.w0.data(), f.w1.data()};
    for (int32_t half : {1, 2}) f.clip->downsample4Stereo(half, pair, back0.data(), back1.data());
    EXPECT_NEAR(back0[kClip2ChN - 1], 1000.0f, 2e-2f);

    // 1 kHz with a whole number of periods in each half.
    const std::vector<float> x = floats(sine(kClip2ChN, 48000.0 / 2048.0 * 40.0), 20000.0);
    for (int32_t half : {1, 2})
      f.clip->upsample4Stereo(half, x.data(), x.data(), f.w0.data(), f.w1.data());
    for (int32_t half : {1, 2}) {
      f.clip->upsampleMono(half, f.w0.data(), f.hi.data(), factor, 1);
      f.clip->downsampleMono(half, f.hi.data(), f.w0.data(), factor);
      f.clip->downsample4Stereo(half, pair, back0.data(), back1.data());
    }
    double worst = 0.0;
    for (int32_t i = 0; i < kClip2ChN; ++i)
      worst =
          std::max({worst, double(std::fabs(back0[i] - x[i])), double(std::fabs(back1[i] - x[i]))});
    EXPECT_LT(worst, 0.05) << factor;
  }
}

// Whole-frame and half calls alternate on one object: the zero bands are
// rewritten at each switch, so each call matches a fresh object's.
TEST(Clip2Ch, AlternatingWholeAndHalfCallsMatchFreshObjects) {
  Clip2ChFixture f;
  const std::vector<float> x = floats(pinkProgramme(kClip2ChN, 15000.0, 7), 30000.0);
  for (int32_t mode : {3, 1, 3, 1, 2, 3}) {
    Clip2ChFixture fresh;
    std::vector<float> a0(4 * kClip2ChN), a1(4 * kClip2ChN), b0(4 * kClip2ChN), b1(4 * kClip2ChN);
    std::vector<float> ah(16 * kClip2ChN), bh(16 * kClip2ChN);
    f.clip->upsample4Stereo(mode, x.data(), x.data(), a0.data(), a1.data());
    fresh.clip->upsample4Stereo(mode, x.data(), x.data(), b0.data(), b1.data());
    EXPECT_EQ(a0, b0) << mode;
    f.clip->upsampleMono(mode, a0.data(), ah.data(), 16, 0);
    fresh.clip->upsampleMono(mode, b0.data(), bh.data(), 16, 0);
    EXPECT_EQ(ah, bh) << mode;
    // The 8x caller's slot shares the areas: a whole-frame call of the 16x
    // slot must not leave it a stale band.
    if (mode != 3) {
      f.clip->upsampleMono(mode, a0.data(), ah.data(), 8, 1);
      fresh.clip->upsampleMono(mode, b0.data(), bh.data(), 8, 1);
      EXPECT_EQ(ah, bh) << mode << " 8x";
    }
  }
}

// Each resampling step against the same step written with the full
// transforms (zero-padded spectrum up, the lowest bins back, the pilot
// taper written out): the same bits, at 4x, 8x and 16x, for halves and
// the whole frame, at base rates whose pilot cut lies below a quarter of
// the 4x spectrum (48 kHz) and above it (32 kHz).
TEST(Clip2Ch, ResamplingHasTheFullTransformsBits) {
  for (const auto& [order, rate] : {std::pair{12, 48000.0f}, std::pair{10, 32000.0f}}) {
    Clip2ChFixture f;
    f.clip->setGeometry(order, rate);
    const int32_t n = 1 << order;
    std::vector<float> work(kFftWorkBytes / sizeof(float)), spectrum(16 * n + 2);
    // in[from, from + 2^inOrder) to out[to, to + 2^outOrder): the forward
    // spectrum, floats from `keep` on +0, the inverse (1/N each way).
    auto resample = [&](const float* in, int32_t inOrder, float* out, int32_t outOrder,
                        int32_t keep) {
      std::fill(spectrum.begin(), spectrum.end(), 0.0f);
      forwardSpectrum(inOrder, in, spectrum.data(), work.data());
      std::fill(spectrum.begin() + keep, spectrum.end(), 0.0f);
      inverseSpectrum(outOrder, spectrum.data(), out, work.data());
    };
    const std::vector<float> x0 = floats(pinkProgramme(n, 15000.0, 3), 30000.0);
    const std::vector<float> x1 = floats(pinkProgramme(n, 15000.0, 4), 30000.0);
    std::vector<float> want0(4 * n), want1(4 * n);
    for (int32_t mode : {3, 1, 2}) {
      const bool whole = mode == 3;
      const int32_t m = whole ? n : n / 2, fo = whole ? order : order - 1;
      const int32_t from = mode == 2 ? n / 2 : 0, to = mode == 2 ? 2 * n : 0;
      f.clip->upsample4Stereo(mode, x0.data(), x1.data(), f.w0.data(), f.w1.data());
      resample(x0.data() + from, fo, want0.data() + to, fo + 2, m + 2);
      resample(x1.data() + from, fo, want1.data() + to, fo + 2, m + 2);
      for (int32_t i = 0; i < 4 * m; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(f.w0[to + i]), std::bit_cast<uint32_t>(want0[to + i]))
            << "4x, mode " << mode << " order " << order << " at " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(f.w1[to + i]), std::bit_cast<uint32_t>(want1[to + i]))
            << "4x, mode " << mode << " order " << order << " at " << i;
      }
    }
    for (int32_t factor : {8, 16}) {
      const int32_t shift = factor / 8;
      std::vector<float> wantHi(16 * n), want4(4 * n);
      for (int32_t half : {1, 2}) {
        const int32_t at = half == 1 ? 0 : 2 * n, up = half == 1 ? 0 : n * factor / 2;
        f.clip->upsampleMono(half, f.w0.data(), f.hi.data(), factor, 0);
        resample(f.w0.data() + at, order + 1, wantHi.data() + up, order + 1 + shift, 2 * n + 2);
        for (int32_t i = 0; i < n * factor / 2; ++i)
          ASSERT_EQ(std::bit_cast<uint32_t>(f.hi[up + i]), std::bit_cast<uint32_t>(wantHi[up + i]))
              << factor << "x up, half " << half << " order " << order << " at " << i;
        f.clip->downsampleMono(half, f.hi.data(), want4.data(), factor);
        std::vector<float> back(2 * n);
        resample(f.hi.data() + up, order + 1 + shift, back.data(), order + 1, 16 * n + 2);
        for (int32_t i = 0; i < 2 * n; ++i)
          ASSERT_EQ(std::bit_cast<uint32_t>(want4[at + i]), std::bit_cast<uint32_t>(back[i]))
              << factor << "x down, half " << half << " order " << order << " at " << i;
      }
    }
    // Back to the frame rate: the taper of bins [lo, hi), nothing from hi.
    int32_t lo = 0, hi = 0;
    Clip2Ch::taperBins(rate, n, &lo, &hi);
    std::vector<float> out0(n), out1(n);
    const float* pair[2] = {f.w0.data(), f.w1.data()};
    for (int32_t half : {1, 2}) {
      const int32_t at = half == 1 ? 0 : 2 * n, to = half == 1 ? 0 : n / 2;
      f.clip->downsample4Stereo(half, pair, out0.data(), out1.data());
      for (int32_t c = 0; c < 2; ++c) {
        std::fill(spectrum.begin(), spectrum.end(), 0.0f);
        forwardSpectrum(order + 1, pair[c] + at, spectrum.data(), work.data());
        const float step = 1.0f / float(2 * hi - 2 * lo + 1);
        for (int32_t b = lo; b < hi && b <= n / 4; ++b) {
          spectrum[2 * b] *= step * float(2 * hi - 2 * b);
          spectrum[2 * b + 1] *= step * float(2 * hi - 2 * b);
        }
        std::fill(spectrum.begin() + std::min(2 * hi, n / 2 + 1), spectrum.begin() + n / 2 + 1,
                  0.0f);
        std::vector<float> back(n / 2);
        inverseSpectrum(order - 1, spectrum.data(), back.data(), work.data());
        const std::vector<float>& got = c == 0 ? out0 : out1;
        for (int32_t i = 0; i < n / 2; ++i)
          ASSERT_EQ(std::bit_cast<uint32_t>(got[to + i]), std::bit_cast<uint32_t>(back[i]))
              << "1x, half " << half << " channel " << c << " order " << order << " at " << i;
      }
    }
  }
}

// Pilot protection: at 48 kHz and n = 4,096 the way back to the frame rate
// tapers bins 746 .. 796 linearly and removes 797 .. 1,024 exactly (a flat
// spectrum in, each half).
TEST(Clip2Ch, PilotBandIsTaperedAndCleared) {
  Clip2ChFixture f;
  int32_t lo = 0, hi = 0;
  Clip2Ch::taperBins(48000.0f, kClip2ChN, &lo, &hi);
  EXPECT_EQ(lo, 746);
  EXPECT_EQ(hi, 797);
  std::fill(f.w0.begin(), f.w0.end(), 0.0f);
  std::fill(f.w1.begin(), f.w1.end(), 0.0f);
  f.w0[0] = 1.0f;
  f.w0[2 * kClip2ChN] = 1.0f;
  f.w1[2 * kClip2ChN + 5] = -1.0f;
  std::vector<float> out0(kClip2ChN), out1(kClip2ChN);
  const float* pair[2] = {f.w0.data(), f.w1.data()};
  for (int32_t half : {1, 2}) f.clip->downsample4Stereo(half, pair, out0.data(), out1.data());
  for (const auto& [signal, from] :
       {std::pair{&out0, 0}, std::pair{&out0, kClip2ChN / 2}, std::pair{&out1, kClip2ChN / 2}}) {
    const std::vector<double> m = magnitudes(*signal, from, kClip2ChN / 2, false);
    for (int32_t b = 0; b <= kClip2ChN / 4; ++b) {
      double expected = 1.0;  // a unit impulse: a flat spectrum
      if (b >= 746 && b < 797) expected *= (2.0 * 797 - 2.0 * b) / (2.0 * 797 - 2.0 * 746 + 1);
      if (b >= 797) expected = 0.0;
      ASSERT_NEAR(m[b], expected, 1e-4) << b;
    }
  }
  // A base rate under 1 Hz counts as 1 Hz: both edges lie above the spectrum.
  Clip2Ch::taperBins(0.0f, kClip2ChN, &lo, &hi);
  EXPECT_GT(lo, kClip2ChN);
}

// Programme band-limited to 15 kHz, driven 10 dB over the level and hard
// clipped at 16x, comes back with at most -70 dBFS between 18.7 and
// 19.3 kHz in each half.
TEST(Clip2Ch, PilotBandStaysCleanAfterClipping) {
  Clip2ChFixture f;
  const double drive = std::pow(10.0, 10.0 / 20.0);
  const std::vector<float> x = floats(pinkProgramme(kClip2ChN, 15000.0, 3), drive * kFullScale);
  const std::vector<float> levels(kClip2ChN, 1.0f);
  std::vector<float> correction(16 * kClip2ChN);
  std::vector<float> out0(kClip2ChN), out1(kClip2ChN);
  const float* pair[2] = {f.w0.data(), f.w1.data()};
  for (int32_t half : {1, 2}) {
    f.clip->upsample4Stereo(half, x.data(), x.data(), f.w0.data(), f.w1.data());
    f.clip->upsampleMono(half, f.w0.data(), f.hi.data(), 16, 0);
    const int32_t s = half == 1 ? 0 : kClip2ChN / 2;
    clip_laws::hardExcess(f.hi.data(), correction.data(), levels.data(), s, s + kClip2ChN / 2, 16,
                          32767.0f / 16.0f);
    f.clip->downsampleMono(half, f.hi.data(), f.w0.data(), 16);
    f.clip->downsample4Stereo(half, pair, out0.data(), out1.data());
  }
  for (int32_t from : {0, kClip2ChN / 2}) {
    std::vector<float> h(out0.begin() + from, out0.begin() + from + kClip2ChN / 2);
    const std::vector<double> m = magnitudes(h, 0, kClip2ChN / 2, true);
    double band = 0.0, windowSquares = 0.0;
    for (int32_t i = 0; i < kClip2ChN / 2; ++i) {
      const double t = 2.0 * kPi * i / (kClip2ChN / 2);
      const double w =
          0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
      windowSquares += w * w;
    }
    for (int32_t b = 0; b <= kClip2ChN / 4; ++b) {
      const double hz = b * 48000.0 / (kClip2ChN / 2);
      if (hz >= 18700.0 && hz <= 19300.0)
        band += 2.0 * m[b] * m[b] / (kClip2ChN / 2 * windowSquares);
    }
    const double dbfs = 10.0 * std::log10(band / (0.5 * kFullScale * kFullScale) + 1e-30);
    EXPECT_LE(dbfs, -70.0) << from;
    // The clip did act: the peak came down from +10 dB.
    EXPECT_LT(peakOf(std::vector<double>(h.begin(), h.end()), 0, h.size()), 2.0 * kFullScale);
  }
}

// The clip laws on single values (level 1, one frame sample of X values).
TEST(Clip2Ch, ClipLaws) {
  struct Case {
    int kind;  // 0 reflect, 1 hard with excess, 2 smart-reflected
    float a;   // reflect amount or r
    float x, previous;
    float expected, correction;
  };
  const Case cases[] = {
      {0, 2.0f, 1.5f, 0.0f, 0.5f, 0.0f},
      {0, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f},
      {0, 2.0f, -1.25f, 0.0f, -0.75f, 0.0f},
      {0, 1.0f, 7.0f, 0.0f, 1.0f, 0.0f},
      {0, 0.5f, 2.0f, 0.0f, 1.5f, 0.0f},
      {0, 2.0f, 0.75f, 0.0f, 0.75f, 0.0f},
      // A small overshoot reflected far: never past zero.
      {0, 10.0f, 1.2f, 0.0f, 0.0f, 0.0f},
      {0, 10.0f, -1.2f, 0.0f, 0.0f, 0.0f},
      {1, 0.0f, 1.25f, 0.0f, 1.0f, 0.25f},
      {1, 0.0f, -3.0f, 0.0f, -1.0f, 2.0f},
      {1, 0.0f, 0.5f, 9.0f, 0.5f, 0.0f},
      {2, 0.875f, 1.2f, 0.0f, 0.0f, 1.2f},
      {2, 0.875f, 1.1f, 0.1f, 0.3f, 0.8f},
      {2, 0.875f, 1.4f, 1.6f, 1.0f - 0.4f / 3.0f, 0.4f + 0.4f / 3.0f},
      {2, 0.875f, -0.3f, 5.0f, -0.3f, 0.0f},
  };
  const float levels[2] = {1.0f, 1.0f};
  for (const Case& c : cases) {
    for (int32_t factor : {4, 16}) {
      // Frame samples 0 and 2 lie outside the range [1, 2).
      std::vector<float> v(3 * factor, c.x), e(3 * factor, c.previous);
      if (c.kind == 0) clip_laws::reflect(v.data(), levels, 1, 2, factor, 1.0f, c.a);
      if (c.kind == 1) clip_laws::hardExcess(v.data(), e.data(), levels, 1, 2, factor, 1.0f);
      if (c.kind == 2)
        clip_laws::smartReflected(v.data(), e.data(), levels, 1, 2, factor, 1.0f, c.a);
      for (int32_t j = 0; j < factor; ++j) {
        EXPECT_FLOAT_EQ(v[j], c.x) << "before the range";
        EXPECT_FLOAT_EQ(v[2 * factor + j], c.x) << "after the range";
        EXPECT_FLOAT_EQ(e[2 * factor + j], c.previous) << "after the range";
        EXPECT_NEAR(v[factor + j], c.expected, 1e-5f) << c.kind << " " << c.x;
        if (c.kind != 0) {
          EXPECT_NEAR(e[factor + j], c.correction, 1e-5f) << c.kind << " " << c.x;
        }
      }
    }
  }
  EXPECT_TRUE(clip_laws::noticeWritten());
  // The vector forms on base samples [4, 8) of 12: the same laws (the
  // smart-reflected clip's divisor floor and reciprocal form differ).
  for (const Case& c : cases) {
    for (int32_t factor : {4, 8, 16}) {
      const int32_t shift = clip_laws::shiftOf(factor);
      const std::vector<float> flat(12, 1.0f);
      std::vector<float> v(12 * factor, c.x), e(12 * factor, c.previous);
      if (c.kind == 0) clip_laws::reflectVec(v.data(), flat.data(), 4, 8, factor, shift, 1.0f, c.a);
      if (c.kind == 1)
        clip_laws::hardExcessVec(v.data(), e.data(), flat.data(), 4, 8, factor, shift, 1.0f);
      if (c.kind == 2)
        clip_laws::smartReflectedVec(v.data(), e.data(), flat.data(), 4, 8, factor, shift, 1.0f,
                                     c.a);
      const float tolerance = c.kind == 2 ? 4e-3f : 1e-5f;
      for (int32_t i = 0; i < 12 * factor; ++i) {
        const bool inside = i >= 4 * factor && i < 8 * factor;
        EXPECT_NEAR(v[i], inside ? c.expected : c.x, inside ? tolerance : 0.0f)
            << "vector " << c.kind << " " << c.x << " X " << factor << " at " << i;
        if (c.kind != 0) {
          EXPECT_NEAR(e[i], inside ? c.correction : c.previous, inside ? tolerance : 0.0f)
              << "vector " << c.kind << " " << c.x << " X " << factor << " at " << i;
        }
      }
    }
  }
}

// The vector forms round both bounds down to multiples of four base
// samples and take the level of each group of four by the shift: base
// samples [5, 11) clip 4 .. 7 at X = 4; at X = 16 the level of base sample
// s covers its 16 values.
TEST(Clip2Ch, VectorFormsRoundBoundsAndTakeLevelsByShift) {
  std::vector<float> levels(12);
  for (int32_t s = 0; s < 12; ++s) levels[s] = 0.1f * float(s + 1);
  for (int32_t factor : {4, 16}) {
    std::vector<float> v(12 * factor, 5.0f), e(12 * factor, 0.0f);
    clip_laws::hardExcessVec(v.data(), e.data(), levels.data(), 5, 11, factor,
                             clip_laws::shiftOf(factor), 1.0f);
    for (int32_t i = 0; i < 12 * factor; ++i) {
      const int32_t s = i / factor;
      const bool clipped = s >= 4 && s < 8;
      EXPECT_FLOAT_EQ(v[i], clipped ? levels[s] : 5.0f) << factor << " at " << i;
      EXPECT_FLOAT_EQ(e[i], clipped ? 5.0f - levels[s] : 0.0f) << factor << " at " << i;
    }
  }
}

// The smart-reflected clip written out in scalar float steps, groups
// [from, to) of four values, each group at its own level (scale x the level
// of group >> shift) with reflection bound r: the law the vector forms stand
// for, bit for bit.
void smartReflectedByHand(std::vector<float>& v, std::vector<float>& e, const float* levels,
                          int32_t from, int32_t to, int32_t shift, float scale, float r) {
  for (int32_t g = from; g < to; ++g) {
    const float level = std::fabs(scale * levels[g >> shift]);
    for (int32_t i = 4 * g; i < 4 * g + 4; ++i) {
      const float x = v[i];
      const float y = std::min(std::max(x, -level), level);
      const float d = x - y;
      const float q = std::min(std::fabs(d) / std::max(e[i], 1e-11f), r);
      const float limit = std::fabs(y);
      const float c = std::clamp((1.0f / (1.0f - q) - 1.0f) * d, -limit, limit);
      v[i] = y - c;
      e[i] = std::fabs(d + c);
    }
  }
}

// The smart-reflected vector form value by value against its law written
// out in scalar float steps (the loop the form stands for), bit for bit:
// each group's own level (so a level taken from the wrong group shows),
// odd group counts (a last group on its own), every rate, and the floats
// where a select's operand order matters: signed zeros, NaNs, infinities,
// subnormals, values on the level, previous corrections of 0 and below the
// divisor floor.
TEST(Clip2Ch, SmartReflectedVectorFormHasItsLawsBits) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 0.5f, -0.5f, inf, -inf, nan, 3.0f};
  uint32_t state = 11;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  auto uniform = [&](float span) { return span * (float(next() >> 8) / float(1u << 24) - 0.5f); };
  for (int32_t factor : {4, 8, 16}) {
    for (int32_t end : {8, 9, 11}) {
      const int32_t shift = clip_laws::shiftOf(factor), start = 1;
      std::vector<float> levels(12);
      for (float& l : levels) l = uniform(2.0f);
      levels[3] = -0.0f;
      levels[5] = -0.5f;
      std::vector<float> v(12 * factor), e(12 * factor);
      for (size_t i = 0; i < v.size(); ++i) {
        v[i] = i % 5 == 0 ? specials[(i / 5) % 10] : uniform(4.0f);
        e[i] = i % 7 == 0 ? specials[(i / 7 + 3) % 10]
                          : std::fabs(uniform(1.0f)) * 1e-10f * float(i % 3);
      }
      std::vector<float> want = v, wantE = e;
      const float scale = 0.75f, r = 0.6f;
      smartReflectedByHand(want, wantE, levels.data(), (start & ~3) * factor / 4,
                           (end & ~3) * factor / 4, shift, scale, r);
      clip_laws::smartReflectedVec(v.data(), e.data(), levels.data(), start, end, factor, shift,
                                   scale, r);
      for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(v[i]), std::bit_cast<uint32_t>(want[i]))
            << "X " << factor << " end " << end << " value " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(e[i]), std::bit_cast<uint32_t>(wantE[i]))
            << "X " << factor << " end " << end << " correction " << i;
      }
    }
  }
}

// The hard clip with its correction and the smart-reflected clip in their
// vector forms, value by value against their laws written out in scalar
// float steps, bit for bit, on frames where most groups of four stay within
// their level (programme and silence: the forms may pass such a group over)
// and where most clip (noise), and on groups of four built from the floats
// where passing a group over is wrong: a value one step over its level, an
// infinity within an infinite level, a NaN level, a NaN or an infinite
// earlier correction, subnormal values and levels, signed zeros; the
// smart-reflected clip also with a negative reflection bound (its q is then
// the bound, not zero).
TEST(Clip2Ch, VectorClipFormsHaveTheirLawsBitsOnEverySignal) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float sub = 1e-40f, step = std::nextafter(0.5f, 1.0f);
  uint32_t state = 29;
  auto uniform = [&](float span) {
    state = state * 1664525u + 1013904223u;
    return span * (float(state >> 8) / float(1u << 24) - 0.5f);
  };
  struct Group {
    float level, v[4], e[4];
  };
  // Level, four values, four earlier corrections; the level is scaled by 1.
  const Group edges[] = {
      {0.5f, {0.1f, -0.2f, 0.5f, -0.5f}, {0.0f, 1e-12f, 0.3f, inf}},
      {0.5f, {0.1f, -0.2f, step, 0.0f}, {0.1f, 0.1f, 0.1f, 0.1f}},
      {0.5f, {0.1f, -0.2f, -step, 0.0f}, {0.1f, 0.1f, 0.1f, 0.1f}},
      {0.5f, {0.1f, -0.2f, 0.3f, 0.0f}, {0.1f, nan, 0.1f, 0.1f}},
      {0.5f, {0.1f, -0.0f, 0.3f, 0.0f}, {-inf, -0.0f, -0.1f, sub}},
      {inf, {1.0f, -3e38f, inf, 0.0f}, {0.1f, 0.1f, 0.1f, 0.1f}},
      {inf, {1.0f, -3e38f, 2.0f, 0.0f}, {0.1f, 0.1f, 0.1f, 0.1f}},
      {nan, {0.1f, -0.2f, 0.3f, 0.0f}, {0.1f, 0.1f, 0.1f, 0.1f}},
      {0.0f, {0.0f, -0.0f, 0.0f, -0.0f}, {0.1f, 0.0f, 0.1f, 0.0f}},
      {0.0f, {0.0f, -0.0f, sub, -0.0f}, {0.1f, 0.0f, 0.1f, 0.0f}},
      {sub, {sub, -sub, 0.0f, -0.0f}, {0.1f, 0.0f, sub, 0.0f}},
      {sub, {sub, -2 * sub, 0.0f, -0.0f}, {0.1f, 0.0f, sub, 0.0f}},
      {-0.5f, {0.1f, -0.2f, 0.3f, 0.0f}, {0.1f, 0.1f, 0.1f, 0.1f}},
      {0.5f, {nan, -0.2f, 0.3f, 0.0f}, {0.1f, 0.1f, 0.1f, 0.1f}},
      {0.25f, {0.25f, -0.25f, 0.0f, 0.1f}, {nan, nan, nan, nan}},
      {0.5f, {-0.5f, 0.5f, -0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  static_assert(std::size(edges) % 4 == 0, "the vector forms take whole fours of base samples");
  struct Signal {
    const char* name;
    int32_t factor;
  };
  const Signal signals[] = {{"programme", 4}, {"programme", 16}, {"noise", 8},
                            {"noise", 16},    {"silence", 4},    {"edges", 4}};
  const int32_t groups = int32_t(std::size(edges));
  for (const Signal& sg : signals) {
    const int32_t factor = sg.factor, shift = clip_laws::shiftOf(factor);
    const std::string name = sg.name;
    const int32_t base = name == "edges" ? groups : 64;
    std::vector<float> levels(base), v(size_t(base) * factor), e(v.size());
    for (int32_t s = 0; s < base; ++s) {
      levels[s] = name == "edges" ? edges[s].level : name == "noise" ? uniform(1.0f) : 0.45f;
    }
    for (size_t i = 0; i < v.size(); ++i) {
      const float t = float(i) / float(factor);
      if (name == "programme") {
        v[i] = 0.3f * std::sin(0.05f * t) + 0.12f * std::sin(0.9f * t) + uniform(0.05f);
        e[i] = std::fabs(uniform(0.2f));
      } else if (name == "noise") {
        v[i] = uniform(3.0f);
        e[i] = std::fabs(uniform(0.5f)) * float(i % 3);
      } else if (name == "silence") {
        v[i] = i % 3 == 0 ? -0.0f : 0.0f;
        e[i] = 0.0f;
      } else {
        v[i] = edges[i / 4].v[i % 4];
        e[i] = edges[i / 4].e[i % 4];
      }
    }
    // Base samples 0 .. base of the frame; the edge groups at X = 4 are
    // one base sample each.
    for (const float r : {0.6f, -0.25f}) {
      std::vector<float> want = v, wantE = e, got = v, gotE = e;
      smartReflectedByHand(want, wantE, levels.data(), 0, base * factor / 4, shift, 1.0f, r);
      clip_laws::smartReflectedVec(got.data(), gotE.data(), levels.data(), 0, base, factor, shift,
                                   1.0f, r);
      for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
            << "smart-reflected, " << name << " X " << factor << " r " << r << " value " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(gotE[i]), std::bit_cast<uint32_t>(wantE[i]))
            << "smart-reflected, " << name << " X " << factor << " r " << r << " correction " << i;
      }
    }
    std::vector<float> want = v, wantE = e, got = v, gotE = e;
    for (size_t i = 0; i < v.size(); ++i) {
      const float level = levels[i / size_t(factor)];
      const float x = want[i];
      const float c = std::min(std::max(x, -level), level);
      wantE[i] = std::fabs(x - c);
      want[i] = c;
    }
    clip_laws::hardExcessVec(got.data(), gotE.data(), levels.data(), 0, base, factor, shift, 1.0f);
    for (size_t i = 0; i < v.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
          << "hard, " << name << " X " << factor << " value " << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(gotE[i]), std::bit_cast<uint32_t>(wantE[i]))
          << "hard, " << name << " X " << factor << " correction " << i;
    }
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
