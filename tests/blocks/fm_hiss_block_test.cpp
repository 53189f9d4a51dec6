#include "blocks/stereo/fm_hiss_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <utility>
#include <vector>

#include "dsp/stereo.h"
#include "overlap_fixture.h"

namespace quillon {
namespace {

FmHissSettings removing() {
  FmHissSettings s;
  s.medianPosition = 50.0f;
  s.maxMultiplier = 1.0f;
  s.reduce = 100.0f;
  s.historySeconds = 1.0f;
  s.historyMedian = 50.0f;
  return s;
}

std::vector<std::vector<float>> runHiss(OverlapFixture& f, FmHissBlock& hiss,
                                        const std::vector<std::vector<float>>& in) {
  std::vector<float> pairs(2 * f.size());
  return f.run(in, [&](float* rows, int32_t) {
    mergeStereo(rows, rows + kChannelRowStride, pairs.data(), f.size());
    hiss.run(f.geometry, &f.workspace, f.pool.get(), pairs.data());
    splitStereo(rows, rows + kChannelRowStride, pairs.data(), f.size());
  });
}

// Anti-phase white noise at -50 dBFS (RMS).
std::vector<std::vector<float>> antiPhaseHiss(int32_t length) {
  const float rmsLevel = 32768.0f * std::pow(10.0f, -50.0f / 20.0f);
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, rmsLevel);
  std::vector<float> l(length), r(length);
  for (int32_t i = 0; i < length; ++i) {
    l[i] = noise(random);
    r[i] = -l[i];
  }
  return {l, r};
}

TEST(FmHissBlock, AntiPhaseHissDropsSixDecibels) {
  OverlapFixture f;
  FmHissBlock hiss;
  hiss.settings = removing();
  const int32_t length = 40 * f.size();
  const auto in = antiPhaseHiss(length);
  const auto out = runHiss(f, hiss, in);
  const int32_t from = 20 * f.size(), to = length - 2 * f.size();
  EXPECT_LT(dB(rms(out[0], from, to) / rms(in[0], from, to)), -6.0);
  EXPECT_LT(dB(rms(out[1], from, to) / rms(in[1], from, to)), -6.0);
  EXPECT_EQ(hiss.frameDone, 1);
  EXPECT_GT(hiss.removedSum.load(), 0.0f);
}

TEST(FmHissBlock, MonoProgrammePassesUnchanged) {
  OverlapFixture f;
  FmHissBlock hiss;
  hiss.settings = removing();
  const int32_t length = 30 * f.size();
  std::vector<float> mono = sine(length, 1234.0, f.rate(), 5000.0);
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 300.0f);
  for (float& x : mono) x += noise(random);
  const auto out = runHiss(f, hiss, {mono, mono});
  // After the start, while the remover's first frames fill: nothing
  // measurable is removed (the error stays at float rounding, -60 dB).
  const int32_t from = 2 * f.size(), to = length - f.size();
  for (int32_t c = 0; c < 2; ++c) {
    std::vector<float> error(length, 0.0f);
    for (int32_t i = from; i < to; ++i) error[i] = out[c][i] - mono[i];
    EXPECT_LT(dB(rms(error, from, to) / rms(mono, from, to)), -60.0) << c;
  }
}

TEST(FmHissBlock, DifferenceGivesWhatWasRemovedAndZeroReduceRemovesNothing) {
  const int32_t order = 9;  // small frames: one transform per frame
  const int32_t length = 40 * (1 << order);
  const auto in = antiPhaseHiss(length);
  auto outputWith = [&](uint8_t difference, float reduce) {
    OverlapFixture f(order);
    FmHissBlock hiss;
    hiss.settings = removing();
    hiss.settings.historySeconds = 0.0f;  // the frame level alone decides
    hiss.settings.difference = difference;
    hiss.settings.reduce = reduce;
    return runHiss(f, hiss, in);
  };
  const auto processed = outputWith(0, 100.0f);
  const auto removed = outputWith(1, 100.0f);
  const auto untouched = outputWith(0, 0.0f);
  const int32_t from = 4 << order, to = length - (4 << order);
  EXPECT_LT(dB(rms(processed[0], from, to) / rms(in[0], from, to)), -3.0);
  for (int32_t i = from; i < to; ++i) {
    ASSERT_NEAR(removed[0][i], in[0][i] - processed[0][i], 0.05f) << i;
    ASSERT_NEAR(untouched[0][i], in[0][i], 0.05f) << i;
  }
}

// The frame cap's hold over F history frames, one analysed frame at a
// time: a trigger while countdown 1 runs re-arms both countdowns for 2F
// frames, otherwise it starts a count that arms countdown 1 after
// (int)(2.5 F) frames; countdown 2 mutes the cap. The hold starts counting.
struct HoldModel {
  int32_t history;
  int32_t c1 = 0, c2 = 0, count = 0;
  bool counting = true;
  // True when this frame's cap is muted.
  bool frame(bool trigger) {
    if (trigger) {
      if (c1 > 0) {
        c1 = c2 = 2 * history;
      } else {
        counting = true;
      }
    }
    if (counting && ++count > static_cast<int32_t>(2.5 * history)) {
      c1 = 2 * history;
      counting = false;
      count = 0;
    }
    bool muted = false;
    if (c2 > 0) {
      --c2;
      muted = true;
    }
    if (c1 > 0) --c1;
    return muted;
  }
};

