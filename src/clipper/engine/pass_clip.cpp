/*
 * Picks the clip law for a frame and runs it, four samples at a time where allowed and singly for
 * the rest. Each step first asks whether the gain limiter takes the frame, in which case no clip
 * kernel runs. limitStep is the per-pass choice and hands whole-frame requests on to clampStep;
 * pass 1 and the later passes share the residue buffer, so they must run in order.
 */
#include "clipper/engine/pass_clip.h"

#include <algorithm>

#include "clipper/engine/clip_kernels.h"

namespace quillon {
namespace clip {

namespace {

// The four-wide body and the plain form for what it leaves.
int32_t bodyOf(const PassClip& c) { return c.fast ? c.N - c.N % 4 : 0; }

}  // namespace

void clampStep(const PassClip& c, float* x, const float* env, int32_t mode, float g) {
  if (c.limiterTakes()) {
    c.limiter.run(x, env, 1, g, c.N);
    return;
  }
  if (mode != 0) {
    clampFrameSum(c.N, x, env, g, c.hi, c.lo);
    return;
  }
  const int32_t b = bodyOf(c);
  if (b > 0) clampToEnvelopeX4(b, x, env, g, c.hi, c.lo);
  // The tail starts at sample b: N = 130 gives a body of 128 and a tail of 2, and without the fast
  // switch b is 0 and the tail is the whole frame. A null env stays null instead of being offset.
  clampToEnvelope(c.N - b, x + b, env ? env + b : nullptr, g, c.hi, c.lo);
}

void clampCopyStep(const PassClip& c, const float* src, float* dst, const float* env, float g) {
  if (c.limiterTakes()) {
    std::copy(src, src + c.N, dst);
    c.limiter.run(dst, env, 1, g, c.N);
    return;
  }
  const int32_t b = bodyOf(c);
  if (b > 0) clampToEnvelopeCopyX4(b, src, env, dst, g, c.hi, c.lo);
  clampToEnvelopeCopy(c.N - b, src + b, env ? env + b : nullptr, dst + b, g, c.hi, c.lo);
}

void limitStep(const PassClip& c, float* x, const float* env, int32_t pass, float g, float k,
               float progress, uint8_t forceClip, uint8_t blockMode) {
  if (c.limiterTakes()) {
    c.limiter.run(x, env, 1, g, c.N);
    return;
  }
  if (blockMode) {
    clampStep(c, x, env, 1, g);
    return;
  }
  const int32_t b = bodyOf(c);
  if (!forceClip && !c.plainClip && c.hi == 1.0f && c.lo == 1.0f) {
    if (b > 0) reflectClipX4(b, x, env, g, k);
    reflectClip(c.N - b, x + b, env ? env + b : nullptr, g, k);
    return;
  }
  if (pass == 1) {
    if (b > 0) clipWithResidueX4(x, env, 0, b, g, c.hi, c.lo, c.residue);
    // The residue kernels take the full arrays and a range, so that residue stays indexed by the
    // sample's place in the frame.
    clipWithResidue(x, env, b, c.N, g, c.hi, c.lo, c.residue);
    return;
  }
  // The cap grows with progress, 0.2 giving 0.7, and stays at 0.875 from progress 0.375 on.
  const float kmax = std::min(progress + 0.5f, 0.875f);
  if (b > 0) compensatedClipX4(x, env, 0, b, g, c.hi, c.lo, kmax, c.residue);
  compensatedClip(x, env, b, c.N, g, c.hi, c.lo, kmax, c.residue);
}

}  // namespace clip
}  // namespace quillon
