// The channel engine's masking levels against a brute-force search, and a
// frame of one of the FFT's extra sizes.

#include "clipper/engine/channel_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "clip_runner.h"
#include "clip_signals.h"

namespace quillon {
namespace {

TEST(ClipEngineMasking, LevelsAreTheLargestMagnitudesOfTheirNeighbourhoods) {
  const int32_t bins = 1025;
  std::vector<float> mag(bins);
  uint32_t state = 99;
  for (float& m : mag) {
    state = state * 1664525u + 1013904223u;
    m = float(state >> 8);
  }
  std::vector<float> narrow(bins), wide(bins);
  std::vector<int32_t> queue(bins);
  for (int32_t shift : {5, 6}) {
    maskingLevels(bins, mag.data(), shift, false, narrow.data(), wide.data(), queue.data());
    for (int32_t k = 0; k < bins; ++k) {
      const int32_t half = 1 + k / (1 << shift);
      float n = 0.0f, w = 0.0f;
      for (int32_t j = std::max(0, k - half); j <= std::min(bins - 1, k + half); ++j)
        n = std::max(n, mag[j]);
      for (int32_t j = k / 8; j <= std::min(bins - 1, k + 1); ++j) w = std::max(w, mag[j]);
      ASSERT_EQ(narrow[k], n) << shift << " " << k;
      ASSERT_EQ(wide[k], w) << shift << " " << k;
    }
  }
  maskingLevels(bins, mag.data(), 5, true, narrow.data(), wide.data(), queue.data());
  for (int32_t k = 0; k < bins; ++k) {
    ASSERT_EQ(narrow[k], mag[k]);
    ASSERT_EQ(wide[k], mag[k]);
  }
}

TEST(ClipEngineMasking, ExtraFftSizeIsClippedWithTheSpectralLimit) {
  // 2,352 samples (an extra FFT size, no power of two): the engine runs its
  // passes and the ceiling holds under the frame window.
  clip_test::ClipRunner runner;
  const int32_t n = 2352;
  std::vector<float> window(n);
  for (int32_t i = 0; i < n; ++i)
    window[i] = float(std::pow(std::sin(clip_test::kPi * i / n), 2.0));
  WindowSet windows{};
  windows.first = window.data();
  windows.size = n;
  FrameGeometry g = runner.geometry;
  g.size = n;
  g.overlap = g.overlap2 = n / 2;
  g.order = 12;
  g.windows = &windows;
  std::vector<float> rows(2 * 4224, 0.0f);
  for (int32_t i = 0; i < n; ++i)
    rows[i] = float(3.0 * 32768.0 * std::sin(2 * clip_test::kPi * 440.0 * i / 48000.0)) * window[i];
  FinalClipperCall call;
  call.geometry = &g;
  call.inA = call.inB = rows.data();
  call.out = rows.data();
  call.channelCount = 1;
  ASSERT_TRUE(runner.clipper->process(call));
  EXPECT_GT(runner.clipper->lastPasses[0], 0);
  for (int32_t i = 0; i < n; ++i) ASSERT_LE(std::fabs(rows[i]), 32768.0f * window[i] * 1.0001f);
}

TEST(ClipEngineMasking, FrameLargerThanAChannelRowIsNotCopied) {
  // Channel rows are 4,224 floats apart: a frame of 8,192 cannot be laid
  // out in them, so the call writes nothing past its rows and reports it.
  clip_test::ClipRunner runner(13);
  std::vector<float> rows(2 * 4224 + 64, 1.0f);
  rows[2 * 4224 + 10] = -7.0f;
  FinalClipperCall call;
  call.geometry = &runner.geometry;
  call.inA = call.inB = rows.data();
  call.out = rows.data();
  call.channelCount = 2;
  EXPECT_FALSE(runner.clipper->process(call));
  EXPECT_EQ(rows[2 * 4224 + 10], -7.0f);
}

// Whether a frame stands over its ceiling: the engine's answer against the
// plain test, sample by sample, for frames that cross the bound at one
// sample (just over, just at it, below it, on either side), with
// subnormals, NaNs and infinities among the samples, with and without an
// envelope, envelopes with zeros, subnormals, negative or huge values or
// values of a frame's ends, and ceilings in and out of the ordinary range.
TEST(ClipEngineCeiling, ExceedsCeilingAnswersAsThePlainTestDoes) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  // The ends' tolerance (where the envelope is under kFrameEndEnvelope):
  // kEndResidueShare of the largest |x| that is no NaN, at least
  // kCeilingTolerance.
  auto endTolerance = [](int32_t n, const float* x) {
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i)
      if (!std::isnan(x[i])) peak = std::max(peak, std::fabs(x[i]));
    return std::max(kCeilingTolerance, peak * kEndResidueShare);
  };
  auto tolerance = [](const float* env, int32_t i, float ends) {
    return env && env[i] < kFrameEndEnvelope ? ends : kCeilingTolerance;
  };
  auto plain = [&](int32_t n, const float* x, const float* env, float up, float down) {
    const float ends = endTolerance(n, x);
    for (int32_t i = 0; i < n; ++i) {
      const float e = env ? env[i] : 1.0f, t = tolerance(env, i, ends);
      if (x[i] > up * e + t || x[i] < -(down * e + t)) return true;
    }
    return false;
  };
  const float ceilings[][2] = {{32768.0f, 32768.0f}, {30000.0f, 12.5f}, {1e-30f, 1e30f},
                               {0.0f, 32768.0f},     {inf, 1.0f},       {nan, 32768.0f}};
  const float envelopeValues[] = {1.0f, 0.5f, 0.0f, 1e-40f, -0.25f, 3e20f, 0.999f, 0.03f};
  const float strays[] = {0.0f, 1e-40f, -1e-41f, nan, -nan, inf, -inf, 1e30f};
  uint32_t seed = 5;
  for (int32_t n : {64, 68, 256, 1021}) {
    for (const auto& c : ceilings) {
      for (int32_t envKind = -1; envKind < 8; ++envKind) {
        std::vector<float> env(n, 1.0f);
        for (int32_t i = 0; i < n; ++i) {
          seed = seed * 1664525u + 1013904223u;
          env[i] = 0.5f + float(seed >> 9) / float(1 << 24);
        }
        if (envKind >= 0) env[n / 3] = envelopeValues[envKind];
        const float* e = envKind < 0 ? nullptr : env.data();
        for (int32_t where : {0, n / 3, n / 2, n - 1}) {
          for (int32_t form = 0; form < 6; ++form) {
            std::vector<float> x(n);
            for (int32_t i = 0; i < n; ++i) {
              seed = seed * 1664525u + 1013904223u;
              x[i] = (float(seed >> 8) / float(1 << 24) - 0.5f) * 0.5f * c[1] * (e ? e[i] : 1.0f);
            }
            x[(where + 5) % n] = strays[(seed >> 4) % 8];
            const float ee = e ? e[where] : 1.0f;
            const float t = tolerance(e, where, endTolerance(n, x.data()));
            const float high = c[0] * ee + t, low = -(c[1] * ee + t);
            const float at[] = {high,        std::nextafter(high, inf),
                                low,         std::nextafter(low, -inf),
                                0.5f * high, strays[form]};
            x[where] = at[form];
            ASSERT_EQ(exceedsCeiling(n, x.data(), e, c[0], c[1]), plain(n, x.data(), e, c[0], c[1]))
                << "n " << n << " ceilings " << c[0] << " " << c[1] << " envelope " << envKind
                << " at " << where << " form " << form;
          }
        }
      }
    }
  }
}

