#include "blocks/dynamics/agc_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "block_fixture.h"
#include "blocks/compressor/history_block.h"
#include "dsp/stereo.h"
#include "support/emulated_cases.h"

namespace quillon {
namespace {

void agcSettings(ProcessingSettings& s, int32_t bands, float attack, float ratio = 1000.0f) {
  storeSetting(s.PARAM_DualbandDrive, 1.0f);
  storeSetting(s.PARAM_DualbandVol1, 10000.0f);
  storeSetting(s.PARAM_Dualband_Ratio, ratio);
  storeSetting(s.PARAM_Dualband_UseTwoBands, bands);
  storeSetting(s.PARAM_DualbandAtt1, attack);
  storeSetting(s.PARAM_DualbandDec1, 0.0005f);
  storeSetting(s.PARAM_DualbandAtt2, attack);
  storeSetting(s.PARAM_DualbandDec2, 0.0005f);
  storeSetting(s.PARAM_Dualband_RemoveRemainingPeaksAbove, 2.0f);
  storeSetting(s.PARAM_Dualband_RemoveRemainingPeaksAbove2, 2.0f);
  storeSetting(s.PARAM_Dualband_HighsRelativeVolume, 1.0f);
  storeSetting(s.PARAM_Dualband_VeryHighsMaxRelativeVolume, 1.0f);
  storeSetting(s.PARAM_Dualband_HighsMaxRelativeVolume, 1.0f);
  storeSetting(s.PARAM_Dualband_ChannelSeparation, 1.0f);
  storeSetting(s.PARAM_agc_rms_jump_threshold, 1.75f);
  storeSetting(s.PARAM_agc_rms_jump_steepness, 0.75f);
  storeSetting(s.PARAM_AgcBlockLatencySize, int32_t{16384});
}

// The AGC on the fixture's rows as the chain runs it: interleaved pairs in,
// a separate output buffer out.
struct AgcRunner {
  BlockFixture& f;
  AgcStage& agc;
  std::vector<float> in = std::vector<float>(2 * 4096), out = std::vector<float>(2 * 4096);
  void operator()() {
    const int32_t n = f.size();
    mergeStereo(f.rows.data(), f.rows.data() + kChannelRowStride, in.data(), n);
    StageCall c = f.call();
    c.pairs = 1;
    c.in = in.data();
    c.out = out.data();
    agc.process(c);
    splitStereo(f.rows.data(), f.rows.data() + kChannelRowStride, out.data(), n);
  }
};

// Seconds after the step until the output level (over 10 ms windows) stays
// within `tolerance` dB of the level before the step.
double recoverySeconds(const Stereo& out, size_t step, double rate, double tolerance) {
  const size_t w = size_t(0.01 * rate);
  const double before = rms(out.l, step - size_t(rate), step);
  size_t last = step;
  for (size_t i = step; i + w <= out.size() - 8192; i += w) {
    if (std::fabs(dB(rms(out.l, i, i + w) / before)) > tolerance) last = i + w;
  }
  return double(last - step) / rate;
}

// The AGC only lowers the gain (its gain never exceeds 1): the tone comes in
// 20 dB above the level the AGC holds it at, so that after the step down it
// still needs some reduction.
Stereo stepDown(size_t n, size_t step, double rate) {
  Stereo s = tone(n, 1000.0, 80000.0, rate);
  for (size_t i = step; i < n; ++i) {
    s.l[i] *= 0.1f;
    s.r[i] *= 0.1f;
  }
  return s;
}

struct Recovery {
  double within1, within05;
  double heldDb;  // output level before the step
};

Recovery measure(int32_t order, int32_t overlap, float rate, float attack) {
  BlockFixture f(order, overlap, rate);
  AgcStage agc;
  agc.bindSettings(f.settings.get());
  agcSettings(*f.settings, 1, attack);
  const size_t step = size_t(12.0 * rate), n = size_t(40.0 * rate);
  const Stereo in = stepDown(n, step, rate);
  AgcRunner run{f, agc};
  const Stereo out = f.run(in, std::ref(run));
  return {recoverySeconds(out, step, rate, 1.0), recoverySeconds(out, step, rate, 0.5),
          dB(rms(out.l, step - size_t(rate), step))};
}

// A tone held at the AGC's level steps down by 20 dB: the output comes back
// to that level, first within 1 dB, then within 0.5 dB.
TEST(AgcStage, RecoversFromATwentyDecibelStep) {
  const Recovery r = measure(12, 2048, 48000.0f, 2e-5f);
  EXPECT_GT(r.within1, 0.05);
  EXPECT_LT(r.within1, 10.0);
  EXPECT_GE(r.within05, r.within1);
  EXPECT_LT(r.within05, 10.0);
}

// The recovery time halves when the attack speed doubles, and is the same
// in seconds at 44.1 and 48 kHz.
TEST(AgcStage, RecoveryTimeFollowsTheAttackSpeedNotTheRate) {
  const Recovery base = measure(12, 2048, 48000.0f, 2e-5f);
  const Recovery faster = measure(12, 2048, 48000.0f, 4e-5f);
  EXPECT_NEAR(faster.within1 / base.within1, 0.5, 0.5 * 0.15);
  const Recovery other = measure(12, 2048, 44100.0f, 2e-5f);
  EXPECT_NEAR(other.within1 / base.within1, 1.0, 0.05);
}

// The same with a quarter-frame overlap: the frame's faded tail must not
// change the level the AGC measures (it did by 0.8 dB, and the recovery,
// whose rise is absolute in gain, by 13 %).
TEST(AgcStage, RecoveryTimeIsTheSameWithAnotherOverlap) {
  const Recovery base = measure(12, 2048, 48000.0f, 2e-5f);
  const Recovery other = measure(12, 1024, 48000.0f, 2e-5f);
  EXPECT_NEAR(other.within1 / base.within1, 1.0, 0.05);
  EXPECT_NEAR(other.within05 / base.within05, 1.0, 0.05);
  EXPECT_NEAR(other.heldDb, base.heldDb, 0.1);
}

// "Gating level" (times the drive, and times the pre-amplifier gain when
// "Gating based on volume before Pre Amp" is on) is the level below which
// the gain rises more slowly, in proportion to level / gate. Every gate
// here lies above the level after the step, so the rise runs at that
// fraction of its speed and the recovery time grows as the gate does.
TEST(AgcStage, GateSlowsTheRecoveryInProportionToTheGate) {
  struct Gate {
    const char* name;
    float level, drive;
    uint8_t beforePreAmp;
    float preAmp;
    double slower;  // recovery time against the first row's
  };
  // Emulated: the gate scaled by the drive and by the pre-amplifier gain
  // (the gate's products with each; the host runs every row and the gate
  // far under the programme).
  const Gate base = {"gate", 60000.0f, 1.0f, 0, 1.0f, 1.0};
  const std::vector<Gate> rows =
      casesHere<Gate>({base,
                       {"twice the gate", 120000.0f, 1.0f, 0, 1.0f, 2.0},
                       {"twice the drive", 60000.0f, 2.0f, 0, 1.0f, 2.0},
                       {"pre-amplifier gain counted", 60000.0f, 1.0f, 1, 2.0f, 2.0},
                       {"pre-amplifier gain not counted", 60000.0f, 1.0f, 0, 2.0f, 1.0}},
                      {{"twice the drive", 60000.0f, 2.0f, 0, 1.0f, 2.0},
                       {"pre-amplifier gain counted", 60000.0f, 1.0f, 1, 2.0f, 2.0}});
  const float rate = 48000.0f;
  auto recovery = [&](float level, float drive, uint8_t beforePreAmp, float preAmp) {
    BlockFixture f(12, 2048, rate);
    AgcStage agc;
    agc.bindSettings(f.settings.get());
    agcSettings(*f.settings, 1, 8e-5f);
    storeSetting(f.settings->PARAM_Dualband_GatingLevel, level);
    storeSetting(f.settings->PARAM_DualbandDrive, drive);
    storeSetting(f.settings->PARAM_Agc_gating_no_preamp, beforePreAmp);
    agc.preAmpGain = preAmp;
    const size_t step = size_t(6.0 * rate), n = size_t(24.0 * rate);
    const Stereo in = stepDown(n, step, rate);
    AgcRunner run{f, agc};
    return recoverySeconds(f.run(in, std::ref(run)), step, rate, 1.0);
  };
  const double ungated = recovery(0.0f, 1.0f, 0, 1.0f);
#ifndef QL_EMULATED
  // A gate far under the programme changes nothing.
  EXPECT_NEAR(recovery(100.0f, 1.0f, 0, 1.0f), ungated, 0.03);
#endif
  const double gated = recovery(base.level, base.drive, 0, 1.0f);
  EXPECT_GT(gated, 1.5 * ungated);
  for (const Gate& g : rows) {
    const double t = recovery(g.level, g.drive, g.beforePreAmp, g.preAmp);
    EXPECT_NEAR(t / gated, g.slower, 0.06 * g.slower) << g.name;
  }
}

// A steady 100 Hz tone far above the target, as the factory sound drives
// it (3:1 in attenuation, two bands): with the level-jump path set to act
// on jumps of 1.75 times the gain's level, the gain holds still; with the
// threshold at 0 every small rise of a block's level counts as a jump and
// the gain follows the blocks (11.7 per second at 4,096 samples), which
// puts sidebands beside the tone. The gain is read as the tone's amplitude
// in each 10 ms (whole periods), computed here in double precision.
TEST(AgcStage, ASteadyBassToneKeepsASteadyGainWhenOnlyRealJumpsCount) {
  auto ripple = [](float threshold, float width) {
    BlockFixture f(12, 2048, 48000.0f);
    AgcStage agc;
    agc.bindSettings(f.settings.get());
    agcSettings(*f.settings, 2, 7.5e-6f, 3.0f);
    storeSetting(f.settings->PARAM_DualbandVol1, 19070.0f);
    storeSetting(f.settings->PARAM_Dualband_RatioType, uint8_t{1});
    storeSetting(f.settings->PARAM_DualbandDec1, 2.0e-4f);
    storeSetting(f.settings->PARAM_agc_rms_jump_threshold, threshold);
    storeSetting(f.settings->PARAM_agc_rms_jump_steepness, width);
    const size_t n = size_t(12 * 48000);
    const Stereo in = tone(n, 100.0, 290000.0, 48000.0);
    AgcRunner run{f, agc};
    const Stereo out = f.run(in, std::ref(run));
    std::vector<double> db;
    for (size_t a = n - 3 * 48000; a + 480 <= n - 8192; a += 480) {
      double s = 0.0, c = 0.0;
      for (size_t i = 0; i < 480; ++i) {
        const double w = 2.0 * M_PI * 100.0 * double(i) / 48000.0;
        s += out.l[a + i] * std::sin(w), c += out.l[a + i] * std::cos(w);
      }
      db.push_back(20.0 * std::log10(2.0 * std::hypot(s, c) / 480.0));
    }
    double mean = 0.0, sq = 0.0;
    for (double v : db) mean += v / double(db.size());
    for (double v : db) sq += (v - mean) * (v - mean) / double(db.size());
    return std::sqrt(sq);
  };
  const double steady = ripple(1.75f, 0.75f), everyRise = ripple(0.0f, 0.0f);
  EXPECT_LT(steady, 0.05) << "dB std of the gain";
  EXPECT_GT(everyRise, 2.0 * steady) << "dB std of the gain";
}

// The ratio mixes the infinite-ratio gain t with unity by 1/ratio: in gain
// (g + (1 - g) t, so the reduction never exceeds 20 log10(ratio) dB) or, with
// "Ratio DB style", in attenuation (1 / (g + (1 - g) / t)). On a steady tone
// t is constant, so each settled gain follows from the one at ratio 1000.
TEST(AgcStage, RatioMixesTheSettledGainByItsLaw) {
  auto settledGain = [](float ratio, uint8_t dbStyle) {
    BlockFixture f(12, 2048);
    AgcStage agc;
    agc.bindSettings(f.settings.get());
    agcSettings(*f.settings, 1, 2e-5f, ratio);
    storeSetting(f.settings->PARAM_Dualband_RatioType, dbStyle);
    const size_t n = 16 * 48000;
    const Stereo in = tone(n, 1000.0, 200000.0, 48000.0);
    AgcRunner run{f, agc};
    const Stereo out = f.run(in, std::ref(run));
    return rms(out.l, n - 96000, n - 8192) / rms(in.l, n - 96000, n - 8192);
  };
  const double t = settledGain(1000.0f, 0);
  ASSERT_LT(t, 0.05);  // the tone is held more than 26 dB down
  struct Law {
    float ratio;
    uint8_t dbStyle;
  };
  // Emulated: one ratio of each law (the host runs both ratios of each and
  // ratio 1, where both laws give unity).
  for (const Law& law :
       casesHere<Law>({{10.0f, 0}, {3.0f, 0}, {10.0f, 1}, {3.0f, 1}, {1.0f, 0}, {1.0f, 1}},
                      {{10.0f, 0}, {3.0f, 1}})) {
    const double g = 1.0 / law.ratio;
    const double expected = law.dbStyle ? 1.0 / (g + (1.0 - g) / t) : g + (1.0 - g) * t;
    EXPECT_NEAR(dB(settledGain(law.ratio, law.dbStyle)), dB(expected), 0.02)
        << law.ratio << (law.dbStyle ? " dB style" : " gain style");
  }
}

// A loud 9 kHz tone lies in the top band of each band count (band 2 of two,
// band 3 of three above the 5.3 kHz split): every count brings it down by
// more than 10 dB, and by the same amount within 1 dB.
TEST(AgcStage, TopBandHoldsALoudToneAtEachBandCount) {
  double reduction[3] = {};
  // Emulated: one band and three (the host runs two as well).
  const std::vector<int32_t> counts = casesHere({1, 2, 3}, {1, 3});
  for (int32_t bands : counts) {
    BlockFixture f(12, 2048);
    AgcStage agc;
    agc.bindSettings(f.settings.get());
    agcSettings(*f.settings, bands, 2e-5f);
    const size_t n = 12 * 48000;
    const Stereo in = tone(n, 9000.0, 80000.0, 48000.0);
    AgcRunner run{f, agc};
    const Stereo out = f.run(in, std::ref(run));
    reduction[bands - 1] = dB(rms(in.l, n - 96000, n - 8192) / rms(out.l, n - 96000, n - 8192));
    EXPECT_GT(reduction[bands - 1], 10.0) << bands;
  }
  if (counts.size() == 3) {
    EXPECT_NEAR(reduction[1], reduction[0], 1.0);
  }
  EXPECT_NEAR(reduction[2], reduction[0], 1.0);
}

// "Number of AGC bands": 1 one band, 2 two, 3 or more three. Only the
// third band takes "Relative maximum volume of very highs": at 0.25 it
// holds a loud 9 kHz tone 20 log10(0.25) dB under where one or two bands
// hold it.
TEST(AgcStage, BandCountDecidesWhetherTheVeryHighsHaveTheirOwnBand) {
  auto heldDb = [](int32_t count) {
    BlockFixture f(12, 2048);
    AgcStage agc;
    agc.bindSettings(f.settings.get());
    agcSettings(*f.settings, count, 2e-5f);
    storeSetting(f.settings->PARAM_Dualband_VeryHighsMaxRelativeVolume, 0.25f);
    const size_t n = 12 * 48000;
    const Stereo in = tone(n, 9000.0, 80000.0, 48000.0);
    AgcRunner run{f, agc};
    const Stereo out = f.run(in, std::ref(run));
    return dB(rms(out.l, n - 96000, n - 8192) / rms(in.l, n - 96000, n - 8192));
  };
  const double one = heldDb(1);
  const double veryHighs = 20.0 * std::log10(0.25);
  struct Row {
    int32_t count;
    double belowOneBand;
  };
  // Emulated: three bands, whose third band holds the very highs (two
  // bands and "3 or more" read as three are the host's).
  const std::vector<Row> rows =
      casesHere<Row>({{2, 0.0}, {3, veryHighs}, {4, veryHighs}}, {{3, veryHighs}});
  for (const Row& r : rows) EXPECT_NEAR(heldDb(r.count) - one, r.belowOneBand, 0.5) << r.count;
}

// With ratio 1 every band gain is 1: the band splits add back to the input.
TEST(AgcStage, EqualBandGainsGiveTheInput) {
  for (int32_t bands : {1, 2, 3}) {
    BlockFixture f(12, 2048);
    AgcStage agc;
    agc.bindSettings(f.settings.get());
    agcSettings(*f.settings, bands, 2e-5f, 1.0f);
    const Stereo in =
        add3(tone(8 * 4096, 100.0, 3000.0, 48000.0), tone(8 * 4096, 900.0, 3000.0, 48000.0),
             tone(8 * 4096, 7000.0, 3000.0, 48000.0));
    AgcRunner run{f, agc};
    const Stereo out = f.run(in, std::ref(run));
    double worst = 0.0;
    for (size_t i = 4096; i < 6 * 4096; ++i)
      worst = std::max(worst, std::fabs(double(out.l[i] - in.l[i])));
    EXPECT_LT(worst, 1.0) << bands;
    EXPECT_EQ(agc.agcWidebandStatus.load(), bands == 1 ? 1 : 0);
  }
}

// The preset from another thread reaches every compressor at the next frame.
TEST(AgcStage, PresetGainIsAppliedAtTheNextFrame) {
  BlockFixture f(12, 2048);
  AgcStage agc;
  agc.bindSettings(f.settings.get());
  agcSettings(*f.settings, 2, 2e-5f);
  agc.outputGains[2] = 3.0f;
  agc.presetGain(0.004f);
  EXPECT_EQ(agc.state(AgcStage::kBand2)->mainGain[0], 1.0f);
  AgcRunner run{f, agc};
  run();
  EXPECT_EQ(agc.outputGains[2], 1.0f);
  // The frame ran from the preset: the band gains start near it.
  EXPECT_LT(agc.state(AgcStage::kSeparateHighs)->mainGain[1], 0.0041f);
  EXPECT_EQ(agc.state(AgcStage::kSeparateHighs)->secondaryGain[0], 0.004f);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

void separateSettings(ProcessingSettings& s, uint8_t bass, uint8_t highs) {
  agcSettings(s, 1, 2e-5f);
  storeSetting(s.PARAM_Dualband_SeparateBass, bass);
  storeSetting(s.PARAM_Dualband_SeparateHigh, highs);
  storeSetting(s.PARAM_Dualband_SeparateBass_freq, 100.0f);
  storeSetting(s.PARAM_Dualband_SeparateBass_freq_steepness, 12.0f);
  storeSetting(s.PARAM_Dualband_SeparateHigh_freq, 5000.0f);
  storeSetting(s.PARAM_Dualband_SeparateHigh_freq_steepness, 12.0f);
  storeSetting(s.PARAM_Dualband_SeparateBass_agcbass_extra_loudness, 2.0f);
  storeSetting(s.PARAM_Dualband_SeparateHigh_agchigh_extra_loudness, 2.0f);
  storeSetting(s.PARAM_DualBand_SeparateBass_increase_release, 10.0f);
  storeSetting(s.PARAM_DualBand_SeparateHigh_increase_release, 10.0f);
}

struct SeparateRunner {
  BlockFixture& f;
  AgcStage& agc;
  std::vector<float> in = std::vector<float>(2 * 4096), out = std::vector<float>(2 * 4096);
  void operator()() {
    const int32_t n = f.size();
    mergeStereo(f.rows.data(), f.rows.data() + kChannelRowStride, in.data(), n);
    StageCall c = f.call();
    c.pairs = 1;
    c.in = in.data();
    c.out = out.data();
    agc.processGain(c);
    splitStereo(f.rows.data(), f.rows.data() + kChannelRowStride, out.data(), n);
  }
};

// A programme whose bass is weak against its middle: the separate bass AGC
// raises the bass by an extra gain between 1 and its maximum and leaves the
// middle alone; with only the highs part on, the bass meters read 0.
TEST(AgcStage, SeparateBassAddsBoundedExtraBass) {
  BlockFixture f(12, 2048);
  AgcStage agc;
  agc.bindSettings(f.settings.get());
  separateSettings(*f.settings, 1, 0);
  const size_t n = 30 * 4096;
  const Stereo in =
      add3(tone(n, 50.0, 2000.0, 48000.0), tone(n, 1000.0, 40000.0, 48000.0), Stereo(n));
  SeparateRunner run{f, agc};
  const Stereo out = f.run(in, std::ref(run));
  const float g = agc.separateMeters[0].load();
  EXPECT_GE(g, 1.0f);
  EXPECT_LE(g, 2.0f);
  const auto pin = powerSpectrum(in.l, 20 * 4096, 15);
  const auto pout = powerSpectrum(out.l, 20 * 4096, 15);
  const double bassGain =
      10.0 * std::log10(bandPower(pout, 48000.0, 30, 70) / bandPower(pin, 48000.0, 30, 70));
  EXPECT_GT(bassGain, 0.5);
  EXPECT_LT(bassGain, dB(2.0) + 0.1);
  EXPECT_NEAR(
      10.0 * std::log10(bandPower(pout, 48000.0, 980, 1020) / bandPower(pin, 48000.0, 980, 1020)),
      0.0, 0.1);
  EXPECT_EQ(agc.separateMeters[4].load(), 0.0f);

  separateSettings(*f.settings, 0, 1);
  run();
  EXPECT_EQ(agc.separateMeters[0].load(), 0.0f);
}

}  // namespace
}  // namespace quillon
