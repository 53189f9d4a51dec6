// The spectral limit of a clip pass at its three resolutions, and the
// refinement against a reference spectrum.

#include "clipper/engine/spectral_limit_passes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "clip_signals.h"
#include "dsp/fft.h"
#include "dsp/window_design.h"

namespace quillon {
namespace clip {
namespace {

using clip_test::kPi;

TEST(LimitSpectrumRefined, BinLimitKeepDcAndTheLostReferencePeak) {
  const int32_t n = 1024;
  std::vector<float> spectrum(n + 4, 0.0f), limit(n + 4, 50.0f), mags(n / 2 + 1);
  RefinementState st;
  st.magnitudes = mags.data();
  RefineContext c;
  c.frameLength = n;
  for (int32_t k = 0; k <= n / 2; ++k) spectrum[2 * k] = 200.0f;
  // No reference: every bin to twice the limit, bin 0 kept when asked.
  limitSpectrumRefined(c, st, spectrum.data(), limit.data(), nullptr, 2.0f, 4500.0f, n, 1);
  EXPECT_EQ(spectrum[0], 200.0f);
  for (int32_t k = 1; k <= n / 2; ++k) ASSERT_NEAR(spectrum[2 * k], 100.0f, 1e-3) << k;
  // A reference peak at bin 60 that the frame lost (ratio 1/4): the bins
  // around it that stand above their share fall with it; a bin whose
  // reference is 0 goes to 0; far bins and bins above 4,500 Hz stay.
  std::vector<float> ref(n / 2 + 1, 100.0f);
  ref[60] = 400.0f;
  ref[62] = 0.0f;
  limitSpectrumRefined(c, st, spectrum.data(), limit.data(), ref.data(), 2.0f, 4500.0f, n, 1);
  EXPECT_EQ(spectrum[2 * 62], 0.0f);
  EXPECT_LT(spectrum[2 * 61], 100.0f);
  EXPECT_NEAR(spectrum[2 * 20], 100.0f, 1e-3);
  EXPECT_NEAR(spectrum[2 * 150], 100.0f, 1e-3);
  EXPECT_NEAR(spectrum[2 * 200], 100.0f, 1e-3);
  // The gain limiter turns the refinement off.
  spectrum[2 * 62] = 100.0f;
  c.gainLimiter = 1;
  limitSpectrumRefined(c, st, spectrum.data(), limit.data(), ref.data(), 2.0f, 4500.0f, n, 1);
  EXPECT_NEAR(spectrum[2 * 62], 100.0f, 1e-3);
}

struct LimitPass {
  explicit LimitPass(int32_t n) : N(n), a(n + 4), b(n + 4), buf(n + 4), work(2 * n) {
    createFftSetups();
    x.refine.frameLength = n;
    x.refinement = &st;
    mags.resize(n / 2 + 1);
    st.magnitudes = mags.data();
    x.setupN = fftSetupTable[int32_t(std::log2(n) + 0.5)];
    x.fftWork = work.data();
    x.buffers[0] = a.data();
    x.buffers[1] = b.data();
    limit.assign(n + 4, 0.0f);
    x.limitSpectrum = limit.data();
    shortWindow.resize(256);
    designWindowPow171(shortWindow.data(), 256, 128);
    for (float& w : shortWindow) w = std::sqrt(w);
    shortLimits.assign(134 * 544, 1e9f);
    x.setupShort = fftSetupTable[8];
    x.shortWindow = shortWindow.data();
    x.shortLimits = shortLimits.data();
  }
  ~LimitPass() { releaseFftSetups(); }
  float* buffers(int32_t b) { return b == 0 ? a.data() : this->b.data(); }
  // Bins 20 (kept) and 100 (above its limit) of a frame.
  void fill(float* f, double second) {
    for (int32_t i = 0; i < N; ++i)
      f[i] =
          float(1000.0 * std::sin(2 * kPi * 20 * i / N) + second * std::sin(2 * kPi * 100 * i / N));
  }
  int32_t N;
  std::vector<float> a, b, buf, work, limit, mags, shortWindow, shortLimits;
  RefinementState st;
  StftLimitContext x;
};

TEST(StftLimitStep, WholeFrameLimitAndItsLastPassBoost) {
  // 1,024 points: the whole-frame step alone, the result stays in b.
  LimitPass p(1024);
  for (int32_t k = 0; k <= 512; ++k) p.limit[2 * k] = p.limit[2 * k + 1] = 1e9f;
  p.limit[200] = p.limit[201] = 100.0f * 512;  // bin 100 to amplitude 100
  p.x.lastPassesBoost = 1;
  struct Case {
    int32_t pass, passes;
    double amplitude;
  };
  const Case cases[] = {
      {3, 10, 100.0}, {8, 10, 105.0}, {9, 10, 120.0}, {10, 10, 500.0}, {20, 30, 103.0}};
  for (const Case& c : cases) {
    p.fill(p.a.data(), 500.0);
    EXPECT_EQ(stftLimitStep(p.x, p.buf.data(), c.pass, 0, 0.0f, c.passes, 512, 128, 99, 0, 0), 0);
    EXPECT_NEAR(clip_test::toneAmplitude(p.a.data(), 0, 1024, 100.0 / 1024), c.amplitude,
                0.01 * c.amplitude)
        << c.pass << " of " << c.passes;
    EXPECT_NEAR(clip_test::toneAmplitude(p.a.data(), 0, 1024, 20.0 / 1024), 1000.0, 1.0) << c.pass;
  }
}

TEST(StftLimitStep, ShortSubFramesIntoTheOtherBuffer) {
  // 2,048 points: whole frame (no limit in force), then 256-point
  // sub-frames every 128 samples (15), each limited to its own row: rows
  // without room for 12.5 % of bin 100 (sub-frame bin 12.5) take it out.
  LimitPass p(2048);
  for (int32_t k = 0; k <= 1024; ++k) p.limit[2 * k] = p.limit[2 * k + 1] = 1e9f;
  for (int32_t m = 0; m < 15; ++m) {
    for (int32_t k = 11; k <= 14; ++k) p.shortLimits[m * 544 + 2 * k] = 0.0f;
    for (int32_t k = 11; k <= 14; ++k) p.shortLimits[m * 544 + 2 * k + 1] = 0.0f;
  }
  p.fill(p.a.data(), 500.0);
  std::fill(p.b.begin(), p.b.end(), 0.0f);
  ASSERT_EQ(stftLimitStep(p.x, p.buf.data(), 3, 0, 0.0f, 10, 512, 128, 99, 0, 0), 1);
  EXPECT_LT(clip_test::toneAmplitude(p.b.data(), 0, 2048, 100.0 / 2048), 50.0);
  EXPECT_NEAR(clip_test::toneAmplitude(p.b.data(), 0, 2048, 20.0 / 2048), 1000.0, 20.0);
  // From the pass limit on, the sub-frames rest (without the continuation).
  p.fill(p.a.data(), 500.0);
  EXPECT_EQ(stftLimitStep(p.x, p.buf.data(), 5, 0, 0.0f, 10, 512, 128, 5, 0, 0), 0);
  EXPECT_NEAR(clip_test::toneAmplitude(p.a.data(), 0, 2048, 100.0 / 2048), 500.0, 1.0);
}

TEST(StftLimitStep, LongFramesAddThe1024PointStep) {
  // 4,096 points: whole frame and short sub-frames open, then 1,024-point
  // sub-frames every 512 samples (7) without room around bin 25 (bin 100 of
  // the frame): the result is back in buffer b without the tone. From the
  // step's own pass limit on it rests and the result stays in 1 - b.
  LimitPass p(4096);
  for (int32_t k = 0; k <= 2048; ++k) p.limit[2 * k] = p.limit[2 * k + 1] = 1e9f;
  std::vector<float> window1024(1024), rows(22 * 2080, 1e9f);
  designWindowPow171(window1024.data(), 1024, 512);
  for (float& w : window1024) w = std::sqrt(w);
  for (int32_t m = 0; m < 7; ++m) {
    for (int32_t k = 23; k <= 27; ++k) rows[m * 2080 + 2 * k] = rows[m * 2080 + 2 * k + 1] = 0.0f;
  }
  p.x.setup1024 = fftSetupTable[10];
  p.x.window1024 = window1024.data();
  p.x.limits1024 = rows.data();
  p.x.passLimit1024 = 6;
  p.fill(p.a.data(), 500.0);
  std::fill(p.b.begin(), p.b.end(), 0.0f);
  ASSERT_EQ(stftLimitStep(p.x, p.buf.data(), 3, 0, 0.0f, 10, 512, 128, 99, 0, 0), 0);
  EXPECT_LT(clip_test::toneAmplitude(p.a.data(), 0, 4096, 100.0 / 4096), 50.0);
  EXPECT_NEAR(clip_test::toneAmplitude(p.a.data(), 0, 4096, 20.0 / 4096), 1000.0, 20.0);
  p.fill(p.a.data(), 500.0);
  ASSERT_EQ(stftLimitStep(p.x, p.buf.data(), 6, 0, 0.0f, 10, 512, 128, 99, 0, 0), 1);
  EXPECT_NEAR(clip_test::toneAmplitude(p.b.data(), 0, 4096, 100.0 / 4096), 500.0, 10.0);
}

// The buffer a step will leave its result in is known before it runs (the
// twin stage lets work ride on a step's job by it): every combination of
// the steps' switches, passes either side of both pass limits, both
// starting buffers, at the three frame sizes.
TEST(StftLimitStep, ItsResultBufferIsKnownBeforeItRuns) {
  std::vector<float> window1024(1024), rows(22 * 2080, 1e9f);
  designWindowPow171(window1024.data(), 1024, 512);
  int32_t checked = 0, moved = 0;
  for (int32_t n : {1024, 2048, 4096}) {
    LimitPass p(n);
    for (int32_t k = 0; k <= n / 2; ++k) p.limit[2 * k] = p.limit[2 * k + 1] = 1e9f;
    p.x.window1024 = window1024.data();
    p.x.limits1024 = rows.data();
    p.x.passLimit1024 = 6;
    for (int32_t bits = 0; bits < 32; ++bits) {
      p.x.continuation = bits & 1;
      p.x.lateSubFrame = (bits >> 1) & 1;
      p.x.subFrameRate = (bits >> 2) & 1;
      p.x.setup1024 = (bits >> 3) & 1 ? fftSetupTable[10] : nullptr;
      p.x.setupShort = (bits >> 4) & 1 ? fftSetupTable[8] : nullptr;
      for (int32_t pass : {-2, 0, 3, 4, 5, 6, 9}) {
        for (int32_t passLimit : {5, 99}) {
          for (int32_t b : {0, 1}) {
            p.fill(p.buffers(b), 500.0);
            const int32_t ran =
                stftLimitStep(p.x, p.buf.data(), pass, b, 0.0f, 8, 512, 128, passLimit, 0, 0);
            EXPECT_EQ(stftLimitStepBuffer(p.x, pass, b, passLimit), ran)
                << n << " switches " << bits << " pass " << pass << " limit " << passLimit
                << " from " << b;
            ++checked;
            moved += ran != b ? 1 : 0;
          }
        }
      }
    }
  }
  // Both outcomes are among the cases.
  EXPECT_EQ(checked, 3 * 32 * 7 * 2 * 2);
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, checked);
}

// The sub-frames a batch at a time give the bits of the one-at-a-time loop:
// both steps, full and part-filled batches, the fast and exact bin limits,
// on a two-tone frame and on noise with denormals, signed zeros, infinities
// and NaNs, with limits that take from most sub-frames.
TEST(StftLimitStep, BatchedSubFramesKeepEachSubFramesBits) {
  struct Case {
    int32_t N;
    uint8_t fast;
    bool noise;
  };
  const Case cases[] = {{2048, 0, false}, {2048, 1, true}, {4096, 1, false}, {4096, 0, true}};
  SubFrameBatches batches;
  for (const Case& c : cases) {
    LimitPass p(c.N);
    p.x.refine.fast = c.fast;
    std::mt19937 random(uint32_t(c.N + c.fast));
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int32_t k = 0; k <= c.N / 2; ++k) p.limit[2 * k] = p.limit[2 * k + 1] = 1e9f;
    for (float& v : p.shortLimits) v = 300.0f * uniform(random);
    std::vector<float> window1024(1024), rows(22 * 2080);
    designWindowPow171(window1024.data(), 1024, 512);
    for (float& w : window1024) w = std::sqrt(w);
    for (float& v : rows) v = 2000.0f * uniform(random);
    p.x.setup1024 = fftSetupTable[10];
    p.x.window1024 = window1024.data();
    p.x.limits1024 = rows.data();
    p.x.passLimit1024 = 6;
    std::vector<float> frame(c.N);
    if (c.noise) {
      const float specials[] = {0.0f,           -0.0f, std::numeric_limits<float>::infinity(),
                                FLT_MIN,        3e38f, std::numeric_limits<float>::quiet_NaN(),
                                -FLT_MIN * 0.5f};
      for (int32_t i = 0; i < c.N; ++i)
        frame[i] = i % 97 == 5 ? specials[(i / 97) % 7] : 800.0f * (uniform(random) - 0.5f);
    } else {
      p.fill(frame.data(), 500.0);
    }
    std::vector<float> results[2][2];
    for (int run = 0; run < 2; ++run) {
      p.x.batches = run == 0 ? nullptr : &batches;
      std::copy(frame.begin(), frame.end(), p.a.begin());
      std::fill(p.b.begin(), p.b.end(), 0.0f);
      EXPECT_EQ(stftLimitStep(p.x, p.buf.data(), 3, 0, 0.5f, 2, 512, 128, 99, 0, 0),
                c.N >= 4096 ? 0 : 1);
      results[run][0] = p.a;
      results[run][1] = p.b;
    }
    int32_t differing = 0;
    for (int f = 0; f < 2; ++f)
      for (int32_t i = 0; i < c.N; ++i) {
        const float u = results[0][f][i], v = results[1][f][i];
        differing += !(std::isnan(u) && std::isnan(v)) && std::memcmp(&u, &v, sizeof u) != 0;
      }
    EXPECT_EQ(differing, 0) << "N " << c.N << " fast " << int(c.fast) << " noise " << c.noise;
    // The limits were in force: the step changed the frame.
    EXPECT_NE(std::memcmp(results[1][c.N >= 4096 ? 0 : 1].data(), frame.data(),
                          sizeof(float) * size_t(c.N)),
              0);
  }
}

}  // namespace
}  // namespace clip
}  // namespace quillon
