#include "blocks/restoration/spectral_worker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blocks_helpers.h"
#include "restoration_fixture.h"
#include "runtime/channel_jobs.h"
#include "support/emulated_cases.h"

namespace quillon {
namespace {

// Power of x[0 .. n) between two frequencies, from a Hann-windowed DFT in
// double precision at every bin of the n-point grid in the range.
double dftBandPower(const float* x, int32_t n, double fromHz, double toHz) {
  double total = 0.0;
  const int32_t first = static_cast<int32_t>(std::ceil(fromHz * n / kRate));
  const int32_t last = static_cast<int32_t>(std::floor(toHz * n / kRate));
  for (int32_t k = first; k <= last; ++k) {
    double re = 0.0, im = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n);
      const double ph = 2.0 * M_PI * k * i / n;
      re += w * x[i] * std::cos(ph);
      im -= w * x[i] * std::sin(ph);
    }
    total += re * re + im * im;
  }
  return total;
}

// Runs `frames` frames of `signal` through the worker in place; keeps the
// middle of the last input and output frame of channel 0.
struct Result {
  std::vector<float> in, out;
};
Result runWorker(RestorationFixture& fx, SpectralWorker& worker,
                 const std::function<double(int32_t, int64_t)>& signal, int32_t frames,
                 const SpectralInputs& inputs = SpectralInputs{}) {
  Result r;
  for (int32_t f = 0; f < frames; ++f) {
    fx.loadFrame(f, signal);
    r.in.assign(fx.rows.begin() + 1024, fx.rows.begin() + 3072);
    StageCall call = fx.call();
    worker.processSpectrum(call, inputs);
    r.out.assign(fx.rows.begin() + 1024, fx.rows.begin() + 3072);
  }
  return r;
}

double tonesAt(const std::vector<double>& hz, double amplitude, int64_t i) {
  double v = 0.0;
  for (size_t k = 0; k < hz.size(); ++k)
    v += amplitude * std::sin(2.0 * M_PI * hz[k] * i / kRate + 0.7 * k);
  return v;
}

TEST(SpectralWorker, HighsGeneratorPutsEnergyAboveTheLowPassCut) {
  RestorationFixture fx(12, 1024, kRate);
  SpectralWorker worker(SpectralRole::kHighs, kJobWena0);
  SpectralWorkerSettings s = spectralWorkerDefaults(SpectralRole::kHighs);
  s.on = 1;
  s.collectImmediately = 1;
  worker.setSettings(s);
  // Programme low-passed at 8 kHz: nothing above the cut.
  auto signal = [](int32_t, int64_t i) {
    return tonesAt({1000.0, 5100.0, 6300.0, 7100.0}, 3000.0, i);
  };
  const Result r = runWorker(fx, worker, signal, 3);
  EXPECT_TRUE(worker.shapeCollected());
  const double before = dftBandPower(r.in.data(), 2048, 9500.0, 16000.0);
  const double after = dftBandPower(r.out.data(), 2048, 9500.0, 16000.0);
  const double programme = dftBandPower(r.in.data(), 2048, 900.0, 7500.0);
  EXPECT_GT(10.0 * std::log10(after / std::max(before, 1e-30)), 20.0);
  // The programme below the cut is kept.
  const double kept = dftBandPower(r.out.data(), 2048, 900.0, 7500.0);
  EXPECT_NEAR(10.0 * std::log10(kept / programme), 0.0, 1.0);
}

