// The band routines of the iterative clip stage: the trapezoid band-pass
// of a channel pair and the clip with spectral repair, on the calling
// thread and as the worker's job.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "../clip_runner.h"
#include "../clip_signals.h"
#include "clipper/stages/band_clip.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft.h"

namespace quillon {
namespace clip_test {
namespace {

struct FftSetups {
  FftSetups() { createFftSetups(); }
  ~FftSetups() { releaseFftSetups(); }
};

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
                           RepairEngine{c.hi, c.lo}, work.data(), c.reduced);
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
    runner->repairEngines[1].hi = 0.8f;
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
                             runner->repairEngines[ch], work.data(), true);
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

}  // namespace
}  // namespace clip_test
}  // namespace quillon
