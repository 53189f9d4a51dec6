#pragma once

// The composite clip stages' entry points as the final clipper's process
// step calls them.

#include <cstdint>

namespace quillon {

class ClipWorkerPart;
class FinalClipper;
struct GainLimiterSettings;
namespace clip {
class ChannelClipDriver;
struct MainKernelParams;
struct StftLimitContext;
}  // namespace clip

// Channel c's limit spectrum of the block (null when its driver did not
// run) and, into those given, its main clip kernel's and gain limiter's
// values.
const float* engineLimitSpectrum(const FinalClipper& clipper, int32_t c,
                                 clip::MainKernelParams* kernel, GainLimiterSettings* limiter);

// What the clip stages reach of channel c's engine between its drive part
// and its tail: the working frame, the band gains the tail applies and the
// spectral step context the drive part set up, and the driver, which runs
// the pieces of its tail for the pair stages. All null unless the
// channel's drive part ran and its tail is still to run.
struct EngineTailView {
  clip::ChannelClipDriver* driver = nullptr;
  float* workingFrame = nullptr;
  float* bandGains = nullptr;
  const clip::StftLimitContext* step = nullptr;
};
EngineTailView engineTail(FinalClipper& clipper, int32_t c);

// The worker part's preparation on the second input: the side spectrum
// (and, in the lowest clip modes, the joint magnitude) of the block, in the
// stage runner's side analysis. The call's CPU limit level is the runner's
// clip mode (from 4 on there is no side analysis), whoever set up the
// runner. Nothing without a stage runner.
void analyseSideSpectrum(ClipWorkerPart& part, const float* block2ch, int32_t cpuLimitLevel);

// Whether the worker part's stage runner will run the Kelvo-mask passes
// (the Kelvomask, or the multipath clipper's passes at strictness 2) in a
// composite pass. False without a runner.
bool clipStagesRunMaskPasses(const ClipWorkerPart& part);

// The clip stages of a composite pass. `enginesSkipped`: the engines have
// not run on the block. With the worker part's stage runner built they run
// here: both channels' drive parts (channel 1 on the chain's worker as
// job 80 when threaded), the iterative clip stage on the two working
// frames while "Also composite clip low frequencies" is in effect, then
// the engines' tails, which write work area C: as one pair through the
// twin clip stages (split passes and final pass) where the worker part has
// them and the frame suits them, else each whole (channel 1 as the engine
// job on the worker when the call allows it). Without a runner skipped
// engines run whole, so the block is brought under the ceiling either way.
// Then the runner's composite stage (when it has the output path's
// composite filter) clips the stereo composite of the pair at 16 times the
// rate against full modulation times the ceiling and the frame's window.
// Returns whether the composite stage ran.
bool runClipStages(FinalClipper& clipper, bool enginesSkipped);

}  // namespace quillon
