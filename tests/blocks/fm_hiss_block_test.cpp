#include "blocks/stereo/fm_hiss_block.h"

#include <gtest/gtest.h>

#include <random>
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

std::vector<std::vector<float>> run(OverlapFixture& f, FmHissBlock& hiss,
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
  const auto out = run(f, hiss, in);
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
  const auto out = run(f, hiss, {mono, mono});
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
    return run(f, hiss, in);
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

}  // namespace
}  // namespace quillon
