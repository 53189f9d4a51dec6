/*
 * Checks both modes of the bass harmonics block by running sums of tones through overlapped frames
 * and measuring single frequencies in the output. Subtracting the input leaves what the block
 * added, which shows where new partials appear and that the highs stay untouched. Measurements
 * share one window of a second, placed well inside the signal. The last test needs no audio: it
 * stores distinct numbers in the processing settings and checks where the two readers put them.
 */
#include "blocks/bass_treble/bass_harmonics_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "overlap_fixture.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

// The tones are added sample by sample with no scaling, so peaks can approach the sum of the
// amplitudes: 12000 and 3000 reach up to 15000.
std::vector<float> sumOfTones(int32_t length, double rate,
                              std::initializer_list<std::pair<double, double>> parts) {
  std::vector<float> x(length, 0.0f);
  for (auto [hz, amplitude] : parts) {
    const auto s = sine(length, hz, rate, amplitude);
    for (int32_t i = 0; i < length; ++i) x[i] += s[i];
  }
  return x;
}

// The block is taken by reference and not reset here, so its meters can be read after the run, and
// a caller who wants a fresh start must pass a new block.
std::vector<std::vector<float>> runHarmonics(OverlapFixture& f, BassHarmonicsBlock& block,
                                             const std::vector<std::vector<float>>& in,
                                             int32_t pathMode = BassHarmonicsBlock::kSingle) {
  return f.run(in, [&](float* rows, int32_t channels) {
    block.run(f.geometry, &f.workspace, f.pool.get(), rows, channels, &f.toggle, pathMode);
  });
}

// The window runs from sample 24576 to 72576, inside the 98304 samples of 24 frames of 4096. The
// frequencies measured below are multiples of 10 Hz, so each completes whole periods and does not
// leak into another's reading. A different rate, or a tone such as 45 Hz, would need another
// window.
constexpr int32_t kFrom = 6 * 4096, kTo = kFrom + 48000;  // one second, whole periods of 10 Hz

TEST(BassHarmonicsBlock, StrengthZeroIsTheIdentityInBothModes) {
  for (auto mode :
       {BassHarmonicsBlock::Mode::kTarvine, BassHarmonicsBlock::Mode::kBassBoostEngine}) {
    // A new fixture and block for each mode keep state from the first pass out of the second.
    OverlapFixture f;
    auto block = std::make_unique<BassHarmonicsBlock>(mode);
    block->settings.strength = 0.0f;
    const int32_t length = 24 * f.size();
    const auto x = sumOfTones(length, f.rate(), {{50.0, 12000.0}, {2000.0, 3000.0}});
    // An empty callback gives the fixture's own result, including its incomplete overlap at both
    // ends. Comparing with that instead of x lets the loop check all samples without skipping the
    // edges.
    const auto plain = f.run({x, x}, [](float*, int32_t) {});
    const auto out = runHarmonics(f, *block, {x, x});
    // The tolerance grows with the sample: at 15000 it is 0.02 + 0.03 = 0.05.
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < length; ++i)
        ASSERT_NEAR(out[c][i], plain[c][i], 0.02f + 2e-6f * std::fabs(plain[c][i]))
            << int(mode) << " " << c << " " << i;
  }
}

TEST(BassHarmonicsBlock, BassBoostEngineAddsOnlyBelowItsOutputLowpass) {
  OverlapFixture f;
  auto block = std::make_unique<BassHarmonicsBlock>(BassHarmonicsBlock::Mode::kBassBoostEngine);
  block->settings.strength = 1.0f;
  block->settings.headroom = 1.0f;
  const int32_t length = 24 * f.size();
  const auto x = sumOfTones(length, f.rate(), {{50.0, 12000.0}, {2000.0, 3000.0}});
  const auto out = runHarmonics(f, *block, {x});
  // The limiter lifts the bass (its gain change is positive below the peak);
  // the 2 kHz tone, far above the 80 Hz output low-pass and its ramp, is kept.
  const double bass = amplitudeAt(out[0], 50.0, f.rate(), kFrom, kTo);
  // One dB over 12000 is about 13464, so a block that merely passed the tone through would fail.
  EXPECT_GT(dB(bass / 12000.0), 1.0);
  EXPECT_NEAR(dB(amplitudeAt(out[0], 2000.0, f.rate(), kFrom, kTo) / 3000.0), 0.0, 0.01);
  // Nothing is added from about 400 Hz up (the output response ends near
  // 130 Hz; what the frames' overlap leaves is 60 dB under the tone).
  std::vector<float> added(length);
  // This difference needs output and input aligned in time. It also catches a phase shift of the 2
  // kHz tone, which the amplitude check above would miss.
  for (int32_t i = 0; i < length; ++i) added[i] = out[0][i] - x[i];
  for (double hz : {500.0, 1000.0, 2000.0, 4000.0})
    EXPECT_LT(amplitudeAt(added, hz, f.rate(), kFrom, kTo), 12.0) << hz;
  EXPECT_GT(block->meterB[0].load(), block->meterA[0].load());
}

