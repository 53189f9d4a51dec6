// The band routines of the iterative clip stage: the trapezoid band-pass
// of a channel pair and the clip with spectral repair, on the calling
// thread and as the worker's job.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "../clip_runner.h"
#include "../clip_signals.h"
#include "../fft_setups.h"
#include "blocks/composite_filter.h"
#include "clipper/stages/band_clip.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip_test {
namespace {

// Tones on every eighth bin (channel 1 four bins up) and the Nyquist bin,
// written straight into the spectra; each tone's level in the band-passed
// output is measured and compared with the trapezoid's weight of its bin,
// worked out here from the edge frequencies. The Nyquist bin never passes.
TEST(BandPassPair, EachBinTakesTheTrapezoidWeight) {
  FftSetups setups;
  constexpr int32_t order = 10, n = 1 << order;
  struct Case {
    float a, b, c, d;
  };
  const Case cases[] = {
      {1000.0f, 2000.0f, 6000.0f, 8000.0f},   // both edges
      {5000.0f, 6000.0f, -1.0f, -1.0f},       // open to the Nyquist bin
      {3000.0f, 3000.0f, 9000.0f, 12000.0f},  // no rising ramp
      {0.0f, 0.0f, 700.0f, 2500.0f},          // from DC
  };
  auto bin = [&](double hz) { return hz < 0.0 ? n / 2 : int32_t(n * hz / kRate); };
  auto amplitudeOf = [](int32_t k) { return 1000.0 + 7.0 * k; };
  std::vector<float> work(kFftWorkBytes / sizeof(float));
  for (const Case& c : cases) {
    const int32_t ka = bin(c.a), kb = std::max(bin(c.b), ka), kc = std::max(bin(c.c), kb),
                  kd = std::max(bin(c.d), kc);
    auto weight = [&](int32_t k) {
      if (k < ka) return 0.0;
      if (k < kb) return double(k - ka) / double(kb - ka + 1);
      if (k < kc) return 1.0;
      if (k < kd) return 1.0 - double(k - kc) / double(kd - kc + 1);
      return 0.0;
    };
    std::vector<float> spectrum[2], out[2];
    for (int32_t ch = 0; ch < 2; ++ch) {
      spectrum[ch].assign(n + 2, 0.0f);
      out[ch].assign(n + 2, 0.0f);
      for (int32_t k = 8 + 4 * ch; k < n / 2; k += 8) {
        const double phase = 0.1 * k;
        spectrum[ch][2 * k] = float(amplitudeOf(k) * n / 2 * std::cos(phase));
        spectrum[ch][2 * k + 1] = float(amplitudeOf(k) * n / 2 * std::sin(phase));
      }
      spectrum[ch][n] = float(amplitudeOf(n / 2) * n);  // a (-1)^i tone
    }
    const float* in[2] = {spectrum[0].data(), spectrum[1].data()};
    float* pair[2] = {out[0].data(), out[1].data()};
    bandPassPair(order, float(kRate), in, pair, c.a, c.b, c.c, c.d, work.data());
    for (int32_t ch = 0; ch < 2; ++ch) {
      const std::string at = std::to_string(c.a) + " " + std::to_string(c.b) + " " +
                             std::to_string(c.c) + " " + std::to_string(c.d) + " channel " +
                             std::to_string(ch);
      for (int32_t k = 8 + 4 * ch; k < n / 2; k += 8) {
        EXPECT_NEAR(toneAmplitude(out[ch].data(), 0, n, double(k) / n), amplitudeOf(k) * weight(k),
                    0.05)
            << at << " bin " << k;
      }
      // toneAmplitude reads the (-1)^i tone at twice its level.
      EXPECT_NEAR(toneAmplitude(out[ch].data(), 0, n, 0.5),
                  2.0 * amplitudeOf(n / 2) * weight(n / 2), 0.1)
          << at << " Nyquist";
    }
  }
}

// A 187.5 Hz tone at 30,000 through the spectral repair: the last pass's
// clip level (level fraction 0.5, repair gain 0.3) comes out as the peak
// where the edges lie below the tone, and the tone comes back whole where
// the last pass's edges lie above it. Strength above 3 runs 3 passes
// (last t = 1/3), else 5 (last t = 0); repair count 0 keeps t = 0; the
// stage byte takes 5 % off.
TEST(SpectralRepair, LastPassLevelAndEdges) {
  FftSetups setups;
  constexpr int32_t order = 12, n = 1 << order;
  constexpr double kTone = 30000.0;
  struct Case {
    int32_t strength, repairCount;
    bool reduced;
    float base1, slope1, base2, slope2, spread;
    double peak;                 // the clip level of the last pass; 0: the tone comes back
    float hi = 1.0f, lo = 1.0f;  // the engine's ceiling factors
  };
  const Case cases[] = {
      {2, 1, false, 50.0f, 0.0f, 100.0f, 0.0f, 0.0f, 16384.0},
      {5, 1, false, 50.0f, 0.0f, 100.0f, 0.0f, 0.0f, 16384.0 * 1.1},
      {5, 0, false, 50.0f, 0.0f, 100.0f, 0.0f, 0.0f, 16384.0},
      {4, 1, false, 50.0f, 0.0f, 100.0f, 0.0f, 0.0f, 16384.0 * 1.1},
      {3, 1, false, 50.0f, 0.0f, 100.0f, 0.0f, 0.0f, 16384.0},
      {2, 1, false, 50.0f, 0.0f, 100.0f, 0.0f, 0.0f, 16384.0, 0.8f, 0.6f},
      {2, 1, true, 50.0f, 0.0f, 100.0f, 0.0f, 0.0f, 16384.0 * 0.95},
      {5, 1, true, 50.0f, 0.0f, 100.0f, 0.0f, 0.0f, 16384.0 * 1.1 * 0.95},
      // Edges that move above the tone only while t > 0.
      {5, 1, false, 50.0f, 3000.0f, 100.0f, 6000.0f, 0.0f, 0.0},
      {2, 1, false, 50.0f, 3000.0f, 100.0f, 6000.0f, 0.0f, 16384.0},
      // The spread lifts both edges.
      {2, 1, false, 50.0f, 0.0f, 100.0f, 0.0f, 1000.0f, 0.0},
  };
  std::vector<float> work(kFftWorkBytes / sizeof(float));
  for (const Case& c : cases) {
    SpectralRepairSettings s;
    s.clipStrength = c.strength;
    s.repairCount = c.repairCount;
    s.base1 = c.base1;
    s.slope1 = c.slope1;
    s.base2 = c.base2;
    s.slope2 = c.slope2;
    s.spread = c.spread;
    s.repairGain = 0.3f;
    s.levelFraction = 0.5f;
    std::vector<float> x(n + 2), reference(n + 2);
    for (int32_t i = 0; i < n; ++i) x[i] = float(kTone * std::sin(2.0 * kPi * 16 * i / n));
    clipWithSpectralRepair(s, order, float(kRate), x.data(), reference.data(),
                           BandClipEngine{c.hi, c.lo}, work.data(), c.reduced);
    const std::string at = std::to_string(c.strength) + " " + std::to_string(c.repairCount) + " " +
                           std::to_string(c.reduced) + " " + std::to_string(c.slope1) + " " +
                           std::to_string(c.spread);
    // The reference is the input's spectrum: the tone's bin at n/2 x 30,000.
    EXPECT_NEAR(std::hypot(reference[32], reference[33]), kTone * n / 2, 1e-4 * kTone * n) << at;
    double top = 0.0, bottom = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      top = std::max(top, double(x[i]));
      bottom = std::min(bottom, double(x[i]));
    }
    if (c.peak > 0.0) {
      // An uneven clip's offset lies below the edges: the repair takes the
      // input's DC (none) back, and the clip's span stays.
      EXPECT_NEAR(top - bottom, (c.hi + c.lo) * c.peak, 0.004 * c.peak) << at;
      double mean = 0.0;
      for (int32_t i = 0; i < n; ++i) mean += x[i];
      EXPECT_NEAR(mean / n, 0.0, 1e-4 * c.peak) << at;
    } else {
      EXPECT_NEAR(toneAmplitude(x.data(), 0, n, 16.0 / n), kTone, 1e-3 * kTone) << at;
      EXPECT_LT(toneAmplitude(x.data(), 0, n, 48.0 / n), 1e-3 * kTone) << at;
    }
  }
}

