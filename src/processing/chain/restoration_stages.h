#pragma once

// The restoration blocks of the front end (declipper, dequantiser, the
// delossifier's pre-ringing killer): which slot holds which, and the few
// calls the chain and its settings side make on them beyond `process`.

#include "processing/chain/chain_stages.h"

namespace quillon {

struct ProcessingSettings;
struct DehummerProfiles;

// The restoration object of `slot`, or null for a slot that holds none.
ChainStage* newRestorationStage(StageSlot slot, bool lowLatency);

// Binds the settings record to the path's restoration blocks and publishes
// the killer's switches for the output latency.
void bindRestorationStages(ChainStages& stages, const ProcessingSettings& record,
                           bool delossifierOn, bool killerOn);

// The path's main dehummer takes a learned profile the settings files read
// (once per profile read; null: none kept).
void takeDehummerProfile(ChainStages& stages, const DehummerProfiles* profiles, bool lowLatency);

// A killer that did not run this block starts again from silence.
void restartPreringingKiller(ChainStage* killer);

}  // namespace quillon
