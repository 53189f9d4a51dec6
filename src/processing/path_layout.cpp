#include <cstring>

#include "dsp/aligned.h"
#include "processing/path_layout.h"

namespace quillon {

float* allocZeroedFloats(size_t floats) {
  float* p = static_cast<float*>(alignedAllocOrDie(floats * sizeof(float)));
  std::memset(p, 0, floats * sizeof(float));
  return p;
}

}  // namespace quillon