// What the repair cannot take leaves the block alone: an order without
// its FFT set-up, a rate of 0, no reference. The smallest set-up (32
// points) is clipped.
TEST(SpectralRepair, RefusesWhatItCannotTake) {
  FftSetups setups;
  struct Case {
    int32_t order;
    float rate;
    bool reference;
    bool clips;
  };
  const Case cases[] = {{5, 48000.0f, true, true},
                        {4, 48000.0f, true, false},
                        {17, 48000.0f, true, false},
                        {10, 0.0f, true, false},
                        {10, 48000.0f, false, false}};
  std::vector<float> work(kFftWorkBytes / sizeof(float));
  for (const Case& c : cases) {
    const int32_t n = 1 << std::min(c.order, 12);
    std::vector<float> x(n + 2, 0.0f), reference(n + 2, 0.0f);
    for (int32_t i = 0; i < n; ++i) x[i] = float(30000.0 * std::sin(2.0 * kPi * 2 * i / n));
    const std::vector<float> input = x;
    SpectralRepairSettings s;
    s.levelFraction = 0.5f;
    clipWithSpectralRepair(s, c.order, c.rate, x.data(), c.reference ? reference.data() : nullptr,
                           BandClipEngine{}, work.data(), false);
    double peak = 0.0;
    for (int32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(double(x[i])));
    if (c.clips) {
      EXPECT_NEAR(peak, 16384.0, 0.01 * 16384.0) << c.order;
    } else {
      EXPECT_EQ(x, input) << c.order << " " << c.rate << " " << c.reference;
    }
  }
}

