#pragma once

#include "processing/chain/chain_stages.h"

namespace quillon {

class ChainHost;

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

// Whether block controls ask for two output passes (as the chain plans its
// outputs): FM or AM with separate paths, or with the second pass asked for.
bool twoOutputPasses(const BlockControls& controls);

// Off the audio threads: makes the engines of every normal chain's
// second-pass clipper.
void prepareSecondPassClippers(ChainHost& host);

// On the audio side, after the block controls are filled: while a chain's
// second-pass clipper is not prepared, two output passes are held back to
// the processing mode of the previous block (`previousMode`, which ran one
// pass), so the second pass never runs unclipped; the new mode starts with
// the first block after the preparation.
void holdUnpreparedPasses(BlockControls& controls, int32_t previousMode, const ChainHost& host);

}  // namespace quillon
