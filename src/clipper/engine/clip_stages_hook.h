#pragma once

// The composite clip stages' entry points as the final clipper's process
// step calls them. The stages themselves come with the composite clipper;
// until then these hooks keep the block clipped: the preparation does
// nothing and the stage run only makes sure the engines ran.

namespace quillon {

class ClipWorkerPart;
class FinalClipper;

// The worker part's preparation on the second input (the side spectrum the
// stages read). Does nothing yet.
void analyseSideSpectrum(ClipWorkerPart& part, const float* block2ch);

// The clip stages on the worker part over work areas A, B and C of the
// current call. `enginesSkipped`: the call took the composite shortcut and
// the engines did not run. Returns whether the stages ran (none yet: the
// engines run here instead when they were skipped, so the block is still
// brought under the ceiling).
bool runClipStages(FinalClipper& clipper, bool enginesSkipped);

}  // namespace quillon
