#pragma once

// The last step of the engine core: the bass-of-highs frame is held under
// the main bands' magnitude and added to one band frame, every band frame
// is recombined with the previous frame's sum into the output, and (for the
// reference-kind engines) the recombined frame's spectrum gives the
// reference magnitudes and per-bin refinement flags of the spectral limit
// passes.

#include <algorithm>
#include <cstdint>

#include "clipper/engine/frame_filters.h"
#include "clipper/engine/peak_relative.h"

namespace quillon {
namespace clip {

struct EnvelopeClipParams {
  int32_t clipperMode = 0;
  float bassLimit = 0.05f;      // k: the bass frame stays within k |W + C + M|
  float shrinkLevel = 0.05f;    // q, a fraction of full scale
  float bassSubtract = 0.0f;    // x_b, the peak-relative subtraction's fraction
  uint8_t bandRatioOn = 1;      // weight the factor rows by the high-band excess
  float referenceDecay = 0.3f;  // D, per 100 Hz
  uint8_t plainMagnitude = 0;   // reference magnitudes without the factor rows
};

struct EnvelopeClipFrames {
  FrameFilterContext filters;  // the frame filters' set-up (rate, N)
  PeakRelativeFrame peak;      // set-up of the bass frame's subtraction
  const float* W = nullptr;    // work, companion and mid band frames (N)
  const float* C = nullptr;
  const float* M = nullptr;
  float* L = nullptr;          // last frame's band sum in, this frame's out (N)
  float* B = nullptr;          // bass-of-highs frame (N + 2)
  const float* env = nullptr;  // ceiling envelope (N)
  const float* U = nullptr;    // per-bin factor rows (N/2 + 1 each)
  const float* V = nullptr;
  float* referenceMagnitudes = nullptr;  // N/2 + 1
  uint8_t* refinementFlags = nullptr;    // N/2 + 1
  uint8_t referenceKind = 0;             // 0: no reference analysis; else the flag value
  bool fast = false;                     // four-wide recombination
};

// 0 below t, twice the excess from t to 2t, r itself above 2t (signed).
inline float shrinkBelow(float r, float t) {
  return std::max(0.0f, std::min(2.0f * (r - t), r)) + std::min(0.0f, std::max(2.0f * (r + t), r));
}

// scratch: N + 2 floats; out: N floats; X: the band frame that takes the
// bass frame (N floats, in place).
void envelopeClipStep(const EnvelopeClipFrames& e, const EnvelopeClipParams& p, float* scratch,
                      float* out, float* X);

// out = carry + (a + b + c + d), carry = a + b + c + d, element by element;
// the X4 form does the first 4 floor(n / 4) elements four at a time (same
// order of additions: the same bits), nothing when n < 4. out aliases none
// of the others.
void sumFourWithCarry(int32_t n, float* out, const float* a, const float* b, const float* c,
                      const float* d, float* carry);
void sumFourWithCarryX4(int32_t n, float* out, const float* a, const float* b, const float* c,
                        const float* d, float* carry);

}  // namespace clip
}  // namespace quillon
