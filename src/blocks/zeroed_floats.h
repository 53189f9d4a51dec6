#pragma once

#include <cstddef>
#include <cstring>

#include "dsp/aligned.h"

namespace quillon {

// A 64-byte aligned buffer of `count` floats, cleared, so its pages are
// resident from construction on (the blocks' buffers are written from the
// first block); a failure ends the program.
inline float* zeroedFloats(size_t count, const char* label = nullptr) {
  auto* p = static_cast<float*>(alignedAllocOrDie(count * sizeof(float), label));
  std::memset(p, 0, count * sizeof(float));
  return p;
}

}  // namespace quillon
