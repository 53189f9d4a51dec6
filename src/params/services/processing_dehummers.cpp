/*
 * Fetches the dehummer block anew from the processing paths on each call, keeping no block pointer
 * in between; a read uses one block, while a write goes to both paths.
 */
#include "params/services/processing_dehummers.h"

#include "blocks/restoration/dehummer.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/frame_work.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

ProcessingDehummers::ProcessingDehummers(CommonBase& processing)
    : processing_(processing), profiles_(std::make_unique<DehummerProfiles>()) {
  processing_.dehummerProfiles = profiles_.get();
}

ProcessingDehummers::~ProcessingDehummers() {
  // Runs before the member frees the record, and only clears the pointer if it still names this
  // record, so one set by another owner stays.
  if (processing_.dehummerProfiles == profiles_.get()) processing_.dehummerProfiles = nullptr;
}

Dehummer* ProcessingDehummers::block(bool microphone, bool lowLatency) const {
  FrameWork* path = lowLatency ? processing_.lowLatencyPath : processing_.normalPath;
  if (!path || !path->chains || !path->chains->stages) return nullptr;
  // The cast also turns an empty slot, or one with another kind of block, into null.
  return dynamic_cast<Dehummer*>(
      path->chains->stages->slots[microphone ? kSlotMicDehummer : kSlotDehummer]);
}

DehummerState ProcessingDehummers::state(bool microphone) {
  DehummerState s;
  Dehummer* d = block(microphone, false);
  if (!d) d = block(microphone, true);
  // With neither path's block there, the caller gets the default state.
  if (!d) return s;
  s.training = d->training();
  s.filterHeld = d->profileValid();
  s.filterMatches = d->profileMatches();
  // Continuous learning comes from the settings, not from the block.
  if (const ProcessingSettings* r = processing_.settings) {
    s.continuousLearning = microphone ? loadSetting(r->PARAM_pnr_continuous_learning_MIC) != 0
                                      : loadSetting(r->PARAM_pnr_continuous_learning) != 0;
  }
  return s;
}

void ProcessingDehummers::setTraining(bool microphone, bool on) {
  // A path without the block is skipped, and nothing is kept to apply later.
  for (bool lowLatency : {false, true}) {
    if (Dehummer* d = block(microphone, lowLatency)) d->setTraining(on);
  }
}

void ProcessingDehummers::clearTraining(bool microphone) {
  for (bool lowLatency : {false, true}) {
    if (Dehummer* d = block(microphone, lowLatency)) d->requestClear();
  }
}

}  // namespace quillon
