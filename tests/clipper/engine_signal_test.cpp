// The final clipper on real signals, as clipper 40 of an output pass with
// its built-in settings: overlapping frames clipped and put back together,
// +10 dB drive unless said, ceiling 32,768. The figures are measured on the
// output with the test's own double-precision tools.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>

#include "blocks/clip/clipper_settings.h"
#include "clip_runner.h"
#include "clip_signals.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/clipper_record_copy.h"
#include "settings/processing_settings.h"
#include "support/emulated_cases.h"

namespace quillon {
namespace clip_test {
namespace {

// 32 frames of 4,096 at a hop of 2,048. The 32-bit ARM build, run under an
// emulator (or on the board) at a fraction of the host's speed, takes 16
// in the cases that still catch their faults on them (the tone's harmonics
// are still read 8,192 samples away from the wrap of the periodic signal);
// the others keep the whole length (the shorter pink programme's
// inter-sample peaks, for one, are another signal's).
constexpr int32_t kFullLength = 65536;
#if defined(__arm__)
constexpr int32_t kSignalLength = 32768;
#else
constexpr int32_t kSignalLength = kFullLength;
#endif
const double kDrive = std::pow(10.0, 10.0 / 20.0);  // +10 dB
const double kOneDb = std::pow(10.0, 1.0 / 20.0);

// Clippers made while it lives clip with the channel drivers (or, for
// false, the interim engine).
struct EngineChoice {
  explicit EngineChoice(bool drivers) { installEngineDrivers(drivers); }
  ~EngineChoice() { installEngineDrivers(false); }
};
const char* engineName(bool drivers) { return drivers ? "driver" : "interim"; }

double db(double ratio) { return 20.0 * std::log10(ratio); }

struct Programme {
  const char* name;
  std::vector<double> signal;  // peak 1
  bool checkLoudness;
};

// The square and the bursts repeat every 48 and 4,800 samples: 8 frames
// hold every phase of the square and three bursts with their edges, the
// wrap falling in a pause between bursts.
std::vector<Programme> peakProgrammes() {
  constexpr int32_t kShort = 16384;
  return {{"pink programme", pinkProgramme(kFullLength, 15000.0, 7), true},
          {"square 1 kHz", squareWave(kShort, 1000.0, 15000.0), false},
          {"bursts 5 kHz", toneBursts(kShort, 5000.0, 10.0, 90.0), false}};
}

TEST(ClipperPeak, CeilingHeldOnProgrammeSquareAndBursts) {
  for (bool drivers : {false, true}) {
    const EngineChoice engine(drivers);
    ClipRunner runner;
    for (const Programme& p : peakProgrammes()) {
      const std::vector<double> in = scaled(p.signal, kDrive * kFullScale);
      const std::vector<double> out = runner.run({in})[0];
      const size_t length = in.size();
      const double peak = peakOf(out, 0, length);
      // Both engines end at the ceiling under the frame's window, so two
      // overlapping frames add up to at most the ceiling.
      EXPECT_LE(peak, kFullScale * 1.0001) << p.name << engineName(drivers);
      EXPECT_GT(peak, kFullScale * 0.9) << p.name;  // clipped, not turned down
      EXPECT_LE(db(oversampledPeak(out, 0, length) / kFullScale), 1.5) << p.name;
      if (p.checkLoudness) {
        // Louder than the input turned down to the ceiling by its peak: a
        // plain gain change would give 0 dB here.
        const double gainScaledRms = rmsOf(in, 0, length) / kDrive;
        EXPECT_GE(db(rmsOf(out, 0, length) / gainScaledRms), 3.0) << p.name;
      }
    }
  }
}

// Stage FC clips in simple mode at 0.98 of full scale, on the frames the
// chain cuts under its output window Wo. Dense and bass-heavy programme,
// driven as the factory sound drives it: the frames added up hold the
// ceiling and reach it (clipped, not turned down). With the clipper's
// built-in settings, and with those a new installation starts with (the
// settings record's start values).
TEST(ClipperPeak, SimpleModeHoldsItsCeilingOnTheChainsFrames) {
  const double ceiling = 0.98 * kFullScale;
  // Eight frames: every sample is the sum of two frames cut at a different
  // place under Wo, and a flat limit in place of ceiling x Wo or a higher
  // ceiling shows on any of them.
  constexpr int32_t kFramesLength = 16384;
  std::vector<double> bassHeavy = pinkProgramme(kFramesLength, 15000.0, 11);
  const std::vector<double> bass = sine(kFramesLength, 60.0);
  for (int32_t i = 0; i < kFramesLength; ++i) bassHeavy[i] = (bassHeavy[i] + 2.0 * bass[i]) / 3.0;
  const auto record = std::make_unique<ProcessingSettings>();
  ClipperSettings startValues;
  fillBuiltInClipperSettings(&startValues);
  startValues.design.count = FilterDesign::kPoints;  // as the stage takes the record's curve
  int32_t curveCount = -1;
  copyClipperSettings(*record, &startValues, &curveCount);
  // Emulated: both engines with the start values, at the harder drive
  // (the built-in settings and the lighter drive steer the same passes;
  // the host runs them).
  const std::vector<const ClipperSettings*> settingsCases =
      casesHere<const ClipperSettings*>({nullptr, &startValues}, {&startValues});
  const std::vector<double> drives = casesHere({6.0, 20.0}, {20.0});
  for (bool drivers : {false, true}) {
    const EngineChoice engine(drivers);
    for (const ClipperSettings* live : settingsCases) {
      ClipRunner runner(12, live);
      runner.useChainWindows();
      const char* settings = live ? " start values" : " built-in";
      for (const Programme& p :
           {Programme{"pink programme", pinkProgramme(kFramesLength, 15000.0, 7), 0},
            Programme{"bass-heavy programme", bassHeavy, 0}}) {
        for (double driveDb : drives) {
          const std::vector<double> in =
              scaled(p.signal, std::pow(10.0, driveDb / 20.0) * kFullScale);
          const std::vector<std::vector<double>> out = runner.run({in, in}, true);
          for (const std::vector<double>& channel : out) {
            const double peak = peakOf(channel, 0, kFramesLength);
            EXPECT_LE(peak, ceiling * 1.0001)
                << p.name << " +" << driveDb << " dB " << engineName(drivers) << settings;
            EXPECT_GT(peak, ceiling * 0.97)
                << p.name << " +" << driveDb << " dB " << engineName(drivers) << settings;
          }
        }
      }
    }
  }
}

TEST(ClipperSplatter, DistortionStaysInsideTheAudioBand) {
  for (bool drivers : {false, true}) {
    const EngineChoice engine(drivers);
    ClipRunner runner;
    const std::vector<double> in =
        scaled(pinkProgramme(kFullLength, 15000.0, 11), kDrive * kFullScale);
    const std::vector<double> out = runner.run({in})[0];
    const double splatter = energyAboveDb(out, 0, kFullLength, 16000.0);
    const double hard = energyAboveDb(hardClip(in, kFullScale), 0, kFullLength, 16000.0);
    EXPECT_LE(splatter, -45.0) << engineName(drivers);
    // The measure sees a plain hard clip's splatter (about -24 dB).
    EXPECT_GT(hard, -35.0);
    EXPECT_LT(splatter, hard - 20.0);
  }
}

// First-order 50 us pre-emphasis (1 + s tau through the bilinear transform)
// and a brick-wall low-pass at 15 kHz, both in double.
std::vector<double> preEmphasis(const std::vector<double>& x) {
  const double tau = 50e-6, k = 2.0 * kRate;
  // H(z) = ((1 + k tau) + (1 - k tau) z^-1) / 2 ... normalised at DC.
  const double b0 = (1.0 + k * tau) / 2.0, b1 = (1.0 - k * tau) / 2.0;
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = b0 * x[i] + b1 * x[(i + x.size() - 1) % x.size()];
  return y;
}

std::vector<double> lowpass(const std::vector<double>& x, double hz) {
  std::vector<std::complex<double>> a(x.begin(), x.end());
  fftDouble(a, false);
  const size_t n = a.size();
  for (size_t k = 1; k < n; ++k) {
    const size_t bin = std::min(k, n - k);
    if (double(bin) * kRate / double(n) > hz) a[k] = 0.0;
  }
  fftDouble(a, true);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = a[i].real();
  return y;
}

TEST(ClipperOvershoot, LowpassAfterThePreEmphasisedClipKeepsTheCeiling) {
  for (bool drivers : {false, true}) {
    const EngineChoice engine(drivers);
    ClipRunner runner;
    const std::vector<double> emphasised = preEmphasis(pinkProgramme(kFullLength, 15000.0, 5));
    const double peak = peakOf(emphasised, 0, kFullLength);
    const std::vector<double> in = scaled(emphasised, kDrive * kFullScale / peak);
    const std::vector<double> out = lowpass(runner.run({in})[0], 15000.0);
    const std::vector<double> hard = lowpass(hardClip(in, kFullScale), 15000.0);
    EXPECT_LE(peakOf(out, 0, kFullLength), kFullScale * kOneDb) << engineName(drivers);
    // A hard clip overshoots the ceiling once its splatter is filtered away.
    EXPECT_GT(db(peakOf(hard, 0, kFullLength) / kFullScale), 2.0);
  }
}

TEST(ClipperThd, SineAtPlusSixDb) {
  for (bool drivers : {false, true}) {
    const EngineChoice engine(drivers);
    ClipRunner runner;
    const std::vector<double> in = scaled(sine(kFullLength, 1000.0), 2.0 * kFullScale);
    const std::vector<double> out = runner.run({in})[0];
    const Harmonics h = harmonicsOf(out, 8192, 1000.0);
    const Harmonics hard = harmonicsOf(hardClip(in, kFullScale), 8192, 1000.0);
    EXPECT_LE(h.thd, 0.03) << engineName(drivers);
    // The measure finds a hard clip's 23.5 %.
    EXPECT_NEAR(hard.thd, 0.235, 0.01);
    EXPECT_LE(std::fabs(db(h.fundamental / kFullScale)), 1.0) << engineName(drivers);
  }
}

TEST(ClipperClean, FramesBelowTheCeilingPassUnchanged) {
  // A frame under the ceiling is not touched: every sample of the call's
  // output is the input's, bit for bit.
  for (bool drivers : {false, true}) {
    const EngineChoice engine(drivers);
    ClipRunner runner;
    const struct {
      const char* name;
      std::vector<double> signal;
    } cases[] = {{"sine -1 dB", scaled(sine(4096, 997.0), 0.89 * kFullScale)},
                 {"programme -0.5 dB", scaled(pinkProgramme(4096, 15000.0, 3), 0.94 * kFullScale)}};
    // The chain's frames, in simple mode as stage FC clips them, carry
    // what the stages before the clipper leave where Wo falls to 1e-12
    // (their spectral filters' residue, up to 0.3 measured): that is not
    // programme over the ceiling.
    ClipRunner chain;
    chain.useChainWindows();
    for (ClipRunner* r : {&runner, &chain}) {
      const bool chainFrames = r == &chain;
      for (const auto& c : cases) {
        std::vector<float> rows(2 * 4224, 0.0f), before;
        for (int32_t i = 0; i < 4096; ++i) {
          rows[i] = float(c.signal[i]) * r->window[i];
          if (chainFrames && r->window[i] < 1e-3f) rows[i] += (i % 2 ? 1.0f : -1.0f);
        }
        before = rows;
        FinalClipperCall call;
        call.geometry = &r->geometry;
        call.inA = call.inB = rows.data();
        call.out = rows.data();
        call.channelCount = 1;
        call.simpleMode = chainFrames ? 1 : 0;
        ASSERT_TRUE(r->clipper->process(call)) << c.name;
        EXPECT_EQ(r->clipper->lastPasses[0], 0) << c.name;
        for (int32_t i = 0; i < 4096; ++i)
          ASSERT_EQ(rows[i], before[i]) << c.name << " " << i << (chainFrames ? " chain" : "");
      }
    }
  }
}

// The clipper's live settings: the built-in copy with the changes asked for,
// "Use Zarvex defaults" off.
struct LiveSettings {
  ClipperSettings s;
  LiveSettings() {
    fillBuiltInClipperSettings(&s);
    s.LdZarDef = 0;
  }
};

TEST(ClipperSettingsChange, MeasuredResultFollowsTheSettings) {
  const std::vector<double> prog =
      scaled(pinkProgramme(kSignalLength, 15000.0, 9), kDrive * kFullScale);
  const std::vector<double> tone = scaled(sine(kSignalLength, 1000.0), 2.0 * kFullScale);
  LiveSettings base;
  ClipRunner baseRunner(12, &base.s);
  const std::vector<double> baseProg = baseRunner.run({prog})[0];
  const double baseThd = harmonicsOf(baseRunner.run({tone})[0], 8192, 1000.0).thd;

  // "Maximum distortion per frequency" raised by 6 dB everywhere: the clip
  // may put harmonics up to -12 dB of the component below them, so the
  // tone comes out with a hard clip's distortion.
  {
    LiveSettings curve;
    for (float& p : curve.s.design.points) p = 6.0f;
    ++curve.s.design.changeCounter;
    ClipRunner runner(12, &curve.s);
    EXPECT_GT(harmonicsOf(runner.run({tone})[0], 8192, 1000.0).thd, 0.1);
  }
  // "Dirty Highs" alone: harmonics above the highs crossover (2,600 Hz)
  // are allowed, so the tone's third harmonic and up come through.
  {
    LiveSettings dirty;
    dirty.s.LdDisHi = 2.5f;
    dirty.s.FiLossy = 0;
    ClipRunner runner(12, &dirty.s);
    EXPECT_GT(harmonicsOf(runner.run({tone})[0], 8192, 1000.0).thd, baseThd * 2.0 + 0.005);
    // ... which the lossy-compression switch (on with a15, the FC call)
    // takes back: the same as without the allowance.
    dirty.s.FiLossy = 1;
    ClipRunner lossy(12, &dirty.s);
    const std::vector<double> lossyOut = lossy.run({tone}, true)[0];
    dirty.s.LdDisHi = 0.0f;
    ClipRunner clean(12, &dirty.s);
    const std::vector<double> cleanOut = clean.run({tone}, true)[0];
    for (int32_t i = 0; i < kSignalLength; ++i) ASSERT_EQ(lossyOut[i], cleanOut[i]) << i;
  }
  // "Limit instead of clip" (with design slot 42): the clip may add no new
  // spectral content, so the raised curve no longer lets harmonics through.
  {
    LiveSettings limit;
    limit.s.LdRAL = 1;
    for (float& p : limit.s.design.points) p = 6.0f;
    ++limit.s.design.changeCounter;
    ClipRunner runner(12, &limit.s);
    runner.limitSlot42 = 1;
    const std::vector<double> out = runner.run({tone})[0];
    EXPECT_LE(harmonicsOf(out, 8192, 1000.0).thd, baseThd * 1.5 + 1e-4);
    EXPECT_LE(peakOf(out, 0, kSignalLength), kFullScale * 1.0001);
  }
  // "Use Zarvex defaults" on: the live changes do not count.
  {
    LiveSettings ignored;
    ignored.s.LdZarDef = 1;
    ignored.s.LdDisHi = 2.5f;
    ignored.s.LdQual = 0;
    ClipRunner runner(12, &ignored.s);
    ClipRunner builtIn(12, nullptr);
    const std::vector<double> a = runner.run({prog})[0], b = builtIn.run({prog})[0];
    for (int32_t i = 0; i < kSignalLength; ++i) ASSERT_EQ(a[i], b[i]) << i;
  }
}

TEST(ClipperSettingsChange, StrictnessAndCpuLimitChangeThePasses) {
  const std::vector<double> prog =
      scaled(pinkProgramme(kSignalLength, 15000.0, 13), kDrive * kFullScale);
  // The interim engine runs 4 + strictness passes; the drivers' final pass
  // strictness + 2. Strictness is capped by the CPU limit (10 at level 1, 3
  // at 4, 2 at 5).
  struct Case {
    int32_t strictness, level;
    int32_t wantPasses[2];
  };
  // Emulated: the two ends of the strictness (whose splatter is compared)
  // and the lowest cap, level 5's.
  const std::vector<Case> cases =
      casesHere<Case>({{6, 0, {10, 8}},
                       {20, 0, {24, 22}},
                       {0, 0, {4, 2}},
                       {20, 5, {6, 4}},
                       {20, 4, {7, 5}},
                       {20, 1, {14, 12}}},
                      {{20, 0, {24, 22}}, {0, 0, {4, 2}}, {20, 5, {6, 4}}});
  for (bool drivers : {false, true}) {
    const EngineChoice engine(drivers);
    double splatterStrict = 0.0, splatterLoose = 0.0;
    for (const Case& c : cases) {
      LiveSettings t;
      t.s.LdQual = c.strictness;
      ClipRunner runner(12, &t.s);
      runner.clipper->options.cpuLimitLevel = c.level;
      const std::vector<double> out = runner.run({prog})[0];
      EXPECT_EQ(runner.maxPasses, c.wantPasses[drivers])
          << c.strictness << " " << c.level << engineName(drivers);
      if (c.strictness == 20 && c.level == 0)
        splatterStrict = energyAboveDb(out, 0, kSignalLength, 16000.0);
      if (c.strictness == 0) splatterLoose = energyAboveDb(out, 0, kSignalLength, 16000.0);
    }
    // Fewer passes leave more of the clip's distortion in the spectrum.
    EXPECT_GT(splatterLoose, splatterStrict + 3.0) << engineName(drivers);
  }
}

// The same settings on the channel drivers.
TEST(ClipperSettingsChange, DriversMeasuredResultFollowsTheSettings) {
  const EngineChoice engine(true);
  const std::vector<double> prog =
      scaled(pinkProgramme(kSignalLength, 15000.0, 9), kDrive * kFullScale);
  const std::vector<double> tone = scaled(sine(kSignalLength, 1000.0), 2.0 * kFullScale);
  LiveSettings base;
  ClipRunner baseRunner(12, &base.s);
  const std::vector<double> baseProg = baseRunner.run({prog})[0];
  const double baseThd = harmonicsOf(baseRunner.run({tone})[0], 8192, 1000.0).thd;

  // "Maximum distortion per frequency" raised by 6 dB everywhere with
  // controlled distortion on: the block's limit spectra let more through,
  // and the programme comes out louder (+0.04 dB measured).
  const double baseRms = rmsOf(baseProg, 0, kSignalLength);
  {
    LiveSettings curve;
    curve.s.LdDisCo = 1;
    for (float& p : curve.s.design.points) p = 6.0f;
    ++curve.s.design.changeCounter;
    ClipRunner runner(12, &curve.s);
    EXPECT_GT(db(rmsOf(runner.run({prog})[0], 0, kSignalLength) / baseRms), 0.02);
  }
  // "Dirty Highs" and "Dirty Mids/Bass": allowances in the limit spectra,
  // a louder programme (+0.01 and +0.03 dB measured).
  {
    LiveSettings dirty;
    dirty.s.LdDisHi = 2.5f;
    dirty.s.LdDisMi = 2.5f;
    dirty.s.FiLossy = 0;
    ClipRunner runner(12, &dirty.s);
    EXPECT_GT(db(rmsOf(runner.run({prog})[0], 0, kSignalLength) / baseRms), 0.01);
#ifndef QL_EMULATED
    // ... which the lossy-compression switch (on with a15, the FC call)
    // takes back: the same as without the allowance. (A switch that steers
    // the allowances to zero: the same bits on any machine; the host's.)
    dirty.s.FiLossy = 1;
    ClipRunner lossy(12, &dirty.s);
    const std::vector<double> lossyOut = lossy.run({tone}, true)[0];
    dirty.s.LdDisHi = 0.0f;
    dirty.s.LdDisMi = 0.0f;
    ClipRunner clean(12, &dirty.s);
    const std::vector<double> cleanOut = clean.run({tone}, true)[0];
    for (int32_t i = 0; i < kSignalLength; ++i) ASSERT_EQ(lossyOut[i], cleanOut[i]) << i;
#endif
  }
  // "Limit instead of clip" (with design slot 42): the gain limiter takes
  // the passes after the first, no harmonics appear, the peak holds, and
  // the programme is held down as a limiter does (about 4 dB below the
  // clipped one).
  {
    LiveSettings limit;
    limit.s.LdRAL = 1;
    ClipRunner runner(12, &limit.s);
    runner.limitSlot42 = 1;
    const std::vector<double> out = runner.run({tone})[0];
    EXPECT_LE(harmonicsOf(out, 8192, 1000.0).thd, baseThd * 1.5 + 1e-4);
    EXPECT_LE(peakOf(out, 0, kSignalLength), kFullScale * kOneDb);
    EXPECT_LT(db(rmsOf(runner.run({prog})[0], 0, kSignalLength) / baseRms), -2.0);
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
