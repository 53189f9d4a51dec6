#pragma once

#include "processing/chain/chain_stages.h"

namespace quillon {

// Stages built with deferred buffers (ChainStage::prepare) between the
// settings and the audio. The settings side prepares every stage the
// settings switch on; the audio side, filling a block's settings, holds any
// stage not yet prepared switched off, so a block never allocates and never
// waits, and a stage switched on while running starts at the first block
// after its buffers exist.

// Off the audio threads: prepares the stages of `stages` that `wanted` (the
// settings' enables and block controls, computed as for a block) switches
// on, and those whose own enable byte is on.
void prepareWantedStages(ChainStages& stages, const ChainSettings& wanted);

// On the audio side, after the enables and block controls of `settings`
// are filled: switches off each step whose stage is not prepared yet.
void holdUnpreparedStages(ChainSettings& settings, const ChainStages& stages);

}  // namespace quillon