// Which frames holdFrameEnds takes: bass alone, nothing over in the middle,
// no NaN; and what it writes. The frame: 4,096 samples under a raised
// cosine (its first and last 329 under kFrameEndEnvelope), a tone of
// `level` at f1, one at 1 kHz `besideDb` under it, and `endResidue` on the
// samples where the window is under 1e-3.
TEST(ClipEngineCeiling, FrameOfBassAloneOverAtItsEndsHasThemHeld) {
  constexpr int32_t n = 4096;
  constexpr double rate = 48000.0, ceiling = 32768.0;
  // With the weight (2 pi f)^2 a component at f carries, 100 Hz and 1 kHz
  // of relative power q weigh what 200 Hz does at
  // q = (200^2 - 100^2) / (1000^2 - 200^2): 15.05 dB down.
  const double borderDb = 10.0 * std::log10((200.0 * 200 - 100.0 * 100) / (1e6 - 200.0 * 200));
  ASSERT_NEAR(borderDb, -15.05, 0.01);
  struct Case {
    const char* name;
    double f1, level, besideDb;  // besideDb: 0 for none
    float endResidue, stray;
    bool held;
  };
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"100 Hz, ends over", 100, 12000, 0, 90, 0, true},
      {"150 Hz, ends over", 150, 12000, 0, 90, 0, true},
      {"280 Hz, ends over", 280, 12000, 0, 90, 0, false},
      {"100 Hz with 1 kHz 2 dB under the border", 100, 12000, borderDb - 2, 90, 0, true},
      {"100 Hz with 1 kHz 2 dB over the border", 100, 12000, borderDb + 2, 90, 0, false},
      {"100 Hz just under the ceiling in its middle", 100, 32770, 0, 90, 0, true},
      {"100 Hz over the ceiling in its middle", 100, 32790, 0, 90, 0, false},
      {"100 Hz, a NaN at the ends", 100, 12000, 0, 90, nan, false},
      {"100 Hz, an infinity at the ends", 100, 12000, 0, 90, inf, false},
  };
  std::vector<float> env(n), x(n), out(n);
  for (int32_t i = 0; i < n; ++i) env[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double b = c.besideDb != 0.0 ? std::pow(10.0, c.besideDb / 20.0) : 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double t = 2.0 * M_PI * i / rate;
      x[i] = float(c.level * env[i] * (std::sin(c.f1 * t) + b * std::sin(1000.0 * t)) +
                   (env[i] < 1e-3f ? c.endResidue : 0.0f));
    }
    if (c.stray != 0.0f || std::isnan(c.stray)) x[3] = c.stray;
    std::fill(out.begin(), out.end(), -1.0f);
    const float up = float(ceiling), down = float(ceiling);
    ASSERT_EQ(holdFrameEnds(n, x.data(), env.data(), up, down, float(rate), out.data()), c.held);
    if (!c.held) {
      for (float v : out) ASSERT_EQ(v, -1.0f);
      continue;
    }
    // The ends within the ceiling under the window + 1/512 of it (64), the
    // rest as it came.
    int32_t heldCount = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double bound = ceiling * env[i] + (env[i] < 0.0625f ? ceiling / 512.0 : 4.0);
      const double want = std::clamp(double(x[i]), -bound, bound);
      heldCount += want != double(x[i]) ? 1 : 0;
      ASSERT_NEAR(out[i], want, 1e-4 * bound) << i;
    }
    EXPECT_GT(heldCount, 0);
  }
  // No envelope: nothing to tell the ends by.
  EXPECT_FALSE(holdFrameEnds(n, x.data(), nullptr, 32768.0f, 32768.0f, 48000.0f, out.data()));
}

}  // namespace
}  // namespace quillon