TEST(BassHarmonicsBlock, TarvineBassAddsEvenHarmonicsOfTheBassOnly) {
  OverlapFixture f;
  auto block = std::make_unique<BassHarmonicsBlock>(BassHarmonicsBlock::Mode::kTarvine);
  block->settings.strength = 0.5f;
  // Both 80 and 120 Hz lie below this corner, so a missing 120 Hz partial shows that it was not
  // generated, rather than that the output filter removed it.
  block->settings.outputFrequency = 250.0f;
  block->settings.outputSlope = 32.0f;
  const int32_t length = 24 * f.size();
  const auto x = sumOfTones(length, f.rate(), {{40.0, 12000.0}, {2000.0, 3000.0}});
  const auto out = runHarmonics(f, *block, {x});
  // The rectified 40 Hz tone has its second harmonic at 80 Hz (4 / 3 pi of
  // the tone) and no odd ones: 80 Hz appears, 120 Hz does not.
  const double second = amplitudeAt(out[0], 80.0, f.rate(), kFrom, kTo);
  const double third = amplitudeAt(out[0], 120.0, f.rate(), kFrom, kTo);
  // 4 / 3 pi of 12000 is about 5093, so the limit of 1200 leaves room for the strength setting and
  // the filters. The next limit is relative to the second harmonic and therefore does not depend
  // on the strength.
  EXPECT_GT(second, 0.1 * 12000.0);
  EXPECT_LT(third, 0.1 * second);
  EXPECT_NEAR(dB(amplitudeAt(out[0], 2000.0, f.rate(), kFrom, kTo) / 3000.0), 0.0, 0.01);
  std::vector<float> added(length);
  for (int32_t i = 0; i < length; ++i) added[i] = out[0][i] - x[i];
  for (double hz : {1000.0, 2000.0, 4000.0})
    EXPECT_LT(amplitudeAt(added, hz, f.rate(), kFrom, kTo), 2.0) << hz;
  EXPECT_GT(block->meterA[0].load(), 0.0f);
  // In this mode meterB holds exactly -1, whereas the other mode's test needs it above meterA, so
  // a reader of the meters has to tell the modes apart.
  EXPECT_EQ(block->meterB[0].load(), -1.0f);
}

TEST(BassHarmonicsBlock, HarmonicsRemovalCutsIntermodulationButNotOnTheReferenceCopy) {
  // Each call builds a separate block that differs only in the removal amount, so differences
  // between the runs come from that amount or from the path mode.
  auto make = [](float amount) {
    auto block = std::make_unique<BassHarmonicsBlock>(BassHarmonicsBlock::Mode::kTarvine);
    block->settings.strength = 0.5f;
    block->settings.outputFrequency = 250.0f;
    block->settings.outputSlope = 32.0f;
    block->settings.removeHarmonics = amount;
    // The corner lies above both 40 and 110 Hz, so both tones enter the band and can
    // intermodulate.
    block->settings.inputFrequency = 150.0f;
    return block;
  };
  const int32_t length = 24 * 4096;
  OverlapFixture f;
  const auto x = sumOfTones(length, f.rate(), {{40.0, 12000.0}, {110.0, 12000.0}});
  auto plain = make(0.0f);
  auto cleaned = make(1.0f);
  auto copy = make(1.0f);
  const auto a = runHarmonics(f, *plain, {x});
  const auto b = runHarmonics(f, *cleaned, {x});
  const auto c = runHarmonics(f, *copy, {x}, BassHarmonicsBlock::kReferenceCopy);
  // 80 and 220 Hz are second harmonics of the band's partials; 150 Hz
  // (their sum) is not.
  auto added = [&](const std::vector<float>& y, double hz) {
    std::vector<float> d(length);
    for (int32_t i = 0; i < length; ++i) d[i] = y[i] - x[i];
    return amplitudeAt(d, hz, f.rate(), kFrom, kTo);
  };
  // Drops are in dB against the run without removal, so negative means quieter. If 80 Hz falls by
  // 1 dB, 150 Hz must fall by more than 11 dB. The floor of -3 dB keeps the test from passing when
  // everything is simply turned down.
  const double harmonicDrop = dB(added(b[0], 80.0) / added(a[0], 80.0));
  const double sumDrop = dB(added(b[0], 150.0) / added(a[0], 150.0));
  EXPECT_LT(sumDrop, harmonicDrop - 10.0);
  EXPECT_GT(harmonicDrop, -3.0);
  // The reference copy path must ignore the removal amount of 1 and match the plain run exactly,
  // without tolerance. This also requires that the shared fixture carries nothing over from one
  // run to the next.
  for (int32_t i = 0; i < length; ++i) ASSERT_EQ(c[0][i], a[0][i]) << i;
}

