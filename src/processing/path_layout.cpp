/*
 * Turns a float count into bytes for the zeroing aligned allocator.
 */
#include "processing/path_layout.h"
#include "dsp/aligned.h"

namespace quillon {

float* allocZeroedFloats(size_t floats) {
  return static_cast<float*>(alignedZeroedAllocOrDie(floats * sizeof(float)));
}

}  // namespace quillon