// The frame cap's hold: with the level forced to 0 every hiss frame raises
// the cap over 1.5 times the level. The first trigger starts a count of
// (int)(2.5 F) frames, after which countdown 1 runs 2F frames; a trigger
// while it runs re-arms both countdowns for 2F frames and countdown 2 mutes
// the cap (nothing removed). Silent frames trigger nothing. F = 4 history
// frames here; the expected pattern comes from a model of those rules.
TEST(FmHissBlock, CapHoldFollowsItsCountdowns) {
  const int32_t order = 9, n = 1 << order;
  OverlapFixture f(order);
  FmHissBlock hiss;
  hiss.settings = removing();
  hiss.settings.historySeconds = 0.022f;  // F = (int)(0.022 x 48,000 / 256) = 4
  hiss.settings.historyMedian = 0.0f;     // fluctuation limit 0: the level is 0
  const int32_t history = 4;
  // Runs of hiss (true) and silence (false): 11 hiss frames arm countdown 1,
  // 7 silent ones let it run out, so 11 more start the count again and arm
  // it; after 6 silent ones it has one frame left, so the next hiss re-arms
  // and mutes; 7 silent frames after the last re-arm let it run out again.
  const std::pair<bool, int32_t> runs[] = {{true, 11}, {false, 7}, {true, 11}, {false, 6},
                                           {true, 3},  {false, 7}, {true, 2}};
  HoldModel hold{history};
  std::mt19937 random(9);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> pairs(2 * n);
  int32_t frame = 0, hissFrames = 0;
  for (const auto& [hissy, frames] : runs) {
    for (int32_t j = 0; j < frames; ++j, ++frame) {
      const bool muted = hold.frame(hissy);
      // Alternate hiss levels keep the history fluctuating.
      const float level = (hissFrames++ % 2) ? 150.0f : 300.0f;
      for (int32_t i = 0; i < n; ++i) {
        const float x = hissy ? level * noise(random) : 0.0f;
        pairs[2 * i] = x;
        pairs[2 * i + 1] = -x;
      }
      hiss.run(f.geometry, &f.workspace, f.pool.get(), pairs.data());
      if (!hissy) continue;
      EXPECT_EQ(hiss.finalLevel.load(), 0.0f) << "frame " << frame;
      if (muted)
        EXPECT_EQ(hiss.removedSum.load(), 0.0f) << "frame " << frame;
      else
        EXPECT_GT(hiss.removedSum.load(), 0.1f * hiss.inputSum.load()) << "frame " << frame;
    }
  }
}

// The hold's trigger is a cap above 1.5 times the level. With the history
// level taken from the quietest of the last F = 4 frames, hiss at levels
// 1, 1, 1, 2.5 gives the loud frames a level of 1.5 (cap / level = 1.67) and
// the quiet ones their own (ratio 1): only the loud frames trigger and keep
// the hold armed. Then 1, 1, 1, 2 (ratio 1.33): nothing triggers. The
// expected hold follows from the published cap (the frame level: equal
// anti-phase channels give equal side estimates) and level; a muted loud
// frame takes out at most the level from each bin, an open one at most the
// cap, which the test predicts from the frame's own spectrum.
TEST(FmHissBlock, CapAboveOneAndAHalfLevelsTriggersTheHold) {
  const int32_t order = 9, n = 1 << order, half = n / 2;
  OverlapFixture f(order);
  FmHissBlock hiss;
  hiss.settings = removing();
  hiss.settings.historySeconds = 0.022f;  // F = 4
  hiss.settings.historyMedian = 20.0f;    // quietest frame; fluctuation limit 0.2
  const int32_t history = 4;
  HoldModel hold{history};
  int32_t mutedLoud = 0, openLoud = 0;
  std::mt19937 random(21);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> pairs(2 * n);
  for (int32_t frame = 0; frame < 80; ++frame) {
    const bool loud = frame % 4 == 3;
    const float level = !loud ? 200.0f : frame < 40 ? 500.0f : 400.0f;
    for (int32_t i = 0; i < n; ++i) {
      const float x = level * noise(random);
      pairs[2 * i] = x;
      pairs[2 * i + 1] = -x;
    }
    // The share of the frame's magnitude below a bound relative to its
    // median bin (the frame level's bin), from a DFT in double.
    std::vector<double> mags(half);
    for (int32_t k = 0; k < half; ++k) {
      std::complex<double> sum = 0.0;
      for (int32_t i = 0; i < n; ++i)
        sum += double(pairs[2 * i]) * std::polar(1.0, -2.0 * M_PI * k * i / n);
      mags[k] = std::abs(sum);
    }
    std::vector<double> sorted = mags;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[half / 2];
    auto shareBelow = [&](double bound) {
      double kept = 0.0, all = 0.0;
      for (double m : mags) {
        kept += std::min(m, bound * median);
        all += m;
      }
      return kept / all;
    };
    hiss.run(f.geometry, &f.workspace, f.pool.get(), pairs.data());
    const double cap = hiss.frameLevel.load(), lvl = hiss.finalLevel.load();
    const bool muted = hold.frame(cap > 1.5 * lvl);
    if (frame < 8 || !loud) continue;
    // The history is full: loud frames sit at 1.5 quiet levels.
    EXPECT_NEAR(lvl / cap, 1.5 * 200.0 / level, 0.1) << "frame " << frame;
    const double removed = hiss.removedSum.load() / hiss.inputSum.load();
    const double expected = shareBelow(muted ? lvl / cap : 1.0);
    const double other = shareBelow(muted ? 1.0 : lvl / cap);
    EXPECT_LT(std::fabs(removed - expected), 0.5 * std::fabs(other - expected))
        << "frame " << frame << (muted ? " muted" : " open");
    (muted ? mutedLoud : openLoud)++;
  }
  EXPECT_GT(mutedLoud, 3);  // the loudest frames keep the hold armed
  EXPECT_GT(openLoud, 3);   // the others let it run out
}

}  // namespace
}  // namespace quillon