// Job 128 on pink programme: channel 1's repair on the worker (its own FFT
// work area) gives the bits of both channels in turn on the calling
// thread; each channel uses its own reference and ceiling factors.
TEST(SpectralRepair, WorkerChannelGivesTheSameBits) {
  FftSetups setups;
  constexpr int32_t order = 11, n = 1 << order;
  std::vector<float> results[2];
  for (int32_t threaded = 0; threaded < 2; ++threaded) {
    auto runner = std::make_unique<ClipStageRunner>();
    runner->clip.setGeometry(order, float(kRate));
    ChannelRecord records[2];
    runner->records = records;
    runner->threaded = uint8_t(threaded);
    runner->repair.clipStrength = 2;
    runner->repair.base1 = 2000.0f;
    runner->repair.base2 = 4000.0f;
    runner->repair.slope1 = 1000.0f;
    runner->repair.repairGain = 0.2f;
    runner->repair.levelFraction = 0.4f;
    runner->bandEngines[1].hi = 0.8f;
    std::vector<float> x[2], reference[2];
    const std::vector<double> a = pinkProgramme(n, 15000.0, 41), b = pinkProgramme(n, 15000.0, 42);
    for (int32_t ch = 0; ch < 2; ++ch) {
      x[ch].assign(n + 2, 0.0f);
      reference[ch].assign(n + 2, 0.0f);
      for (int32_t i = 0; i < n; ++i) x[ch][i] = float(30000.0 * (ch == 0 ? a[i] : b[i]));
      runner->spectrumPairA[ch] = x[ch].data();
      runner->repairSpectra[ch] = reference[ch].data();
    }
    // Each channel by the routine itself, with that channel's reference
    // and engine.
    std::vector<float> alone[2];
    for (int32_t ch = 0; ch < 2; ++ch) {
      alone[ch] = x[ch];
      std::vector<float> ref(n + 2), work(kFftWorkBytes / sizeof(float));
      clipWithSpectralRepair(runner->repair, order, float(kRate), alone[ch].data(), ref.data(),
                             runner->bandEngines[ch], work.data(), true);
    }
    std::unique_ptr<Worker> worker;
    if (threaded) worker = std::make_unique<Worker>(records[1]);
    runner->postSpectralRepair(true);
    if (threaded) {
      EXPECT_EQ(worker->jobs.load(), 1);
    }
    worker.reset();
    for (int32_t ch = 0; ch < 2; ++ch) {
      // The last pass (t = 0) puts the input back below 2 kHz: bins up to
      // 1.5 kHz match the input's; the highs stay clipped.
      const std::vector<double>& in = ch == 0 ? a : b;
      double inLow = 0.0, diffLow = 0.0;
      for (int32_t k = 1; k < 64; ++k) {
        std::complex<double> u, v;
        for (int32_t i = 0; i < n; ++i) {
          const std::complex<double> e = std::polar(1.0, -2.0 * kPi * k * i / n);
          u += 30000.0 * in[i] * e;
          v += double(x[ch][i]) * e;
        }
        inLow += std::norm(u);
        diffLow += std::norm(v - u);
      }
      EXPECT_LT(diffLow, 1e-6 * inLow) << ch;
      double peak = 0.0, inPeak = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(double(x[ch][i])));
        inPeak = std::max(inPeak, 30000.0 * std::fabs(in[i]));
      }
      EXPECT_LT(peak, 0.9 * inPeak) << ch;
      EXPECT_EQ(std::vector<float>(x[ch].begin(), x[ch].begin() + n),
                std::vector<float>(alone[ch].begin(), alone[ch].begin() + n))
          << ch;
      results[threaded].insert(results[threaded].end(), x[ch].begin(), x[ch].begin() + n);
    }
    EXPECT_NE(std::vector<float>(x[0].begin(), x[0].begin() + n),
              std::vector<float>(x[1].begin(), x[1].begin() + n));
  }
  EXPECT_EQ(results[0], results[1]);
}

