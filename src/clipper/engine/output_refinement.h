#pragma once

// The final clipper's output refinement: after the engines, each channel's
// clipped output is pulled back, frame by frame, under the spectrum of its
// own band-limited copy, so that what the clip put beyond the band (or
// between the short frames' bins) is taken out again.

#include <cstdint>

namespace quillon {

class FinalClipper;
struct ScratchPool;

struct RefinementCall {
  float* output = nullptr;  // two channel rows (kChannelRowStride apart), in place
  int32_t n = 0;            // frame size (samples per row)
  float rate = 48000.0f;
  uint8_t softer = 0;     // "Softer and duller but less grainy": 128-point frames
  float level = 1.0f;     // the whole-frame pass's ratio
  float cutoffHz = 0.0f;  // upper edge of the reference; 0 or below: none
};

enum : int32_t { kRefinementPasses = 6 };

// Six passes of ClipEngineBase::limitToReference per channel on the
// clipper's two channel engines (the limit table built in the first pass
// only), the reference refreshed before each from a copy of the output
// taken at the start; the copy also goes into the clipper's copy areas.
// Returns false and changes nothing when the scratch buffer cannot be
// claimed or the clipper has no channel engines.
bool refineOutput(FinalClipper& f, ScratchPool* pool, const RefinementCall& call);

}  // namespace quillon
