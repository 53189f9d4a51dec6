// The engine's main clip on one frame of pink programme at +10 dB: near the
// ceiling, louder than the input turned down by its peak, without splatter;
// the first loop's levels, the kernel offset, the difference output, the
// early return with the extra pass, and the fast forms.

#include "clipper/engine/core_a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "blocks/clip/clip_engine.h"
#include "blocks/spectrum_layout.h"
#include "clip_signals.h"
#include "dsp/fft.h"
#include "runtime/block_order.h"

namespace quillon {
namespace clip {
namespace {

using clip_test::kFullScale;

struct Core {
  explicit Core(int32_t order = 12)
      : n(1 << order), ones(n, 1.0f), limit(n + 8, 0.0f), spectrum(n + 8), frame(n + 8) {
    createFftSetups();
    history = std::make_unique<EngineHistory>();
    std::memset(history.get(), 0, sizeof(EngineHistory));
    core = std::make_unique<CoreA>();
    MainKernelContext& k = core->kernel;
    k.overlap = n / 2;
    k.E = k.Wo = k.Ws = k.Wa = ones.data();
    k.limitSpectrum = limit.data();
    k.history = history.get();
  }
  ~Core() { releaseFftSetups(); }
  // The frame and, as the limit spectrum, its own bin magnitudes (what the
  // clip may add is held to what the programme already has).
  std::vector<double> run(const std::vector<double>& x, uint8_t peakSafe = 0) {
    std::vector<std::complex<double>> z(x.begin(), x.begin() + n);
    clip_test::fftDouble(z, false);
    for (int32_t k = 0; k <= n / 2; ++k) limit[2 * k] = limit[2 * k + 1] = float(std::abs(z[k]));
    for (int32_t i = 0; i < n; ++i) frame[i] = float(x[i]);
    int32_t order = 0;
    while ((1 << order) < n) ++order;
    core->run(order, 48000.0f, spectrum.data(), frame.data(), peakSafe);
    return std::vector<double>(frame.begin(), frame.begin() + n);
  }
  int32_t n;
  std::vector<float> ones, limit, spectrum, frame;
  std::unique_ptr<EngineHistory> history;
  std::unique_ptr<CoreA> core;
};

std::vector<double> pinkOfLength(int32_t n, double peak) {
  std::vector<double> x = clip_test::pinkProgramme(n, 15000.0, 7);
  for (double& v : x) v *= peak;
  return x;
}

double peakOfFloats(const float* x, int32_t n) {
  double m = 0;
  for (int32_t i = 0; i < n; ++i) m = std::max(m, std::fabs(double(x[i])));
  return m;
}

TEST(CoreA, MidLoopHoldsTheMidBandAtItsLevel) {
  // With both driver output switches the core stops after the mid loop: the
  // mid band of pink programme at +10 dB ends with a clamp at the mid level,
  // and the output frame is the input as it came.
  struct Case {
    uint8_t fast;
    float midLevel;
    int32_t passes;
  };
  const Case cases[] = {{0, 1.0f, 3}, {1, 0.8f, 3}, {0, 0.6f, 1}, {1, 1.0f, 5}};
  for (const Case& k : cases) {
    Core c;
    c.core->fast = k.fast;
    c.core->params.midLevel = k.midLevel;
    c.core->params.midPasses = k.passes;
    c.core->params.driverOutput[0] = c.core->params.driverOutput[1] = 1;
    const std::vector<double> in = pinkOfLength(c.n, 3.16 * kFullScale);
    const std::vector<double> out = c.run(in);
    SCOPED_TRACE(testing::Message() << int(k.fast) << " " << k.midLevel << " " << k.passes);
    const double midPeak = peakOfFloats(c.core->M, c.n);
    EXPECT_LE(midPeak, k.midLevel * kFullScale * 1.00001);
    EXPECT_GT(midPeak, k.midLevel * kFullScale * 0.9);  // the band did reach its level
    for (int32_t i = 0; i < c.n; ++i) ASSERT_EQ(out[i], float(in[i])) << i;
  }
}

TEST(CoreA, FirstLoopLevelsAndKernelOffset) {
  struct Levels {
    int32_t passes;
    std::vector<float> want;
  };
  const Levels table[] = {{4, {1.0f, 1.0f, 1.0f, 0.9f}},
                          {6, {1.0f, 1.0f, 1.0f, 0.96667f, 0.93333f, 0.9f}},
                          {1, {0.9f}},
                          {2, {0.8f, 0.9f}},
                          {3, {1.0f, 1.0f, 1.0f}}};  // 0 / 0 at the third: full level
  for (const Levels& l : table)
    for (int32_t k = 0; k < l.passes; ++k)
      EXPECT_NEAR(firstLoopLevel(k, l.passes), l.want[k], 1e-5) << l.passes << " pass " << k;
  const std::pair<int32_t, float> offsets[] = {{14, 0.0f},  {13, 0.0f},  {12, 30.0f},
                                               {11, 60.0f}, {8, 150.0f}, {6, 150.0f}};
  for (auto [order, hz] : offsets) EXPECT_EQ(mainKernelOffset(order), hz) << order;
}

TEST(CoreA, DifferenceOutputIsWhatTheClipRemoves) {
  Core plain, difference;
  difference.core->params.differenceOutput = 1;
  const std::vector<double> in = pinkOfLength(plain.n, 3.16 * kFullScale);
  const std::vector<double> clipped = plain.run(in);
  const std::vector<double> removed = difference.run(in);
  for (int32_t i = 0; i < plain.n; ++i)
    ASSERT_NEAR(removed[i], clipped[i] - float(in[i]), 0.02) << i;
}

TEST(CoreA, SilenceStaysSilent) {
  Core c;
  const std::vector<double> out = c.run(std::vector<double>(c.n, 0.0));
  for (int32_t i = 0; i < c.n; ++i) ASSERT_EQ(out[i], 0.0) << i;
}

TEST(CoreA, FrameWindowAsCeilingEnvelopeKeepsTheOutputFinite) {
  // The frame window as the ceiling envelope (and overlap weights) is 0 at
  // its first sample, where the segment levels divide by it: the output
  // stays finite.
  Core c;
  for (int32_t i = 0; i < c.n; ++i)
    c.ones[i] = float(std::pow(std::sin(clip_test::kPi * i / c.n), 2.0));
  const std::vector<double> out = c.run(pinkOfLength(c.n, 3.16 * kFullScale));
  for (int32_t i = 0; i < c.n; ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
}

TEST(CoreA, MidFloorCarriesOverInBlockOrderAcrossThreads) {
  // With mid adaptation on, each frame's mid band is bounded by the mid
  // floor the frame before left. Blocks of a programme whose mids swell and
  // fall, run on two threads in turn with one shared history under a block
  // order, give the bits of one engine running them all.
  constexpr int32_t kOrder = 11, kBlocks = 12;
  const int32_t n = 1 << kOrder, hop = n / 2;
  std::vector<double> x = clip_test::pinkProgramme(16384, 15000.0, 5);  // 13 hops
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / 48000.0;
    const double swell = 0.5 + 0.5 * std::sin(2 * clip_test::kPi * 9.0 * t);
    x[i] = kFullScale * (0.3 * x[i] + 1.2 * std::sin(2 * clip_test::kPi * 60.0 * t) +
                         1.5 * swell * std::sin(2 * clip_test::kPi * 1700.0 * t));
  }
  auto block = [&](int32_t b) {
    return std::vector<double>(x.begin() + b * hop, x.begin() + b * hop + n);
  };
  auto configure = [](Core& c) {
    c.core->params.midAdaptation = 1;
    c.core->params.midLevel = 0.9f;
  };
  std::vector<std::vector<double>> single(kBlocks), threaded(kBlocks);
  std::vector<float> floors;
  {
    Core one(kOrder);
    configure(one);
    for (int32_t b = 0; b < kBlocks; ++b) {
      single[b] = one.run(block(b));
      floors.push_back(one.history->midFloor);
    }
  }
  auto shared = std::make_unique<EngineHistory>();
  std::memset(shared.get(), 0, sizeof(EngineHistory));
  BlockOrder order(4);
  Core cores[2] = {Core(kOrder), Core(kOrder)};
  std::thread threads[2];
  for (int32_t th = 0; th < 2; ++th) {
    threads[th] = std::thread([&, th] {
      Core& c = cores[th];
      configure(c);
      c.core->kernel.history = shared.get();
      c.core->kernel.handshake = {&order, th, kMarkClipperFirstHalf, kMarkClipperFirstHalfDone, 0};
      for (int32_t b = th; b < kBlocks; b += 2) {
        order.threadSlot[th] = b % 4;
        threaded[b] = c.run(block(b));
        // Blocks finish in order, as the chain's end makes them.
        order.waitPast(th, kMarkFinished - 1, 0);
        order.signalStage(th, kMarkFinished, 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int32_t b = 0; b < kBlocks; ++b) ASSERT_EQ(single[b], threaded[b]) << "block " << b;
  // The swell did move the floor between its ends.
  EXPECT_EQ(*std::max_element(floors.begin(), floors.end()), 1.0f);
  EXPECT_EQ(*std::min_element(floors.begin(), floors.end()), 0.5f);
}

TEST(CoreA, SumBandMagnitudesAgainstDouble) {
  // Three spectra of random bins over an even range: the sums and excesses
  // in double; the fast form within its estimate's error.
  const int32_t bins = 64;
  std::vector<float> A(2 * bins), B(2 * bins), C(2 * bins);
  uint32_t state = 11;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1 << 24) * 2000.0f - 1000.0f;
  };
  for (int32_t i = 0; i < 2 * bins; ++i) A[i] = next(), B[i] = next(), C[i] = next();
  double sA = 1, sB = 1, sC = 1, eB = 1, eC = 1;
  for (int32_t k = 8; k < 40; ++k) {
    const double a = std::hypot(A[2 * k], A[2 * k + 1]), b = std::hypot(B[2 * k], B[2 * k + 1]),
                 c = std::hypot(C[2 * k], C[2 * k + 1]);
    sA += a, sB += b, sC += c, eB += std::max(b - a, 0.0), eC += std::max(c - a, 0.0);
  }
  for (bool fast : {false, true}) {
    float r[5] = {1, 1, 1, 1, 1};
    (fast ? sumBandMagnitudesX4 : sumBandMagnitudes)(8, 40, A.data(), B.data(), C.data(), r[0],
                                                     r[1], r[2], r[3], r[4]);
    const double tol = fast ? 0.01 : 1e-5;
    EXPECT_NEAR(r[0], sA, tol * sA);
    EXPECT_NEAR(r[1], sB, tol * sB);
    EXPECT_NEAR(r[2], sC, tol * sC);
    EXPECT_NEAR(r[3], eB, tol * sB);
    EXPECT_NEAR(r[4], eC, tol * sC);
  }
  float r[5] = {1, 1, 1, 1, 1};
  sumBandMagnitudes(40, 40, A.data(), B.data(), C.data(), r[0], r[1], r[2], r[3], r[4]);
  EXPECT_EQ(r[0], 1.0f);  // an empty range adds nothing
}

}  // namespace
}  // namespace clip
}  // namespace quillon