// A band pair: channel 0 holds a 293 Hz tone at 3 L and a 6,105 Hz tone at
// 5,000, channel 1 a 352 Hz tone at 2.5 L and a 7,043 Hz tone at 4,000
// (L = 0.25 of full scale, every tone on a bin of 4,096 at 48 kHz). The
// band is the low-pass falling from 1,000 to 1,500 Hz: the low tones.
struct BandPairSignal {
  static constexpr int32_t kOrder = 12, kN = 1 << kOrder;
  static constexpr double kL = 0.25 * 32768.0;
  static constexpr int32_t kLowBin[2] = {25, 30}, kHighBin[2] = {521, 601};
  static constexpr double kLowLevel[2] = {3.0 * kL, 2.5 * kL}, kHighLevel[2] = {5000.0, 4000.0};
  BandPairSignal() {
    for (int32_t c = 0; c < 2; ++c) {
      x[c].assign(kN + 2, 0.0f);
      band[c].assign(kN + 4, 0.0f);
      for (int32_t i = 0; i < kN; ++i)
        x[c][i] = float(kLowLevel[c] * std::sin(2.0 * kPi * kLowBin[c] * i / kN) + high(c, i));
    }
    envelope.assign(kN, 1.0f);
  }
  static double high(int32_t c, int32_t i) {
    return kHighLevel[c] * std::sin(2.0 * kPi * kHighBin[c] * i / kN + 0.5);
  }
  // The output less the input's high tone: the clipped band.
  double bandPeak(int32_t c) const {
    double peak = 0.0;
    for (int32_t i = 0; i < kN; ++i) peak = std::max(peak, std::fabs(x[c][i] - high(c, i)));
    return peak;
  }
  std::vector<float> x[2], band[2], envelope;
};

