// The clip-stage runner's per-channel engine jobs and the composite pass
// that uses them: the drive sections (channel 1 on the worker), the
// engines' spectral step on both channels with each channel's own
// arguments, and a whole composite pass of the final clipper giving the
// same bits on one thread and on several, with the engines' own tails and
// with the twin clip stages in their place.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../channel_worker.h"
#include "../clip_runner.h"
#include "../clip_signals.h"
#include "../composite_measures.h"
#include "../fft_setups.h"
#include "blocks/clip/clipper_settings.h"
#include "blocks/composite_filter.h"
#include "blocks/spectrum_layout.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/clip_stages_hook.h"
#include "clipper/engine/final_clipper_job.h"
#include "clipper/engine/spectral_limit_passes.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/iterative_stage.h"
#include "clipper/stages/twin_stage.h"
#include "dsp/fft.h"
#include "support/emulated_cases.h"

namespace quillon {
namespace clip_test {
namespace {

// Records where and with what each channel's drive part ran.
struct RecordingDriveParts final : ClipStageRunner::DriveParts {
  void drivePart(int32_t channel, const float* frame, const float* peak, float* energy) override {
    thread[channel] = std::this_thread::get_id();
    frames[channel] = frame;
    peaks[channel] = peak;
    order[calls.fetch_add(1)] = channel;
    *energy = 10.0f + float(channel);
  }
  std::thread::id thread[2];
  const float* frames[2] = {};
  const float* peaks[2] = {};
  int32_t order[4] = {-1, -1, -1, -1};
  std::atomic<int32_t> calls{0};
};

// Job 80: channel 0's drive part on the calling thread, channel 1's on the
// worker with the channel-1 inputs of the record; without a running worker
// (not threaded, or the worker's record not running) both here, channel 0
// first. Each channel's energy reaches its own slot.
TEST(ClipStageRunner, DriveSectionsRunChannelOneOnTheWorker) {
  struct Case {
    const char* name;
    uint8_t threaded;
    bool worker;
  };
  const Case cases[] = {
      {"threaded", 1, true}, {"not threaded", 0, true}, {"worker not running", 1, false}};
  for (const Case& c : cases) {
    ClipStageRunner runner;
    ChannelRecord records[2];
    runner.records = records;
    runner.threaded = c.threaded;
    RecordingDriveParts parts;
    runner.driveParts = &parts;
    std::vector<float> a(8), b(8);
    const float* frame[2] = {a.data(), a.data() + 4};
    const float* peak[2] = {b.data(), b.data() + 4};
    float energies[2] = {0.0f, 0.0f};
    std::unique_ptr<ChannelWorker> worker;
    if (c.worker) worker = std::make_unique<ChannelWorker>(records[1]);
    runner.runDriveSections(frame, peak, energies);
    const std::thread::id worker1 = c.worker ? worker->thread.get_id() : std::thread::id();
    worker.reset();
    EXPECT_EQ(parts.calls.load(), 2) << c.name;
    EXPECT_EQ(parts.thread[0], std::this_thread::get_id()) << c.name;
    if (c.threaded && c.worker) {
      EXPECT_EQ(parts.thread[1], worker1) << c.name;
    } else {
      EXPECT_EQ(parts.thread[1], std::this_thread::get_id()) << c.name;
      EXPECT_EQ(parts.order[0], 0) << c.name;
    }
    for (int32_t ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(parts.frames[ch], frame[ch]) << c.name;
      EXPECT_EQ(parts.peaks[ch], peak[ch]) << c.name;
      EXPECT_EQ(energies[ch], 10.0f + float(ch)) << c.name;
    }
  }
}

// Job 96 on two engines that drove different programme: each channel's
// step runs with its own engine, its own arguments and gain and its own
// spectrum (transformed first, or handed over transformed), whether
// channel 1 runs on the worker or here; the result equals each engine's
// step run alone, and that step changed the frame.
TEST(ClipStageRunner, EngineStepRunsEachChannelWithItsOwnEngineAndArguments) {
  FftSetups setups;
  constexpr int32_t kOrder = 12, kN = 1 << kOrder;
  struct Engine {
    Engine() : d(std::make_unique<clip::ChannelClipDriver>()), spectrum(kN + 4), out(kN) {}
    std::unique_ptr<clip::ChannelClipDriver> d;
    std::vector<float> spectrum, out;
  };
  Engine engines[2];
  for (int32_t c = 0; c < 2; ++c) {
    const std::vector<double> x = pinkProgramme(kN, 15000.0, 31 + c);
    std::vector<float> in(kN);
    for (int32_t i = 0; i < kN; ++i) in[i] = float(3.16 * kFullScale * x[i]);
    ASSERT_EQ(engines[c].d->drivePart(48000.0f, kOrder, engines[c].spectrum.data(), in.data(),
                                      in.data(), engines[c].out.data(), 0, nullptr),
              clip::ChannelClipDriver::DriveOutcome::kTail);
  }
  // (pass, pair, passes, 1,024 overlap, short overlap, pass limit)
  const int32_t args[2][6] = {{0, 0, 2, 0, 0, 0}, {1, 0, 3, 0, 0, 0}};
  const float gains[2] = {0.0f, 0.25f};
  auto frameOf = [&](int32_t c) {
    const float* w = engines[c].d->workingFrame();
    return std::vector<float>(w, w + kN + 4);
  };
  const std::vector<float> start[2] = {frameOf(0), frameOf(1)};
  // Each engine's step alone, on a copy of its frame.
  std::vector<float> alone[2];
  int32_t aloneResult[2] = {};
  for (int32_t c = 0; c < 2; ++c) {
    auto driver = std::make_unique<clip::ChannelClipDriver>();
    std::vector<float> spectrum(kN + 4), out(kN);
    const std::vector<double> x = pinkProgramme(kN, 15000.0, 31 + c);
    std::vector<float> in(kN);
    for (int32_t i = 0; i < kN; ++i) in[i] = float(3.16 * kFullScale * x[i]);
    driver->drivePart(48000.0f, kOrder, spectrum.data(), in.data(), in.data(), out.data(), 0,
                      nullptr);
    std::vector<float> work(16 * kN), buf(kN + 4);
    forwardUnpacked(fftSetupTable[kOrder], driver->workingFrame(), driver->workingFrame(),
                    work.data());
    aloneResult[c] = clip::stftLimitStep(driver->stft, buf.data(), args[c][0], args[c][1], gains[c],
                                         args[c][2], args[c][3], args[c][4], args[c][5], 1, 0);
    const float* r = aloneResult[c] == 0 ? driver->workingFrame() : driver->workingFrame() + 16416;
    alone[c].assign(r, r + kN);
  }
  // Threaded or not; the spectra transformed by the step (transform byte)
  // or handed over already transformed (the step must not transform again).
  for (int32_t run = 0; run < 3; ++run) {
    const uint8_t threaded = run == 1 ? 1 : 0, transform = run < 2 ? 1 : 0;
    // Both engines back at the frames their drive parts left.
    std::vector<float> work(16 * kN);
    for (int32_t c = 0; c < 2; ++c) {
      std::copy(start[c].begin(), start[c].end(), engines[c].d->workingFrame());
      if (!transform)
        forwardUnpacked(fftSetupTable[kOrder], engines[c].d->workingFrame(),
                        engines[c].d->workingFrame(), work.data());
    }
    ClipStageRunner runner;
    ChannelRecord records[2];
    runner.records = records;
    runner.threaded = threaded;
    runner.clip.setGeometry(kOrder, 48000.0f);
    std::vector<float> scratch[2] = {std::vector<float>(kN + 4), std::vector<float>(kN + 4)};
    for (int32_t c = 0; c < 2; ++c) {
      runner.stepContexts[c] = &engines[c].d->stft;
      runner.spectrumPairB[c] = scratch[c].data();
    }
    float* spectra[2] = {engines[0].d->workingFrame(), engines[1].d->workingFrame()};
    std::unique_ptr<ChannelWorker> worker;
    if (threaded) worker = std::make_unique<ChannelWorker>(records[1]);
    const int32_t result =
        runner.splitStageStep(args[0], args[1], gains[0], gains[1], 1, 0, transform, spectra);
    if (threaded) {
      worker.reset();
    }
    EXPECT_EQ(result, aloneResult[0]) << run;
    for (int32_t c = 0; c < 2; ++c) {
      const int32_t k = c == 0 ? result : aloneResult[1];
      const float* r = engines[c].d->workingFrame() + 16416 * k;
      for (int32_t i = 0; i < kN; ++i)
        ASSERT_EQ(r[i], alone[c][i]) << "run " << run << " channel " << c << " " << i;
    }
  }
  // The step is no copy: it changed each channel's frame.
  for (int32_t c = 0; c < 2; ++c)
    EXPECT_FALSE(std::equal(alone[c].begin(), alone[c].end(), start[c].begin())) << c;
}

// One composite pass of the final clipper over (l, r) through its stage
// runner, with the iterative stage and the twin clip stages where asked, on
// one thread or with the chain worker: the output and the worker's jobs.
struct CompositePass {
  std::vector<std::vector<double>> output;
  int32_t jobs = 0;
};
CompositePass runCompositePass(
    ClipperSettings& settings, const std::vector<double>& l, const std::vector<double>& r,
    bool threaded, bool iterative, bool twin, int32_t cpuLimitLevel = 0,
    const std::function<void(FinalClipper&, TwinClipStage&)>& prepare = nullptr) {
  const int32_t length = int32_t(l.size());
  ClipRunner runner(12, &settings, 1);
  runner.clipper->options.cpuLimitLevel = cpuLimitLevel;
  auto composite = std::make_unique<CompositeFilter>();
  composite->setSizeLog2(14);
  auto stages = std::make_unique<ClipStageRunner>();
  auto stage = std::make_unique<IterativeClipStage>();
  auto twinStage = std::make_unique<TwinClipStage>();
  stages->iterative = iterative ? stage.get() : nullptr;
  stages->composite = composite.get();
  stages->records = runner.records;
  stages->threaded = uint8_t(threaded);
  runner.clipper->workerPart->stages = stages.get();
  runner.clipper->workerPart->twin = twin ? twinStage.get() : nullptr;
  FinalClipperJob job;
  job.clipper = runner.clipper.get();
  runner.clipper->jobTarget = &job;
  runner.useWorkers = uint8_t(threaded);
  runner.composite = composite.get();
  runner.followSubcarrier(composite.get(), length);
  if (prepare) prepare(*runner.clipper, *twinStage);
  std::unique_ptr<ChannelWorker> worker;
  if (threaded) worker = std::make_unique<ChannelWorker>(runner.records[1]);
  CompositePass pass;
  pass.output = runner.run({l, r});
  if (threaded) pass.jobs = worker->jobs.load();
  worker.reset();
  runner.clipper->workerPart->stages = nullptr;
  runner.clipper->workerPart->twin = nullptr;
  return pass;
}

// The threaded composite pass below: 8 frames, on the 32-bit ARM build (an
// emulator, or the board, at a fraction of the host's speed) 4, each with
// its jobs on the worker.
#if defined(__arm__)
constexpr int32_t kThreadedPassLength = 8192;
#else
constexpr int32_t kThreadedPassLength = 16384;
#endif

// A composite pass of the final clipper with its stage runner, with and
// without "Also composite clip low frequencies" (the iterative stage
// between the drive parts and the tails): one thread and several give the
// same bits, with the drive parts, the tails and the stage's own jobs on
// the worker; the output holds no NaN and each channel stays near the
// ceiling.
TEST(ClipStages, CompositePassThreadedGivesTheSameBits) {
  constexpr int32_t kLength = kThreadedPassLength;
  const double drive = std::pow(10.0, 10.0 / 20.0) * kFullScale;
  const std::vector<double> a = pinkProgramme(kLength, 15000.0, 91);
  const std::vector<double> b = pinkProgramme(kLength, 15000.0, 92);
  std::vector<double> l(kLength), r(kLength);
  for (int32_t i = 0; i < kLength; ++i) {
    l[i] = drive * a[i];
    r[i] = drive * b[i];
  }
  struct Drivers {
    Drivers() { installEngineDrivers(true); }
    ~Drivers() { installEngineDrivers(false); }
  } drivers;
  for (uint8_t low : {0, 1}) {
    ClipperSettings settings;
    fillBuiltInClipperSettings(&settings);
    settings.LdZarDef = 0;
    settings.COMPOST = low;
    std::vector<std::vector<double>> outputs[2];
    int32_t jobs = 0;
    for (int32_t threaded = 0; threaded < 2; ++threaded) {
      CompositePass pass = runCompositePass(settings, l, r, threaded != 0, true, false);
      outputs[threaded] = std::move(pass.output);
      if (threaded) jobs = pass.jobs;
    }
    const std::vector<std::vector<double>>& o = outputs[0];
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < kLength; ++i) {
        ASSERT_EQ(outputs[0][c][i], outputs[1][c][i]) << "low " << int(low) << " " << c << " " << i;
        ASSERT_TRUE(std::isfinite(o[c][i]));
      }
      const double peakDb = 20.0 * std::log10(peakOf(o[c], 0, kLength) / kFullScale);
      std::printf("low %d channel %d peak %.2f dBFS\n", int(low), c, peakDb);
      EXPECT_LE(peakDb, 0.5) << "low " << int(low);
    }
    // Per frame at least the drive parts and the tails went to the worker.
    EXPECT_GE(jobs, 2 * (kLength / 2048)) << "low " << int(low);
  }
}

// Peak of the stereo composite of a pair (38 kHz subcarrier, four times
// the rate), over full-scale mono, dB.
double pairCompositeOverDb(const std::vector<double>& l, const std::vector<double>& r) {
  const std::vector<float> lf(l.begin(), l.end()), rf(r.begin(), r.end());
  return 20.0 * std::log10(compositePeak(lf, rf, 0, int32_t(l.size())) / (2.0 * kFullScale));
}

// A composite pass whose split passes and final pass are the twin clip
// stages over both channels: one thread and several give the same bits
// (the engine steps and the splits on the worker), the stages change the
// output against the engines' own tails, and the composite of the driven
// programme comes down to within 1 dB of full-scale mono.
TEST(ClipStages, CompositePassThroughTheTwinStagesThreadedGivesTheSameBits) {
  constexpr int32_t kLength = 16384;
  const double drive = std::pow(10.0, 10.0 / 20.0) * kFullScale;
  const std::vector<double> a = pinkProgramme(kLength, 15000.0, 93);
  const std::vector<double> b = pinkProgramme(kLength, 15000.0, 94);
  std::vector<double> l(kLength), r(kLength);
  for (int32_t i = 0; i < kLength; ++i) {
    l[i] = drive * a[i];
    r[i] = 0.6 * drive * b[i] - 0.4 * drive * a[i];
  }
  const double inputOverDb = pairCompositeOverDb(l, r);
  ASSERT_GE(inputOverDb, 6.0);
  struct Drivers {
    Drivers() { installEngineDrivers(true); }
    ~Drivers() { installEngineDrivers(false); }
  } drivers;
  ClipperSettings settings;
  fillBuiltInClipperSettings(&settings);
  settings.LdZarDef = 0;
  // CPU limit levels 0 (the eightfold and sixteenfold routes) and 5 (the
  // limit step and fourfold routes, fourfold pre-clip passes).
  for (int32_t level : {0, 5}) {
    // Runs 0 and 1: with the twin stages, one thread and several; run 2:
    // the engines' own tails.
    std::vector<std::vector<double>> outputs[3];
    int32_t jobs[3] = {};
    for (int32_t run = 0; run < 3; ++run) {
      CompositePass pass = runCompositePass(settings, l, r, run != 0, false, run < 2, level);
      outputs[run] = std::move(pass.output);
      jobs[run] = pass.jobs;
    }
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < kLength; ++i) {
        ASSERT_EQ(outputs[0][c][i], outputs[1][c][i]) << level << " " << c << " " << i;
        ASSERT_TRUE(std::isfinite(outputs[0][c][i])) << level << " " << c << " " << i;
      }
    EXPECT_NE(outputs[0], outputs[2]) << level;
    // The twin stages hand many more jobs to the worker than the tails
    // (one per frame).
    EXPECT_GT(jobs[1], 4 * jobs[2]) << level;
    const double overDb[2] = {pairCompositeOverDb(outputs[0][0], outputs[0][1]),
                              pairCompositeOverDb(outputs[2][0], outputs[2][1])};
    std::printf(
        "level %d: input %.2f dB, twin stages %.2f dB, engines' tails %.2f dB over full-scale "
        "mono; worker jobs %d / %d\n",
        level, inputOverDb, overDb[0], overDb[1], jobs[1], jobs[2]);
    EXPECT_LE(overDb[0], 1.0) << level;
  }
}

