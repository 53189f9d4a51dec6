#include <gtest/gtest.h>

#include "block_fixture.h"
#include "blocks/compressor/history_block.h"
#include "blocks/dynamics/agc2.h"
#include "blocks/dynamics/preemphasis_limiter.h"
#include "dsp/stereo.h"

namespace quillon {
namespace {

// A stage on the fixture's rows as n interleaved pairs in place.
template <class Stage>
struct PairsRunner {
  BlockFixture& f;
  Stage& stage;
  std::vector<float> pairs = std::vector<float>(2 * 4096);
  void operator()() {
    const int32_t n = f.size();
    mergeStereo(f.rows.data(), f.rows.data() + kChannelRowStride, pairs.data(), n);
    StageCall c = f.call();
    c.pairs = 1;
    c.in = c.out = pairs.data();
    stage.process(c);
    splitStereo(f.rows.data(), f.rows.data() + kChannelRowStride, pairs.data(), n);
  }
};

double toneLevel(const Stereo& s, double hz, double rate) {
  const auto p = powerSpectrum(s.l, 8 * 4096, 15);
  return 10.0 * std::log10(bandPower(p, rate, hz - 30.0, hz + 30.0));
}

// The bass AGC works on the part below its split only: a 2 kHz tone keeps
// its level while a loud 60 Hz tone is brought down.
TEST(Agc2, LeavesEverythingAboveTheSplitAlone) {
  BlockFixture f(12, 2048);
  Agc2 agc;
  agc.bindSettings(f.settings.get());
  ProcessingSettings& s = *f.settings;
  storeSetting(s.PARAM_DualbandVol1, 10000.0f);
  storeSetting(s.PARAM_Dualband_Ratio, 1000.0f);
  storeSetting(s.PARAM_Dualband_ChannelSeparation, 1.0f);
  storeSetting(s.PARAM_PreCompBass_MaxRelVolume, 0.25f);
  storeSetting(s.PARAM_PreCompBass_UpSpeed, 0.0001f);
  storeSetting(s.PARAM_PreCompBass_DownSpeed, 0.01f);
  storeSetting(s.PARAM_PreCompBass_RemoveRemainingPeaksAbove, 2.0f);
  const Stereo bass = tone(20 * 4096, 60.0, 20000.0, 48000.0);
  const Stereo highs = tone(20 * 4096, 2000.0, 5000.0, 48000.0);
  Stereo in(bass.size());
  for (size_t i = 0; i < in.size(); ++i) in.l[i] = in.r[i] = bass.l[i] + highs.l[i];
  PairsRunner<Agc2> run{f, agc};
  const Stereo out = f.run(in, std::ref(run));
  EXPECT_NEAR(toneLevel(out, 2000.0, 48000.0), toneLevel(in, 2000.0, 48000.0), 0.1);
  EXPECT_LT(toneLevel(out, 60.0, 48000.0), toneLevel(in, 60.0, 48000.0) - 3.0);
}

void deesserSettings(ProcessingSettings& s, float limit, float slope) {
  storeSetting(s.PARAM_MAIN_loudness_deesser, limit);
  storeSetting(s.PARAM_deesser_slope, slope);
}

// One pass: a sibilant burst above the split is held near the limit, the
// programme below 4 kHz passes unchanged.
TEST(PreemphasisLimiter, OnePassHoldsHighsAtTheLimitAndKeepsTheLows) {
  BlockFixture f(12, 2048);
  PreemphasisLimiter deesser(PreemphasisLimiter::Form::kOnePass);
  deesser.bindSettings(f.settings.get());
  deesserSettings(*f.settings, 16384.0f, 0.0f);
  const size_t n = 24 * 4096;
  const Stereo lows = tone(n, 1000.0, 5000.0, 48000.0);
  const Stereo burst = tone(n, 10000.0, 40000.0, 48000.0);
  Stereo in(n);
  for (size_t i = 0; i < n; ++i) {
    const float b = i > 6 * 4096 ? burst.l[i] : 0.0f;
    in.l[i] = in.r[i] = lows.l[i] + b;
  }
  PairsRunner<PreemphasisLimiter> run{f, deesser};
  const Stereo out = f.run(in, std::ref(run));
  EXPECT_NEAR(toneLevel(out, 1000.0, 48000.0), toneLevel(in, 1000.0, 48000.0), 0.1);
  // The burst's peaks: the output minus the untouched lows.
  Stereo highs(n);
  for (size_t i = 0; i < n; ++i) highs.l[i] = out.l[i] - lows.l[i];
  // The shared compressor's short-block peak limit holds the sine's peaks
  // 6.4 dB under the limit setting: at most the limit, well below the burst.
  const double held = dB(peak(highs.l, 14 * 4096, 20 * 4096) / 16384.0);
  EXPECT_LT(held, 0.5);
  EXPECT_GT(held, -8.0);
}

// The limit offset x divides the limit by 1 + x: with x = 1 the one-pass
// form holds the burst 6 dB lower than with x = 0.
TEST(PreemphasisLimiter, LimitOffsetDividesTheLimit) {
  const size_t n = 24 * 4096;
  const Stereo burst = tone(n, 10000.0, 60000.0, 48000.0);
  double held[2] = {};
  for (int32_t k = 0; k < 2; ++k) {
    BlockFixture f(12, 2048);
    PreemphasisLimiter deesser(PreemphasisLimiter::Form::kOnePass);
    deesser.bindSettings(f.settings.get());
    deesserSettings(*f.settings, 32768.0f, 0.0f);
    deesser.limitOffset = float(k);
    Stereo in(n);
    for (size_t i = 0; i < n; ++i) in.l[i] = in.r[i] = i > 6 * 4096 ? burst.l[i] : 0.0f;
    PairsRunner<PreemphasisLimiter> run{f, deesser};
    const Stereo out = f.run(in, std::ref(run));
    held[k] = dB(peak(out.l, 14 * 4096, 20 * 4096));
  }
  EXPECT_NEAR(held[1] - held[0], -20.0 * std::log10(2.0), 0.5);
}

// The blend of the two-pass form: the weight follows the ratio of the two
// limited forms through the slope; quiet samples reuse the last ratio.
TEST(PreemphasisLimiter, TwoPassBlendFollowsTheSlope) {
  struct Case {
    float slope, normal, preemphasis, weight;
  };
  const Case cases[] = {
      {0.0f, 1000.0f, 500.0f, 0.5f},  {0.0f, 1000.0f, 1000.0f, 1.0f}, {1.0f, 1000.0f, 300.0f, 0.6f},
      {1.0f, 1000.0f, 600.0f, 1.0f},  {0.5f, 1000.0f, 400.0f, 0.4f},  {0.5f, 1000.0f, 600.0f, 0.7f},
      {0.0f, 1000.0f, 1500.0f, 1.0f},
  };
  for (const Case& k : cases) {
    float f[2] = {2.0f, 2.0f}, a[2] = {0.0f, 0.0f};
    const float ln[2] = {k.normal, 0.5f}, lp[2] = {k.preemphasis, 0.1f};
    float meter = 1.0f;
    PreemphasisLimiter::blend(f, a, ln, lp, 2, k.slope, &meter);
    EXPECT_NEAR(f[0], 2.0f * k.weight, 1e-5f) << k.slope << " " << k.preemphasis;
    EXPECT_NEAR(f[1], 2.0f * k.weight, 1e-5f);  // |Ln| <= 1: the ratio carries over
    EXPECT_NEAR(meter, k.weight, 1e-6f);
  }
}

}  // namespace
}  // namespace quillon