// The engines' own clips (residue, then compensated) and their clamp: the
// band comes back at the level, the high tones as they were, for any pass
// count (none: only the last clamp) and either band edge. With at most one
// pass the band is the plain clip of the low tone, sample by sample. A
// band under the level comes back whole; a tone on the falling edge
// (1,254 Hz, halfway from bin 85 to bin 128) goes into the band at the
// edge's weight there: 1/2 linear, 1/4 squared.
TEST(BandClipPair, TheBandIsClippedAndTheRestKept) {
  FftSetups setups;
  using S = BandPairSignal;
  struct Case {
    int32_t passes;
    bool altBand;
    float level;  // of full scale
  };
  const Case cases[] = {{3, false, 0.25f}, {0, false, 0.25f}, {1, true, 0.25f},
                        {5, false, 0.25f}, {2, false, 1.0f},  {2, true, 1.0f}};
  constexpr int32_t kEdgeBin = 107;
  constexpr double kEdgeLevel = 1000.0;
  for (const Case& c : cases) {
    S sig;
    const bool clips = c.level < 0.5f;
    if (!clips) {
      for (int32_t ch = 0; ch < 2; ++ch) {
        for (int32_t i = 0; i < S::kN; ++i)
          sig.x[ch][i] += float(kEdgeLevel * std::cos(2.0 * kPi * kEdgeBin * i / S::kN));
      }
    }
    const std::vector<float> input[2] = {sig.x[0], sig.x[1]};
    auto runner = std::make_unique<ClipStageRunner>();
    runner->clip.setGeometry(S::kOrder, float(kRate));
    runner->bandClip.engineClip = 1;
    runner->bandClip.envelope = sig.envelope.data();
    runner->bandClip.levels = sig.envelope.data();
    float* pair[2] = {sig.x[0].data(), sig.x[1].data()};
    float* band[2] = {sig.band[0].data(), sig.band[1].data()};
    runner->clipBandPair(pair, band, c.passes, c.altBand, 1000.0f, 1500.0f, c.level);
    for (int32_t ch = 0; ch < 2; ++ch) {
      const std::string at = std::to_string(c.passes) + " " + std::to_string(c.altBand) + " " +
                             std::to_string(c.level) + " " + std::to_string(ch);
      if (!clips) {
        double worst = 0.0;
        for (int32_t i = 0; i < S::kN; ++i)
          worst = std::max(worst, std::fabs(double(sig.x[ch][i]) - input[ch][i]));
        EXPECT_LT(worst, 0.05) << at;
        const double w = c.altBand ? 0.25 : 0.5;
        EXPECT_NEAR(toneAmplitude(sig.band[ch].data(), 0, S::kN, double(kEdgeBin) / S::kN),
                    w * kEdgeLevel, 0.5)
            << at;
        continue;
      }
      EXPECT_LE(sig.bandPeak(ch), S::kL * 1.0005) << at;
      EXPECT_GE(sig.bandPeak(ch), S::kL * 0.98) << at;
      EXPECT_NEAR(toneAmplitude(sig.x[ch].data(), 0, S::kN, double(S::kHighBin[ch]) / S::kN),
                  S::kHighLevel[ch], 1e-3 * S::kHighLevel[ch])
          << at;
      if (c.passes <= 1) {
        double worst = 0.0;
        for (int32_t i = 0; i < S::kN; ++i) {
          const double low = S::kLowLevel[ch] * std::sin(2.0 * kPi * S::kLowBin[ch] * i / S::kN);
          const double clipped = std::clamp(low, -S::kL, S::kL);
          worst = std::max(worst, std::fabs(sig.x[ch][i] - S::high(ch, i) - clipped));
        }
        EXPECT_LT(worst, 0.5) << at;
      }
    }
  }
}