// Driven programme of the composite-pass tests (+10 dB pink, partly
// anti-phase so that the composite is driven too).
void drivenPair(std::vector<double>& l, std::vector<double>& r, int32_t length) {
  const double drive = std::pow(10.0, 10.0 / 20.0) * kFullScale;
  const std::vector<double> a = pinkProgramme(length, 15000.0, 95);
  const std::vector<double> b = pinkProgramme(length, 15000.0, 96);
  l.resize(length);
  r.resize(length);
  for (int32_t i = 0; i < length; ++i) {
    l[i] = drive * a[i];
    r[i] = 0.6 * drive * b[i] - 0.4 * drive * a[i];
  }
}

// The channel drivers installed for the clippers a test makes, as the
// program installs them at start-up.
struct InstalledDrivers {
  InstalledDrivers() { installEngineDrivers(true); }
  ~InstalledDrivers() { installEngineDrivers(false); }
};

// The built-in clipper settings, used as they stand.
void useBuiltInSettings(ClipperSettings& settings) {
  fillBuiltInClipperSettings(&settings);
  settings.LdZarDef = 0;
}

// "Oversampled pre-clipping (CPU!)" opens the eightfold and sixteenfold
// routes of the second clip call of every split pass only on path 1
// ("Bass clipping delay legacy mode") at CPU limit level 0: there it
// changes the output, elsewhere the output keeps its bits. Emulated: the
// case where the routes run (where they do not, the same frames take the
// same calls with the switch on or off).
TEST(ClipStages, OversampledPreClipActsOnPathOneAtLevelZeroOnly) {
  constexpr int32_t kLength = 8192;
  std::vector<double> l, r;
  drivenPair(l, r, kLength);
  InstalledDrivers drivers;
  struct Case {
    uint8_t path;
    int32_t level;
    bool changes;
  };
  for (const Case& c : casesHere<Case>({{1, 0, true}, {0, 0, false}, {1, 1, false}, {1, 3, false}},
                                       {{1, 0, true}})) {
    std::vector<std::vector<double>> out[2];
    for (uint8_t on : {0, 1}) {
      ClipperSettings settings;
      useBuiltInSettings(settings);
      settings.LdLegacy = c.path;
      settings.COMPMpPO = on;
      out[on] = runCompositePass(settings, l, r, false, false, true, c.level).output;
      for (int32_t ch = 0; ch < 2; ++ch)
        for (double v : out[on][ch]) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(out[0] != out[1], c.changes) << "path " << int(c.path) << " level " << c.level;
  }
}

// Two split passes and the extra one: the split passes run their two clip
// calls with 3, 3 and, in the third pass, 1 regular iteration each, then the
// per-channel stage runs (its iterations are the drive's pass count).
TEST(ClipStages, ExtraPassRunsAThirdSplitPassOfOneIteration) {
  constexpr int32_t kLength = 4096;
  std::vector<double> l, r;
  drivenPair(l, r, kLength);
  InstalledDrivers drivers;
  ClipperSettings settings;
  useBuiltInSettings(settings);
  // Regular iterations of every call of the stage in the frame: a call
  // starts with the input (stage 87), then its iterations (pre-iterations
  // negative).
  struct Count {
    std::vector<int32_t> perCall;
  } count;
  runCompositePass(settings, l, r, false, false, true, 0,
                   [&count](FinalClipper& clipper, TwinClipStage& twin) {
                     for (int32_t c = 0; c < 2; ++c) {
                       // The tail view shows a driver only while its tail is
                       // due: asked for here as if it were.
                       clipper.tailPending[c] = 1;
                       clip::ChannelClipDriver* d = engineTail(clipper, c).driver;
                       clipper.tailPending[c] = 0;
                       ASSERT_NE(d, nullptr);
                       d->switches.passMode = 2;
                       d->switches.extraPass = 1;
                     }
                     twin.observerOwner = &count;
                     twin.observer = [](void* owner, int32_t stage, float* const*) {
                       auto& calls = static_cast<Count*>(owner)->perCall;
                       if (stage == TwinClipStage::kInputStage) {
                         calls.push_back(0);
                       } else if (stage >= 0 && !calls.empty()) {
                         ++calls.back();
                       }
                     };
                   });
  // Every frame: 6 split-pass calls and the per-channel one.
  const int32_t frames = int32_t(count.perCall.size()) / 7;
  ASSERT_GE(frames, 1);
  ASSERT_EQ(count.perCall.size(), size_t(7 * frames));
  for (int32_t frame = 0; frame < frames; ++frame) {
    const int32_t* calls = count.perCall.data() + 7 * frame;
    const int32_t expected[6] = {3, 3, 3, 3, 1, 1};
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(calls[k], expected[k]) << frame << " " << k;
    EXPECT_GE(calls[6], 1) << frame;
  }
}

// In each split pass the second clip call restores the lows of its frame
// from the spectrum of that channel's frame as the pass starts in that hop
// (a spectrum the pass's low-pass already made); from 2,400 to 4,800 Hz its
// result is faded into the pass's output. A tone in that band on each
// channel, 7 dB over full scale and advancing half a cycle from one hop to
// the next (so a spectrum of the hop before is out of phase), comes out on
// its own channel as a full-scale sine (clipped at the ceiling, harmonics
// removed) and stays off the other. The other channel's spectrum or the
// last hop's takes 4 to 13 dB off a tone. Emulated: at level 0 (level 5's
// passes run there in the Kelvomask's and the strictness tests).
TEST(ClipStages, TwinTailsKeepEachChannelsToneInTheJoinBand) {
  constexpr int32_t kLength = 32768;
  // 2,056 and 2,568 cycles over the length: 128.5 and 160.5 per hop.
  const double hz[2] = {2056.0 * kRate / kLength, 2568.0 * kRate / kLength};
  const double drive = 0.7 * std::pow(10.0, 10.0 / 20.0) * kFullScale;
  std::vector<double> l = sine(kLength, hz[0]), r = sine(kLength, hz[1]);
  for (int32_t i = 0; i < kLength; ++i) {
    l[i] *= drive;
    r[i] *= drive;
  }
  InstalledDrivers drivers;
  for (int32_t level : casesHere({0, 5}, {0})) {
    ClipperSettings settings;
    useBuiltInSettings(settings);
    const std::vector<std::vector<double>> out =
        runCompositePass(settings, l, r, false, false, true, level).output;
    for (int32_t c = 0; c < 2; ++c) {
      const std::vector<float> y(out[c].begin(), out[c].end());
      auto db = [&](double f) {
        return 20.0 *
               std::log10(toneAmplitude(y.data(), kLength / 2, kLength, f / kRate) / kFullScale);
      };
      const double own = db(hz[c]), other = db(hz[1 - c]);
      std::printf("level %d channel %d: own tone %.2f dBFS, other's %.2f dBFS\n", level, c, own,
                  other);
      EXPECT_NEAR(own, 0.0, 1.0) << "level " << level << " channel " << c;
      EXPECT_LT(other, -40.0) << "level " << level << " channel " << c;
    }
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
