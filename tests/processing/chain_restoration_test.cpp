#include <gtest/gtest.h>

#include <functional>

#include "blocks/restoration/bass_stage.h"
#include "blocks/restoration/de_reverb.h"
#include "blocks/restoration/dehummer.h"
#include "chain_path.h"
#include "processing/chain/chain_host.h"
#include "processing/chain_controls.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

using namespace chain_test;

// An instance with its own settings record (all fields zero) and a path.
struct Fixture {
  explicit Fixture(bool lowLatency) : fw(lowLatency), low(lowLatency) {
    base.settings = &record;
    g0.update(4096, 2048, 12, 48000.0f);
  }
  ~Fixture() { base.settings = nullptr; }
  ChainStages& stages() { return *fw.chains->stages; }
  void fill() { fillChainControls(base, fw, g0, low); }

  FftSetups ffts;
  CommonBase base;
  ProcessingSettings record{};
  FrameWork fw;
  bool low;
  FrameGeometry g0{};
};

TEST(ChainRestoration, SlotsHoldTheirBlocksOnBothPaths) {
  for (bool lowLatency : {false, true}) {
    Fixture f(lowLatency);
    ChainStages& s = f.stages();
    EXPECT_NE(dynamic_cast<Dehummer*>(s.slots[kSlotDehummer]), nullptr) << lowLatency;
    EXPECT_NE(dynamic_cast<Dehummer*>(s.slots[kSlotMicDehummer]), nullptr) << lowLatency;
    EXPECT_NE(dynamic_cast<DeReverb*>(s.slots[kSlotDeReverb]), nullptr) << lowLatency;
    EXPECT_NE(dynamic_cast<DeReverb*>(s.slots[kSlotMicDeReverb]), nullptr) << lowLatency;
    for (StageSlot slot : {kSlotKorb0, kSlotKorb1, kSlotKorb2}) {
      EXPECT_NE(dynamic_cast<BassStage*>(s.slots[slot]), nullptr) << lowLatency;
      EXPECT_NE(s.kinds[slot].generatedBass, nullptr) << lowLatency;
    }
  }
}

TEST(ChainRestoration, ControlsFollowTheirSettings) {
  struct Case {
    const char* name;
    std::function<void(ProcessingSettings&)> setup;
    std::function<bool(Fixture&)> holds;
  };
  const Case cases[] = {
      {"dehummer on", [](ProcessingSettings& r) { r.PARAM_pnr_on = 1; },
       [](Fixture& f) { return f.stages().enables[kEnDehummer] != 0; }},
      {"dehummer off", [](ProcessingSettings&) {},
       [](Fixture& f) { return f.stages().enables[kEnDehummer] == 0; }},
      {"dehummer after the declipper", [](ProcessingSettings& r) { r.PARAM_pnr_after_declipper = 1; },
       [](Fixture& f) { return f.stages().controls.dehummerPlacement == 1; }},
      {"bass exciter on", [](ProcessingSettings& r) { r.PARAM_BE_on = 1; },
       [](Fixture& f) { return f.stages().enables[kEnBassExciter] != 0; }},
      {"second microphone on", [](ProcessingSettings& r) { r.PARAM_MIC_Virtual_1_on = 1; },
       [](Fixture& f) { return f.stages().enables[kEnMicChain] != 0; }},
      {"no microphone", [](ProcessingSettings&) {},
       [](Fixture& f) { return f.stages().enables[kEnMicChain] == 0; }},
      {"de-reverb with difference",
       [](ProcessingSettings& r) {
         r.PARAM_DeReverb_Enabled = 1;
         r.PARAM_DeReverb_Diff = 1;
       },
       [](Fixture& f) {
         const ChainStage* d = f.stages().slots[kSlotDeReverb];
         const ChainStage* m = f.stages().slots[kSlotMicDeReverb];
         return d->enable == 1 && d->difference == 1 && m->enable == 0;
       }},
      {"microphone de-reverb and dehummer",
       [](ProcessingSettings& r) {
         r.PARAM_DeReverb_Enabled_MIC = 1;
         r.PARAM_pnr_on_MIC = 1;
       },
       [](Fixture& f) {
         return f.stages().slots[kSlotMicDeReverb]->enable == 1 &&
                f.stages().slots[kSlotMicDehummer]->enable == 1 &&
                f.stages().slots[kSlotDeReverb]->enable == 0;
       }},
      {"continuous learning prepares the frame store off the audio thread",
       [](ProcessingSettings& r) { r.PARAM_pnr_continuous_learning = 1; },
       [](Fixture& f) {
         return dynamic_cast<Dehummer*>(f.stages().slots[kSlotDehummer])->storeReady() &&
                !dynamic_cast<Dehummer*>(f.stages().slots[kSlotMicDehummer])->storeReady();
       }},
  };
  for (const Case& c : cases) {
    Fixture f(false);
    c.setup(f.record);
    f.fill();
    EXPECT_TRUE(c.holds(f)) << c.name;
  }
}

TEST(ChainRestoration, BoundBlocksReadTheLiveRecord) {
  Fixture f(false);
  f.record.PARAM_DeReverb_reverb_level_MIC = 0.25f;
  f.record.PARAM_DeReverb_reverb_6dBfade_ms_MIC = 120.0f;
  f.record.PARAM_korb2_volume = 0.0f;
  f.record.PARAM_korb1_volume = 1.5f;
  f.record.PARAM_QUICK_KORB = 2.0f;
  f.fill();
  const DeReverbSettings d =
      dynamic_cast<DeReverb*>(f.stages().slots[kSlotMicDeReverb])->readSettings();
  EXPECT_EQ(d.level, 0.25f);
  EXPECT_EQ(d.fadeMs, 120.0f);
  auto* korb = dynamic_cast<BassStage*>(f.stages().slots[kSlotKorb1]);
  EXPECT_EQ(korb->readBandSettings(1).volume, 1.5f);
  EXPECT_EQ(korb->readBandSettings(1).outputFactor, 2.0f);
  EXPECT_EQ(korb->readBandSettings(2).volume, 0.0f);
}

}  // namespace
}  // namespace quillon
