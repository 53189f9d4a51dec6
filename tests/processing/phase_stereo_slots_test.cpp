// The phase, stereo, bass-boost and output-limiter blocks sit in their slots
// on the paths that have them, and follow their settings once bound.
#include <gtest/gtest.h>

#include <memory>

#include "blocks/bass_treble/bass_boost_block.h"
#include "blocks/bass_treble/highs_exciter.h"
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
#include "processing/chain/processing_chain.h"
#include "processing/frame_work.h"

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
// runs.
TEST(PhaseStereoSlots, PassOnePeakRemoverTakesTheAsymmetryLimits) {
  chain_test::Path<false> p(1024, 1);
  p.stages->enables[kEnHardLimit] = 1;
  p.stages->peakLimits[0] = 1.25f;
  p.stages->peakLimits[1] = 0.8f;
  auto* first = dynamic_cast<HardLimitStage*>(p.chains[0]->local[kLocalPeakRemover]);
  ASSERT_NE(first, nullptr);
  std::vector<float> x = chain_test::testBlock(1024, 0);
  p.runBlock(0, 0, x.data());
  EXPECT_EQ(first->positiveLimit, 1.25f);
  EXPECT_EQ(first->negativeLimit, 0.8f);
}

}  // namespace
}  // namespace quillon
