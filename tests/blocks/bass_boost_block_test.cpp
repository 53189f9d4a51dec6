/*
 * Feeds low and high sine tones through the bass boost block in overlapped frames and compares
 * level and peak with the input. The tests share one set of band settings and one helper that
 * packs two channel rows into pairs, runs the block and unpacks them. The clip level passed to the
 * helper decides whether a tone sits in the curve's straight part or beyond its limit.
 */
#include "blocks/bass_treble/bass_boost_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/stereo.h"
#include "overlap_fixture.h"

namespace quillon {
namespace {

BassBoostSettings lowBand() {
  BassBoostSettings s;
  s.strength = 1.0f;
  s.drive = 0.5f;
  s.inputStart = 150.0f;  // 60 Hz passes the input low-pass whole
  s.inputEnd = 200.0f;
  s.outputStart = 200.0f;
  s.outputEnd = 300.0f;
  s.preserveLouderPeaks = 0;
  return s;
}

// The block works in place on interleaved pairs, so both rows are merged before it and split after
// it. The second row is read whatever the channel count, so the input must hold two channels.
std::vector<std::vector<float>> boosted(OverlapFixture& f, BassBoostBlock& block,
                                        const std::vector<std::vector<float>>& in, float clip) {
  std::vector<float> pairs(2 * f.size());
  return f.run(in, [&](float* rows, int32_t) {
    mergeStereo(rows, rows + kChannelRowStride, pairs.data(), f.size());
    block.run(f.geometry, &f.workspace, f.pool.get(), pairs.data(), clip);
    splitStereo(rows, rows + kChannelRowStride, pairs.data(), f.size());
  });
}

TEST(BassBoostBlock, LowBandFarBelowTheClipLevelGainsAQuarterTurnOfTheSine) {
  OverlapFixture f;
  BassBoostBlock block;
  block.settings = lowBand();
  const int32_t length = 12 * f.size();
  // This is 327.68, one hundredth of the clip level, where a sine curve is still practically
  // straight and the gain is constant.
  const double quiet = 32768.0 * std::pow(10.0, -40.0 / 20.0);
  const auto bass = sine(length, 60.0, f.rate(), quiet);
  const auto treble = sine(length, 2000.0, f.rate(), quiet);
  const auto outBass = boosted(f, block, {bass, bass}, 32768.0f);
  const auto outTreble = boosted(f, block, {treble, treble}, 32768.0f);
  const int32_t from = 2 * f.size(), to = length - 2 * f.size();
  // A slope of pi/2 is about 3.92 dB.
  EXPECT_NEAR(dB(rms(outBass[0], from, to) / rms(bass, from, to)), dB(M_PI / 2.0), 0.1);
  EXPECT_NEAR(dB(rms(outTreble[1], from, to) / rms(treble, from, to)), 0.0, 0.01);
  EXPECT_EQ(block.freshMeters[0].load(), 1);
  EXPECT_GT(block.meters[0][2].load(), block.meters[0][0].load());
}

TEST(BassBoostBlock, StrengthZeroIsTheIdentity) {
  OverlapFixture f;
  BassBoostBlock block;
  block.settings = lowBand();
  block.settings.strength = 0.0f;
  block.settings.preserveLouderPeaks = 1;
  const int32_t length = 8 * f.size();
  // The peak is twice the clip level of 10000, so zero strength must also leave samples beyond the
  // limit alone.
  const auto x = sine(length, 80.0, f.rate(), 20000.0);
  const auto out = boosted(f, block, {x, x}, 10000.0f);
  for (int32_t i = f.size(); i < length - f.size(); ++i) ASSERT_NEAR(out[0][i], x[i], 0.05f) << i;
}

TEST(BassBoostBlock, LoudBassIsHeldNearTheClipLevelAndLouderPeaksCanPass) {
  OverlapFixture f;
  const int32_t length = 12 * f.size();
  const auto x = sine(length, 60.0, f.rate(), 20000.0);
  const int32_t from = 2 * f.size(), to = length - 2 * f.size();
  // At 20000 the tone is 2.5 times the clip level. The limits, about 10390 without preserving and
  // 15000 with it, do not overlap, so a setting without effect fails one pass.
  for (uint8_t preserve : {0, 1}) {
    BassBoostBlock block;
    block.settings = lowBand();
    block.settings.preserveLouderPeaks = preserve;
    const auto out = boosted(f, block, {x, x}, 8000.0f);
    double peak = 0.0;
    for (int32_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(double(out[0][i])));
    if (preserve) {
      // Only the part up to the clip level is replaced: the peaks stay.
      EXPECT_GT(peak, 15000.0);
    } else {
      // The whole low band is replaced by its sine-limited copy; the output
      // low-pass keeps its fundamental, at most 4/pi of the clip level.
      EXPECT_LT(peak, 8000.0 * 4.0 / M_PI * 1.02);
    }
  }
}

}  // namespace
}  // namespace quillon
