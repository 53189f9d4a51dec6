// The iterative clip stage of a channel pair on real signals: driven
// programme comes down towards the ceiling with its bands kept, channel
// 1's work on the worker gives the same bits, and each channel's bass step
// scales and combines its bands as its level rules say.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../channel_worker.h"
#include "../clip_runner.h"
#include "../clip_signals.h"
#include "../fft_setups.h"
#include "blocks/clip/clipper_settings.h"
#include "blocks/composite_filter.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/iterative_stage.h"
#include "dsp/fft.h"
#include "runtime/process_flags.h"
#include "support/emulated_cases.h"

namespace quillon {
namespace clip_test {
namespace {

constexpr int32_t kIterativeOrder = 12, kIterativeN = 1 << kIterativeOrder;

// A runner with a 38 kHz composite filter, a flat ceiling and a stage whose
// lanes have an open limit spectrum (nothing held in the spectrum).
struct StageFixture {
  StageFixture() : composite(std::make_unique<CompositeFilter>()) {
    composite->setSizeLog2(kIterativeOrder + 2);
    for (int32_t set = 0; set < 2; ++set) {
      float* s = composite->subcarrier(set);
      for (int32_t i = 0; i < 4 * kIterativeN; ++i)
        s[i] = float(std::sin(2.0 * kPi * kSubcarrierHz * i / (4.0 * kRate)));
    }
    runner = std::make_unique<ClipStageRunner>();
    stage = std::make_unique<IterativeClipStage>();
    runner->composite = composite.get();
    runner->iterative = stage.get();
    runner->records = records;
    runner->clip.setGeometry(kIterativeOrder, float(kRate));
    levels.assign(kIterativeN, 1.0f);
    runner->bandClip.envelope = levels.data();
    runner->bandClip.levels = levels.data();
    for (int32_t c = 0; c < 2; ++c) {
      limit[c].assign(kIterativeN + 8, 1e30f);
      stage->lanes[c].limitSpectrum = limit[c].data();
    }
  }
  // The pair (kIterativeN samples each) through the stage, in place.
  void run(std::vector<float>* pair, uint8_t stageByte = 0) {
    for (int32_t c = 0; c < 2; ++c) pair[c].resize(kIterativeN + 4, 0.0f);
    float* p[2] = {pair[0].data(), pair[1].data()};
    stage->run(*runner, p, stageByte);
  }
  std::unique_ptr<CompositeFilter> composite;
  std::unique_ptr<ClipStageRunner> runner;
  std::unique_ptr<IterativeClipStage> stage;
  ChannelRecord records[2];
  std::vector<float> levels, limit[2];
};

// Stereo programme (two seeds), band-limited to 15 kHz, driven 10 dB over
// full scale.
void drivenChannels(uint32_t seed, std::vector<float>* pair) {
  const double drive = std::pow(10.0, 10.0 / 20.0) * kFullScale;
  for (int32_t c = 0; c < 2; ++c) {
    const std::vector<double> x = pinkProgramme(kIterativeN, 15000.0, seed + c);
    pair[c].assign(kIterativeN + 4, 0.0f);
    for (int32_t i = 0; i < kIterativeN; ++i) pair[c][i] = float(drive * x[i]);
  }
}

double blockPeak(const std::vector<float>& x) {
  double p = 0.0;
  for (int32_t i = 0; i < kIterativeN; ++i) p = std::max(p, std::fabs(double(x[i])));
  return p;
}

// Energy of x in [lo, hi) Hz, from a double-precision transform.
double bandEnergy(const std::vector<float>& x, double lo, double hi) {
  std::vector<std::complex<double>> a(kIterativeN);
  for (int32_t i = 0; i < kIterativeN; ++i) a[i] = x[i];
  fftDouble(a, false);
  double e = 0.0;
  for (int32_t k = 1; k < kIterativeN / 2; ++k) {
    const double f = k * kRate / kIterativeN;
    if (f >= lo && f < hi) e += std::norm(a[k]);
  }
  return e;
}

// +10 dB programme through the stage with the engines' clips and with the
// composite clips of the pair: no channel's peak rises (the stage leaves
// the last of it to the stages after it: its high band may reach twice
// full scale), each octave from 100 Hz to 6.4 kHz keeps its share of the
// block's energy within 6 dB (the clip takes level from all bands, not
// one), and the output holds no NaN.
TEST(IterativeStage, DrivenProgrammeKeepsItsBandsAndNoPeakRises) {
  FftSetups setups;
  for (uint8_t engineClip : {uint8_t(1), uint8_t(0)}) {
    StageFixture f;
    f.runner->bandClip.engineClip = engineClip;
    f.stage->settings.bassCurve = 3;
    std::vector<float> pair[2];
    drivenChannels(51, pair);
    const std::vector<float> input[2] = {pair[0], pair[1]};
    f.run(pair);
    for (int32_t c = 0; c < 2; ++c) {
      const std::string at =
          "engine clip " + std::to_string(engineClip) + " channel " + std::to_string(c);
      for (int32_t i = 0; i < kIterativeN; ++i)
        ASSERT_TRUE(std::isfinite(pair[c][i])) << at << " " << i;
      const double inDb = 20.0 * std::log10(blockPeak(input[c]) / kFullScale);
      const double outDb = 20.0 * std::log10(blockPeak(pair[c]) / kFullScale);
      std::printf("%s: peak %.2f dB in, %.2f dB out (full scale)\n", at.c_str(), inDb, outDb);
      EXPECT_GE(inDb, 9.0) << at;
      EXPECT_LE(outDb, inDb) << at;
      const double eIn = bandEnergy(input[c], 50.0, 15000.0);
      const double eOut = bandEnergy(pair[c], 50.0, 15000.0);
      for (double lo = 100.0; lo < 6400.0; lo *= 2.0) {
        const double shareIn = bandEnergy(input[c], lo, 2.0 * lo) / eIn;
        const double shareOut = bandEnergy(pair[c], lo, 2.0 * lo) / eOut;
        const double db = 10.0 * std::log10(shareOut / shareIn);
        EXPECT_LT(std::fabs(db), 6.0) << at << " octave from " << lo;
      }
    }
  }
}

// A mid tone 10 dB over full scale (2,004 Hz on channel 0, 2,121 Hz on
// channel 1) with a quiet bass tone (94 / 117 Hz) and a quiet high tone
// (9,996 / 10,559 Hz), through the engines' clips and the composite
// clips: the mid tone's fundamental comes down to at most that of a
// square wave at full scale (4/pi x 32,768, the most a clip at the
// ceiling can leave), the block's peak to within 3 dB of full scale, and
// the quiet tones keep their level within 1.5 dB.
TEST(IterativeStage, LoudMidsComeDownAndQuietBandsStay) {
  FftSetups setups;
  const int32_t bins[2][3] = {{8, 171, 853}, {10, 181, 901}};
  const double amps[3] = {3000.0, std::pow(10.0, 0.5) * kFullScale, 3000.0};
  for (uint8_t engineClip : {uint8_t(1), uint8_t(0)}) {
    StageFixture f;
    f.runner->bandClip.engineClip = engineClip;
    std::vector<float> pair[2];
    for (int32_t c = 0; c < 2; ++c) {
      pair[c].assign(kIterativeN + 4, 0.0f);
      for (int32_t i = 0; i < kIterativeN; ++i)
        for (int32_t t = 0; t < 3; ++t)
          pair[c][i] += float(amps[t] * std::sin(2.0 * kPi * bins[c][t] * i / kIterativeN + t));
    }
    f.run(pair);
    for (int32_t c = 0; c < 2; ++c) {
      const std::string at =
          "engine clip " + std::to_string(engineClip) + " channel " + std::to_string(c);
      auto level = [&](int32_t t) {
        return toneAmplitude(pair[c].data(), 0, kIterativeN, double(bins[c][t]) / kIterativeN);
      };
      EXPECT_LE(level(1), 4.0 / kPi * kFullScale) << at;
      EXPECT_GE(level(1), 0.9 * kFullScale) << at;
      EXPECT_LE(20.0 * std::log10(blockPeak(pair[c]) / kFullScale), 3.0) << at;
      for (int32_t t : {0, 2})
        EXPECT_LT(std::fabs(20.0 * std::log10(level(t) / amps[t])), 1.5) << at << " tone " << t;
    }
  }
}

// A loud tone at 5,250 Hz lies in the mid band in clip mode 0 (its mid
// band falls from 5.5 kHz, split high) and in the high band in the other
// modes (from 5 kHz up): in mode 0 it comes down as the mids do (a square
// wave's fundamental at full scale at most), in mode 2 it keeps the high
// band's level (twice full scale) and so stays above that.
TEST(IterativeStage, ClipModeSetsWhereTheHighBandStarts) {
  FftSetups setups;
  constexpr int32_t kBin = 448;  // 5,250 Hz
  const double amp = std::pow(10.0, 0.5) * kFullScale;
  for (int32_t mode : {0, 2}) {
    StageFixture f;
    f.runner->bandClip.engineClip = 1;
    f.stage->settings.clipperMode = mode;
    std::vector<float> pair[2];
    for (int32_t c = 0; c < 2; ++c) {
      pair[c].assign(kIterativeN + 4, 0.0f);
      for (int32_t i = 0; i < kIterativeN; ++i)
        pair[c][i] = float(amp * std::sin(2.0 * kPi * kBin * i / kIterativeN + c));
    }
    f.run(pair);
    for (int32_t c = 0; c < 2; ++c) {
      const double level =
          toneAmplitude(pair[c].data(), 0, kIterativeN, double(kBin) / kIterativeN);
      if (mode == 0) {
        EXPECT_LE(level, 4.0 / kPi * kFullScale) << c;
      } else {
        EXPECT_GT(level, 1.5 * kFullScale) << c;
      }
    }
  }
}

// The same programme on both channels comes out the same on both, with
// each of the stage's optional steps on: no step treats one channel
// apart from the other. The engines' clips and a clip strength above 3
// keep every clip per channel (a composite clip of the pair may share its
// error unevenly between them).
TEST(IterativeStage, EqualChannelsComeOutEqual) {
  FftSetups setups;
  struct Case {
    const char* name;
    uint8_t precision, passCopy, fullBandSave, accumulation, shaping, adaptive;
  };
  const Case cases[] = {{"spectral blends", 1, 0, 0, 0, 0, 0},
                        {"pass copies", 0, 1, 0, 0, 0, 0},
                        {"full-band save", 0, 0, 1, 0, 0, 0},
                        {"band accumulation", 0, 0, 0, 1, 1, 0},
                        {"adaptive level", 0, 0, 0, 0, 0, 1}};
  for (const Case& c : cases) {
    StageFixture f;
    f.runner->bandClip.engineClip = 1;
    IterativeStageSettings& s = f.stage->settings;
    s.precision[0] = s.precision[1] = s.precision[2] = c.precision;
    s.passCopy = c.passCopy;
    s.fullBandSave = c.fullBandSave;
    s.bandAccumulation = c.accumulation;
    s.shaping = c.shaping;
    s.adaptive = c.adaptive;
    s.bassCurve = 3;
    s.cpuLimitLevel = 4;
    std::vector<float> pair[2];
    drivenChannels(91, pair);
    pair[1] = pair[0];
    const std::vector<float> input = pair[0];
    f.run(pair);
    EXPECT_EQ(pair[0], pair[1]) << c.name;
    EXPECT_NE(pair[0], input) << c.name;
  }
}

// Channel 1's kernel run (job 48), repair (job 128) and bass step (job
// 112) on the worker give the bits of both channels on this thread, for
// the stage's main forms.
TEST(IterativeStage, ThreadedGivesTheSameBits) {
  FftSetups setups;
  struct Case {
    const char* name;
    uint8_t engineClip;
    int32_t repairCount, clipperMode, bassCurve;
    uint8_t passCopy, adaptive, precision, accumulation, bassMode;
  };
  const Case cases[] = {
      {"composite clips, inline repair", 0, 2, 0, 3, 0, 0, 0, 0, 0},
      {"engine clips, repair job", 1, 1, 0, 3, 1, 1, 1, 0, 1},
      {"mode 1, accumulation", 1, 2, 1, 0, 0, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    std::vector<float> results[2];
    for (int32_t threaded = 0; threaded < 2; ++threaded) {
      StageFixture f;
      f.runner->threaded = uint8_t(threaded);
      f.runner->bandClip.engineClip = c.engineClip;
      IterativeStageSettings& s = f.stage->settings;
      s.repairCount = c.repairCount;
      s.clipperMode = c.clipperMode;
      s.bassCurve = c.bassCurve;
      s.passCopy = c.passCopy;
      s.adaptive = c.adaptive;
      s.precision[0] = s.precision[1] = s.precision[2] = c.precision;
      s.bandAccumulation = c.accumulation;
      s.bassMode = c.bassMode;
      s.repairGain = 0.2f;
      f.stage->lanes[1].hi = 0.9f;  // the channels' engines differ
      std::unique_ptr<ChannelWorker> worker;
      if (threaded) worker = std::make_unique<ChannelWorker>(f.records[1]);
      std::vector<float> pair[2];
      drivenChannels(61, pair);
      // Two blocks: the adaptive level and the kernels' history carry over.
      for (int32_t block = 0; block < 2; ++block) {
        f.run(pair, uint8_t(block));
        for (int32_t ch = 0; ch < 2; ++ch)
          results[threaded].insert(results[threaded].end(), pair[ch].begin(),
                                   pair[ch].begin() + kIterativeN);
      }
      if (threaded) {
        EXPECT_GT(worker->jobs.load(), 2) << c.name;
      }
    }
    EXPECT_EQ(results[0], results[1]) << c.name;
  }
}

// Drive clip and high band off: only the saved input and the band
// pre-clip run, so without the pre-clip the blocks come back as they
// went in; with the difference output on as well they are still as they
// went in (the difference belongs to the high band's end).
TEST(IterativeStage, WithoutItsSectionsTheBlocksPass) {
  FftSetups setups;
  StageFixture f;
  IterativeStageSettings& s = f.stage->settings;
  s.driveClip = 0;
  s.highBand = 0;
  for (uint8_t difference : {uint8_t(0), uint8_t(1)}) {
    s.differenceOutput = difference;
    std::vector<float> pair[2];
    drivenChannels(71, pair);
    const std::vector<float> input[2] = {pair[0], pair[1]};
    f.run(pair);
    EXPECT_EQ(pair[0], input[0]) << int(difference);
    EXPECT_EQ(pair[1], input[1]) << int(difference);
  }
}

// The bass step alone on one channel, with the band buffers empty and no
// segment curve: the output is the bass band X after its preparation.
struct BassFixture {
  BassFixture() {
    for (int32_t c = 0; c < 2; ++c) f.stage->lanes[c].limitSpectrum = f.limit[c].data();
    f.stage->prepare(kIterativeOrder, float(kRate));
    for (auto* v : {&spectrum, &working, &X, &Y, &Z, &W}) v->assign(kIterativeN + 8, 0.0f);
  }
  void run() {
    f.stage->clipBassChannel(0, spectrum.data(), working.data(), X.data(), Y.data(), 0, Z.data(),
                             W.data());
  }
  StageFixture f;
  std::vector<float> spectrum, working, X, Y, Z, W;
};

// Block-level form (bass mode on): X's part above 200 Hz takes gh and its
// part below gl, from the energies of the working block's bass (a 105 Hz
// tone), of X (DC plus a 996 Hz tone) and of X's bass (its DC), worked out
// here in double precision.
TEST(BassChannel, BlockLevelFormScalesTheBandsOfX) {
  FftSetups setups;
  struct Case {
    double workTone, dc, tone;
  };
  const Case cases[] = {
      {8000.0, 3000.0, 12000.0}, {20000.0, 500.0, 2000.0}, {300.0, 6000.0, 9000.0}};
  for (const Case& c : cases) {
    BassFixture b;
    b.f.stage->settings.bassMode = 1;
    for (int32_t i = 0; i < kIterativeN; ++i) {
      b.working[i] = float(c.workTone * std::sin(2.0 * kPi * 9 * i / kIterativeN));
      b.X[i] = float(c.dc + c.tone * std::sin(2.0 * kPi * 85 * i / kIterativeN));
    }
    b.run();
    const double ew = std::sqrt(1.0 + kIterativeN * c.workTone * c.workTone / 2.0);
    const double el = std::sqrt(1.0 + kIterativeN * c.dc * c.dc);
    const double ex = std::sqrt(1.0 + kIterativeN * (c.dc * c.dc + c.tone * c.tone / 2.0));
    const double r = ex / ew;
    const double bb = std::min(el / std::max(ex - el, 1.0), 1.0);
    const double gh = std::min(0.05 * (1.0 + bb) / r, 1.0);
    const double gl = std::min(0.1 * (1.0 + bb) / r, 1.0);
    double mean = 0.0;
    for (int32_t i = 0; i < kIterativeN; ++i) mean += b.working[i];
    mean /= kIterativeN;
    const std::string at = std::to_string(c.workTone) + " " + std::to_string(c.dc);
    EXPECT_NEAR(mean, gl * c.dc, 1e-3 * c.dc + 0.01) << at;
    EXPECT_NEAR(toneAmplitude(b.working.data(), 0, kIterativeN, 85.0 / kIterativeN), gh * c.tone,
                1e-3 * c.tone + 0.01)
        << at;
  }
}

// Band form (bass mode off), on DC levels: each band scaled, its excess
// over its level taken with a doubled slope, then the two joined: the
// larger when both are positive, the more negative when both are
// negative, nothing when the signs differ.
TEST(BassChannel, BandFormJoinsTheExcessOfBothBands) {
  FftSetups setups;
  struct Case {
    double x, y, g1, g2, l1, l2, expected;
  };
  auto excess = [](double v, double l) {
    if (v > l) return std::min(2.0 * (v - l), v);
    if (v < -l) return std::max(2.0 * (v + l), v);
    return 0.0;
  };
  const Case cases[] = {
      {10000.0, 5000.0, 1.0, 1.0, 0.0, 0.0, 10000.0},
      {10000.0, -5000.0, 1.0, 1.0, 0.0, 0.0, 0.0},
      {-8000.0, -12000.0, 1.0, 1.0, 0.0, 0.0, -12000.0},
      {20000.0, 3000.0, 1.0, 1.0, 0.5, 0.0, excess(20000.0, 16384.0)},
      {20000.0, 3000.0, 0.5, 2.0, 0.25, 0.1,
       std::max(excess(10000.0, 8192.0), excess(6000.0, 3276.8))},
      {-30000.0, -1000.0, 1.0, 1.0, 0.75, 0.75, excess(-30000.0, 24576.0)},
      {20000.0, 20000.0, 0.0, 0.0, 0.0, 0.0, 20000.0},  // both scales 0: X stays
  };
  for (const Case& c : cases) {
    BassFixture b;
    IterativeStageSettings& s = b.f.stage->settings;
    s.bassScale1 = float(c.g1);
    s.bassScale2 = float(c.g2);
    s.bassLevel1 = float(c.l1);
    s.bassLevel2 = float(c.l2);
    std::fill(b.X.begin(), b.X.begin() + kIterativeN, float(c.x));
    std::fill(b.Y.begin(), b.Y.begin() + kIterativeN, float(c.y));
    b.run();
    double mean = 0.0;
    for (int32_t i = 0; i < kIterativeN; ++i) mean += b.working[i];
    mean /= kIterativeN;
    // Scale 0 on both skips the rest: X keeps its scaled value (0 here).
    const double expected = (c.g1 <= 0.0 && c.g2 <= 0.0) ? 0.0 : c.expected;
    EXPECT_NEAR(mean, expected, 0.02 + 1e-5 * std::fabs(c.x))
        << c.x << " " << c.y << " " << c.g1 << " " << c.l1;
  }
}

// In the final clipper's composite pass with "Also composite clip low
// frequencies" on: the stage runs on both channels (its lanes take the
// drivers' limit spectra) and changes the output; threaded and not, the
// output is the same, holds no NaN and its composite stays within 1 dB of
// the output without the stage (the composite stage after it holds it).
// Emulated: without the threaded run (the emulator runs the guest's threads
// on the host's memory order: the host's run compares them).
TEST(IterativeStage, RunsInTheFinalClipperWithCompositeLowFrequencies) {
  constexpr int32_t kLength = 16384;
  ClipperSettings settings;
  fillBuiltInClipperSettings(&settings);
  settings.LdZarDef = 0;  // the record itself, not the built-in tuning
  settings.COMPOST = 1;
  const double drive = std::pow(10.0, 10.0 / 20.0) * kFullScale;
  const std::vector<double> a = pinkProgramme(kLength, 15000.0, 81);
  const std::vector<double> b = pinkProgramme(kLength, 15000.0, 82);
  std::vector<double> l(kLength), r(kLength);
  for (int32_t i = 0; i < kLength; ++i) {
    l[i] = drive * a[i];
    r[i] = drive * b[i];
  }
  std::vector<std::vector<double>> outputs[3];
  const void* limits[3] = {};
  // The channels clip with their drivers, as in the program.
  struct Drivers {
    Drivers() { installEngineDrivers(true); }
    ~Drivers() { installEngineDrivers(false); }
  } drivers;
  for (const int32_t run : casesHere({0, 1, 2}, {0, 2})) {
    // Runs 0 and 1: the stage unthreaded and threaded; run 2: without it.
    ClipRunner runner(12, &settings, 1);
    auto composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(14);
    auto stages = std::make_unique<ClipStageRunner>();
    auto stage = std::make_unique<IterativeClipStage>();
    stages->iterative = run < 2 ? stage.get() : nullptr;
    runner.clipper->workerPart->stages = stages.get();
    stages->composite = composite.get();
    stages->records = runner.records;
    stages->threaded = run == 1 ? 1 : 0;
    runner.composite = composite.get();
    runner.followSubcarrier(composite.get(), kLength);
    std::unique_ptr<ChannelWorker> worker;
    if (run == 1) worker = std::make_unique<ChannelWorker>(runner.records[1]);
    outputs[run] = runner.run({l, r});
    worker.reset();
    limits[run] = stage->lanes[1].limitSpectrum;
    runner.clipper->workerPart->stages = nullptr;
  }
  EXPECT_NE(limits[0], nullptr);
  if (!outputs[1].empty()) {
    EXPECT_EQ(outputs[0], outputs[1]);
  }
  EXPECT_NE(outputs[0], outputs[2]);
  double peak[2] = {};
  for (int32_t run = 0; run < 2; ++run) {
    const std::vector<std::vector<double>>& o = outputs[run == 0 ? 0 : 2];
    for (int32_t i = 0; i < kLength; ++i) {
      ASSERT_TRUE(std::isfinite(o[0][i]) && std::isfinite(o[1][i])) << i;
      for (double sub : {1.0, -1.0}) {
        const double c = o[0][i] + o[1][i] + sub * (o[0][i] - o[1][i]);
        peak[run] = std::max(peak[run], std::fabs(c));
      }
    }
  }
  std::printf("composite peak with the stage %.2f dB, without %.2f dB over full-scale mono\n",
              20.0 * std::log10(peak[0] / (2.0 * kFullScale)),
              20.0 * std::log10(peak[1] / (2.0 * kFullScale)));
  EXPECT_LE(20.0 * std::log10(peak[0] / peak[1]), 1.0);
}

// Programme at 30 % of full scale (nothing reaches the ceiling) through
// the stage: what it changes, band by band, against the input.
// Energy of the error out - in over [lo, hi) Hz against that of the input.
double errorDb(const std::vector<float>& out, const std::vector<float>& in, double lo, double hi) {
  std::vector<float> e(kIterativeN + 4, 0.0f);
  for (int32_t i = 0; i < kIterativeN; ++i) e[i] = out[i] - in[i];
  return 10.0 * std::log10(bandEnergy(e, lo, hi) / bandEnergy(in, lo, hi));
}

// Programme at 30 % of full scale reaches no ceiling. The full band is cut
// above F2 (falling to F2 + 100 Hz) before it is split, so without the
// full-band save the programme loses what lay just above F2 (the stage is
// otherwise transparent); the save puts the full band's top back from its
// copy and the error there falls to the level of the rest. The loss
// follows F2.
TEST(IterativeStage, FullBandSaveRebuildsWhatTheBassEdgeCut) {
  FftSetups setups;
  for (float F2 : {250.0f, 400.0f}) {
    for (uint8_t save : {uint8_t(0), uint8_t(1)}) {
      StageFixture f;
      f.stage->settings.F2 = F2;
      f.stage->settings.fullBandSave = save;
      std::vector<float> pair[2];
      for (int32_t c = 0; c < 2; ++c) {
        const std::vector<double> x = pinkProgramme(kIterativeN, 15000.0, 101 + c);
        pair[c].assign(kIterativeN + 4, 0.0f);
        for (int32_t i = 0; i < kIterativeN; ++i) pair[c][i] = float(0.3 * kFullScale * x[i]);
      }
      const std::vector<float> input = pair[0];
      f.run(pair);
      const std::string at = "F2 " + std::to_string(int(F2)) + " save " + std::to_string(save);
      const double edge = errorDb(pair[0], input, F2, F2 + 50.0);
      std::printf("%s: error just above F2 %.1f dB\n", at.c_str(), edge);
      if (save) {
        EXPECT_LT(edge, -45.0) << at;
      } else {
        EXPECT_GT(edge, -25.0) << at;
      }
      EXPECT_LT(errorDb(pair[0], input, 40.0, F2 - 30.0), -40.0) << at;
      EXPECT_LT(errorDb(pair[0], input, F2 + 100.0, 10000.0), -40.0) << at;
    }
  }
}

// A 15.5 kHz tone at 2.5 x full scale, above every repair pass's upper
// edge: the passes clip it at level fraction B (2.0), so it leaves the
// high band at the fundamental of a sine clipped at 2.0; with the shaping
// switch the passes centred at 13 kHz and above clip at full scale, and it
// leaves at that of a sine clipped at 1.0 (both worked out here in
// double).
TEST(IterativeStage, ShapingHoldsTheTopPassesToFullScale) {
  FftSetups setups;
  auto clippedFundamental = [](double a, double c) {
    const int32_t m = 1 << 16;
    double b = 0.0;
    for (int32_t i = 0; i < m; ++i) {
      const double s = std::sin(2.0 * kPi * i / m);
      b += std::clamp(a * s, -c, c) * s;
    }
    return 2.0 * b / m;
  };
  constexpr double kCycles = 1323.0;  // 15,504 Hz
  for (uint8_t shaping : {uint8_t(0), uint8_t(1)}) {
    StageFixture f;
    f.stage->settings.shaping = shaping;
    std::vector<float> pair[2];
    for (int32_t c = 0; c < 2; ++c) {
      pair[c].assign(kIterativeN + 4, 0.0f);
      for (int32_t i = 0; i < kIterativeN; ++i)
        pair[c][i] = float(2.5 * kFullScale * std::sin(2.0 * kPi * kCycles * i / kIterativeN));
    }
    f.run(pair);
    const float* work = f.stage->buffer(IterativeClipStage::kWork, 0);
    const double got = toneAmplitude(work, 0, kIterativeN, kCycles / kIterativeN) / kFullScale;
    const double want = clippedFundamental(2.5, shaping ? 1.0 : f.stage->settings.levelB);
    std::printf("shaping %d: %.3f of full scale, a clipped sine %.3f\n", int(shaping), got, want);
    EXPECT_LT(std::fabs(20.0 * std::log10(got / want)), 1.5) << int(shaping);
  }
}

// A 105 Hz tone at 0.8 of full scale, alone and with an 8.2 kHz tone at
// 0.8 (together over the ceiling). The difference signals hold what each
// band adds to the clip of the others: pair 2 = clip(full + low + mid +
// high) - clip(full + low + mid), whose bass pair 5 keeps; pair 1 =
// clip(low + mid + high) - clip(low + mid), high-passed. Alone, the tone
// adds nothing (both pairs empty); with the high tone, pair 5 carries the
// bass the clip took (between -40 and -6 dB of the tone) and pair 1 the
// high tone, under the ceiling on its own, at its level.
TEST(IterativeStage, DifferenceSignalsHoldWhatTheHighBandAddsToTheClip) {
  FftSetups setups;
  constexpr double kBass = 9.0, kHigh = 700.0;  // cycles per frame: 105, 8,203 Hz
  for (double high : {0.0, 0.8}) {
    StageFixture f;
    std::vector<float> pair[2];
    for (int32_t c = 0; c < 2; ++c) {
      pair[c].assign(kIterativeN + 4, 0.0f);
      for (int32_t i = 0; i < kIterativeN; ++i)
        pair[c][i] = float(kFullScale * (0.8 * std::sin(2.0 * kPi * kBass * i / kIterativeN) +
                                         high * std::sin(2.0 * kPi * kHigh * i / kIterativeN)));
    }
    f.run(pair);
    const float* p5 = f.stage->buffer(IterativeClipStage::kAnalysis5, 0);
    const float* p1 = f.stage->buffer(IterativeClipStage::kAnalysis1, 0);
    const double bass = toneAmplitude(p5, 0, kIterativeN, kBass / kIterativeN) / (0.8 * kFullScale);
    const double top = toneAmplitude(p1, 0, kIterativeN, kHigh / kIterativeN);
    std::printf("high %.1f: pair 5 bass %.1f dB of the tone, pair 1 high %.1f\n", high,
                20.0 * std::log10(bass + 1e-30), top);
    if (high == 0.0) {
      EXPECT_LT(bass, 1e-4);
      EXPECT_LT(top, 1.0);
    } else {
      EXPECT_GT(20.0 * std::log10(bass), -40.0);
      EXPECT_LT(20.0 * std::log10(bass), -6.0);
      EXPECT_LT(std::fabs(20.0 * std::log10(top / (high * kFullScale))), 0.5);
    }
  }
}

// The engines' high gain (2.0 here) follows the high band's share of the
// bands' energy: u = clamp(4 (Ew / Eb - 0.1), 0, 1), gain 1 + u (2 - 1).
// Tones under the ceiling give the bands their own energies: a 105 Hz tone
// alone (u = 0), with an 8.2 kHz tone at sqrt(0.2) of its amplitude (Ew /
// Eb = 0.2, u = 0.4) and with one louder than itself (u = 1).
TEST(IterativeStage, HighGainFollowsTheHighBandsShare) {
  FftSetups setups;
  constexpr double kBass = 9.0, kHigh = 700.0;
  struct Case {
    double high;  // amplitude against the bass tone's
    double gain;
  };
  for (const Case c : {Case{0.0, 1.0}, Case{std::sqrt(0.2), 1.4}, Case{1.2, 2.0}}) {
    StageFixture f;
    f.stage->highGain[0] = f.stage->highGain[1] = 2.0f;
    std::vector<float> pair[2];
    for (int32_t ch = 0; ch < 2; ++ch) {
      pair[ch].assign(kIterativeN + 4, 0.0f);
      for (int32_t i = 0; i < kIterativeN; ++i)
        pair[ch][i] = float(0.4 * kFullScale *
                            (std::sin(2.0 * kPi * kBass * i / kIterativeN) +
                             c.high * std::sin(2.0 * kPi * kHigh * i / kIterativeN)));
    }
    f.run(pair);
    EXPECT_NEAR(f.stage->highGain[0], c.gain, 0.05) << c.high;
    EXPECT_EQ(f.stage->highGain[1], f.stage->highGain[0]) << c.high;
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
