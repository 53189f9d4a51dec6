// The instance's reach into the dynamics blocks of its paths.

#include "blocks/dynamics/agc_stage.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/frame_work.h"
#include "processing/processing_instance.h"

namespace quillon {

namespace {

void presetPath(FrameWork* path, float gain) {
  if (!path || !path->chains || !path->chains->stages) return;
  if (AgcStage* agc = path->chains->stages->kinds[kSlotAgc].agc) agc->presetGain(gain);
}

}  // namespace

void ProcessingInstance::presetAgcGain(float gain, bool lowLatencyOnly) {
  if (!lowLatencyOnly) presetPath(normalPath, gain);
  presetPath(lowLatencyPath, gain);
}

}  // namespace quillon