TEST(SpectralWorker, HoleFillerRefillsCodecHoles) {
  RestorationFixture fx(12, 1024, kRate);
  SpectralWorker worker(SpectralRole::kHoleFiller, kJobHoleFiller);
  SpectralWorkerSettings s = spectralWorkerDefaults(SpectralRole::kHoleFiller);
  s.detectMpeg = 0;  // fill as if the input were known to be coded
  s.slowRise = 0;    // the top follows the programme at once
  worker.setSettings(s);
  // A dense comb of partials from 600 Hz to 12 kHz with gaps where a codec
  // dropped whole bands.
  std::vector<double> partials;
  auto inGap = [](double hz) {
    return (hz > 2000.0 && hz < 2700.0) || (hz > 4000.0 && hz < 4900.0) ||
           (hz > 7000.0 && hz < 7900.0);
  };
  for (double hz = 600.0; hz < 15000.0; hz += 46.875)
    if (!inGap(hz)) partials.push_back(hz + 3.0);
  // Under it a faint noise floor, as decoded audio has.
  auto floorNoise = [](int64_t i) {
    uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
    v ^= v >> 15;
    v *= 2246822519u;
    v ^= v >> 13;
    return (static_cast<double>(v & 0xffff) / 65536.0 - 0.5) * 2.0;
  };
  auto signal = [&](int32_t, int64_t i) { return tonesAt(partials, 300.0, i) + floorNoise(i); };
  const Result r = runWorker(fx, worker, signal, 4);
  double before = 0.0, after = 0.0;
  for (auto [lo, hi] : {std::pair{2150.0, 2550.0}, {4150.0, 4750.0}, {7150.0, 7750.0}}) {
    before += dftBandPower(r.in.data(), 2048, lo, hi);
    after += dftBandPower(r.out.data(), 2048, lo, hi);
  }
  EXPECT_GT(10.0 * std::log10(after / before), 10.0);
}

// The highs generator's and the hole filler's displays: one row per frame,
// "before" the input frame's spectrum and "after" the output's, the
// highs generator's three slots in one display.
TEST(SpectralWorker, DisplayRowsShowTheFrameBeforeAndAfter) {
  SpectralWorker owner(SpectralRole::kHighs, kJobWena0);
  owner.ownGroupDisplays();
  SpectralWorker second(SpectralRole::kHighs, kJobWena0 + 1);
  second.shareDisplayOf(owner);
  EXPECT_EQ(second.display(), owner.display());
  SpectralWorker filler(SpectralRole::kHoleFiller, kJobHoleFiller);
  filler.shareDisplayOf(owner);
  SpectralWorker exciter(SpectralRole::kExciter, kJobBassExciter);
  exciter.shareDisplayOf(owner);
  const SpectrumHistory* displays[] = {owner.display(), filler.display(), exciter.display()};
  for (int32_t a = 0; a < 3; ++a) {
    ASSERT_NE(displays[a], nullptr);
    for (int32_t b = 0; b < a; ++b) EXPECT_NE(displays[a], displays[b]);
  }

  auto signal = [](int32_t, int64_t i) {
    return tonesAt({1000.0, 5100.0, 6300.0, 7100.0}, 3000.0, i);
  };
  for (SpectralWorker* w : {&second, &filler}) {
    RestorationFixture fx(12, 1024, kRate);
    SpectralWorkerSettings s = spectralWorkerDefaults(w->role());
    s.on = 1;
    s.collectImmediately = 1;
    s.detectMpeg = 0;
    w->setSettings(s);
    SpectrumHistory* d = w->display();
    for (int32_t f = 0; f < 3; ++f) {
      const int32_t count = d->updateCount.load();
      fx.loadFrame(f, signal);
      std::vector<float> in(fx.rows);
      StageCall call = fx.call();
      w->processSpectrum(call, SpectralInputs{});
      ASSERT_EQ(d->updateCount.load(), count + 1);
      const int32_t row = (count + 1) % SpectrumHistory::kRows;
      // 1 kHz in group 21; 12 kHz (generated highs) in group 256.
      for (int32_t c = 0; c < 2; ++c) {
        for (int32_t group : {21, 256}) {
          const double x = displayValue(in.data() + c * kChannelRowStride, 4096, group);
          const double y = displayValue(fx.rows.data() + c * kChannelRowStride, 4096, group);
          // Group 256 holds little more than the float transforms' rounding
          // noise (tones of 3,000 give about 0.1 per bin there), which the
          // display and the double-precision reference see apart.
          const double tolerance = 1e-4 * std::max(x, y) + 0.1;
          EXPECT_NEAR(d->beforeRow(c, row)[group], x, tolerance) << f << " " << c << " " << group;
          EXPECT_NEAR(d->afterRow(c, row)[group], y, tolerance) << f << " " << c << " " << group;
        }
      }
    }
  }
}

