#pragma once

#include <cstdint>

namespace quillon {

class CommonBase;
struct FrameWork;
struct FrameGeometry;

// Before every block of a path: derives the block's switches, levels and
// stage enables from the instance's settings record and writes them into
// the path's block controls and stage enables. `g0` gives the frame order;
// `lowLatency` applies the low-latency path's rules (the stages it lacks are
// off). Without a settings record nothing is written: the chain keeps what
// it holds. Reads every settings field once, allocates nothing, takes no
// lock.
void fillChainControls(CommonBase& instance, FrameWork& framework, const FrameGeometry& g0,
                       bool lowLatency);

// The same for the path `framework` belongs to, with that path's frame
// geometry as the instance holds it (an unknown order when it has none);
// then the block that takes block-order slot `orderSlot` gets its own copy
// of the result. Called by the dispatcher before it hands out the block.
void fillPathControls(CommonBase& instance, FrameWork& framework, int32_t orderSlot);

// Off the audio threads (the settings derivation, the supervisor's round):
// prepares the stages of `framework`'s path that the instance's settings
// switch on, so that their switches reach the blocks (stage_preparation.h).
void prepareSwitchedOnStages(CommonBase& instance, FrameWork& framework);

}  // namespace quillon
