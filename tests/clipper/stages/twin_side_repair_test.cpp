// The twin clip stages' side repair against a side spectrum: after each
// iteration's clip, the side signal S = channel 1 - channel 0 is held, bin by
// bin, to twice the magnitude of the block's side spectrum, and half of the
// change goes to each channel with opposite signs, so that the channels' sum
// stays and their difference becomes the held side signal.
//
// The fixture is a frame well under its ceiling (the clip and the engines'
// spectral step leave it as it is, which the side-off run checks), whose
// side signal holds two tones on bins of the frame; the block's side
// spectrum carries the first at its own level and the second at a tenth.
// The expected output is computed here in double precision from the frame
// that entered the stage: the first tone passes, the second comes out at
// twice the reference (a fifth of its level), the mid stays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

#include "../clip_signals.h"
#include "blocks/composite_filter.h"
#include "clipper/engine/channel_clip_driver.h"
#include "clipper/engine/clip_passes.h"
#include "clipper/engine/spectral_limit_passes.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/twin_stage.h"
#include "dsp/fft.h"
#include "runtime/process_flags.h"

namespace quillon {
namespace clip_test {
namespace {

constexpr int32_t kSideOrder = 10, kSideN = 1 << kSideOrder, kSideRow = 4224;
constexpr int32_t kMidBin = 7, kKeptBin = 23, kHeldBin = 61;

// The stage on two channel engines over a frame, with a composite filter
// the runner needs and a flat clip level.
struct SideRepairRig {
  SideRepairRig() {
    createFftSetups();
    composite = std::make_unique<CompositeFilter>();
    composite->setSizeLog2(kSideOrder + 2);
    // The stereo subcarrier at four times the rate, which the splits carry
    // the side signal on.
    for (int32_t set = 0; set < 2; ++set) {
      float* s = composite->subcarrier(set);
      for (int32_t i = 0; i < 4 * kSideN; ++i)
        s[i] = float(std::sin(2.0 * kPi * 38000.0 * i / (4.0 * kRate)));
    }
    runner = std::make_unique<ClipStageRunner>();
    runner->composite = composite.get();
    runner->clip.setGeometry(kSideOrder, float(kRate));
    std::fill(runner->clipLevels, runner->clipLevels + kSideN, 1.0f);
    for (int32_t c = 0; c < 2; ++c) {
      drivers[c] = std::make_unique<clip::ChannelClipDriver>();
      work[c].assign(16 * kSideN, 0.0f);
      spectrum[c].assign(kSideN + 4, 0.0f);
      out[c].assign(kSideN, 0.0f);
      drivers[c]->fftWork = work[c].data();
    }
    stage = std::make_unique<TwinClipStage>();
  }
  ~SideRepairRig() {
    stage.reset();
    runner.reset();
    releaseFftSetups();
  }
  clip::ClipPassEngine& engine(int32_t c) { return drivers[c]->passEngine(); }
  // The pair into both engines; `reference` (null: none) is the block the
  // side analysis takes its side spectrum from.
  void load(const std::vector<float>* pair, const std::vector<float>* reference) {
    for (int32_t c = 0; c < 2; ++c) {
      const auto outcome =
          drivers[c]->drivePart(float(kRate), kSideOrder, spectrum[c].data(), pair[c].data(),
                                pair[c].data(), out[c].data(), 0, nullptr);
      ASSERT_EQ(outcome, clip::ChannelClipDriver::DriveOutcome::kTail);
      stage->engines[c] = &engine(c);
      // One regular iteration and nothing else of the call: no
      // pre-iterations, no pre-clip level, no snapshot, no residue.
      clip::ClipPassParams& p = engine(c).p;
      p.gapStages = 0;
      p.bassExtraStages = 0;
      p.softClipLevel = 0.0f;
      p.blendSwitch = 0;
      p.imdProtection = 0;
      // The engines' spectral step against a limit no bin reaches, on the
      // whole frame only: it gives back what the repair left.
      ASSERT_NE(engine(c).limit, nullptr);
      steps[c] = *engine(c).limit;
      open[c].assign(2 * kSideN + 8, 1e30f);
      steps[c].limitSpectrum = open[c].data();
      steps[c].refinementOn = 0;
      steps[c].setupShort = nullptr;
      steps[c].setup1024 = nullptr;
      engine(c).limit = &steps[c];
    }
    runner->side.sideAnalysisOn = 0;
    if (reference != nullptr) {
      std::vector<float> block(2 * kSideRow, 0.0f);
      for (int32_t c = 0; c < 2; ++c)
        std::copy(reference[c].begin(), reference[c].end(), block.begin() + c * kSideRow);
      runner->side.analyse(block.data(), kSideOrder, stage->settings.clipMode, false, 0);
      ASSERT_EQ(runner->side.sideAnalysisOn, 1);
    }
  }
  void frames(int32_t k, std::vector<float>* pair) {
    for (int32_t c = 0; c < 2; ++c)
      pair[c].assign(engine(c).frames[k], engine(c).frames[k] + kSideN);
  }
  // One regular iteration (N = 1), in the plain or the per-channel form;
  // the result pair.
  void run(bool flag, bool perChannel, std::vector<float>* result) {
    const clip::DriveResults& d = drivers[0]->results;
    const int32_t k =
        perChannel
            ? stage->clipIterationsPerChannel(*runner, nullptr, flag, d.overlapN, 0.0f, 0.0f,
                                              d.overlap1024, 1, 0, 0, false, false, true, false)
            : stage->clipIterations(*runner, nullptr, flag, d.overlapN, d.overlap1024, 1, 0);
    frames(k, result);
  }
  std::unique_ptr<CompositeFilter> composite;
  std::unique_ptr<ClipStageRunner> runner;
  std::unique_ptr<TwinClipStage> stage;
  std::unique_ptr<clip::ChannelClipDriver> drivers[2];
  std::vector<float> work[2], spectrum[2], out[2], open[2];
  clip::StftLimitContext steps[2];
};

double tone(int32_t bin, int32_t i, double phase) {
  return std::cos(2.0 * kPi * double(bin) * double(i) / double(kSideN) + phase);
}

// Channels from a mid signal and a side signal with two tones (held-tone
// level `held`), both as multiples of full scale: L = M - S/2, R = M + S/2.
void midSidePair(double held, std::vector<float>* pair) {
  for (int32_t c = 0; c < 2; ++c) pair[c].resize(kSideN);
  for (int32_t i = 0; i < kSideN; ++i) {
    const double m = 0.015 * tone(kMidBin, i, 0.4);
    const double s = 0.012 * tone(kKeptBin, i, 1.1) + held * tone(kHeldBin, i, -0.7);
    pair[0][i] = float(kFullScale * (m - 0.5 * s));
    pair[1][i] = float(kFullScale * (m + 0.5 * s));
  }
}

std::vector<std::complex<double>> spectrumOf(const std::vector<double>& x) {
  std::vector<std::complex<double>> a(x.begin(), x.end());
  fftDouble(a, false);
  return a;
}

// The repair of the pair in double precision: S = R - L; each bin k = 0 ..
// n/2 of S scaled by min(1, 2 |ref_k| / (|S_k| + 1e-8)) with ref the side
// spectrum of the reference pair (its conjugate bins alike); S' back; L -=
// (S' - S)/2, R += (S' - S)/2.
void expectedRepair(const std::vector<float>* pair, const std::vector<float>* reference,
                    std::vector<double>* result) {
  std::vector<double> s(kSideN), sRef(kSideN);
  for (int32_t i = 0; i < kSideN; ++i) {
    s[i] = double(pair[1][i]) - double(pair[0][i]);
    sRef[i] = double(reference[1][i]) - double(reference[0][i]);
  }
  std::vector<std::complex<double>> x = spectrumOf(s);
  const std::vector<std::complex<double>> ref = spectrumOf(sRef);
  for (int32_t k = 0; k <= kSideN / 2; ++k) {
    const double g = std::min(1.0, 2.0 * std::abs(ref[k]) / (std::abs(x[k]) + 1e-8));
    x[k] *= g;
    if (k != 0 && k != kSideN / 2) x[kSideN - k] = std::conj(x[k]);
  }
  fftDouble(x, true);
  for (int32_t c = 0; c < 2; ++c) result[c].resize(kSideN);
  for (int32_t i = 0; i < kSideN; ++i) {
    const double d = x[i].real() - s[i];
    result[0][i] = double(pair[0][i]) - 0.5 * d;
    result[1][i] = double(pair[1][i]) + 0.5 * d;
  }
}

// The largest difference of a result from the expected pair, relative to
// full scale.
double worstError(const std::vector<float>* got, const std::vector<double>* want) {
  double worst = 0.0;
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < kSideN; ++i)
      worst = std::max(worst, std::abs(double(got[c][i]) - want[c][i]) / kFullScale);
  return worst;
}

// A tone's amplitude in a signal, as a multiple of full scale.
double toneLevel(const std::vector<double>& x, int32_t bin) {
  return 2.0 * std::abs(spectrumOf(x)[bin]) / double(kSideN) / kFullScale;
}

TEST(TwinSideRepair, SideHeldToTwiceTheBlocksSideSpectrum) {
  struct Case {
    const char* name;
    bool flag, perChannel, fast;
  };
  const Case cases[] = {
      {"fourfold route, exact magnitudes", false, false, false},
      {"fourfold route, estimated magnitudes", false, false, true},
      {"sixteenfold route", true, false, false},
      {"per-channel form", false, true, false},
  };
  const uint8_t keepFast = vectorCopyEnabled.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vectorCopyEnabled.store(c.fast ? 1 : 0);
    std::vector<float> pair[2], reference[2], in[2], plain[2], repaired[2];
    midSidePair(0.010, pair);
    midSidePair(0.001, reference);
    {
      // Without the side analysis the stage leaves this frame as it came.
      SideRepairRig rig;
      rig.load(pair, nullptr);
      rig.frames(0, in);
      rig.run(c.flag, c.perChannel, plain);
      std::vector<double> same[2];
      for (int32_t ch = 0; ch < 2; ++ch) same[ch].assign(in[ch].begin(), in[ch].end());
      // (The splits' seams leave some 2e-5 of full scale.)
      ASSERT_LT(worstError(plain, same), 5e-5) << "the frame is not clipped";
    }
    SideRepairRig rig;
    rig.load(pair, reference);
    rig.frames(0, in);
    rig.run(c.flag, c.perChannel, repaired);
    std::vector<double> want[2];
    expectedRepair(in, reference, want);
    // The estimated magnitudes hold about 8 bits: the held tone's gain
    // within about 1 % of its 0.2 (1 % of 0.002 of full scale is 2e-5).
    const double allowed = c.fast ? 4e-5 : 1e-5;
    const double worst = worstError(repaired, want);
    std::printf("%s: largest difference %.2e of full scale\n", c.name, worst);
    EXPECT_LT(worst, allowed);
    std::vector<double> mid(kSideN), side(kSideN), inSide(kSideN);
    for (int32_t i = 0; i < kSideN; ++i) {
      mid[i] = 0.5 * (double(repaired[0][i]) + double(repaired[1][i]));
      side[i] = double(repaired[1][i]) - double(repaired[0][i]);
      inSide[i] = double(in[1][i]) - double(in[0][i]);
    }
    // The figures the fixture was made for: the side's first tone passes,
    // the second is held to twice its reference, the mid is untouched.
    EXPECT_NEAR(toneLevel(side, kKeptBin), 0.012, 1e-5);
    EXPECT_NEAR(toneLevel(side, kHeldBin), 0.2 * 0.010, c.fast ? 4e-5 : 1e-5);
    for (int32_t i = 0; i < kSideN; ++i)
      ASSERT_NEAR(mid[i], 0.5 * (double(in[0][i]) + double(in[1][i])), 1e-5 * kFullScale) << i;
  }
  vectorCopyEnabled.store(keepFast);
}

}  // namespace
}  // namespace clip_test
}  // namespace quillon
