// A steady low tone through the final clipper as stage FC meets it: the
// chain's frames, cut under its output window, carry at their ends a little
// of their neighbours' filtering (which the neighbours take out again), over
// the ceiling under the window there though the tone is far under every
// clip level. What the clipper does to such a frame must not change from
// frame to frame: a gain or a filter that differs between frames modulates
// the tone at the frame rate.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "blocks/clip/clipper_settings.h"
#include "clip_runner.h"
#include "clip_signals.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/clipper_record_copy.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace clip_test {
namespace {

// 15 frame advances of 2,048 hold 64 periods of 100 Hz: the signal, the
// frame grid and the output are periodic over it, and 100 Hz and 100 Hz
// +- 48000 / 2048 are bins 64, 49 and 79 of its transform.
constexpr int32_t kHop = 2048, kFrame = 4096, kPeriod = 15 * kHop;
constexpr double kToneHz = 100.0;
constexpr int32_t kToneBin = 64, kLowerBin = 49, kUpperBin = 79;
constexpr int32_t kEndSpan = 64;

struct ToneCase {
  const char* name;
  double level;    // the tone's peak at stage FC
  double endPart;  // the share of it the frames carry at their ends
  double pairDb;   // the bound of its frame-rate pair
};

// The factory sound brings a -20 dBFS 100 Hz tone to stage FC at -12.2
// dBFS with 34 to 60 at its frames' ends (under 1/512 of the ceiling, over
// 1/512 of the tone); FM - Loud and Speech and talk at about -8 dBFS with
// up to 106 there (over 1/512 of the ceiling too), whose ends are held to
// it: the part of the residue over it, which the neighbours still take
// out, is left in the output as a pair of -76.6 dB in this fixture (the
// residue here spans 64 samples at each end, wider than the chain's).
const ToneCase kToneCases[] = {
    {"factory sound's tone, ends under 1/512 of the ceiling", 8054.0, 40.0, -80.0},
    {"FM - Loud's tone, ends over 1/512 of the ceiling", 13000.0, 106.0, -75.0},
};

// |bin k| of x's transform, in double.
double binMagnitude(const std::vector<double>& x, int32_t k) {
  std::complex<double> s = 0.0;
  const double n = double(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    s += x[i] * std::polar(1.0, -2.0 * M_PI * double(k) * double(i) / n);
  return std::abs(s) * 2.0 / n;
}

TEST(ClipperSteadyTone, NoSidebandsAtTheFrameRate) {
  installEngineDrivers(true);
  for (const ToneCase& c : kToneCases) {
    SCOPED_TRACE(c.name);
    // The settings the record starts with, as the factory sound leaves them.
    const auto record = std::make_unique<ProcessingSettings>();
    ClipperSettings live;
    fillBuiltInClipperSettings(&live);
    live.design.count = FilterDesign::kPoints;
    int32_t curveCount = -1;
    copyClipperSettings(*record, &live, &curveCount);
    ClipRunner runner(12, &live);
    runner.useChainWindows();
    const float* Wo = runner.window.data();
    auto tone = [](int64_t t) {
      return std::sin(2.0 * M_PI * kToneHz * double(t % kPeriod) / kRate);
    };
    // The end part of the frame starting at s: at its first and last
    // kEndSpan samples; the frames before and after it carry the same
    // samples with the opposite sign in their middles, so the frames still
    // add up to the tone alone.
    const double toneLevel = c.level, endShare = c.endPart;
    auto endPart = [&](int64_t s, int32_t i) {
      const bool atEnds = i < kEndSpan || i >= kFrame - kEndSpan;
      const bool neighbours = i >= kHop - kEndSpan && i < kHop + kEndSpan;
      return atEnds ? endShare * tone(s + i) : neighbours ? -endShare * tone(s + i) : 0.0;
    };
    std::vector<double> in(kPeriod, 0.0), out(kPeriod, 0.0);
    int32_t clipped = 0;
    // Three rounds of the period, the last one read: the engines' running
    // state has settled.
    for (int32_t round = 0; round < 3; ++round) {
      for (int32_t s = 0; s < kPeriod; s += kHop) {
        for (int32_t i = 0; i < kFrame; ++i) {
          const float v = float(toneLevel * tone(s + i) * Wo[i] + endPart(s, i));
          runner.rows[i] = runner.rows[kChannelRowStride + i] = v;
          if (round == 2) in[(s + i) % kPeriod] += v;
        }
        FinalClipperCall call;
        call.records = runner.records;
        call.geometry = &runner.geometry;
        call.inA = call.inB = call.out = runner.rows.data();
        call.channelCount = 2;
        call.simpleMode = 1;
        call.lossyEnable = 1;
        runner.clipper->process(call);
        if (round == 2) {
          clipped += runner.clipper->lastPasses[0] > 0 ? 1 : 0;
          for (int32_t i = 0; i < kFrame; ++i) out[(s + i) % kPeriod] += runner.rows[i];
        }
      }
    }
    // The frames in add up to the tone alone.
    const double inTone = binMagnitude(in, kToneBin);
    EXPECT_NEAR(inTone, toneLevel, 0.01);
    EXPECT_LT(std::max(binMagnitude(in, kLowerBin), binMagnitude(in, kUpperBin)) / inTone, 1e-6);
    // No frame is clipped by the engines (their ends are over, nothing else),
    // the tone keeps its level, and its frame-rate pair stays under its bound.
    // With the engines run on such frames: -47.6 dB and the tone 0.12 dB
    // down, their low band's second fall taking it in every frame.
    EXPECT_EQ(clipped, 0);
    const double outTone = binMagnitude(out, kToneBin);
    const double pair =
        std::max(binMagnitude(out, kLowerBin), binMagnitude(out, kUpperBin)) / outTone;
    EXPECT_NEAR(20.0 * std::log10(outTone / inTone), 0.0, 0.01);
    EXPECT_LT(20.0 * std::log10(pair), c.pairDb);
  }
  installEngineDrivers(false);
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
