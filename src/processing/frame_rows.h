#pragma once

#include <cstdint>

namespace quillon {

// Adds the first o frames of a block (channel rows `stride` apart) onto an
// interleaved stereo ring from frame p (below ringFrames) and stores the
// other n - o; returns the new write position, (p + n - o) % ringFrames.
// Each frame is one add or one store, as a frame-by-frame loop does it, in
// runs cut at the overlap's end and the ring's end, so no run tests where
// it is.
int32_t overlapAddOntoRing(float* ring, int32_t ringFrames, int32_t p, const float* block,
                           int32_t stride, int32_t n, int32_t o, int32_t channels);

// The largest magnitude among x[0..n) and +0, NaNs passed over: what
// peak = max(peak, |x[j]|) from peak = 0 leaves, with the same bits. The
// magnitudes compare as their words (a float's order is its word's order
// once the sign is gone), four at a time on ARM.
float absolutePeak(const float* x, int32_t n);

}  // namespace quillon
