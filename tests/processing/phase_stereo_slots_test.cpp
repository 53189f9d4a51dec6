// The phase, stereo, bass-boost and output-limiter blocks sit in their slots
// on the paths that have them, and follow their settings once bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "blocks/bass_treble/bass_boost_block.h"
#include "blocks/bass_treble/highs_exciter.h"
#include "blocks/composite_filter.h"
#include "blocks/output/hard_limit_stage.h"
#include "blocks/phase/phase_equalizer.h"
#include "blocks/phase/phase_impulse_stage.h"
#include "blocks/phase/phase_rotator.h"
#include "blocks/stereo/fm_hiss_block.h"
#include "blocks/stereo/stereo_boost.h"
#include "blocks/stereo/stereo_delay.h"
#include "chain_path.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/chain/clip_support_wiring.h"
#include "processing/chain/processing_chain.h"
#include "processing/frame_work.h"
#include "processing_helpers.h"

namespace quillon {
namespace {

template <class T>
bool holds(const ChainStages& s, StageSlot slot) {
  return dynamic_cast<T*>(s.slots[slot]) != nullptr;
}

TEST(PhaseStereoSlots, EachSlotHoldsItsBlockOnThePathsThatHaveIt) {
  for (bool lowLatency : {false, true}) {
    FrameWork fw(lowLatency);
    std::unique_ptr<ChainStages> s(buildChainStages(fw));
    SCOPED_TRACE(lowLatency);
    EXPECT_EQ(holds<PhaseRotator>(*s, kSlotPhaseRotator), !lowLatency);
    EXPECT_EQ(holds<PhaseImpulseStage>(*s, kSlotPhaseImpulse), !lowLatency);
    EXPECT_EQ(holds<BassBoostBlock>(*s, kSlotLegacyBassBoost), !lowLatency);
    EXPECT_TRUE(holds<StereoBoost>(*s, kSlotStereoBoost));
    EXPECT_TRUE(holds<StereoDelay>(*s, kSlotStereoDelay));
    EXPECT_TRUE(holds<FmHissBlock>(*s, kSlotFmHiss));
    EXPECT_TRUE(holds<PhaseEqualizer>(*s, kSlotPhaseEq));
    EXPECT_TRUE(holds<HighsExciter>(*s, kSlotHighsExciter));
  }
}

TEST(PhaseStereoSlots, TheOutputPassesPeakRemoversAreHardLimiters) {
  FrameWork fw(false);
  ASSERT_NE(fw.chains, nullptr);
  ProcessingChain* chain = fw.chains->normal[0];
  ASSERT_NE(chain, nullptr);
  for (int32_t k : {kLocalPeakRemover, kLocalSecondPassPeakRemover, kLocalMidSidePeakRemover})
    EXPECT_NE(dynamic_cast<HardLimitStage*>(chain->local[k]), nullptr) << k;
}

// Pass 1's peak remover takes the chain's AM asymmetry limits before it
// runs; in the mid/side form (AM stereo) the remover of the sum takes them
// and the first remover limits at full scale.
TEST(PhaseStereoSlots, PassOnePeakRemoverTakesTheAsymmetryLimits) {
  for (uint8_t amStereo : {0, 1}) {
    SCOPED_TRACE(int(amStereo));
    chain_test::Path<false> p(1024, 1);
    p.stages->enables[kEnHardLimit] = 1;
    p.stages->enables[kEnAmStereo] = amStereo;
    p.stages->peakLimits[0] = 1.25f;
    p.stages->peakLimits[1] = 0.8f;
    auto* first = dynamic_cast<HardLimitStage*>(p.chains[0]->local[kLocalPeakRemover]);
    auto* sum = dynamic_cast<HardLimitStage*>(p.chains[0]->local[kLocalMidSidePeakRemover]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(sum, nullptr);
    std::vector<float> x = chain_test::testBlock(1024, 0);
    p.runBlock(0, 0, x.data());
    HardLimitStage* asymmetric = amStereo ? sum : first;
    HardLimitStage* full = amStereo ? first : sum;
    EXPECT_EQ(asymmetric->positiveLimit, 1.25f);
    EXPECT_EQ(asymmetric->negativeLimit, 0.8f);
    EXPECT_EQ(full->positiveLimit, 1.0f);
    EXPECT_EQ(full->negativeLimit, 1.0f);
  }
}

// A normal path whose frames carry the thread windows, with pass 1's peak
// remover recording the largest level it detects on (sample times the
// detection window) over the frame's middle half, as the frame enters and
// as it leaves.
struct PhaseStereoPath {
  class RecordingLimiter : public HardLimitStage {
   public:
    void process(StageCall& call) override {
      in = middlePeak(call, call.in);
      HardLimitStage::process(call);
      out = middlePeak(call, call.out);
    }
    static float middlePeak(const StageCall& call, const float* x) {
      const float* w = call.geometry->windows->Wi;
      float peak = 0.0f;
      for (int32_t c = 0; c < 2; ++c) {
        for (int32_t i = call.n / 4; i < 3 * call.n / 4; ++i)
          peak = std::max(peak, std::fabs(w[i] * x[c * chain_test::kRow + i]));
      }
      return peak;
    }
    float in = 0.0f, out = 0.0f;
  };
  struct Setups {
    Setups() { createFftSetups(); }
    ~Setups() { releaseFftSetups(); }
  } setups;
  WindowSet windows{};
  chain_test::Path<false> path;
  RecordingLimiter* limiter = new RecordingLimiter();
  explicit PhaseStereoPath(int32_t n) : path(n, 1) {
    allocThreadBuffers(&windows, false);
    path.geometry.windows = &windows;
    path.geometry.update(n, n / 2, 10, 48000.0f);
    path.stages->enables[kEnHardLimit] = 1;
    path.chains[0]->installLocal(kLocalPeakRemover, limiter);
  }
  ~PhaseStereoPath() { freeWindowSet(&windows); }
  // The chain's FM composite built for the frame: a steady carrier sum of
  // 0.1 of full deviation (weighted like the frame it joins) and the
  // 38 kHz subcarrier with its quadrature carrier.
  void setUpComposite() {
    const int32_t n = path.geometry.size;
    ProcessingChain& chain = *path.chains[0];
    ChainCompositeBuilder& b = *chain.compositeBuilder;
    chain.composite->setSizeLog2(12);
    chain.composite->compositeRate = 192000.0f;
    b.geometry = {4 * n, 12, 192000.0f, nullptr};
    chain.composite->geometry = &b.geometry;
    for (int32_t set = 0; set < 2; ++set) {
      for (int32_t i = 0; i < 4 * n; ++i) {
        chain.composite->pilot(set)[i] = 0.05f * 32768.0f * windows.Wo[i / 4];
        chain.composite->subcarrier(set)[i] = float(std::sin(2 * kPi * 38000.0 * i / 192000.0));
        chain.composite->quadratureCarrier(set)[i] =
            float(std::cos(2 * kPi * 38000.0 * i / 192000.0));
      }
    }
    b.ready = true;
  }
  // The frame as the program hands it to the chain: weighted by the output
  // window.
  std::vector<float> weighted(std::vector<float> x) const {
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < path.geometry.size; ++i) x[c * chain_test::kRow + i] *= windows.Wo[i];
    }
    return x;
  }
};

// Both rows of a frame of n samples: f(i) in units of full scale.
template <class F>
std::vector<float> bothRows(int32_t n, F f) {
  std::vector<float> x(2 * chain_test::kRow, 0.0f);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i) x[c * chain_test::kRow + i] = float(32768.0 * f(i));
  }
  return x;
}