TEST(SpectralWorker, BassExciterGivesA60HzToneIts2ndHarmonic) {
  RestorationFixture fx(12, 1024, kRate);
  SpectralWorker worker(SpectralRole::kExciter, kJobBassExciter);
  SpectralWorkerSettings s = spectralWorkerDefaults(SpectralRole::kExciter);
  s.on = 1;
  worker.setSettings(s);
  auto signal = [](int32_t, int64_t i) { return 8000.0 * std::sin(2.0 * M_PI * 60.0 * i / kRate); };
  const Result r = runWorker(fx, worker, signal, 3);
  const double inRatio = toneAmplitude(r.in.data(), 2048, 120.0, kRate) /
                         toneAmplitude(r.in.data(), 2048, 60.0, kRate);
  const double outRatio = toneAmplitude(r.out.data(), 2048, 120.0, kRate) /
                          toneAmplitude(r.out.data(), 2048, 60.0, kRate);
  // The input's 120 Hz reading is the measuring window's leakage alone.
  EXPECT_GT(dB(outRatio / inRatio), 10.0) << inRatio << " " << outRatio;
}

TEST(SpectralWorker, SilenceStaysSilentInEveryRole) {
  struct Case {
    SpectralRole role;
    int32_t job, order;
  };
  // Emulated: each role at one frame order, the hole filler at 12 (its
  // large-hole phase runs only above 10). Each case collects the role's
  // whole shape at once, seconds of the emulator's time.
  const std::vector<Case> cases = casesHere<Case>({{SpectralRole::kHighs, kJobWena1, 10},
                                                   {SpectralRole::kHighs, kJobWena1, 12},
                                                   {SpectralRole::kHoleFiller, kJobHoleFiller, 10},
                                                   {SpectralRole::kHoleFiller, kJobHoleFiller, 12},
                                                   {SpectralRole::kExciter, kJobBassExciter, 10},
                                                   {SpectralRole::kExciter, kJobBassExciter, 12}},
                                                  {{SpectralRole::kHighs, kJobWena1, 10},
                                                   {SpectralRole::kHoleFiller, kJobHoleFiller, 12},
                                                   {SpectralRole::kExciter, kJobBassExciter, 10}});
  for (const Case& k : cases) {
    const SpectralRole role = k.role;
    const int32_t job = k.job, order = k.order;
    RestorationFixture fx(order, (1 << order) / 4, kRate);
    SpectralWorker worker(role, job);
    SpectralWorkerSettings s = spectralWorkerDefaults(role);
    s.collectImmediately = 1;
    worker.setSettings(s);
    for (int32_t f = 0; f < 2; ++f) {
      fx.loadFrame(f, [](int32_t, int64_t) { return 0.0; });
      StageCall call = fx.call();
      worker.processSpectrum(call, SpectralInputs{});
      for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < fx.size(); ++i)
          ASSERT_EQ(fx.rows[c * kChannelRowStride + i], 0.0f)
              << static_cast<int>(role) << " order " << order;
    }
  }
}

TEST(SpectralWorker, BandMaskCases) {
  struct Case {
    const char* name;
    int32_t a, b, c, d;
    std::vector<float> expected;  // bins 0 .. 8 of a 16-point spectrum of ones
  };
  const Case cases[] = {
      {"ramp up and down", 2, 4, 5, 7, {0, 0, 0, 0.5f, 1, 1, 0.5f, 0, 0}},
      {"a = b: no ramp", 2, 2, 9, 9, {0, 0, 1, 1, 1, 1, 1, 1, 1}},
      {"one-bin ramp is 0", 2, 3, 9, 9, {0, 0, 0, 1, 1, 1, 1, 1, 1}},
      {"c >= d: no fade-out", 1, 1, 6, 6, {0, 1, 1, 1, 1, 1, 0, 0, 0}},
      {"2d > n + 1 keeps the top", 0, 0, 9, 9, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& k : cases) {
    std::vector<float> spectrum(18, 1.0f);
    SpectralWorker::bandMask(spectrum.data(), 16, k.a, k.b, k.c, k.d);
    for (int32_t bin = 0; bin <= 8; ++bin) {
      EXPECT_FLOAT_EQ(spectrum[2 * bin], k.expected[bin]) << k.name << " bin " << bin;
      EXPECT_FLOAT_EQ(spectrum[2 * bin + 1], k.expected[bin]) << k.name << " bin " << bin;
    }
  }
}

}  // namespace
}  // namespace quillon
