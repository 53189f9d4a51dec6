#pragma once

// The segment pass over the highs' clip excess (what clipping the highs
// adds to the mids and the bass, before the segment clip levels are taken
// from it): its part above 400 Hz is evened out over the frame, so that a
// lone loud stretch no longer sets the levels of the whole frame. Each
// pass measures the peak of every 32-sample segment, brings the part
// down with the gain limiter to twice the mean segment peak (the two
// segments at each end, where the frame window fades, are not counted) and
// takes out again what the gain changes put below the edge.

#include <cstdint>

#include "clipper/engine/frame_filters.h"
#include "clipper/engine/gain_limiter.h"

namespace quillon {
namespace clip {

// Passes by CPU limit level: 10 at 0 or below, 8, 6, 5, 4 at 1 .. 4, 2
// above.
int32_t segmentPassCount(int32_t cpuLimitLevel);

struct SegmentPassWork {
  float* band;  // N + 2 floats
  float* overshoot;
  float* measure;
  float* gain;  // N floats each
};

// x: N samples (N = the context's frame size, at least 288), in place. The
// limiter state's counter is restarted: its slots are this pass's own.
void segmentPass(const FrameFilterContext& c, GainLimiterState& state, const SegmentPassWork& w,
                 float* x, int32_t n, int32_t cpuLimitLevel);

}  // namespace clip
}  // namespace quillon
