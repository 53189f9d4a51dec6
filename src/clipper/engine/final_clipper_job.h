#pragma once

#include <cstdint>

#include "runtime/channel_jobs.h"

namespace quillon {

class FinalClipper;
struct ClipperSettings;

// The worker's entry into a final clipper: jobs 40, 42 and 45 run the
// clipper's channel share.
struct FinalClipperJob : ChainJobTarget {
  FinalClipper* clipper = nullptr;
  void runJob(int32_t code, int32_t channel) override;
};

// Rebuilds the clipper's per-bin distortion limit, max(10^(x/20) - 1, 0)
// for the curve's value x in dB at each bin 0 .. n/2 (at least its floor),
// when the rate, the design's counters, the frame size or the live
// "Use Zarvex defaults" differ from the last rebuild.
void rebuildSpectralLimit(FinalClipper& f, const ClipperSettings& s, int32_t n, float rate);

}  // namespace quillon
