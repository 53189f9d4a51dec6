// Composite clip passes on driven programme: the stereo composite made from
// the output stays near that of full-scale mono.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../clip_runner.h"
#include "../clip_signals.h"
#include "../composite_measures.h"
#include "blocks/composite_filter.h"
#include "clipper/stages/clip2ch.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft.h"
#include "runtime/process_flags.h"

namespace quillon {
namespace clip_test {
namespace {

constexpr int32_t kCompositeN = 4096;
constexpr int32_t kPasses = 16;

// A composite filter with the 38 kHz subcarrier of a frame at time 0 in
// both carrier sets (pilot and RDS off), for frames of kCompositeN.
std::unique_ptr<CompositeFilter> subcarrierComposite() {
  auto composite = std::make_unique<CompositeFilter>();
  composite->setSizeLog2(14);
  for (int32_t set = 0; set < 2; ++set) {
    float* s = composite->subcarrier(set);
    for (int32_t i = 0; i < 4 * kCompositeN; ++i)
      s[i] = float(std::sin(2.0 * kPi * kSubcarrierHz * i / (4.0 * kRate)));
  }
  return composite;
}

// Stereo programme (two seeds) of kCompositeN samples driven 10 dB over full scale.
void drivenLeftRight(uint32_t seed, std::vector<float>* l, std::vector<float>* r) {
  const double drive = std::pow(10.0, 10.0 / 20.0) * kFullScale;
  const std::vector<double> a = pinkProgramme(kCompositeN, 15000.0, seed);
  const std::vector<double> b = pinkProgramme(kCompositeN, 15000.0, seed + 1);
  l->resize(kCompositeN);
  r->resize(kCompositeN);
  for (int32_t i = 0; i < kCompositeN; ++i) {
    (*l)[i] = float(drive * a[i]);
    (*r)[i] = float(drive * b[i]);
  }
}

struct Stereo {
  const char* name;
  std::vector<double> l, r;
  double maxOverDb;
};

// +10 dB programme, an L-R square wave and tone bursts through sixteen
// passes at 16x with a flat level: the driven input's composite is 6 dB or
// more over that of full-scale mono (2 x 32768); the output's comes down to
// about 1 dB over (measured 1.05, 0.63 and 1.82 dB). The passes alone
// leave the band-limiting overshoot of the way back to the frame rate,
// most on the bursts' edges; the stage runner's level shaping is what takes
// the rest.
TEST(CompositeClip, CompositePeakAfterPassesAtSixteenTimes) {
  createFftSetups();
  {
    auto clip = std::make_unique<Clip2Ch>();
    clip->setGeometry(12, float(kRate));
    auto composite = subcarrierComposite();
    const double drive = std::pow(10.0, 10.0 / 20.0) * kFullScale;
    std::vector<double> square = squareWave(kCompositeN, 375.0, 15000.0);
    std::vector<double> bursts = toneBursts(kCompositeN, 3000.0, 10.0, 10.0);
    std::vector<double> minus(kCompositeN);
    for (int32_t i = 0; i < kCompositeN; ++i) minus[i] = -square[i];
    const Stereo cases[] = {
        {"programme", pinkProgramme(kCompositeN, 15000.0, 11),
         pinkProgramme(kCompositeN, 15000.0, 12), 1.2},
        {"L-R square", square, minus, 1.0},
        {"bursts", bursts, bursts, 2.0},
    };
    const std::vector<float> levels(kCompositeN, 1.0f);
    const double mono = 2.0 * kFullScale;
    for (const Stereo& c : cases) {
      std::vector<float> l(kCompositeN), r(kCompositeN);
      for (int32_t i = 0; i < kCompositeN; ++i) {
        l[i] = float(drive * c.l[i]);
        r[i] = float(drive * c.r[i]);
      }
      double inputOver = 0.0;
      for (int32_t from : {0, kCompositeN / 2})
        inputOver = std::max(inputOver, compositePeak(l, r, from, kCompositeN / 2) / mono);
      EXPECT_GE(20.0 * std::log10(inputOver), 6.0) << c.name;
      float* pair[2] = {l.data(), r.data()};
      for (int32_t pass = 1; pass <= kPasses; ++pass)
        for (int32_t half : {1, 2})
          clip->processX16(half, pair, levels.data(), 8192.0f, 0.375f, 1.0f, pass, *composite,
                           false, false);
      double over = 0.0;
      for (int32_t from : {0, kCompositeN / 2})
        over = std::max(over, compositePeak(l, r, from, kCompositeN / 2) / mono);
      const double overDb = 20.0 * std::log10(over);
      EXPECT_LE(overDb, c.maxOverDb) << c.name;
      RecordProperty(c.name, std::to_string(overDb));
      std::printf("%s: input %.2f dB, output %.2f dB over full-scale mono\n", c.name,
                  20.0 * std::log10(inputOver), overDb);
    }
  }
  releaseFftSetups();
}

// The "CPU NEON" switch: the vector forms of the clip laws (grouped by
// four, the smart-reflected clip with its own divisor floor and reciprocal
// form) hold the +10 dB programme's composite as the portable forms do,
// with a first pass of the same bits and a whole run that differs by far
// less than the clipping itself.
TEST(CompositeClip, VectorFormsHoldTheCompositeAsThePortableOnes) {
  createFftSetups();
  {
    auto composite = subcarrierComposite();
    std::vector<float> l0, r0;
    drivenLeftRight(21, &l0, &r0);
    const std::vector<float> levels(kCompositeN, 1.0f);
    const double mono = 2.0 * kFullScale;
    const uint8_t saved = neonEnabled.load();
    std::vector<float> out[2][2];  // [vector][pass count 1 / all]
    for (int32_t vector = 0; vector < 2; ++vector) {
      neonEnabled.store(uint8_t(vector));
      for (int32_t run = 0; run < 2; ++run) {
        auto clip = std::make_unique<Clip2Ch>();
        clip->setGeometry(12, float(kRate));
        std::vector<float> l = l0, r = r0;
        float* pair[2] = {l.data(), r.data()};
        for (int32_t pass = 1; pass <= (run == 0 ? 1 : kPasses); ++pass)
          for (int32_t half : {1, 2})
            clip->processX16(half, pair, levels.data(), 8192.0f, 0.375f, 1.0f, pass, *composite,
                             false, false);
        out[vector][run] = l;
        out[vector][run].insert(out[vector][run].end(), r.begin(), r.end());
        if (run == 0) continue;
        double over = 0.0;
        for (int32_t from : {0, kCompositeN / 2})
          over = std::max(over, compositePeak(l, r, from, kCompositeN / 2) / mono);
        const double overDb = 20.0 * std::log10(over);
        std::printf("%s forms: output %.2f dB over full-scale mono\n",
                    vector ? "vector" : "portable", overDb);
        RecordProperty(vector ? "vector_over_db" : "portable_over_db", std::to_string(overDb));
        EXPECT_LE(overDb, 1.2);
      }
    }
    neonEnabled.store(saved);
    EXPECT_EQ(out[0][0], out[1][0]);
    double diff = 0.0, removed = 0.0;
    for (size_t i = 0; i < out[0][1].size(); ++i) {
      const double d = double(out[1][1][i]) - double(out[0][1][i]);
      const double x =
          double(i < size_t(kCompositeN) ? l0[i] : r0[i - kCompositeN]) - double(out[0][1][i]);
      diff += d * d;
      removed += x * x;
    }
    const double db = 10.0 * std::log10(diff / removed);
    std::printf("vector against portable: %.1f dB under what the clipping removed\n", db);
    EXPECT_LT(db, -30.0);
  }
  releaseFftSetups();
}

// Through the final clipper's process step as the FM output pass runs it:
// frames of 4,096 every 2,048 under a sin^2 window, the engines, then the
// composite stage (passes at 16x with the half seams), the frames put back
// together. The composite made from the output (pilot and RDS off) stays
// within 1 dB of that of full-scale mono where the driven input is 6 dB or
// more over it; with half 2 of every pass on a worker thread the output is
// the same to the bit.
TEST(CompositeClip, CompositePeakThroughTheFinalClipperThreaded) {
  constexpr int32_t kLength = 16384;
  const double drive = std::pow(10.0, 10.0 / 20.0) * kFullScale;
  std::vector<double> square = squareWave(kLength, 375.0, 15000.0);
  std::vector<double> minus(kLength);
  for (int32_t i = 0; i < kLength; ++i) minus[i] = -square[i];
  std::vector<double> bursts = toneBursts(kLength, 3000.0, 10.0, 10.0);
  const Stereo cases[] = {
      {"programme", pinkProgramme(kLength, 15000.0, 41), pinkProgramme(kLength, 15000.0, 42), 1.0},
      {"L-R square", square, minus, 1.0},
      {"bursts", bursts, bursts, 1.0},
  };
  const double mono = 2.0 * kFullScale;
  // The runner's subcarrier (12,970.67 cycles over the period) steps in
  // phase where the period starts again; there the stage clips against the
  // stepped carrier and the measure's runs on. The samples within one
  // seam's edge length (64) of the step are left out of the measure.
  constexpr int32_t kCarrierStepGuard = 64;
  for (const Stereo& c : cases) {
    std::vector<std::vector<double>> outputs[3];
    std::vector<float> lin(kLength), rin(kLength);
    for (int32_t i = 0; i < kLength; ++i) {
      lin[i] = float(drive * c.l[i]);
      rin[i] = float(drive * c.r[i]);
    }
    const double inputOver = compositePeak(lin, rin, 0, kLength) / mono;
    EXPECT_GE(20.0 * std::log10(inputOver), 6.0) << c.name;
    // Runs 0 and 1: the stage unthreaded and threaded; run 2: the engines
    // alone (no stage runner), for the figure the stage improves on.
    for (int32_t threaded = 0; threaded < 3; ++threaded) {
      ClipRunner runner(12, nullptr, 1);
      auto composite = std::make_unique<CompositeFilter>();
      composite->setSizeLog2(14);
      auto stages = std::make_unique<ClipStageRunner>();
      runner.clipper->workerPart->stages = threaded < 2 ? stages.get() : nullptr;
      stages->composite = composite.get();
      stages->records = runner.records;
      stages->threaded = threaded == 1 ? 1 : 0;
      runner.composite = composite.get();
      runner.followSubcarrier(composite.get(), kLength);
      std::unique_ptr<Worker> worker;
      if (threaded == 1) worker = std::make_unique<Worker>(runner.records[1]);
      outputs[threaded] = runner.run({std::vector<double>(lin.begin(), lin.end()),
                                      std::vector<double>(rin.begin(), rin.end())});
      if (threaded == 1) {
        EXPECT_GT(worker->jobs.load(), 0) << c.name;
        worker.reset();
      }
      stages.reset();
      runner.clipper->workerPart->stages = nullptr;
    }
    EXPECT_EQ(outputs[0], outputs[1]) << c.name;
    auto overOf = [&](const std::vector<std::vector<double>>& out) {
      std::vector<float> l(kLength), r(kLength);
      for (int32_t i = 0; i < kLength; ++i) {
        l[i] = float(out[0][i]);
        r[i] = float(out[1][i]);
      }
      return 20.0 * std::log10(compositePeak(l, r, 0, kLength, kCarrierStepGuard) / mono);
    };
    const double overDb = overOf(outputs[0]);
    const double enginesDb = overOf(outputs[2]);
    EXPECT_LE(overDb, c.maxOverDb) << c.name;
    RecordProperty(std::string("through clipper ") + c.name, std::to_string(overDb));
    std::printf(
        "through the clipper, %s: input %.2f dB, output %.2f dB (engines alone %.2f dB) over "
        "full-scale mono\n",
        c.name, 20.0 * std::log10(inputOver), overDb, enginesDb);
  }
}

// "Clip demodulated peaks": with it on each channel of the output, as a
// receiver demodulates it, peaks near the chosen level (here 80 % of full
// scale); without it the composite clip alone lets the channels reach full
// scale.
TEST(CompositeClip, DemodulatedPeaksHeldToTheirLevel) {
  createFftSetups();
  {
    double peaks[2] = {};
    for (int32_t on = 0; on < 2; ++on) {
      auto clip = std::make_unique<Clip2Ch>();
      clip->setGeometry(12, float(kRate));
      clip->demodulatedPeaks = uint8_t(on);
      clip->demodulatedPeakLimit = 0.8f;
      auto composite = subcarrierComposite();
      std::vector<float> l, r;
      drivenLeftRight(51, &l, &r);
      const std::vector<float> levels(kCompositeN, 1.0f);
      float* pair[2] = {l.data(), r.data()};
      for (int32_t pass = 1; pass <= 8; ++pass)
        for (int32_t half : {1, 2})
          clip->processX16(half, pair, levels.data(), 8192.0f, 0.375f, 1.0f, pass, *composite,
                           false, false);
      // The channel's own 4x peak: the composite of (x, x) is 2x.
      for (const std::vector<float>* x : {&l, &r})
        for (int32_t from : {0, kCompositeN / 2})
          peaks[on] = std::max(peaks[on],
                               compositePeak(*x, *x, from, kCompositeN / 2) / (2.0 * kFullScale));
    }
    std::printf("channel peaks: %.3f of full scale off, %.3f on (level 0.8)\n", peaks[0], peaks[1]);
    EXPECT_GT(peaks[0], 0.95);
    EXPECT_LT(peaks[1], 0.8 * std::pow(10.0, 1.0 / 20.0));
    EXPECT_GT(peaks[1], 0.7);
  }
  releaseFftSetups();
}

// The hard 16x split on its own: one pass at full modulation brings the
// composite of +10 dB programme from 10 dB to within 3 dB of full-scale
// mono (measured 2.53 dB: one pass keeps the overshoot of the band limit on
// the way back to the frame rate, which later passes take down).
TEST(CompositeClip, HardSixteenfoldSplitAtFullModulation) {
  createFftSetups();
  {
    auto stages = std::make_unique<ClipStageRunner>();
    auto composite = subcarrierComposite();
    stages->composite = composite.get();
    stages->clip.setGeometry(12, float(kRate));
    std::vector<float> l, r;
    drivenLeftRight(81, &l, &r);
    std::fill(stages->clipLevels, stages->clipLevels + kCompositeN, 1.0f);
    const std::vector<float> edges(kCompositeN, 1.0f);
    float* pair[2] = {l.data(), r.data()};
    stages->splitHardX16(pair, edges.data());
    const double over = 20.0 * std::log10(compositePeak(l, r, 0, kCompositeN) / (2.0 * kFullScale));
    std::printf("hard 16x split: %.2f dB over full-scale mono\n", over);
    EXPECT_LT(over, 3.0);
    EXPECT_GT(over, -1.0);
  }
  releaseFftSetups();
}

// The composite stage only runs on a composite filter set up for the
// frame (four composite samples per frame sample) and a usable frame;
// otherwise it reports that it did nothing and leaves the frame.
TEST(CompositeClip, StageNeedsAMatchingCompositeFilter) {
  createFftSetups();
  {
    auto stages = std::make_unique<ClipStageRunner>();
    auto composite = std::make_unique<CompositeFilter>();
    std::vector<float> l(kCompositeN, 90000.0f), r(kCompositeN, -90000.0f);
    const std::vector<float> l0 = l;
    EXPECT_FALSE(stages->runCompositeStage(l.data(), r.data(), 12, float(kRate), nullptr, 1.0f, 2));
    stages->composite = composite.get();
    composite->setSizeLog2(13);
    EXPECT_FALSE(stages->runCompositeStage(l.data(), r.data(), 12, float(kRate), nullptr, 1.0f, 2));
    composite->setSizeLog2(14);
    EXPECT_FALSE(stages->runCompositeStage(l.data(), r.data(), 12, 0.0f, nullptr, 1.0f, 2));
    EXPECT_FALSE(stages->runCompositeStage(l.data(), r.data(), 5, float(kRate), nullptr, 1.0f, 2));
    EXPECT_EQ(l, l0);
    EXPECT_TRUE(stages->runCompositeStage(l.data(), r.data(), 12, float(kRate), nullptr, 1.0f, 2));
    EXPECT_NE(l, l0);
  }
  releaseFftSetups();
}

// Half 2 of every pass on a second thread while half 1 runs gives the same
// bits as both halves in turn on one thread: the halves share no written
// memory.
TEST(CompositeClip, ThreadedHalvesGiveTheSameBits) {
  createFftSetups();
  {
    std::vector<float> results[2];
    for (int32_t threaded = 0; threaded < 2; ++threaded) {
      auto clip = std::make_unique<Clip2Ch>();
      clip->setGeometry(12, float(kRate));
      auto composite = std::make_unique<CompositeFilter>();
      for (int32_t set = 0; set < 2; ++set) {
        float* s = composite->subcarrier(set);
        for (int32_t i = 0; i < 4 * kCompositeN; ++i)
          s[i] = float(std::sin(2.0 * kPi * kSubcarrierHz * i / (4.0 * kRate)));
      }
      const std::vector<double> a = pinkProgramme(kCompositeN, 15000.0, 5);
      const std::vector<double> b = pinkProgramme(kCompositeN, 15000.0, 6);
      std::vector<float> l(kCompositeN), r(kCompositeN);
      for (int32_t i = 0; i < kCompositeN; ++i) {
        l[i] = float(3.0 * kFullScale * a[i]);
        r[i] = float(3.0 * kFullScale * b[i]);
      }
      const std::vector<float> levels(kCompositeN, 1.0f);
      float* pair[2] = {l.data(), r.data()};
      for (int32_t pass = 1; pass <= 4; ++pass) {
        auto half = [&](int32_t h) {
          if (pass < 3) {
            clip->processX16(h, pair, levels.data(), 8192.0f, 0.375f, 1.0f, pass, *composite, false,
                             false);
          } else {
            clip->processX8(h, pair, levels.data(), 16384.0f, 0.375f, 1.0f, pass - 2, *composite,
                            false, false);
          }
        };
        if (threaded) {
          std::thread second(half, 2);
          half(1);
          second.join();
        } else {
          half(1);
          half(2);
        }
      }
      results[threaded] = l;
      results[threaded].insert(results[threaded].end(), r.begin(), r.end());
    }
    EXPECT_EQ(results[0], results[1]);
  }
  releaseFftSetups();
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