// The fourfold smart clip of the pair through the composite, with the
// spectral split after every pass: channel 1's work on the worker gives
// the same bits; the high tones stay and the band comes down.
TEST(BandClipPair, FourfoldPassesThreadedGiveTheSameBits) {
  FftSetups setups;
  using S = BandPairSignal;
  std::vector<float> results[2];
  for (int32_t threaded = 0; threaded < 2; ++threaded) {
    S sig;
    auto composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(S::kOrder + 2);
    for (int32_t set = 0; set < 2; ++set) {
      float* sub = composite->subcarrier(set);
      for (int32_t i = 0; i < 4 * S::kN; ++i)
        sub[i] = float(std::sin(2.0 * kPi * 38000.0 * i / (4.0 * kRate)));
    }
    auto runner = std::make_unique<ClipStageRunner>();
    runner->clip.setGeometry(S::kOrder, float(kRate));
    runner->composite = composite.get();
    ChannelRecord records[2];
    runner->records = records;
    runner->threaded = uint8_t(threaded);
    runner->bandClip.envelope = sig.envelope.data();
    runner->bandClip.levels = sig.envelope.data();
    std::vector<float> limit[2] = {std::vector<float>(S::kN + 4, 1e30f),
                                   std::vector<float>(S::kN + 4, 1e30f)};
    runner->bandClip.correctionA[0] = limit[0].data();
    runner->bandClip.correctionA[1] = limit[1].data();
    float* pair[2] = {sig.x[0].data(), sig.x[1].data()};
    float* band[2] = {sig.band[0].data(), sig.band[1].data()};
    std::unique_ptr<Worker> worker;
    if (threaded) worker = std::make_unique<Worker>(records[1]);
    runner->clipBandPair(pair, band, 3, false, 1000.0f, 1500.0f, 0.25f);
    if (threaded) {
      // Three fourfold passes, three spectral splits and the last hard clip.
      EXPECT_EQ(worker->jobs.load(), 7);
    }
    worker.reset();
    for (int32_t ch = 0; ch < 2; ++ch) {
      EXPECT_LT(sig.bandPeak(ch), 0.6 * S::kLowLevel[ch]) << ch;
      EXPECT_NEAR(toneAmplitude(sig.x[ch].data(), 0, S::kN, double(S::kHighBin[ch]) / S::kN),
                  S::kHighLevel[ch], 1e-3 * S::kHighLevel[ch])
          << ch;
      results[threaded].insert(results[threaded].end(), sig.x[ch].begin(),
                               sig.x[ch].begin() + S::kN);
    }
  }
  EXPECT_EQ(results[0], results[1]);
}

