// The main clip kernel on bass programme: the bass threshold from the
// loudness of the mids and highs, the split of the bass band into W and C,
// the lowest bass clipped at its level, the delayed envelope, the silent
// frame's pass envelope, the kick raise, and the shared history kept in
// block order when two chains run consecutive blocks at once.

#include "clipper/engine/clip_kernel_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "blocks/spectrum_layout.h"
#include "clip_signals.h"
#include "dsp/fft.h"
#include "runtime/block_order.h"

namespace quillon {
namespace clip {
namespace {

using clip_test::kFullScale;
using clip_test::kPi;

struct FftTables {
  FftTables() { createFftSetups(); }
  ~FftTables() { releaseFftSetups(); }
};

// One engine's kernel with its frames; all four per-sample arrays 1.0.
struct Kernel {
  explicit Kernel(int32_t order, EngineHistory* shared = nullptr)
      : n(1 << order),
        work(2 * n),
        split(n + 2),
        frames(8, std::vector<float>(n + 4, 0.0f)),
        ones(n, 1.0f),
        limit(n + 4, 1e12f),
        spectrum(n + 2) {
    if (shared == nullptr) {
      own = std::make_unique<EngineHistory>();
      std::memset(own.get(), 0, sizeof(EngineHistory));
    }
    c.filters.setup = fftSetupTable[order];
    c.filters.fftWork = work.data();
    c.filters.splitSpectrum = split.data();
    c.filters.rate = 48000.0f;
    c.order = order;
    c.overlap = n / 2;
    c.E = c.Wo = c.Ws = c.Wa = ones.data();
    c.limitSpectrum = limit.data();
    c.history = shared ? shared : own.get();
    c.params.asymmetry = 0;
    c.params.legacyBass = 1;
    c.W = frames[0].data();
    c.C = frames[1].data();
    c.M = frames[2].data();
    c.H = frames[3].data();
    c.LP = frames[4].data();
    c.A = frames[5].data();
    c.B = frames[6].data();
    c.G = frames[7].data();
  }
  void run(const std::vector<double>& x, size_t from = 0) {
    std::vector<float> f(n + 2);
    for (int32_t i = 0; i < n; ++i) f[i] = float(x[from + i]);
    forwardUnpacked(c.filters.setup, f.data(), spectrum.data(), c.filters.fftWork);
    const float P = std::clamp(30.0f * float(13 - c.order), 0.0f, 150.0f);
    clipKernelMain(c, s, spectrum.data(), P);
  }
  int32_t n;
  std::vector<float> work, split;
  std::vector<std::vector<float>> frames;
  std::vector<float> ones, limit, spectrum;
  std::unique_ptr<EngineHistory> own;
  MainKernelContext c;
  MainKernelState s;
};

// Sum of whole-bin tones (bin, amplitude, phase) over n samples.
std::vector<double> tones(int32_t n, std::initializer_list<std::array<double, 3>> list,
                          int32_t length = 0) {
  std::vector<double> x(length > 0 ? length : n, 0.0);
  for (const auto& t : list)
    for (size_t i = 0; i < x.size(); ++i) x[i] += t[1] * std::sin(2 * kPi * t[0] * i / n + t[2]);
  return x;
}

double amplitudeAt(const std::vector<float>& x, int32_t n, int32_t bin) {
  return clip_test::toneAmplitude(x.data(), 0, n, double(bin) / n);
}

TEST(ClipKernelMain, BassThresholdFollowsTheLoudnessOfMidsAndHighs) {
  // Mids at bin 43 (1,008 Hz), highs at bin 341 (7,992 Hz), bass at bin 3:
  // the level is the RMS of the weighted mids and highs (highs at Kh / Km,
  // the bass not counted), T = 1 - Km level / 32768 held to [0.71, 0.94].
  FftTables fft;
  struct Case {
    double mids, highs, Km, Kh;
  };
  const Case cases[] = {{500, 500, 1.0, 0.5},   {4000, 2000, 1.0, 0.5}, {4000, 6000, 1.0, 0.5},
                        {9000, 0, 1.0, 0.5},    {3000, 3000, 1.0, 2.0}, {2000, 1000, 2.0, 2.0},
                        {20000, 9000, 1.0, 0.5}};
  for (const Case& k : cases) {
    Kernel t(11);
    t.c.params.Km = float(k.Km);
    t.c.params.Kh = float(k.Kh);
    t.run(tones(t.n, {{3, 20000, 0.3}, {43, k.mids, 1.0}, {341, k.highs, 2.0}}));
    const double gh = k.Kh / k.Km;
    // Kh < Km: the louder of the mids alone and everything above 400 Hz
    // weighted by gh; otherwise the highs weighted by gh.
    const double m2 = k.mids * k.mids / 2, h2 = k.highs * k.highs / 2;
    const double meanSquare = k.Kh < k.Km ? std::max(m2, (m2 + h2) * gh * gh) : m2 + h2 * gh * gh;
    const double T = std::clamp(1 - k.Km * std::sqrt(meanSquare) / kFullScale, 0.71, 0.94);
    EXPECT_NEAR(t.s.lastThreshold, T, 2e-4) << k.mids << " " << k.highs << " " << k.Kh;
    EXPECT_EQ(t.s.lastRaised, t.s.lastThreshold);  // legacy bass, no kick history yet
    EXPECT_EQ(t.s.frames, 1);
  }
}

TEST(ClipKernelMain, OneSidedSubBassLowersTheThreshold) {
  // Sub-bass at 47 and 94 Hz whose positive and negative peaks differ, mids
  // at a level of 4,096 (T = 0.875): the second frame meets the first
  // frame's polarity pair, so sa = 1.025 + min(q / p + 0.025, 1) - 1 with q
  // and p the weaker and stronger peak, and T' = max(T sa, 0.71).
  FftTables fft;
  const double mids = 4096.0 * std::sqrt(2.0);
  for (double second : {1500.0, 4000.0, 8000.0}) {
    Kernel t(11);
    t.c.params.asymmetry = 1;
    const std::vector<double> x =
        tones(t.n, {{2, 20000, 0.0}, {4, second, kPi / 2}, {43, mids, 1.0}});
    double top = -1e30, bottom = 1e30;
    for (int32_t i = 0; i < t.n; ++i) {
      const double sub = 20000 * std::sin(2 * kPi * 2 * i / t.n) +
                         second * std::sin(2 * kPi * 4 * i / t.n + kPi / 2);
      top = std::max(top, sub);
      bottom = std::min(bottom, sub);
    }
    const double p = std::max(top, -bottom), q = std::min(top, -bottom);
    const double sa = std::clamp(1.025 + std::min(q / p + 0.025, 1.0) - 1.0, 0.5, 1.0);
    t.run(x);
    t.run(x);
    EXPECT_NEAR(t.s.lastThreshold, std::max(0.875 * sa, 0.71), 5e-4) << second;
    EXPECT_LT(t.s.lastThreshold, 0.875f - 0.01f) << second;
  }
}

TEST(ClipKernelMain, BassBandSplitsIntoLowAndCompanionFrames) {
  // Bass at bin 3 (70 Hz) into W; 469 Hz (bin 20) above W's low-pass and
  // below the band's top into C; 2,016 Hz (bin 86) is not bass at all. The
  // lowest bass part is not clipped here (legacy bass).
  FftTables fft;
  Kernel t(11);
  t.run(tones(t.n, {{3, 9000, 0.2}, {20, 7000, 0.7}, {86, 8000, 1.1}}));
  const std::vector<float>& W = t.frames[0];
  const std::vector<float>& C = t.frames[1];
  EXPECT_NEAR(amplitudeAt(W, t.n, 3), 9000, 1);
  EXPECT_NEAR(amplitudeAt(C, t.n, 3), 0, 1);
  EXPECT_NEAR(amplitudeAt(C, t.n, 20), 7000, 1);
  EXPECT_NEAR(amplitudeAt(W, t.n, 20), 0, 1);
  EXPECT_NEAR(amplitudeAt(W, t.n, 86) + amplitudeAt(C, t.n, 86), 0, 1);
  EXPECT_EQ(t.s.blockClamp, 0);
}

// Step 3 in double: the lowest bass part Lo = the split's gains times the
// bass band, clipped at a·32768; returned: the bass band with the clipped Lo.
std::vector<double> lowestBassClipped(const std::vector<double>& x, int32_t n, double a, double f1,
                                      double f2, double c) {
  std::vector<std::complex<double>> z(x.begin(), x.begin() + n);
  clip_test::fftDouble(z, false);
  const int l = int(n * f1 / 48000), h = int(n * f2 / 48000), cnt = h - l + 1;
  std::vector<double> gain(n / 2 + 1, 0.0);
  for (int k = 0; k < l; ++k) gain[k] = 1.0;
  for (int j = 0; j <= h - l; ++j) {
    const double tau = double(j) / cnt;
    gain[l + j] = (1 / (tau + a * (1 - tau)) - 1) * a / (1 - a);
  }
  double G = h > l ? gain[l + 1] : 1.0;
  for (int k = l; k >= 0; --k) {
    G = 1 + c * (G - 1);
    gain[k] *= G;
  }
  for (int k = 0; k <= n / 2; ++k) {
    z[k] *= gain[k];
    if (k > 0 && k < n / 2) z[n - k] *= gain[k];
  }
  clip_test::fftDouble(z, true);
  std::vector<double> out(n);
  for (int i = 0; i < n; ++i) {
    const double lo = z[i].real();
    out[i] = x[i] - lo + std::clamp(lo, -a * kFullScale, a * kFullScale);
  }
  return out;
}

TEST(ClipKernelMain, LowestBassIsClippedAtItsOwnLevel) {
  // A 47 Hz tone at 30,000 with nothing above: T is the highest threshold
  // 0.94, the lowest bass clips at a = 0.94 x factor. One undelayed
  // iteration: W + C (the whole bass band) is the double model's band with
  // its lowest part hard clipped; the clip removes what it says.
  FftTables fft;
  for (double a : {0.5, 0.8}) {
    Kernel t(11);
    t.c.params.legacyBass = 0;
    t.c.params.bassIterations = 1;
    t.c.params.punchDuration = 0.0f;
    t.c.params.thresholdFactor = float(a / 0.94);
    const std::vector<double> x = tones(t.n, {{2, 30000, 0.5}});
    t.run(x);
    const double carry = std::max(0.3 * 0.75, 0.4 * 0.5);  // order 11, overlap N / 2
    const std::vector<double> want =
        lowestBassClipped(x, t.n, double(0.94f * float(a / 0.94)), 150, 250, carry);
    double peak = 0;
    for (int32_t i = 0; i < t.n; ++i) {
      ASSERT_NEAR(t.frames[0][i] + t.frames[1][i], want[i], 2.0) << a << " sample " << i;
      peak = std::max(peak, std::fabs(want[i]));
    }
    EXPECT_LT(peak, 30000 * 0.99);  // the model itself clipped
    EXPECT_EQ(t.s.lastThreshold, 0.94f);
  }
}

TEST(ClipKernelMain, DelayedEnvelopeHoldsAndReleasesAlongItsFourCurves) {
  // t = N / 2. A constant 1,000 into a fresh set: every ring value is the
  // least held follower, 1.189 x 1,000, written from t samples before the
  // start. Then silence: the first t / 8 points still carry the previous
  // frame's tail (1,000), after it point k falls along
  // min(4 r0^s, 2 r1^s, 1.414 r2^s, 1.189 r3^s) x 1,000 with s = k - t/8 + 1
  // steps and r_j the release per eight samples of 2^-16, 2^-8, 2^-4, 2^-2
  // at speed 5.
  FftTables fft;
  Kernel t(10);
  const int32_t t8 = t.n / 16;
  EngineHistoryPass& set = t.c.history->pass[0];
  std::vector<float> x(t.n, 1000.0f);
  feedDelayedEnvelope(t.c, set, x.data());
  EXPECT_EQ(set.position, t.n / 2);
  for (int32_t i = 0; i < t.n; ++i)
    ASSERT_NEAR(set.ring[(EngineHistoryPass::kRing - t.n / 2 + i) % EngineHistoryPass::kRing],
                1189.20712, 0.01)
        << i;
  std::fill(x.begin(), x.end(), 0.0f);
  feedDelayedEnvelope(t.c, set, x.data());
  const double e = 2.0 * 5.0 / 48000.0;
  const double bases[4] = {std::pow(2.0, -16), std::pow(2.0, -8), std::pow(2.0, -4), 0.25};
  const double holds[4] = {4, 2, 1.41421356, 1.18920712};
  for (int32_t k = 0; k < t.n / 8; ++k) {
    double y = 1e30;
    const int steps = std::max(k - t8 + 1, 0);
    for (int j = 0; j < 4; ++j) y = std::min(y, holds[j] * 1000 * std::pow(bases[j], e * steps));
    for (int32_t m = 0; m < 8; ++m) ASSERT_NEAR(set.ring[8 * k + m], y, 1e-3 * y) << "point " << k;
  }
  EXPECT_EQ(set.position, t.n);
  // A follower state beyond 4e27 is reset to 0 before it is used.
  for (float& f : set.followers) f = 1e30f;
  feedDelayedEnvelope(t.c, set, x.data());
  EXPECT_EQ(set.ring[t.n / 2], 0.0f);
}

TEST(ClipKernelMain, DelayedEnvelopeOverlapsTheFramesTail) {
  // t = N / 2: the ring starts t samples back, and the first t / 8 points
  // add the previous store's tail (faded with E Wo) to the new head.
  FftTables fft;
  Kernel t(10);
  EngineHistoryPass& set = t.c.history->pass[0];
  std::vector<float> x(t.n, 500.0f);
  feedDelayedEnvelope(t.c, set, x.data());
  EXPECT_EQ(set.position, t.n / 2);
  EXPECT_EQ(set.ring[EngineHistoryPass::kRing - t.n / 2], 500.0f * 1.18920712f);
  feedDelayedEnvelope(t.c, set, x.data());
  // Points below t / 8 carry 500 + 500; the rest 500.
  EXPECT_FLOAT_EQ(set.store[0], 1000.0f);
  EXPECT_FLOAT_EQ(set.store[t.n / 16 - 1], 1000.0f);
  EXPECT_FLOAT_EQ(set.store[t.n / 16], 500.0f);
  EXPECT_EQ(set.position, t.n);
}

TEST(ClipKernelMain, DelayedEnvelopeAccumulatesLongOverlaps) {
  // t = 3N/4 (more than half the frame): the accumulator carries the
  // previous frame's tail for the first t / 8 points, each point taking
  // the input at sample 8k + 4 (here the sample index itself).
  FftTables fft;
  Kernel t(10);
  t.c.overlap = 3 * t.n / 4;
  t.c.longOverlap = 1;
  const int32_t n8 = t.n / 8, t8 = 3 * t.n / 32;
  EngineHistoryPass& set = t.c.history->pass[0];
  std::vector<float> x(t.n);
  for (int32_t i = 0; i < t.n; ++i) x[i] = float(i);
  feedDelayedEnvelope(t.c, set, x.data());
  for (int32_t k = 0; k < n8; ++k) ASSERT_EQ(set.store[k], float(8 * k + 4)) << k;
  feedDelayedEnvelope(t.c, set, x.data());
  for (int32_t k = 0; k < n8; ++k) {
    const float want = k < t8 ? float(8 * (n8 - t8 + k) + 4 + 8 * k + 4) : float(8 * k + 4);
    ASSERT_EQ(set.store[k], want) << k;
  }
  EXPECT_EQ(set.position, 2 * (t.n - t.c.overlap));
}

TEST(ClipKernelMain, SilentFrameGetsTheEmphasisFloorAsPassEnvelope) {
  FftTables fft;
  for (int32_t cpu : {0, 5}) {
    Kernel t(12);
    t.c.params.cpuLimitLevel = cpu;
    t.run(std::vector<double>(t.n, 0.0));
    // Level 0: T = U = 0.94; the emphasis floor (0.5 + 0.5 T) = 0.97 is
    // within u = max(0.5 + 0.5 U, U) = 0.97; the constant form (T + U) / 2.
    const float want = cpu > 3 ? 0.94f : 0.97f;
    for (int32_t i = 0; i < t.n; ++i) ASSERT_NEAR(t.frames[7][i], want, 1e-6) << cpu << " " << i;
    for (int32_t i = 0; i < t.n; ++i) ASSERT_EQ(t.frames[0][i], 0.0f);
  }
}

TEST(ClipKernelMain, BassKickRaisesThePassEnvelopeWithinItsCeiling) {
  // Two quiet frames, then a loud 47 Hz kick under loud mids (T well below
  // U = 0.94): the energy jumps, the ring holds nothing from before, so
  // within the punch delay every sample whose |W| exceeds 32768 G is raised
  // by rz = min(o / 32768, max(1 - G, 0)) less half of min(max(U - G, 0),
  // rz) (clipper mode 0, follow 0.5).
  FftTables fft;
  auto runKick = [](float punch, std::vector<float>& G, std::vector<float>& W, float& raised) {
    Kernel t(12);
    t.c.overlap = 0;
    t.c.params.punchDuration = punch;
    const std::vector<double> quiet = tones(t.n, {{4, 300, 0.0}});
    t.run(quiet);
    t.run(quiet);
    t.run(tones(t.n, {{4, 40000, 0.0}, {85, 12000, 0.5}}));
    G = t.frames[7];
    W = t.frames[0];
    raised = t.s.lastRaised - t.s.lastThreshold;
  };
  std::vector<float> G0, W0, G1, W1;
  float raise0 = 0, raise1 = 0;
  runKick(0.0f, G0, W0, raise0);
  runKick(0.04f, G1, W1, raise1);
  EXPECT_EQ(raise0, 0.0f);
  const int32_t d = 1920;
  int raisedSamples = 0, followed = 0;
  double maxRaise = 0;
  for (int32_t i = 0; i < d; ++i) {
    ASSERT_EQ(W0[i], W1[i]);
    const double g = G0[i];
    const double o = std::max(std::fabs(double(W0[i])) - kFullScale * double(G0[i]), 0.0);
    double want = g;
    if (o > 0) {
      double rz = std::min(o / kFullScale, std::max(1.0 - g, 0.0));
      const double room = 0.94 - g;
      if (room > 0) ++followed;
      rz -= 0.5 * std::min(std::max(room, 0.0), rz);
      want = g + rz;
      ++raisedSamples;
      maxRaise = std::max(maxRaise, rz);
    }
    ASSERT_NEAR(G1[i], want, 1e-5) << i;
    ASSERT_LE(G1[i], 1.0f + 1e-6f);
  }
  EXPECT_GT(raisedSamples, 100);
  EXPECT_GT(followed, 10);  // the follow factor took part
  EXPECT_NEAR(raise1, maxRaise, 1e-5);
}

// Consecutive blocks of a bass line with kicks: block k on thread k % 2 (its
// own chain's engine, the framework's shared history) must see the history
// exactly as one engine running every block in turn does.
TEST(ClipKernelMain, SharedHistoryKeepsBlockOrderAcrossThreads) {
  FftTables fft;
  constexpr int32_t kOrder = 11, kBlocks = 12;
  const int32_t n = 1 << kOrder, hop = n / 2;
  std::vector<double> x(hop * (kBlocks + 1));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / 48000.0;
    const double kick = std::fmod(t, 0.09) < 0.03 ? 1.0 : 0.2;
    x[i] = 30000 * kick * std::sin(2 * kPi * 55 * t) + 6000 * std::sin(2 * kPi * 1300 * t);
  }
  auto configure = [](Kernel& k) {
    k.c.params.legacyBass = 0;
    k.c.params.bassIterations = 2;
    k.c.params.thresholdFactor = 0.7f;
  };
  std::vector<std::vector<float>> single(kBlocks), threaded(kBlocks);
  {
    Kernel one(kOrder);
    configure(one);
    for (int32_t b = 0; b < kBlocks; ++b) {
      one.run(x, size_t(b) * hop);
      single[b] = one.frames[7];
      single[b].insert(single[b].end(), one.frames[0].begin(), one.frames[0].end());
    }
  }
  auto shared = std::make_unique<EngineHistory>();
  std::memset(shared.get(), 0, sizeof(EngineHistory));
  BlockOrder order(4);
  std::thread threads[2];
  for (int32_t th = 0; th < 2; ++th) {
    threads[th] = std::thread([&, th] {
      Kernel k(kOrder, shared.get());
      configure(k);
      k.c.handshake = {&order, th, kMarkClipperFirstHalf, kMarkClipperFirstHalfDone, 0};
      for (int32_t b = th; b < kBlocks; b += 2) {
        order.threadSlot[th] = b % 4;
        k.run(x, size_t(b) * hop);
        threaded[b] = k.frames[7];
        threaded[b].insert(threaded[b].end(), k.frames[0].begin(), k.frames[0].end());
        // A block finishes only after the one before it: a plain mark of 99
        // could land after the successor cleared the slot, and the block
        // four later would enter the shared history before its predecessor
        // left it.
        order.finish(th);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int32_t b = 0; b < kBlocks; ++b)
    ASSERT_EQ(std::memcmp(single[b].data(), threaded[b].data(), single[b].size() * sizeof(float)),
              0)
        << "block " << b;
  // The programme did reach the delayed clip and the kick raise.
  EXPECT_GT(shared->pass[0].position, 0);
  EXPECT_GT(shared->energyIndex, 0);
}

}  // namespace
}  // namespace clip
}  // namespace quillon
