// What the settings passes read of the running dynamics blocks.

#include "blocks/dynamics/agc_stage.h"
#include "blocks/dynamics/noise_gate.h"
#include "blocks/stereo/stereo_reverb.h"
#include "params/services/device_services.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/frame_work.h"
#include "runtime/common_base.h"

namespace quillon {

// Walks from the device layer's processing instance along its normal path to the chain's stages; a
// null link, such as the neutral layer's missing instance, gives a neutral answer, false here and
// 0.0 for the reverb. The band frequencies come from a static function, so they need no instance.
bool DeviceServices::agcWidebandActive() {
  CommonBase* instance = layer.processingInstance();
  FrameWork* path = instance ? instance->normalPath : nullptr;
  if (!path || !path->chains || !path->chains->stages) return false;
  const AgcStage* agc = path->chains->stages->kinds[kSlotAgc].agc;
  return agc && agc->agcWidebandStatus.load(std::memory_order_relaxed) != 0;
}

double DeviceServices::reverbWorkingDistance() {
  CommonBase* instance = layer.processingInstance();
  FrameWork* path = instance ? instance->normalPath : nullptr;
  if (!path || !path->chains || !path->chains->stages) return 0.0;
  // An empty slot, or one holding another block type, casts to null, so the distance then reads
  // 0.0.
  const auto* reverb = dynamic_cast<const StereoReverb*>(path->chains->stages->slots[kSlotReverb]);
  return reverb ? reverb->workingDistance.load(std::memory_order_relaxed) : 0.0;
}

double DeviceServices::noiseGateBandFrequency(int32_t band) {
  // Callers count bands from 1, the gate from 0: band 1 asks for index 0.
  return NoiseGate::bandFrequency(band - 1);
}

double DeviceServices::micNoiseGateBandFrequency(int32_t band) {
  return NoiseGate::bandFrequency(band - 1);
}

}  // namespace quillon