// "Oversample limiters" makes the peak removers detect between samples: a
// sine at a quarter of the rate, sampled 45 degrees off its crests, peaks
// at 1.2 times full scale between samples only (its samples sit at 0.85).
TEST(PhaseStereoSlots, OversampleLimitersHoldsTheInterSamplePeak) {
  const int32_t n = 1024;
  const std::vector<float> tone =
      bothRows(n, [](int32_t i) { return 1.2 * std::sin(kPi / 2 * i + kPi / 4); });
  for (uint8_t oversample : {0, 1}) {
    SCOPED_TRACE(int(oversample));
    PhaseStereoPath w(n);
    w.path.stages->hardLimitOversample = oversample;
    std::vector<float> x = w.weighted(tone);
    w.path.runBlock(0, 0, x.data());
    EXPECT_EQ(w.limiter->oversample, oversample);
    EXPECT_EQ(w.limiter->compositeMode, 0);
    ASSERT_GT(w.limiter->in, 0.8f * 32768.0f);
    // On: the samples come down by the peak's excess (1 / 1.2); off: kept.
    const float expected = oversample ? w.limiter->in / 1.2f : w.limiter->in;
    EXPECT_NEAR(w.limiter->out, expected, 0.01f * expected);
  }
}

// Pass 1's plain form detects on the FM composite when the block asks for
// it (second-pass byte or control byte 12) and the chain's composite is
// built for the frame. A mono tone at 0.95 of full scale with a steady
// carrier sum worth 0.1 of full deviation: the composite peaks at 1.05, so
// the channels come down to 0.95 / 1.05 of their level, less the margin of
// an order-10 frame (0.9993^sqrt(3)); detected on the samples, the tone
// passes.
TEST(PhaseStereoSlots, PassOneDetectsOnTheCompositeWhenAsked) {
  const int32_t n = 1024;
  const std::vector<float> tone =
      bothRows(n, [](int32_t i) { return 0.95 * std::sin(2 * kPi * 1000.0 * i / 48000.0); });
  struct Case {
    uint8_t fmOn, preScaleOn, secondPass, built;
    bool composite;
  } cases[] = {
      {1, 1, 0, 1, true},   // asked by control byte 12, built
      {1, 0, 1, 1, true},   // asked by the second-pass byte
      {1, 0, 0, 1, false},  // not asked
      {1, 1, 0, 0, false},  // asked, composite not built for this frame
      {0, 1, 0, 1, false},  // no FM output
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(k.fmOn) << int(k.preScaleOn) << int(k.secondPass) << int(k.built));
    PhaseStereoPath w(n);
    chain_test::Path<false>& p = w.path;
    p.stages->controls.fmOn = k.fmOn;
    p.stages->controls.peakPreScaleOn = k.preScaleOn;
    p.stages->controls.peakPreScale = 1.0f;
    p.stages->controls.secondPass = k.secondPass;
    w.setUpComposite();
    p.chains[0]->compositeBuilder->ready = k.built != 0;
    std::vector<float> x = w.weighted(tone);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(w.limiter->compositeMode != 0, k.composite);
    EXPECT_EQ(w.limiter->composite != nullptr, k.composite);
    ASSERT_GT(w.limiter->in, 0.9f * 32768.0f);
    const double margin = std::pow(0.9993, std::sqrt(3.0));
    const double expected =
        k.composite ? w.limiter->in * margin / (w.limiter->in / 32768.0 + 0.1) : w.limiter->in;
    EXPECT_NEAR(w.limiter->out, expected, 0.01 * expected);
  }
}

