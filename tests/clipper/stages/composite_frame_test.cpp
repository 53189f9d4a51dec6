// The end of a composite pass: the composite frame's band limit and
// overlap-add, and the three-band section between the engines' drive parts
// and their tails, each against figures worked out here.

#include "clipper/stages/composite_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "../channel_worker.h"
#include "../clip_runner.h"
#include "../clip_signals.h"
#include "blocks/clip/clipper_settings.h"
#include "blocks/composite_filter.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/final_clipper_job.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft.h"
#include "support/emulated_cases.h"

namespace quillon {
namespace clip_test {
namespace {

struct FftSetups {
  FftSetups() { createFftSetups(); }
  ~FftSetups() { releaseFftSetups(); }
};

// The overlap-add against the formula in double, frame after frame, with
// shaping windows that are not flat (so that each index of D, E and T
// shows): O[i] = D[i] A[i] + D[F-h+i] T[F-h+i] over the first h samples,
// A in the middle, E[i] A[i] over the last h; T keeps A's last h samples.
// A bandwidth above half the rate makes A the frame itself.
TEST(CompositeFrame, OverlapAddFollowsItsFormula) {
  FftSetups setups;
  struct Case {
    int32_t F, h;
  };
  for (const Case& c : {Case{256, 64}, Case{256, 128}, Case{1024, 0}, Case{64, 32}}) {
    auto frame = std::make_unique<CompositeFrame>();
    frame->reset();
    frame->bandwidth = 30000.0f;
    ASSERT_TRUE(frame->setFrame(c.F, c.h, 48000.0f)) << c.F;
    for (int32_t i = 0; i < c.F; ++i) {
      EXPECT_EQ(frame->headWindow[i], 1.0f);
      EXPECT_EQ(frame->tailWindow[i], 1.0f);
    }
    std::mt19937 rng(uint32_t(c.F + c.h));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int32_t i = 0; i < c.F; ++i) {
      frame->headWindow[i] = 0.5f + 0.5f * u(rng);
      frame->tailWindow[i] = 0.5f + 0.5f * u(rng);
    }
    std::vector<std::vector<double>> T(2, std::vector<double>(c.F, 0.0));
    for (int32_t k = 0; k < 3; ++k) {
      std::vector<float> x[2] = {std::vector<float>(c.F), std::vector<float>(c.F)};
      for (auto& ch : x)
        for (float& v : ch) v = 20000.0f * u(rng);
      const float* pair[2] = {x[0].data(), x[1].data()};
      frame->processSimple(3, pair);
      frame->overlapAdd();
      for (int32_t ch = 0; ch < 2; ++ch) {
        const int32_t F = c.F, h = c.h;
        const float* D = frame->headWindow;
        const float* E = frame->tailWindow;
        for (int32_t i = 0; i < F; ++i) {
          const double A = x[ch][i];
          double want = A;
          if (i < h) want = double(D[i]) * A + double(D[F - h + i]) * T[ch][F - h + i];
          if (i >= F - h) want = double(E[i]) * A;
          ASSERT_NEAR(frame->output[ch][i], want, 1e-6 * 40000.0)
              << F << " " << h << " frame " << k << " ch " << ch << " i " << i;
        }
        for (int32_t i = F - h; i < F; ++i) T[ch][i] = x[ch][i];
      }
    }
  }
  // Frames it cannot take leave it without a record: the steps do nothing.
  CompositeFrame frame;
  EXPECT_FALSE(frame.setFrame(1000, 100, 48000.0f));
  EXPECT_FALSE(frame.setFrame(256, 129, 48000.0f));
  EXPECT_FALSE(frame.setFrame(8192, 0, 48000.0f));
  EXPECT_FALSE(frame.ready());
}

// processSimple keeps what lies below the bandwidth and takes out what lies
// above its fade: a tone at 4,687.5 Hz passes, one at 18,750 Hz goes; with
// a bandwidth of 20 kHz both pass. The filter setting is the pass cut-off
// where one is set, else 16 kHz.
TEST(CompositeFrame, ProcessSimpleBandLimitsTheFrame) {
  FftSetups setups;
  constexpr int32_t F = 4096;
  auto frame = std::make_unique<CompositeFrame>();
  frame->reset();
  EXPECT_EQ(frame->bandwidth, 16000.0f);
  ASSERT_TRUE(frame->setFrame(F, F / 2, 48000.0f));
  std::vector<float> x(F), y(F);
  for (int32_t i = 0; i < F; ++i) {
    x[i] = float(10000.0 * std::sin(2 * kPi * 400 * i / F) +
                 8000.0 * std::cos(2 * kPi * 1600 * i / F));
    y[i] = float(-5000.0 * std::sin(2 * kPi * 400 * i / F));
  }
  const float* pair[2] = {x.data(), y.data()};
  struct Case {
    float bandwidth;
    double high;  // the 18,750 Hz tone's amplitude left in channel 0
  };
  for (const Case& c : {Case{16000.0f, 0.0}, Case{20000.0f, 8000.0}}) {
    frame->bandwidth = c.bandwidth;
    frame->processSimple(3, pair);
    for (int32_t i = 0; i < F; ++i) {
      const double want0 =
          10000.0 * std::sin(2 * kPi * 400 * i / F) + c.high * std::cos(2 * kPi * 1600 * i / F);
      const double want1 = -5000.0 * std::sin(2 * kPi * 400 * i / F);
      ASSERT_NEAR(frame->filtered[0][i], want0, 0.05) << c.bandwidth << " " << i;
      ASSERT_NEAR(frame->filtered[1][i], want1, 0.05) << c.bandwidth << " " << i;
    }
  }
  // A mode other than the whole frame does nothing.
  std::fill(frame->filtered[0], frame->filtered[0] + F, 3.0f);
  frame->processSimple(1, pair);
  EXPECT_EQ(frame->filtered[0][7], 3.0f);
  EXPECT_EQ(compositeBandwidth(15000), 15000.0f);
  EXPECT_EQ(compositeBandwidth(0), 16000.0f);
  EXPECT_EQ(compositeBandwidth(99999), 16000.0f);
}

// The band edge bin by bin: an impulse (every bin at 1) through the limit,
// its spectrum taken in double: bins below the cut-off bin pass whole, the
// next ceil8(F / 64) bins fall linearly to (j + 0.5) / fade under 1, the
// rest up to half the rate (its bin too) are gone.
TEST(CompositeFrame, ProcessSimpleBandEdgeFollowsItsDesign) {
  FftSetups setups;
  constexpr int32_t F = 1024, half = F / 2;
  auto frame = std::make_unique<CompositeFrame>();
  frame->reset();
  ASSERT_TRUE(frame->setFrame(F, 0, 48000.0f));
  std::vector<float> impulse(F, 0.0f), quiet(F, 0.0f);
  impulse[0] = 1.0f;
  const float* pair[2] = {impulse.data(), quiet.data()};
  frame->bandwidth = 16000.0f;
  frame->processSimple(3, pair);
  const int32_t cut = int32_t(16000.0 * F / 48000.0), fade = 16;
  for (int32_t k = 0; k <= half; ++k) {
    std::complex<double> bin = 0.0;
    for (int32_t i = 0; i < F; ++i)
      bin += double(frame->filtered[0][i]) * std::polar(1.0, -2.0 * kPi * k * i / F);
    const double want = k < cut ? 1.0 : k < cut + fade ? 1.0 - (k - cut + 0.5) / fade : 0.0;
    EXPECT_NEAR(bin.real(), want, 1e-5) << "bin " << k;
    EXPECT_NEAR(bin.imag(), 0.0, 1e-5) << "bin " << k;
  }
}

// A composite pass of the final clipper with its stage runner, with
// `prepare` run on the runner before the frames and `afterFrame` after each
// frame (the frame's first sample).
struct PassRun {
  // `threaded`: the stages and the clipper hand their second halves and
  // channels to a worker serving the chain's record 1.
  PassRun(ClipperSettings& settings, int32_t length, bool threaded = false) {
    runner = std::make_unique<ClipRunner>(12, &settings, 1);
    composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(14);
    stages = std::make_unique<ClipStageRunner>();
    stages->composite = composite.get();
    stages->records = runner->records;
    runner->clipper->workerPart->stages = stages.get();
    job.clipper = runner->clipper.get();
    runner->clipper->jobTarget = &job;
    runner->composite = composite.get();
    runner->followSubcarrier(composite.get(), size_t(length));
    if (threaded) {
      stages->threaded = 1;
      runner->useWorkers = 1;
      worker = std::make_unique<ChannelWorker>(runner->records[1]);
    }
  }
  ~PassRun() {
    worker.reset();
    runner->clipper->workerPart->stages = nullptr;
  }
  std::vector<std::vector<double>> run(const std::vector<double>& l, const std::vector<double>& r,
                                       const std::function<void(size_t)>& afterFrame) {
    const std::function<void(size_t)> subcarrier = runner->beforeFrame;
    const size_t hop = size_t(runner->geometry.size / 2);
    runner->beforeFrame = [&, subcarrier, hop](size_t s) {
      if (s > 0 && afterFrame) afterFrame(s - hop);
      subcarrier(s);
    };
    return runner->run({l, r});
  }
  struct Drivers {
    Drivers() { installEngineDrivers(true); }
    ~Drivers() { installEngineDrivers(false); }
  } drivers;
  std::unique_ptr<ClipRunner> runner;
  std::unique_ptr<CompositeFilter> composite;
  std::unique_ptr<ClipStageRunner> stages;
  FinalClipperJob job;
  std::unique_ptr<ChannelWorker> worker;
};

// Through a composite pass: the composite frame's output, frame after
// frame (its first N/2 samples, N/2 the frames' advance), is the pass's
// output stream band-limited to 16 kHz (within 0.4 % of full scale of the
// output's periodic spectrum cut at 16 kHz, worked out in double; the
// 16,898 Hz tone the output carries is ten times that): a 999 Hz tone
// goes on across every frame boundary as in the output. Without the
// composite stage (no composite filter for it) the frames meet where
// their window is 1 and 0: there the filtered frames' first halves alone,
// without the overlap-add, jump by about the tone's amplitude.
TEST(CompositeFrame, CompositePassOutputStreamIsContinuousAndBandLimited) {
  constexpr int32_t kLength = 16384;
  constexpr int32_t kHop = 2048;
  constexpr int32_t kLow = 341, kHigh = 5768;  // cycles over kLength: 999 Hz, 16,898 Hz
  std::vector<double> l(kLength);
  for (int32_t i = 0; i < kLength; ++i)
    l[i] = 0.25 * kFullScale *
           (std::sin(2 * kPi * kLow * i / kLength) + 0.1 * std::sin(2 * kPi * kHigh * i / kLength));
  for (bool compositeStage : {true, false}) {
    ClipperSettings settings;
    fillBuiltInClipperSettings(&settings);
    PassRun pass(settings, kLength);
    if (!compositeStage) pass.stages->composite = nullptr;
    std::vector<float> stream(kLength, 0.0f), heads(kLength, 0.0f);
    std::vector<bool> seen(kLength / kHop, false);
    const CompositeFrame& frame = pass.stages->compositeFrame;
    const std::vector<std::vector<double>> out = pass.run(l, l, [&](size_t s) {
      ASSERT_TRUE(frame.ready());
      ASSERT_EQ(frame.length, 2 * kHop);
      ASSERT_EQ(frame.overlap, kHop);
      for (int32_t i = 0; i < kHop; ++i) {
        stream[s + i] = frame.output[0][i];
        heads[s + i] = frame.filtered[0][i];
      }
      seen[s / kHop] = true;
    });
    // The output carries both tones.
    std::vector<float> outF(out[0].begin(), out[0].end());
    EXPECT_NEAR(toneAmplitude(outF.data(), 0, kLength, double(kLow) / kLength), 0.25 * kFullScale,
                0.01 * kFullScale);
    EXPECT_GT(toneAmplitude(outF.data(), 0, kLength, double(kHigh) / kLength), 0.02 * kFullScale);
    // Frame 0 has no previous tail and the last frame's output is not read
    // here: the stream from frame 1 to the last but one.
    const int32_t from = kHop, to = kLength - 2 * kHop;
    for (int32_t k = 1; k < kLength / kHop - 1; ++k) ASSERT_TRUE(seen[k]) << k;
    // The output stream band-limited in double: its periodic spectrum with
    // nothing from 16 kHz up.
    std::vector<std::complex<double>> spectrum(out[0].begin(), out[0].end());
    fftDouble(spectrum, false);
    const int32_t cut = int32_t(16000.0 * kLength / kRate);
    for (int32_t k = cut; k <= kLength - cut; ++k) spectrum[k] = 0.0;
    fftDouble(spectrum, true);
    std::vector<double> outLow(kLength);
    for (int32_t i = 0; i < kLength; ++i) outLow[i] = spectrum[i].real();
    double err = 0.0;
    for (int32_t i = from; i < to; ++i) err = std::max(err, std::fabs(stream[i] - outLow[i]));
    // Each boundary's step against the output's own there.
    double jump = 0.0, headJump = 0.0, ownJump = 0.0;
    for (int32_t b = from + kHop; b < to; b += kHop) {
      jump = std::max(jump, double(std::fabs(stream[b] - stream[b - 1])));
      headJump = std::max(headJump, double(std::fabs(heads[b] - heads[b - 1])));
      ownJump = std::max(ownJump, std::fabs(outLow[b] - outLow[b - 1]));
    }
    std::printf(
        "composite stage %d: stream against the output band-limited %.1f; boundary steps %.1f "
        "(output's own %.1f, filtered frames' first halves alone %.1f)\n",
        int(compositeStage), err, jump, ownJump, headJump);
    EXPECT_LT(err, 0.004 * kFullScale) << compositeStage;
    EXPECT_LT(jump, ownJump + 0.004 * kFullScale) << compositeStage;
    if (!compositeStage) {
      EXPECT_GT(headJump, 0.2 * kFullScale);
    }
  }
}

// A composite pass over a signal that no clip level reaches (each channel at
// -12 dBFS or less, its stereo composite well under full modulation) has
// nothing to clip: its output is its input at every sample, the samples
// beside each frame's half point included, where the two half frames'
// copies of them meet. What the pass may leave there is what its halves'
// band limits take from the edges they fade in: held here to -60 dBFS
// (a sample dropped to near zero at each half point, every N/2 samples,
// is a click). The subcarrier runs on across the signal's period as a
// transmitter's does (12,971 cycles over it, 38,001 Hz). With the halves on
// the worker the pass gives the same bits.
TEST(CompositeFrame, CompositePassLeavesAnUnclippedSignalAsItIs) {
  constexpr int32_t kLength = 16384;
  struct Case {
    const char* name;
    int32_t cyclesL, cyclesR;  // over kLength
    double levelL, levelR;     // of full scale
  };
  const Case cases[] = {
      {"999 Hz, L = R, -12 dBFS", 341, 341, 0.25, 0.25},
      {"L 999 Hz, R 2,250 Hz", 341, 768, 0.25, -0.2},
  };
  const double bound = 0.001 * kFullScale;
  for (const Case& c : cases) {
    std::vector<double> l(kLength), r(kLength);
    for (int32_t i = 0; i < kLength; ++i) {
      l[i] = kFullScale * c.levelL * std::sin(2 * kPi * c.cyclesL * i / kLength);
      r[i] = kFullScale * c.levelR * std::sin(2 * kPi * c.cyclesR * i / kLength);
    }
    std::vector<std::vector<double>> outs[2];
    // Emulated: unthreaded (the emulator runs the worker's thread as a host
    // thread, on the host's memory order: the host's threaded run is the
    // one that can tell).
    const std::vector<bool> threadings = casesHere({false, true}, {false});
    for (bool threaded : threadings) {
      ClipperSettings settings;
      fillBuiltInClipperSettings(&settings);
      PassRun pass(settings, kLength, threaded);
      CompositeFilter* filter = pass.composite.get();
      const int32_t n = pass.runner->geometry.size;
      pass.runner->beforeFrame = [filter, n](size_t start) {
        for (int32_t set = 0; set < 2; ++set) {
          float* s = filter->subcarrier(set);
          for (int32_t i = 0; i < 4 * n; ++i) {
            const int64_t at = (int64_t(4 * start) + i) % int64_t(4 * kLength);
            s[i] = float(std::sin(2.0 * kPi * 12971.0 * double(at) / (4.0 * kLength)));
          }
        }
      };
      outs[threaded ? 1 : 0] = pass.run(l, r, nullptr);
    }
    const std::vector<std::vector<double>>& out = outs[0];
    if (threadings.size() == 2) {
      EXPECT_EQ(outs[1], out) << c.name;
    }
    double worst = 0.0;
    int32_t at = 0, ch = 0;
    for (int32_t k = 0; k < 2; ++k) {
      const std::vector<double>& in = k == 0 ? l : r;
      for (int32_t i = 0; i < kLength; ++i) {
        const double e = std::fabs(out[k][i] - in[i]);
        if (e > worst) {
          worst = e;
          at = i;
          ch = k;
        }
      }
    }
    const double want = ch == 0 ? l[at] : r[at];
    std::printf("%s: worst %.1f at channel %d sample %d (%.1f for %.1f; %d past a frame start)\n",
                c.name, worst, ch, at, out[ch][at], want, at % 2048);
    EXPECT_LT(worst, bound) << c.name << ": channel " << ch << " sample " << at << " is "
                            << out[ch][at] << " for " << want;
  }
}

// The three-band section turned on directly (no setting feeds its switch),
// the block ending after it: a 996 Hz sine twice over full scale on both
// channels reaches the section as core A left it (the driver's first
// kernel) and leaves the pass as the section clipped it. Its fundamental
// is near that of the sine hard-clipped at full scale, (4 / pi) (theta +
// sin theta cos theta) with sin theta = 1/2 (within 7 %; measured 4.6 %
// over, the bands' join puts back part of what the clips took), with the
// bands clamped to the envelope (bypass) or the pairs clipped at 4x. With
// the difference output the pass leaves the result less the section's
// input: that input (the two outputs' difference) peaks higher and
// carries more of the fundamental than the result. With the worker the
// section gives the same bits.
TEST(CompositeBandSection, EndsTheBlockWithTheBandsClipped) {
  constexpr int32_t kLength = 16384;
  constexpr int32_t kCycles = 340;  // 996 Hz over kLength
  std::vector<double> x(kLength);
  for (int32_t i = 0; i < kLength; ++i)
    x[i] = 2.0 * kFullScale * std::sin(2 * kPi * kCycles * i / kLength);
  const double theta = std::asin(0.5);
  const double clipped = 2 * 2 / kPi * (theta + std::sin(theta) * std::cos(theta)) * kFullScale;
  int32_t workerJobs = 0;
  auto runSection = [&](uint8_t bypass, uint8_t difference, bool threaded = false) {
    ClipperSettings settings;
    fillBuiltInClipperSettings(&settings);
    PassRun pass(settings, kLength, threaded);
    ClipStageRunner::BandSection& b = pass.stages->bandSection;
    b.on = 1;
    b.bypass = bypass;
    b.outputAfterBand = 1;
    b.differenceOutput = difference;
    std::vector<double> out = pass.run(x, x, nullptr)[0];
    if (threaded) workerJobs = pass.worker->jobs.load();
    return out;
  };
  const double cycles = double(kCycles) / kLength;
  auto fundamental = [&](const std::vector<double>& y) {
    const std::vector<float> f(y.begin(), y.end());
    return toneAmplitude(f.data(), 0, kLength, cycles);
  };
  std::vector<double> after[2];
  for (uint8_t bypass : {1, 0}) {
    after[bypass] = runSection(bypass, 0);
    const double a = fundamental(after[bypass]);
    std::printf("band section bypass %d: fundamental %.1f (hard clip %.1f)\n", int(bypass), a,
                clipped);
    EXPECT_NEAR(a, clipped, 0.07 * clipped) << int(bypass);
  }
  // The pairs' clips at 4x with their second halves on the worker: the
  // same bits.
  EXPECT_EQ(runSection(0, 0, true), after[0]);
  EXPECT_GT(workerJobs, 0);
  const std::vector<double> difference = runSection(1, 1);
  std::vector<double> input(kLength);
  for (int32_t i = 0; i < kLength; ++i) input[i] = after[1][i] - difference[i];
  const double inputPeak = peakOf(input, 0, kLength);
  const double resultPeak = peakOf(after[1], 0, kLength);
  std::printf("the section's input: fundamental %.1f, peak %.1f; its result's peak %.1f\n",
              fundamental(input), inputPeak, resultPeak);
  EXPECT_LT(resultPeak, inputPeak - 0.1 * kFullScale);
  EXPECT_GT(fundamental(input), fundamental(after[1]) + 0.1 * kFullScale);
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