TEST(BassHarmonicsBlock, SettingsComeFromTheirFields) {
  auto r = std::make_unique<ProcessingSettings>();
  float* const tarvine[] = {&r->PARAM_BASSVELBRAN_lowpass_freq,
                            &r->PARAM_BASSVELBRAN_lowpass_slope,
                            &r->PARAM_BASSVELBRAN_output_highpass_freq,
                            &r->PARAM_BASSVELBRAN_output_highpass_slope,
                            &r->PARAM_BASSVELBRAN_output_lowpass_freq,
                            &r->PARAM_BASSVELBRAN_output_lowpass_slope,
                            &r->PARAM_BASSVELBRAN_multiply_effect,
                            &r->PARAM_BASSVELBRAN_even_min_amp,
                            &r->PARAM_BASSVELBRAN_even_max_amp,
                            &r->PARAM_BASSVELBRAN_remove_harmonics,
                            &r->PARAM_BASSVELBRAN_remove_all_harmonics_offset};
  // The fields get 1 to 11 in array order, so two swapped fields show up as a mismatch. The order
  // here must match that of the array of results below.
  for (size_t k = 0; k < std::size(tarvine); ++k) storeSetting(*tarvine[k], 1.0f + float(k));
  // The harmonic levels carry another prefix than the fields above, yet the same reader must
  // collect both groups.
  float* const levels[] = {&r->PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x2,
                           &r->PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x4,
                           &r->PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x6,
                           &r->PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x8,
                           &r->PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x10,
                           &r->PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x12,
                           &r->PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x14,
                           &r->PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x16,
                           &r->PARAM_VUDEVIZOVEVUR_remove_specific_harmonic_x18};
  // The value is minus the harmonic number: k = 0 stores -2 for x2 and k = 8 stores -18 for x18.
  // The result is indexed by harmonic number, not by k.
  for (size_t k = 0; k < std::size(levels); ++k) storeSetting(*levels[k], -float(2 * k + 2));
  storeSetting(r->PARAM_BASSVELBRAN_bypass_artifact_cleanup_filter, uint8_t{1});
  const BassHarmonicsSettings t = readTarvineBassSettings(*r);
  const float got[] = {t.inputFrequency,  t.inputSlope,           t.highpassFrequency,
                       t.highpassSlope,   t.outputFrequency,      t.outputSlope,
                       t.strength,        t.minimumAmplification, t.maximumAmplification,
                       t.removeHarmonics, t.harmonicsOffset};
  for (size_t k = 0; k < std::size(got); ++k) EXPECT_EQ(got[k], 1.0f + float(k)) << k;
  for (int32_t h = 2; h <= 18; h += 2) EXPECT_EQ(t.harmonicLevels[h], -float(h)) << h;
  EXPECT_EQ(t.bypassCleanupFilter, 1);
  float* const engine[] = {
      &r->PARAM_DUVERODEVAZU_lookahead,           &r->PARAM_DUVERODEVAZU_headroom,
      &r->PARAM_DUVERODEVAZU_lowpass_freq,        &r->PARAM_DUVERODEVAZU_lowpass_slope,
      &r->PARAM_DUVERODEVAZU_output_lowpass_freq, &r->PARAM_DUVERODEVAZU_output_lowpass_slope,
      &r->PARAM_DUVERODEVAZU_multiply_effect};
  // Values from 20 to 26 cannot be confused with the 1 to 11 stored for the other mode, so reading
  // a field from the wrong group fails.
  for (size_t k = 0; k < std::size(engine); ++k) storeSetting(*engine[k], 20.0f + float(k));
  const BassHarmonicsSettings e = readBassBoostEngineSettings(*r);
  const float fromEngine[] = {e.lookaheadMs,     e.headroom,    e.inputFrequency, e.inputSlope,
                              e.outputFrequency, e.outputSlope, e.strength};
  for (size_t k = 0; k < std::size(fromEngine); ++k)
    EXPECT_EQ(fromEngine[k], 20.0f + float(k)) << k;
  EXPECT_EQ(e.strengthFactor, 1.0f);
}

}  // namespace
}  // namespace quillon