// Composite clipping with "Allow L-R asymmetry" carries a quadrature part
// on the stereo subcarrier's quadrature carrier. When the chain asks for
// it (and the composite filter permits it) pass 1's peak remover detects
// on the composite with that part in it. The tone and carrier sum of the
// test above plus a quadrature part worth 0.1 of full deviation: each
// sample's gain is the margin over the largest of its sixteen composite
// values, worked out here in double precision (the 38 kHz cosine does not
// reach its crest within every sample); without either byte the part is
// not in the composite.
TEST(PhaseStereoSlots, PassOneDetectsTheQuadraturePartWhenCompositeClippingAsks) {
  const int32_t n = 1024;
  const std::vector<float> tone =
      bothRows(n, [](int32_t i) { return 0.95 * std::sin(2 * kPi * 1000.0 * i / 48000.0); });
  const double margin = std::pow(0.9993, std::sqrt(3.0));
  auto expectedPeak = [&](double quadrature) {
    std::vector<double> P(n, 0.0);
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t k = 0; k < 16; ++k) {
        const double t = (i + k / 16.0) / 48000.0;
        P[i] = std::max(P[i], 0.95 * std::sin(2 * kPi * 1000.0 * t) + 0.1 +
                                  quadrature * std::cos(2 * kPi * 38000.0 * t));
      }
    }
    double peak = 0.0;
    for (int32_t i = n / 4; i < 3 * n / 4; ++i) {
      const double p = std::max(P[i], 1.0);
      peak = std::max(peak, 0.95 * std::sin(2 * kPi * 1000.0 * i / 48000.0) * margin / p);
    }
    return 32768.0 * peak;
  };
  struct Case {
    uint8_t chainAsks, permitted;
    double quadrature;  // its share of the detected peak
  } cases[] = {{1, 1, 0.1}, {0, 1, 0.0}, {1, 0, 0.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.chainAsks) << int(k.permitted));
    PhaseStereoPath w(n);
    chain_test::Path<false>& p = w.path;
    p.stages->controls.fmOn = 1;
    p.stages->controls.peakPreScaleOn = 1;
    p.stages->controls.peakPreScale = 1.0f;
    p.stages->compositeQuadrature = k.chainAsks;
    w.setUpComposite();
    CompositeFilter& f = *p.chains[0]->composite;
    f.quadraturePermitted = k.permitted;
    for (int32_t i = 0; i < 4 * n; ++i)
      f.quadratureBuffer[i] = 0.05f * 32768.0f * w.windows.Wo[i / 4];
    std::vector<float> x = w.weighted(tone);
    p.runBlock(0, 0, x.data());
    EXPECT_EQ(w.limiter->pilotSwitch, k.chainAsks);
    ASSERT_GT(w.limiter->in, 0.9f * 32768.0f);
    const double expected = w.limiter->in / (0.95 * 32768.0) * expectedPeak(k.quadrature);
    EXPECT_NEAR(w.limiter->out, expected, 0.01 * expected);
  }
}

}  // namespace
}  // namespace quillon
