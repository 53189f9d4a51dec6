#include "processing/chain/dynamics_binding.h"

#include <algorithm>
#include <cmath>

#include "blocks/analysis/voice_detector.h"
#include "blocks/bass_protection.h"
#include "blocks/common/block_common.h"
#include "blocks/dynamics/agc2.h"
#include "blocks/dynamics/agc_stage.h"
#include "blocks/dynamics/mb2_stage.h"
#include "blocks/dynamics/noise_gate.h"
#include "blocks/dynamics/preemphasis_limiter.h"
#include "blocks/dynamics/singleband_stage.h"
#include "processing/chain/chain_stages.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

template <class T>
T* as(ChainStages& s, StageSlot slot) {
  return dynamic_cast<T*>(s.slots[slot]);
}

template <class T>
void bind(ChainStages& s, StageSlot slot, const ProcessingSettings& r) {
  if (T* b = as<T>(s, slot)) b->bindSettings(&r);
}

// The de-esser runs while its limit is below this.
constexpr float kDeesserOff = 199998.0f;

}  // namespace

float clipperDriveOffset(const ProcessingSettings& r) {
  // The record keeps the clipper drive as its value minus 1.
  const float drive = loadSetting(r.PARAM_Loudness) + 1.0f;
  const float preAmp =
      loadSetting(r.PARAM_FinalLimiterEnabled) ? loadSetting(r.PARAM_FinalLimiterPreAmp) : 1.0f;
  const float product = drive * loadSetting(r.PARAM_QUICK_ExtraLoudness) * preAmp;
  // A damaged record (a product that is not a positive number) leaves the
  // limits where they are.
  return std::isfinite(product) && product > 0.0f ? product - 1.0f : 0.0f;
}

void bindDynamicsBlocks(ChainStages& s, const ProcessingSettings& r, bool lowLatency) {
  bind<NoiseGate>(s, kSlotNoiseGate, r);
  bind<NoiseGate>(s, kSlotWenaGate, r);
  bind<NoiseGate>(s, kSlotMicGate, r);
  bind<VoiceDetector>(s, kSlotVoiceDetector, r);
  bind<AgcStage>(s, kSlotAgc, r);
  bind<Agc2>(s, kSlotAgc2, r);
  bind<Mb2Stage>(s, kSlotOldMultiband, r);
  bind<PreemphasisLimiter>(s, kSlotOnePassDeesser, r);
  bind<PreemphasisLimiter>(s, kSlotTwoPassDeesser, r);
  if (SinglebandStage* sb = as<SinglebandStage>(s, kSlotSingleband)) sb->bind(&r);

  // Switches the chain tests before the stages.
  s.enables[kEnNoiseGate] = loadSetting(r.PARAM_NoiseEnabled) ? 1 : 0;
  s.enables[kEnSingleband] =
      loadSetting(r.PARAM_Singleband_on) && !loadSetting(r.PARAM_Singleband2_on) ? 1 : 0;
  s.enables[kEnDeesser] = !loadSetting(r.PARAM_Loudness_ZarvexDefaults) &&
                                  loadSetting(r.PARAM_MAIN_loudness_deesser) < kDeesserOff
                              ? 1
                              : 0;
  s.singlebandAgcStyle = loadSetting(r.PARAM_Singleband_AgcStyle) ? 1 : 0;
  // The stages whose own bytes the chain reads.
  if (ChainStage* v = s.slots[kSlotVoiceDetector])
    setStageField(v->enable, loadSetting(r.PARAM_VoiceDetection_On));
  if (ChainStage* m = s.slots[kSlotMicGate]) {
    setStageField(m->enable, loadSetting(r.PARAM_NoiseEnabled_MIC));
    setStageField(m->difference, loadSetting(r.PARAM_NoiseDiff_MIC));
  }
  if (ChainStage* g = s.slots[kSlotNoiseGate]) {
    setStageField(g->enable, s.enables[kEnNoiseGate]);
    setStageField(g->difference, loadSetting(r.PARAM_NoiseDiff));
  }
  if (ChainStage* sb = s.slots[kSlotSingleband]) {
    setStageField(sb->enable, loadSetting(r.PARAM_Singleband_on));
    setStageField(sb->difference, loadSetting(r.PARAM_Singleband_diff));
  }
  if (ChainStage* mb = s.slots[kSlotOldMultiband]) {
    setStageField(mb->enable, loadSetting(r.PARAM_MultibandEnabled));
    setStageField(mb->difference, loadSetting(r.PARAM_MultibandDiff));
  }
  // The de-essers and the bass protection limit relative to the clipper
  // drive that follows them: the drive in force (the clipper drive, the
  // quick loudness and, while on, the final limiter's pre-amp) minus 1.
  // The low-latency path has no clipper drive and stores 0.
  const float offset = lowLatency ? 0.0f : clipperDriveOffset(r);
  for (StageSlot d : {kSlotOnePassDeesser, kSlotTwoPassDeesser}) {
    if (PreemphasisLimiter* p = as<PreemphasisLimiter>(s, d))
      p->limitOffset.store(offset, std::memory_order_relaxed);
  }
  if (BassProtectionStage* b = as<BassProtectionStage>(s, kSlotIldp))
    b->level.store(offset, std::memory_order_relaxed);
  // The same drive goes into engine F at stage FC.
  s.clipperDrive.store(1.0f + offset, std::memory_order_relaxed);

  // WENA treats its gate as in use when the first band level exceeds 1.
  float levels[NoiseGate::kBands];
  NoiseGate::bandLevels(NoiseGate::Instance::kWena, r, levels);
  s.wenaGateThreshold = levels[0];
  // The legacy bass boost's estimate of the old multiband's maximum level.
  s.oldMultibandLevel[0] = loadSetting(r.PARAM_MultibandVol1);
  s.oldMultibandLevel[1] = loadSetting(r.PARAM_MultibandVol2);
  s.oldMultibandLevel[2] = loadSetting(r.PARAM_MultibandVol3);
}

}  // namespace quillon
