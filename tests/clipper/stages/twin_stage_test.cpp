// The twin clip stages on real signals: stereo programme driven over full
// scale through both channel engines' drive parts, then the iterations
// through the runner's splits. The composite comes down to about that of
// full-scale mono, the Kelvo-mask passes bring the RF spectrum to the mask,
// the band step restores the lows from the input, channel 1's work on the
// worker gives the same bits, and the start-of-call values follow their
// rules.

#include "clipper/stages/twin_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../channel_worker.h"
#include "../clip_signals.h"
#include "../composite_measures.h"
#include "blocks/common/block_common.h"
#include "blocks/composite_filter.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/clip_passes.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft.h"
#include "runtime/process_flags.h"

namespace quillon {
namespace clip_test {
namespace {

constexpr int32_t kTwinOrder = 12, kTwinN = 1 << kTwinOrder, kTwinRow = 4224;

// How a test calls the stage.
struct Form {
  const char* name;
  bool perChannel;
  bool flag;
  int32_t N, lead;
  bool holdA, holdB, preClip;
};

// Two channel engines, a runner with a 38 kHz composite filter and a flat
// ceiling, and the stage on the engines.
struct TwinFixture {
  explicit TwinFixture(bool threaded) {
    createFftSetups();
    composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(kTwinOrder + 2);
    for (int32_t set = 0; set < 2; ++set) {
      float* s = composite->subcarrier(set);
      for (int32_t i = 0; i < 4 * kTwinN; ++i)
        s[i] = float(std::sin(2.0 * kPi * 38000.0 * i / (4.0 * kRate)));
    }
    runner = std::make_unique<ClipStageRunner>();
    runner->composite = composite.get();
    runner->records = records;
    runner->threaded = threaded ? 1 : 0;
    runner->clip.setGeometry(kTwinOrder, float(kRate));
    std::fill(runner->clipLevels, runner->clipLevels + kTwinN, 1.0f);
    if (threaded) worker = std::make_unique<ChannelWorker>(records[1]);
    for (int32_t c = 0; c < 2; ++c) {
      drivers[c] = std::make_unique<clip::ChannelClipDriver>();
      work[c].assign(16 * kTwinN, 0.0f);
      spectrum[c].assign(kTwinN + 4, 0.0f);
      out[c].assign(kTwinN, 0.0f);
      drivers[c]->fftWork = work[c].data();
    }
    stage = std::make_unique<TwinClipStage>();
  }
  ~TwinFixture() {
    worker.reset();
    stage.reset();
    runner.reset();
    releaseFftSetups();
  }
  clip::ClipPassEngine& engine(int32_t c) { return drivers[c]->passEngine(); }
  // The pair into both engines' drive parts (and the side analysis).
  void load(const std::vector<float>* pair) {
    std::vector<float> block(2 * kTwinRow, 0.0f);
    for (int32_t c = 0; c < 2; ++c) {
      const auto outcome =
          drivers[c]->drivePart(float(kRate), kTwinOrder, spectrum[c].data(), pair[c].data(),
                                pair[c].data(), out[c].data(), 0, nullptr);
      ASSERT_EQ(outcome, clip::ChannelClipDriver::DriveOutcome::kTail);
      stage->engines[c] = &engine(c);
      std::copy(pair[c].begin(), pair[c].end(), block.begin() + c * kTwinRow);
    }
    runner->side.analyse(block.data(), kTwinOrder, stage->settings.clipMode, false, 0);
  }
  // The frames the engines hold before the stage.
  void input(std::vector<float>* pair) {
    for (int32_t c = 0; c < 2; ++c)
      pair[c].assign(engine(c).frames[0], engine(c).frames[0] + kTwinN);
  }
  // The stage in one form; the result pair.
  void run(const Form& f, std::vector<float>* result) {
    const clip::DriveResults& d = drivers[0]->results;
    int32_t k;
    if (f.perChannel) {
      k = stage->clipIterationsPerChannel(*runner, nullptr, f.flag, d.overlapN, 0.3f, 0.6f,
                                          d.overlap1024, f.N, f.lead, f.N, f.holdA, f.holdB, false,
                                          f.preClip);
    } else {
      k = stage->clipIterations(*runner, nullptr, f.flag, d.overlapN, d.overlap1024, f.N, f.lead);
    }
    for (int32_t c = 0; c < 2; ++c)
      result[c].assign(engine(c).frames[k], engine(c).frames[k] + kTwinN);
  }
  std::unique_ptr<CompositeFilter> composite;
  std::unique_ptr<ClipStageRunner> runner;
  std::unique_ptr<TwinClipStage> stage;
  std::unique_ptr<clip::ChannelClipDriver> drivers[2];
  std::vector<float> work[2], spectrum[2], out[2];
  ChannelRecord records[2];
  std::unique_ptr<ChannelWorker> worker;
};

// Stereo programme (two seeds), band-limited to 15 kHz, `db` over full
// scale.
void programmePair(uint32_t seed, double db, std::vector<float>* pair) {
  const double drive = std::pow(10.0, db / 20.0) * kFullScale;
  for (int32_t c = 0; c < 2; ++c) {
    const std::vector<double> x = pinkProgramme(kTwinN, 15000.0, seed + uint32_t(c));
    pair[c].resize(kTwinN);
    for (int32_t i = 0; i < kTwinN; ++i) pair[c][i] = float(drive * x[i]);
  }
}

// The composite of the pair (both halves, each taken as periodic as the
// splits take them) over that of full-scale mono, dB.
double halvesCompositeOverDb(const std::vector<float>* pair) {
  double over = 0.0;
  for (int32_t from : {0, kTwinN / 2})
    over = std::max(over, compositePeak(pair[0], pair[1], from, kTwinN / 2) / (2.0 * kFullScale));
  return 20.0 * std::log10(over);
}

// +10 dB programme, whose unclipped composite is 6 dB or more over that of
// full-scale mono, through the stage's routes: the per-channel form at
// the sixteenfold route (eight iterations after the four pre-iterations),
// the plain form at the fourfold route (flag clear), and at CPU limit
// level 3, where the pre-iterations take each engine's limit step. The
// output's composite ends within 1 dB of full modulation (measured 0.23,
// 0.70 and 0.69 dB) and the programme keeps its level.
TEST(TwinStage, DrivenProgrammeComesDownToFullModulation) {
  struct Case {
    Form form;
    int32_t clipMode;
  };
  const Case cases[] = {
      {{"sixteenfold", true, true, 8, 0, false, false, false}, 0},
      {{"fourfold", false, false, 3, 0, false, false, false}, 0},
      {{"limit step", false, false, 3, 0, false, false, false}, 3},
  };
  for (const Case& c : cases) {
    TwinFixture f(false);
    f.stage->settings.clipMode = c.clipMode;
    std::vector<float> pair[2], in[2], result[2];
    programmePair(31, 10.0, pair);
    f.load(pair);
    f.input(in);
    const double inputOver = halvesCompositeOverDb(in);
    EXPECT_GE(inputOver, 6.0);
    f.run(c.form, result);
    const double over = halvesCompositeOverDb(result);
    std::printf("%s: input %.2f dB, output %.2f dB over full-scale mono\n", c.form.name, inputOver,
                over);
    RecordProperty(std::string("composite_over_db ") + c.form.name, std::to_string(over));
    EXPECT_LE(over, 1.0) << c.form.name;
    double e = 0.0, e0 = 0.0;
    for (int32_t ch = 0; ch < 2; ++ch)
      for (int32_t i = 0; i < kTwinN; ++i) {
        e += double(result[ch][i]) * result[ch][i];
        e0 += double(in[ch][i]) * in[ch][i];
      }
    EXPECT_GT(10.0 * std::log10(e / e0), -6.0) << c.form.name;
    for (int32_t ch = 0; ch < 2; ++ch)
      for (float v : result[ch]) ASSERT_TRUE(std::isfinite(v));
  }
}

// The snapshot of iteration 0: with the engines' snapshot switch on, the
// pair as it entered iteration 0 comes back after it by the per-bin
// weights: weight 1 below 3 kHz gives the input's spectrum there, weight 0
// above keeps the clipped one.
TEST(TwinStage, SnapshotBlendOfIterationZero) {
  TwinFixture f(false);
  std::vector<float> weights(kTwinN / 2 + 1);
  for (int32_t k = 0; k <= kTwinN / 2; ++k) weights[k] = k * kRate / kTwinN < 3000.0 ? 1.0f : 0.0f;
  for (int32_t ch = 0; ch < 2; ++ch) {
    clip::ClipPassParams& p = f.drivers[ch]->passes;
    p.gapStages = 0;
    p.bassExtraStages = 0;
    p.blendSwitch = 1;
    p.blendWeights = weights.data();
  }
  std::vector<float> pair[2], in[2], result[2];
  programmePair(111, 10.0, pair);
  f.load(pair);
  f.input(in);
  f.run({"one iteration", false, false, 1, 0, false, false, false}, result);
  for (int32_t ch = 0; ch < 2; ++ch) {
    std::vector<std::complex<double>> a(in[ch].begin(), in[ch].end()),
        b(result[ch].begin(), result[ch].end());
    fftDouble(a, false);
    fftDouble(b, false);
    double low = 0.0, lowRef = 1e-30, high = 0.0, highRef = 1e-30;
    for (int32_t k = 1; k < kTwinN / 2; ++k) {
      const double hz = k * kRate / kTwinN;
      (hz < 3000.0 ? low : high) += std::norm(b[k] - a[k]);
      (hz < 3000.0 ? lowRef : highRef) += std::norm(a[k]);
    }
    EXPECT_LT(10.0 * std::log10(low / lowRef), -80.0) << ch;
    EXPECT_GT(10.0 * std::log10(high / highRef), -30.0) << ch;
  }
}

// The per-channel form with the Kelvomask (holdA): the sixteenfold
// iterations run the Kelvo-mask passes, and the FM signal of the output,
// modulated here in double precision, comes close to the SM.1268 mask,
// where the same stage without the mask stays far over it (measured 0.44
// and 8.84 dB). So at every CPU limit level: the low-latency ones switch to
// the mask passes on the last but one iteration, and still end on the dense
// final pass.
TEST(TwinStage, KelvoMaskBringsTheRfSpectrumToTheMask) {
  struct Case {
    int32_t clipMode;
    bool mask;
    double worst = 0.0;
  } cases[] = {{0, false}, {0, true}, {3, true}, {5, true}};
  for (Case& c : cases) {
    TwinFixture f(false);
    f.stage->settings.clipMode = c.clipMode;
    std::vector<float> pair[2], result[2];
    programmePair(41, 10.0, pair);
    f.load(pair);
    f.run({"final", true, true, 8, 0, c.mask, false, false}, result);
    c.worst = worstOverMaskDb(result[0], result[1], 40.0);
    std::printf("CPU level %d, mask %s: %.2f dB over it\n", c.clipMode, c.mask ? "on" : "off",
                c.worst);
    RecordProperty("mask_excess_db_level_" + std::to_string(c.clipMode) + (c.mask ? "" : "_off"),
                   std::to_string(c.worst));
  }
  EXPECT_GE(cases[0].worst, 6.0);
  for (const Case& c : cases)
    if (c.mask) {
      EXPECT_LE(c.worst, 1.5) << "CPU level " << c.clipMode;
    }
}

// One pre-iteration (P = 1, Q = 0, N = 0) ends with the band step: with
// band shaping off the output below 2,400 Hz is the input's spectrum again,
// above 4,800 Hz the clipped one; with shaping on, the edges follow the
// band-edge settings at the ramp value 0.
TEST(TwinStage, BandStepBringsTheLowsBack) {
  struct Case {
    const char* name;
    int32_t shaping;
    double restoredHz, clippedHz;
  };
  const Case cases[] = {{"shaping off", 0, 2400.0, 4800.0}, {"shaping on", 2, 3000.0, 9000.0}};
  for (const Case& c : cases) {
    TwinFixture f(false);
    std::vector<float> pair[2], in[2], result[2];
    programmePair(51, 10.0, pair);
    for (int32_t ch = 0; ch < 2; ++ch) {
      clip::ClipPassParams& p = f.drivers[ch]->passes;
      p.gapStages = 1;
      p.bassExtraStages = 0;
      p.gapSelector = c.shaping;
      p.bassToHighs = 0.01f;  // R = 1: the clip at full scale
      p.splitLowBase = 3000.0f;
      p.splitHighBase = 7000.0f;
      p.lastSplitHighBase = 9000.0f;
    }
    f.load(pair);
    f.input(in);
    f.run({"one pre-iteration", false, false, 0, 0, false, false, false}, result);
    for (int32_t ch = 0; ch < 2; ++ch) {
      std::vector<std::complex<double>> a(in[ch].begin(), in[ch].end()),
          b(result[ch].begin(), result[ch].end());
      fftDouble(a, false);
      fftDouble(b, false);
      double lowDiff = 0.0, lowRef = 1e-30, highDiff = 0.0, highRef = 1e-30;
      for (int32_t k = 1; k < kTwinN / 2; ++k) {
        const double hz = k * kRate / kTwinN;
        if (hz < c.restoredHz - 50.0) {
          lowDiff += std::norm(b[k] - a[k]);
          lowRef += std::norm(a[k]);
        } else if (hz > c.clippedHz + 50.0 && hz < 15000.0) {
          highDiff += std::norm(b[k] - a[k]);
          highRef += std::norm(a[k]);
        }
      }
      EXPECT_LT(10.0 * std::log10(lowDiff / lowRef), -80.0) << c.name << ch;
      EXPECT_GT(10.0 * std::log10(highDiff / highRef), -30.0) << c.name << ch;
    }
  }
}

// The spectral balance ratio R = max(1, K low / high) from the magnitude
// sums of both input spectra (bins below 2 kHz, from 5 kHz to n/2, both
// sums starting at 1), computed here in double; P = 0 gives 1.
TEST(TwinStage, SpectralBalanceOfTheInput) {
  const uint8_t fast = vectorCopyEnabled.load();
  vectorCopyEnabled.store(0);
  for (float K : {0.01f, 4.0f, 40.0f}) {
    for (int32_t P : {0, 1}) {
      TwinFixture f(false);
      std::vector<float> pair[2], in[2], result[2];
      programmePair(61, 0.0, pair);
      for (int32_t ch = 0; ch < 2; ++ch) {
        f.drivers[ch]->passes.gapStages = P;
        f.drivers[ch]->passes.bassExtraStages = 0;
        f.drivers[ch]->passes.bassToHighs = K;
      }
      f.load(pair);
      f.input(in);
      f.run({"balance", false, false, 0, 0, false, false, false}, result);
      double low = 1.0, high = 1.0;
      const int32_t a = int32_t(2000.0 * kTwinN / kRate + 0.5),
                    b = int32_t(5000.0 * kTwinN / kRate + 0.5);
      for (int32_t ch = 0; ch < 2; ++ch) {
        std::vector<std::complex<double>> z(in[ch].begin(), in[ch].end());
        fftDouble(z, false);
        for (int32_t k = 0; k < a; ++k) low += std::abs(z[k]);
        for (int32_t k = b; k < kTwinN / 2; ++k) high += std::abs(z[k]);
      }
      const double expected = P == 0 ? 1.0 : std::max(1.0, K * low / high);
      EXPECT_NEAR(f.stage->balance, expected, expected * 1e-4) << K << " " << P;
    }
  }
  vectorCopyEnabled.store(fast);
}

// Iteration 0 starts with each engine's soft clip and spectral limit at its
// own pre-clip level, but only when engine 0's level is set: engine 1's
// level alone changes nothing.
TEST(TwinStage, EngineZerosPreClipLevelGatesTheSoftClip) {
  auto run = [](float level0, float level1) {
    TwinFixture f(false);
    for (int32_t ch = 0; ch < 2; ++ch) {
      clip::ClipPassParams& p = f.drivers[ch]->passes;
      p.gapStages = 0;
      p.bassExtraStages = 0;
      p.softClipLevel = ch == 0 ? level0 : level1;
    }
    std::vector<float> pair[2], result[2];
    programmePair(121, 10.0, pair);
    f.load(pair);
    f.run({"one iteration", false, false, 1, 0, false, false, false}, result);
    return std::vector<float>(result[1]);
  };
  const std::vector<float> none = run(0.0f, 0.0f);
  EXPECT_EQ(run(0.0f, 0.5f), none);
  EXPECT_NE(run(0.5f, 0.5f), none);
}

// Iterations 1 .. limitPasses - 1 start with the band component limiter on
// the pair: with the engines' segment levels at 0 the band from 5 kHz (the
// 5-6 kHz form of a non-zero clipper mode) is taken out before the clip,
// so the output keeps far less of the programme's highs than without it
// (limitPasses 1; measured 17.5 dB less above 6.5 kHz); the band below
// 4 kHz stays close (0.03 dB).
TEST(TwinStage, ResidueIterationsLimitTheHighBand) {
  double highs[2], lows[2];
  for (int32_t limitPasses : {1, 2}) {
    TwinFixture f(false);
    clip::SegmentTrack track;
    track.segments = kTwinN / 25;
    std::fill(track.T, track.T + clip::SegmentTrack::kMax, 0.0f);
    for (int32_t ch = 0; ch < 2; ++ch) {
      f.drivers[ch]->segments = &track;
      clip::ClipPassParams& p = f.drivers[ch]->passes;
      p.clipperMode = 1;
      p.imdProtection = 1;
      p.limitPasses = limitPasses;
      p.gapStages = 0;
      p.bassExtraStages = 0;
    }
    std::vector<float> pair[2], result[2];
    programmePair(101, 3.0, pair);
    f.load(pair);
    f.run({"two iterations", true, true, 2, 0, false, false, false}, result);
    double h = 0.0, l = 0.0;
    for (int32_t ch = 0; ch < 2; ++ch) {
      std::vector<std::complex<double>> z(result[ch].begin(), result[ch].end());
      fftDouble(z, false);
      for (int32_t k = 1; k < kTwinN / 2; ++k) {
        const double hz = k * kRate / kTwinN;
        if (hz > 6500.0 && hz < 15000.0) h += std::norm(z[k]);
        if (hz < 4000.0) l += std::norm(z[k]);
      }
    }
    highs[limitPasses - 1] = 10.0 * std::log10(h);
    lows[limitPasses - 1] = 10.0 * std::log10(l);
  }
  std::printf("highs %.2f dB lower, lows %.2f dB\n", highs[0] - highs[1], lows[1] - lows[0]);
  EXPECT_GT(highs[0] - highs[1], 10.0);
  EXPECT_NEAR(lows[1], lows[0], 1.0);
}

// Channel 1's engine steps on the worker give the bits of the unthreaded
// run, in every route: the fourfold split and the limit step, the
// eightfold lead, the sixteenfold split with the Kelvo-mask passes, the
// pre-clip passes, with the side repair and the pre-iteration sections on.
TEST(TwinStage, ThreadedGivesTheSameBits) {
  const Form forms[] = {
      {"iterations, flag clear", false, false, 3, 0, false, false, false},
      {"iterations, eightfold lead", false, true, 3, 1, false, false, false},
      {"per channel, Kelvomask", true, true, 4, 1, true, false, false},
      {"per channel, multipath, pre-clip", true, true, 3, 0, false, true, true},
  };
  for (int32_t clipMode : {0, 3}) {
    for (const Form& form : forms) {
      std::vector<float> r[2][2];
      for (bool threaded : {false, true}) {
        TwinFixture f(threaded);
        f.stage->settings.clipMode = clipMode;
        for (int32_t ch = 0; ch < 2; ++ch) {
          clip::ClipPassParams& p = f.drivers[ch]->passes;
          p.preFilterOn = 1;
          p.preFilterStrength = 0.5f;
          p.preClipOn = 1;
          p.preClipLevel = 0.9f;
        }
        std::vector<float> pair[2];
        programmePair(71, 10.0, pair);
        f.load(pair);
        f.run(form, r[threaded]);
        if (threaded) {
          EXPECT_GT(f.worker->jobs.load(), 0) << form.name;
        }
      }
      for (int32_t ch = 0; ch < 2; ++ch)
        EXPECT_EQ(r[0][ch], r[1][ch]) << form.name << " mode " << clipMode << " channel " << ch;
    }
  }
}

// The reflect factors of each iteration index by iteration count.
TEST(TwinStage, ReflectFactorsByIterationCount) {
  struct Case {
    int32_t N;
    std::vector<float> last;  // the factors from index N - last.size()
  };
  const Case cases[] = {
      {1, {}},
      {2, {}},
      {3, {4.5f}},
      {4, {3.0f, 4.5f}},
      {5, {1.75f, 3.0f, 5.0f}},
      {6, {1.75f, 2.5f, 4.0f, 6.0f}},
      {7, {1.75f, 2.5f, 3.5f, 4.0f, 5.0f}},
      {8, {1.75f, 2.25f, 2.75f, 3.25f, 3.75f, 4.0f}},
      {9, {1.75f, 2.25f, 2.75f, 3.25f, 3.75f, 4.0f}},
      {10, {1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 3.25f, 3.75f, 4.0f}},
      {22, {1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 3.25f, 3.75f, 4.0f}},
      {23, {}},
  };
  for (const Case& c : cases) {
    float r[TwinClipStage::kReflectFactors];
    TwinClipStage::reflectFactors(c.N, r);
    const int32_t from = c.N - int32_t(c.last.size());
    for (int32_t i = 0; i < TwinClipStage::kReflectFactors; ++i) {
      const float expected = i >= from && i < c.N ? c.last[i - from] : 1.0f;
      EXPECT_EQ(r[i], expected) << "N " << c.N << " i " << i;
    }
  }
}

// The start of a call: the drive factor 1 + (g - 1) s from the clip mode's
// factor capped by "Use area", s = min(span / (n / 2), 1); the switch
// iteration; the drive curve resampled 16 times finer into the Kelvo-mask
// pre-gain (computed here in double), and again only when entry 10 moves.
TEST(TwinStage, StartOfCallValues) {
  struct Case {
    int32_t clipMode;
    float useArea, span;
    int32_t N;
    double driveFactor;
    int32_t switchIteration;
  };
  const Case cases[] = {
      {5, 1.0f, 2048.0f, 8, 0.55, 7},   {4, 0.6f, 1024.0f, 8, 0.8, 7},
      {3, 1.0f, 8192.0f, 12, 0.875, 4}, {2, 1.0f, 2048.0f, 1, 1.0, 2},
      {0, 0.5f, 2048.0f, 3, 0.5, 2},    {3, 1.0f, 0.0f, 30, 1.0, 7},
  };
  std::vector<float> curve(256);
  for (int32_t j = 0; j < 256; ++j) curve[j] = 1.0f + 0.5f * float(std::sin(j * 0.05));
  auto expectedGain = [&](int32_t j) {
    const double t = (j + 8) / 16.0;
    const int32_t k = int32_t(t);
    const double fr = t - k;
    return fr * curve[std::min(k, 255)] + (1.0 - fr) * curve[std::max(k - 1, 0)];
  };
  for (const Case& c : cases) {
    TwinFixture f(false);
    std::vector<float> pair[2], result[2];
    programmePair(91, 0.0, pair);
    for (int32_t ch = 0; ch < 2; ++ch) {
      f.drivers[ch]->passes.gapStages = 0;
      f.drivers[ch]->passes.bassExtraStages = 0;
    }
    f.stage->settings.clipMode = c.clipMode;
    f.stage->settings.kelvoUseArea = c.useArea;
    f.stage->driveCurve = curve.data();
    f.stage->curveCount = 256;
    f.stage->curveSpan = c.span;
    f.load(pair);
    f.run({"start", false, false, c.N, 0, false, false, false}, result);
    EXPECT_NEAR(f.stage->driveFactor, c.driveFactor, 1e-6) << c.clipMode << " " << c.span;
    EXPECT_EQ(f.stage->switchIteration, c.switchIteration) << c.N;
    const float* g = f.runner->kelvoPasses.rfPreGain;
    for (int32_t j = 0; j < 16 * 256; ++j) ASSERT_NEAR(g[j], expectedGain(j), 1e-6) << j;
    EXPECT_EQ(g[16 * 256], 1.0f);
  }
  // A changed curve with entry 10 unchanged keeps the pre-gain; a changed
  // entry 10 resamples it.
  TwinFixture f(false);
  std::vector<float> pair[2], result[2];
  programmePair(91, 0.0, pair);
  f.stage->driveCurve = curve.data();
  f.stage->curveCount = 256;
  f.load(pair);
  f.run({"first", false, false, 1, 0, false, false, false}, result);
  const float before = f.runner->kelvoPasses.rfPreGain[100];
  curve[6] += 1.0f;
  f.load(pair);
  f.run({"same key", false, false, 1, 0, false, false, false}, result);
  EXPECT_EQ(f.runner->kelvoPasses.rfPreGain[100], before);
  curve[10] += 1.0f;
  f.load(pair);
  f.run({"new key", false, false, 1, 0, false, false, false}, result);
  EXPECT_NEAR(f.runner->kelvoPasses.rfPreGain[100], expectedGain(100), 1e-6);
}

// The low-band section of the pair stages: a 105 Hz tone at 1.6 times full
// scale under a quiet 8 kHz tone. The band below the split is clamped at
// the pre-clip level: the 105 Hz fundamental ends at that of the same sine
// hard-clipped at full scale (computed here), the 8 kHz tone is untouched.
// An edge at or past n, or one too low for its roll-off, leaves the frame.
TEST(TwinStage, LowBandSectionClampsTheLows) {
  TwinFixture f(false);
  std::vector<float> pair[2];
  for (int32_t c = 0; c < 2; ++c) {
    pair[c].resize(kTwinN);
    for (int32_t i = 0; i < kTwinN; ++i)
      pair[c][i] = float(0.5 * kFullScale * std::sin(2.0 * kPi * 8000.0 * i / kRate));
  }
  f.load(pair);
  clip::ClipPassEngine& e = f.engine(0);
  e.p.preClipLevel = 1.0f;
  e.p.preClipNarrow = 0;
  e.p.splitLowSlope = 0.0f;
  const int32_t k100 = 9, k8000 = 683;  // bins of 105 Hz and 8 kHz
  std::vector<float> x(kTwinN + 4);
  for (int32_t i = 0; i < kTwinN; ++i)
    x[i] = float(1.6 * kFullScale * std::sin(2.0 * kPi * k100 * i / kTwinN) +
                 0.1 * kFullScale * std::sin(2.0 * kPi * k8000 * i / kTwinN));
  std::vector<double> clipped(kTwinN);
  for (int32_t i = 0; i < kTwinN; ++i)
    clipped[i] = std::clamp(1.6 * kFullScale * std::sin(2.0 * kPi * k100 * i / kTwinN), -kFullScale,
                            kFullScale);
  auto amplitude = [](const std::vector<double>& v, int32_t k) {
    std::vector<std::complex<double>> z(v.begin(), v.end());
    fftDouble(z, false);
    return 2.0 * std::abs(z[k]) / double(v.size());
  };
  struct Case {
    const char* name;
    float base;
    bool changes;
  };
  const Case cases[] = {{"edge 3 kHz", 3000.0f, true},
                        {"edge past n", 50000.0f, false},
                        {"edge under its roll-off", 400.0f, false}};
  for (const Case& c : cases) {
    e.p.splitLowBase = c.base;
    std::vector<float> y = x;
    clip::lowBandSection(e, e, y.data(), 0.0f, true);
    std::vector<double> yd(y.begin(), y.begin() + kTwinN);
    if (!c.changes) {
      EXPECT_TRUE(std::equal(y.begin(), y.begin() + kTwinN, x.begin())) << c.name;
      continue;
    }
    EXPECT_NEAR(amplitude(yd, k100), amplitude(clipped, k100), 0.01 * kFullScale) << c.name;
    EXPECT_NEAR(amplitude(yd, k8000), 0.1 * kFullScale, 1e-4 * kFullScale) << c.name;
  }
}

// The two-spectrum magnitude sums: low = 1 + the sum of both spectra's
// bins below a, high += the sum from b to c; a = 0 and b >= c keep the
// caller's values. The vector form works on whole bin pairs (bin a with an
// odd a, bin b - 1 with an odd b, not bin c - 1 with an odd c) within the
// estimates' 1 %.
TEST(TwinStage, MagnitudeSumsOfTwoSpectra) {
  std::vector<float> s0(2 * 40 + 8), s1(2 * 40 + 8);
  for (int32_t k = 0; k < 44; ++k) {
    s0[2 * k] = float(k + 1);
    s0[2 * k + 1] = float(k % 3);
    s1[2 * k] = float(-0.5 * k);
    s1[2 * k + 1] = 2.0f;
  }
  auto mag = [&](int32_t k) {
    return std::hypot(s0[2 * k], s0[2 * k + 1]) + std::hypot(s1[2 * k], s1[2 * k + 1]);
  };
  auto sum = [&](int32_t from, int32_t to) {
    double s = 0.0;
    for (int32_t k = from; k < to; ++k) s += mag(k);
    return s;
  };
  struct Case {
    int32_t a, b, c;
  };
  for (const Case& c : {Case{5, 11, 31}, Case{0, 11, 30}, Case{6, 31, 31}, Case{4, 12, 9}}) {
    float low = 1.0f, high = 1.0f;
    clip::bandMagnitudeSums(c.a, c.b, c.c, s0.data(), low, high, s1.data());
    EXPECT_NEAR(low, c.a > 0 ? 1.0 + sum(0, c.a) : 1.0, 1e-3) << c.a;
    EXPECT_NEAR(high, c.c > c.b ? 1.0 + sum(c.b, c.c) : 1.0, 1e-3) << c.b;
    float lowV = 1.0f, highV = 1.0f;
    clip::bandMagnitudeSumsX4(c.a, c.b, c.c, s0.data(), lowV, highV, s1.data());
    const double lv = 1.0 + sum(0, 2 * ((c.a + 1) / 2));
    const double hv = 1.0 + sum(2 * (c.b / 2), std::max(2 * (c.c / 2), 2 * (c.b / 2)));
    EXPECT_NEAR(lowV, c.a > 0 ? lv : 1.0, 0.01 * lv) << c.a;
    EXPECT_NEAR(highV, hv, 0.01 * hv) << c.b << " " << c.c;
  }
}

// Spectra the caller already holds stand in for the stage's own transforms
// with the same bits: the input spectra handed to a call (the split passes
// hand those their low-pass made), and the first bass gap section's use of
// the input spectrum (an observer makes the section transform again). A
// handed spectrum serves only the next call, even one that returns early;
// a wrong one shows in the result, so it is taken.
TEST(TwinStage, HeldSpectraGiveTheBitsOfFreshTransforms) {
  enum Given { kNone, kTrue, kWrong, kStale, kObserved };
  struct Case {
    const char* name;
    Given given;
    bool same;
  };
  const Case cases[] = {{"the input's own spectra", kTrue, true},
                        {"spectra of silence", kWrong, false},
                        {"handed to a call that returned early", kStale, true},
                        {"observer: the bass gap section transforms", kObserved, true}};
  auto run = [](Given given, std::vector<float>* result) {
    TwinFixture f(false);
    for (int32_t ch = 0; ch < 2; ++ch) {
      clip::ClipPassParams& p = f.drivers[ch]->passes;
      p.gapStages = 2;
      p.bassExtraStages = 0;
      p.bassRampStages = 0;
      p.gapSelector = 2;
      p.preFilterOn = 1;
      p.preFilterStrength = 0.5f;
    }
    std::vector<float> pair[2], held[2];
    programmePair(81, 10.0, pair);
    f.load(pair);
    for (int32_t ch = 0; ch < 2; ++ch) {
      held[ch].assign(kTwinN + 4, 0.0f);
      if (given == kTrue) {
        std::copy(f.engine(ch).frames[0], f.engine(ch).frames[0] + kTwinN, held[ch].begin());
        forwardSpectrum(kTwinOrder, held[ch].data(), held[ch].data(), f.work[ch].data());
      }
      if (given != kNone && given != kObserved) f.stage->inputSpectra[ch] = held[ch].data();
    }
    if (given == kStale) {
      clip::ClipPassEngine* second = f.stage->engines[1];
      f.stage->engines[1] = nullptr;
      EXPECT_EQ(f.stage->clipIterations(*f.runner, nullptr, false, 0, 0, 3, 0), 0);
      f.stage->engines[1] = second;
    }
    if (given == kObserved) f.stage->observer = [](void*, int32_t, float* const*) {};
    f.run({"plain, fourfold", false, false, 3, 0, false, false, false}, result);
  };
  std::vector<float> reference[2];
  run(kNone, reference);
  for (const Case& c : cases) {
    std::vector<float> result[2];
    run(c.given, result);
    for (int32_t ch = 0; ch < 2; ++ch)
      EXPECT_EQ(result[ch] == reference[ch], c.same) << c.name << " channel " << ch;
  }
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
