#pragma once

// The composite clip stages' entry points as the final clipper's process
// step calls them.

#include <cstdint>

namespace quillon {

class ClipWorkerPart;
class FinalClipper;
struct GainLimiterSettings;
namespace clip {
struct MainKernelParams;
}

// Channel c's limit spectrum of the block (null when its driver did not
// run) and, into those given, its main clip kernel's and gain limiter's
// values.
const float* engineLimitSpectrum(const FinalClipper& clipper, int32_t c,
                                 clip::MainKernelParams* kernel, GainLimiterSettings* limiter);

// The worker part's preparation on the second input: the side spectrum
// (and, in the lowest clip modes, the joint magnitude) of the block, in the
// stage runner's side analysis. Nothing without a stage runner.
void analyseSideSpectrum(ClipWorkerPart& part, const float* block2ch);

// The clip stages of a composite pass over work area C of the current call
// (the engines' output). `enginesSkipped`: the call took the composite
// shortcut and the engines did not run; they run here first, so the block
// is brought under the ceiling either way. Then the composite stage of the
// worker part's stage runner (when its owner built one and handed it the
// output path's composite filter) clips the stereo composite of the pair at
// 16 times the rate against full modulation times the ceiling and the
// frame's window. Returns whether the composite stage ran.
bool runClipStages(FinalClipper& clipper, bool enginesSkipped);

}  // namespace quillon
