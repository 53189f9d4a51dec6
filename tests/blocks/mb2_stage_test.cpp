#include "blocks/dynamics/mb2_stage.h"

#include <gtest/gtest.h>

#include "block_fixture.h"
#include "blocks/stereo/stereo_boost.h"

namespace quillon {
namespace {

constexpr float kCentres[10] = {50, 120, 250, 500, 1000, 2000, 4000, 7000, 11000, 16000};

Mb2Stage::Settings plain(float volume = 10000.0f) {
  Mb2Stage::Settings s{};
  for (int32_t b = 0; b < 10; ++b) {
    s.volume[b] = volume;
    s.attack[b] = 0.0001f;
    s.decay[b] = 0.01f;
    s.clip[b] = 20.0f;
    s.freq[b] = kCentres[b];
    s.eq[b] = 1.0f;
  }
  s.finalLimit = 1.0f;
  s.voice = 1.0f;
  s.voiceFirst = 1;
  s.voiceLast = 10;
  return s;
}

Stereo runStage(BlockFixture& f, Mb2Stage& mb, const Mb2Stage::Settings& s, const Stereo& in) {
  return f.run(in, [&] { mb.run(s, f.geometry, f.rows.data(), f.work.data()); });
}

double toneDb(const Stereo& x, double hz, double rate, size_t from) {
  const auto p = powerSpectrum(x.l, from, 15);
  return 10.0 * std::log10(bandPower(p, rate, hz - 20.0, hz + 20.0));
}

// Quiet programme: every band gain stays 1 and the band weights add up to 1,
// so the stage gives its input back; with difference listening, silence.
TEST(Mb2Stage, QuietInputPassesUnchanged) {
  for (int32_t overlap : {1024, 2048}) {
    BlockFixture f(12, overlap);
    Mb2Stage mb;
    Mb2Stage::Settings s = plain();
    const Stereo in = whiteNoise(10 * 4096, 300.0, 4);
    const Stereo out = runStage(f, mb, s, in);
    for (size_t i = 4096; i < 8 * 4096; ++i) ASSERT_NEAR(out.l[i], in.l[i], 0.2) << i;
    Mb2Stage quiet;
    s.difference = 1;
    const Stereo diff = runStage(f, quiet, s, in);
    EXPECT_LT(peak(diff.l, 4096, 8 * 4096), 0.2);
  }
}

// The upper limit of the analysis: tones below it pass, a tone above it is
// gone from the recombined bands.
TEST(Mb2Stage, UpperLimitRemovesWhatLiesAboveIt) {
  BlockFixture f(12, 2048);
  Mb2Stage mb;
  Mb2Stage::Settings s = plain();
  s.upperLimitOn = 1;
  s.upperLimitHz = 6000.0f;
  const size_t n = 16 * 4096;
  const Stereo in = add3(tone(n, 1000.0, 300.0, 48000.0), tone(n, 5000.0, 300.0, 48000.0),
                         tone(n, 9000.0, 300.0, 48000.0));
  const Stereo out = runStage(f, mb, s, in);
  const size_t from = 6 * 4096;
  EXPECT_NEAR(toneDb(out, 1000.0, 48000.0, from), toneDb(in, 1000.0, 48000.0, from), 0.1);
  EXPECT_NEAR(toneDb(out, 5000.0, 48000.0, from), toneDb(in, 5000.0, 48000.0, from), 0.1);
  EXPECT_LT(toneDb(out, 9000.0, 48000.0, from), toneDb(in, 9000.0, 48000.0, from) - 60.0);
}

// A loud tone in band 5 is held at that band's ceiling; tones in bands far
// from it keep their levels.
TEST(Mb2Stage, LoudBandIsHeldAtItsCeilingAndTheRestKept) {
  BlockFixture f(12, 2048);
  Mb2Stage mb;
  Mb2Stage::Settings s = plain(30000.0f);
  s.volume[4] = 5000.0f;
  const size_t n = 30 * 4096;
  const Stereo loud = tone(n, 1000.0, 20000.0, 48000.0);
  const Stereo low = tone(n, 60.0, 1000.0, 48000.0);
  const Stereo high = tone(n, 9000.0, 1000.0, 48000.0);
  const Stereo in = add3(loud, low, high);
  const Stereo out = runStage(f, mb, s, in);
  const size_t from = 20 * 4096;
  EXPECT_NEAR(toneDb(out, 60.0, 48000.0, from), toneDb(in, 60.0, 48000.0, from), 0.1);
  EXPECT_NEAR(toneDb(out, 9000.0, 48000.0, from), toneDb(in, 9000.0, 48000.0, from), 0.1);
  const double held = toneDb(out, 1000.0, 48000.0, from) - toneDb(in, 1000.0, 48000.0, from);
  EXPECT_NEAR(held, dB(5000.0 / 20000.0), 1.0);
}

// Band clipping: a 1 kHz tone at 20,000 against band 5's clip level of
// 0.5 x 30,000 x (0.2 + 0.8 w) loses about a quarter of its peak there, and
// the band's clip peak shows it (no other band clips). The hold stays
// through quiet programme until the display restarts it.
TEST(Mb2Stage, ClipPeaksHoldUntilTheDisplayRestartsThem) {
  BlockFixture f(12, 2048);
  Mb2Stage mb;
  Mb2Stage::Settings s = plain(30000.0f);
  s.clipOn = 1;
  s.clip[4] = 0.5f;
  const size_t n = 12 * 4096;
  runStage(f, mb, s, tone(n, 1000.0, 20000.0, 48000.0));
  const float held = mb.clipPeakShown[4][0].load();
  EXPECT_GT(held, 0.15f);
  EXPECT_LT(held, 0.25f + 1e-3f);
  for (int32_t b = 0; b < Mb2Stage::kBands; ++b) {
    if (b != 4) {
      EXPECT_EQ(mb.clipPeakShown[b][0].load(), 0.0f) << b;
    }
  }
  const Stereo quiet(4 * 4096);
  for (int32_t b = 0; b < Mb2Stage::kBands; ++b)
    for (int32_t c = 0; c < 2; ++c) mb.clipPeakRestart[b][c].store(0);
  runStage(f, mb, s, quiet);
  EXPECT_EQ(mb.clipPeakShown[4][0].load(), held);
  mb.clipPeakRestart[4][0].store(1);
  runStage(f, mb, s, quiet);
  EXPECT_EQ(mb.clipPeakShown[4][0].load(), 0.0f);
  EXPECT_EQ(mb.clipPeakRestart[4][0].load(), 0);
}

// The band layout and weight shapes.
TEST(Mb2Stage, BandEdgesAndTransitionWeights) {
  BlockFixture f(11, 1024, 44100.0f);
  Mb2Stage mb;
  Mb2Stage::Settings s = plain();
  s.freq[0] = 100.0f;
  s.freq[1] = 200.0f;
  std::vector<float> rows(2 * kChannelRowStride);
  mb.run(s, f.geometry, f.rows.data(), f.work.data());
  EXPECT_EQ(mb.bandEdges(0)[1], 0);
  EXPECT_EQ(mb.bandEdges(0)[2], 5);  // int(110 x 2048 / 44100)
  EXPECT_EQ(mb.bandEdges(0)[3], 8);  // int(180 x 2048 / 44100)
  EXPECT_EQ(mb.bandEdges(1)[1], 8);
  // Neighbouring weights add up to 1 (flat response off) or their fourth
  // powers do (on).
  for (uint8_t flat : {uint8_t{0}, uint8_t{1}}) {
    Mb2Stage m;
    Mb2Stage::Settings t = plain();
    t.flat = flat;
    m.run(t, f.geometry, f.rows.data(), f.work.data());
    for (int32_t b = 3; b < 6; ++b) {
      for (int32_t k = m.bandEdges(b)[2]; k < m.bandEdges(b)[3]; ++k) {
        const double x = m.bandWeight(b, k), y = m.bandWeight(b + 1, k);
        const double sum = flat ? std::pow(x, 4) + std::pow(y, 4) : x + y;
        EXPECT_NEAR(sum, 1.0, 1e-5) << int(flat) << " " << b << " " << k;
      }
    }
  }
}

// Decay speed 1 and attack 0: one sample above the ceiling sets the band
// gain to exactly ceiling / level; it never recovers.
TEST(Mb2Stage, FullDecaySpeedSetsTheGainAtOnce) {
  BlockFixture f(12, 2048);
  Mb2Stage mb;
  Mb2Stage::Settings s = plain(30000.0f);
  s.volume[4] = 5000.0f;
  s.decay[4] = 1.0f;
  s.attack[4] = 0.0f;
  const Stereo in = tone(4 * 4096, 1000.0, 20000.0, 48000.0);
  runStage(f, mb, s, in);
  const float g = mb.bandGain(4, 0);
  EXPECT_LT(g, 0.3f);
  EXPECT_GT(g, 0.2f);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Steepness protection: with every band gain at 1 nothing changes; with one
// band held down, its neighbour is pulled toward it, the more the smaller
// the allowed steepness.
TEST(Mb2Stage, SteepnessProtectionPullsNeighboursOfAHeldBand) {
  BlockFixture f(12, 2048);
  {
    Mb2Stage mb;
    Mb2Stage::Settings s = plain();
    s.steepOn = 1;
    s.steepness = 1.0f;
    const Stereo in = whiteNoise(8 * 4096, 300.0, 4);
    const Stereo out = runStage(f, mb, s, in);
    for (size_t i = 4096; i < 6 * 4096; ++i) ASSERT_NEAR(out.l[i], in.l[i], 0.2) << i;
  }
  const size_t n = 24 * 4096, from = 16 * 4096;
  const Stereo in = add3(tone(n, 1000.0, 20000.0, 48000.0), tone(n, 2000.0, 1000.0, 48000.0),
                         tone(n, 12000.0, 1000.0, 48000.0));
  double neighbour[3], far[3];
  const float steepness[3] = {-1.0f, 2.5f, 0.1f};  // off, loose, tight
  for (int32_t k = 0; k < 3; ++k) {
    Mb2Stage mb;
    Mb2Stage::Settings s = plain(30000.0f);
    s.volume[4] = 5000.0f;
    s.steepOn = steepness[k] >= 0.0f;
    s.steepness = std::max(steepness[k], 0.0f);
    const Stereo out = runStage(f, mb, s, in);
    neighbour[k] = toneDb(out, 2000.0, 48000.0, from) - toneDb(in, 2000.0, 48000.0, from);
    far[k] = toneDb(out, 12000.0, 48000.0, from) - toneDb(in, 12000.0, 48000.0, from);
  }
  EXPECT_LT(neighbour[2], neighbour[1]);
  EXPECT_LE(neighbour[1], neighbour[0] + 0.01);
  EXPECT_LE(far[2], far[0] + 1e-6);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// A tone whose right channel is `share` of its left: side / mid of
// (1 - share) / (1 + share).
Stereo narrowTone(size_t n, double hz, double amplitude, double share) {
  Stereo s = tone(n, hz, amplitude, 48000.0);
  for (float& v : s.r) v *= float(share);
  return s;
}

// Side and mid amplitude of a tone (the power in a few bins around it).
struct ToneWidth {
  double side, mid;
};
ToneWidth widthOf(const Stereo& x, double hz, size_t from) {
  Stereo ms(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    ms.l[i] = 0.5f * (x.l[i] - x.r[i]);
    ms.r[i] = 0.5f * (x.l[i] + x.r[i]);
  }
  auto level = [&](const std::vector<float>& v) {
    const auto p = powerSpectrum(v, from, 15);
    return std::sqrt(bandPower(p, 48000.0, hz - 20.0, hz + 20.0));
  };
  return {level(ms.l), level(ms.r)};
}

// The stereo path of bands 3 to 10 raises the side of a narrow band by at
// most the maximum increase and keeps its mid; bands 1 and 2 never change;
// with the increase held at 1 and never-below on, nothing changes; with the
// path off, nothing changes either.
TEST(Mb2Stage, StereoPathWidensBandsThreeToTenOnly) {
  const size_t n = 24 * 4096, from = 14 * 4096;
  const Stereo in = add3(narrowTone(n, 1000.0, 3000.0, 0.8), narrowTone(n, 50.0, 3000.0, 0.8),
                         narrowTone(n, 7000.0, 1000.0, 0.8));
  struct Case {
    uint8_t on;
    float maxIncrease;
    bool widens;
  };
  for (const Case c : {Case{1, 3.0f, true}, Case{1, 1.0f, false}, Case{0, 3.0f, false}}) {
    BlockFixture f(12, 2048);
    Mb2Stage mb;
    Mb2Stage::Settings s = plain(30000.0f);
    s.stereoInBands = c.on;
    s.stereoMaxIncrease = c.maxIncrease;
    const Stereo out = runStage(f, mb, s, in);
    for (double hz : {50.0, 1000.0, 7000.0}) {
      const ToneWidth a = widthOf(in, hz, from), b = widthOf(out, hz, from);
      const double raised = dB((b.side / b.mid) / (a.side / a.mid));
      EXPECT_NEAR(dB(b.mid / a.mid), 0.0, 0.1) << hz << " " << int(c.on);
      if (c.widens && hz > 100.0) {
        EXPECT_GT(raised, 1.0) << hz;
        EXPECT_LE(raised, dB(c.maxIncrease) + 0.1) << hz;
      } else {
        EXPECT_NEAR(raised, 0.0, 0.1) << hz << " " << int(c.on) << " " << c.maxIncrease;
      }
    }
  }
}

// The path's sums reach the stereo boost's meter reading: a 1 kHz tone with
// the right channel at 0.8 of the left has side / level = 0.1 / 0.9. The
// side is summed from the frame's own (windowed) band samples, the level
// from the detector, which carries the whole signal up to the overlap and
// the frame from there on: the reading is 0.1 / 0.9 times sum(Wo) over
// (t + the sum of Wo from t on). After the boost it reads more; the reading
// restarts both stages' sums.
TEST(Mb2Stage, StereoPathSumsCountInTheStereoBoostMeters) {
  BlockFixture f(12, 2048);
  Mb2Stage mb;
  Mb2Stage::Settings s = plain(30000.0f);
  s.stereoInBands = 1;
  const Stereo in = narrowTone(8 * 4096, 1000.0, 3000.0, 0.8);
  runStage(f, mb, s, in);
  EXPECT_GE(mb.stereo.count.load(), 10001);
  StereoBoost boost;
  float before = 0.0f, after = 0.0f;
  boost.readMeters(&before, &after, &mb.stereo);
  double windowSum = 0.0, detectorSum = 0.0;
  for (int32_t i = 0; i < 4096; ++i) {
    windowSum += f.windows.Wo[i];
    detectorSum += i < 2048 ? 1.0 : f.windows.Wo[i];
  }
  const double expected = 0.1 / 0.9 * windowSum / detectorSum;
  EXPECT_NEAR(before / expected, 1.0, 0.03);
  EXPECT_GT(after, 1.2f * before);
  EXPECT_EQ(mb.stereo.firstSample.load(), 1);
  EXPECT_EQ(boost.restartLevel.load(), 1);
}

}  // namespace
}  // namespace quillon
