#pragma once

#include <cstddef>
#include <cstring>

#include "dsp/aligned.h"

namespace quillon {

// A 64-byte aligned buffer of `count` floats, cleared; a failure ends the
// program. From calloc: a large buffer's fresh pages are not written here, so
// the buffers of a block that never runs, and the part of a buffer beyond
// the frame the instance runs, stay untouched.
inline float* zeroedFloats(size_t count, const char* label = nullptr) {
  return static_cast<float*>(alignedZeroedAllocOrDie(count * sizeof(float), label));
}

}  // namespace quillon