// The band component limiter on a low tone and a high tone per channel
// (996 Hz at 4,000 with 9,000 Hz at 3,000; 1,172 Hz at 4,000 with 8,203 Hz
// at 3,000): above 5 kHz the high tone is the component, limited to the
// envelope times each channel's segment levels as the 25-sample rule
// interpolates them, worked out here; samples 12 to 36 and the tail pass
// unlimited; the low tone is never touched. Levels of 0 take the component
// out where they apply; levels above it leave the pair as it was. A
// 15 kHz tone at 1,000 on both channels belongs to the component of
// either form; the engines' form (path selector 0) rising from 10 to
// 11 kHz holds only it.
TEST(BandComponentLimiter, HighBandHeldToTheSegmentLevels) {
  FftSetups setups;
  constexpr int32_t order = 12, n = 1 << order;
  constexpr int32_t kLowBin[2] = {85, 100}, kHighBin[2] = {768, 700};
  constexpr double kLow = 4000.0, kHigh = 3000.0;
  struct Case {
    int32_t selector;
    double base, slope;  // segment m's level: base + slope x (m mod 7) (channel 1: twice the slope)
  };
  const Case cases[] = {{1, 1500.0, 0.0}, {1, 800.0, 150.0}, {0, 800.0, 150.0},
                        {1, 0.0, 0.0},    {1, 4000.0, 0.0},  {0, 0.0, 0.0}};
  auto low = [&](int32_t c, int32_t i) { return kLow * std::sin(2.0 * kPi * kLowBin[c] * i / n); };
  auto high = [&](int32_t c, int32_t i) {
    return kHigh * std::cos(2.0 * kPi * kHighBin[c] * i / n + 0.2);
  };
  auto top = [&](int32_t i) { return 1000.0 * std::sin(2.0 * kPi * 1280 * i / n + 1.0); };
  std::vector<float> envelope(n);
  for (int32_t i = 0; i < n; ++i) envelope[i] = float(1.0 + 0.2 * std::sin(2.0 * kPi * i / n));
  for (const Case& c : cases) {
    auto runner = std::make_unique<ClipStageRunner>();
    runner->clip.setGeometry(order, float(kRate));
    runner->pathSelector = c.selector;
    runner->residueBandLow = 10000.0f;
    runner->residueBandHigh = 11000.0f;
    runner->limitEnvelope = envelope.data();
    auto tracks = std::make_unique<clip::SegmentTrack[]>(2);
    std::vector<float> x[2], spectra[2];
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t m = 0; m < clip::SegmentTrack::kMax; ++m)
        tracks[ch].T[m] = float(c.base + (ch + 1) * c.slope * (m % 7));
      runner->componentLevels[ch] = &tracks[ch];
      x[ch].assign(n + 2, 0.0f);
      spectra[ch].assign(n + 2, 0.0f);
      for (int32_t i = 0; i < n; ++i) x[ch][i] = float(low(ch, i) + high(ch, i) + top(i));
    }
    float* pair[2] = {x[0].data(), x[1].data()};
    float* spectrumPair[2] = {spectra[0].data(), spectra[1].data()};
    runner->limitBandComponent(spectrumPair, pair);
    for (int32_t ch = 0; ch < 2; ++ch) {
      const std::string at = std::to_string(c.selector) + " " + std::to_string(c.base) + " " +
                             std::to_string(c.slope) + " " + std::to_string(ch);
      double worst = 0.0, freeWorst = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        const double component = (c.selector != 0 ? high(ch, i) : 0.0) + top(i);
        const double out = double(x[ch][i]) - low(ch, i) - (c.selector != 0 ? 0.0 : high(ch, i));
        double limit = -1.0;  // unlimited
        if (i < 12) {
          limit = envelope[i] * tracks[ch].T[0];
        } else if (i >= 37 && i < 25 * (n / 25) - 38) {
          const int32_t m = (i - 12) / 25, j = (i - 12) % 25;
          limit =
              envelope[i] * (tracks[ch].T[m] * (1.0 - j / 25.0) + tracks[ch].T[m + 1] * j / 25.0);
        }
        if (limit < 0.0) {
          freeWorst = std::max(freeWorst, std::fabs(out - component));
          continue;
        }
        worst = std::max(worst, std::fabs(out - std::clamp(component, -limit, limit)));
      }
      EXPECT_LT(worst, 0.05) << at;
      EXPECT_LT(freeWorst, 0.05) << at;
    }
  }
}

// Without their levels the band clip and the band component limiter leave
// the pair as it is (a missing envelope, level array or segment track).
TEST(BandClipPair, NothingWithoutItsLevels) {
  FftSetups setups;
  using S = BandPairSignal;
  for (int32_t missing = 0; missing < 4; ++missing) {
    S sig;
    const std::vector<float> input[2] = {sig.x[0], sig.x[1]};
    auto runner = std::make_unique<ClipStageRunner>();
    runner->clip.setGeometry(S::kOrder, float(kRate));
    runner->bandClip.engineClip = 1;
    runner->bandClip.envelope = missing == 0 ? nullptr : sig.envelope.data();
    runner->bandClip.levels = missing == 1 ? nullptr : sig.envelope.data();
    float* pair[2] = {sig.x[0].data(), sig.x[1].data()};
    float* band[2] = {sig.band[0].data(), sig.band[1].data()};
    if (missing < 2) {
      runner->clipBandPair(pair, band, 2, false, 1000.0f, 1500.0f, 0.25f);
    } else {
      auto track = std::make_unique<clip::SegmentTrack>();
      runner->componentLevels[missing - 2] = track.get();  // the other one stays missing
      runner->pathSelector = 0;
      runner->limitBandComponent(nullptr, pair);
    }
    EXPECT_EQ(sig.x[0], input[0]) << missing;
    EXPECT_EQ(sig.x[1], input[1]) << missing;
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
