#pragma once

// The transforms each form's translation unit provides (null where the form
// is not built for this machine).

#include "dsp/fft/fft_plan.h"

namespace quillon::fft {

using Transform = void (*)(const Plan& plan, const float* in, float* out, float* work);

struct FormTransforms {
  Transform forward;
  Transform backward;
};

FormTransforms plainTransforms();
FormTransforms sseTransforms();
FormTransforms avx2Transforms();
FormTransforms neonTransforms();

// The low-quarter transforms (fft_quarter.h) of each form, from the same
// units.
FormTransforms plainLowQuarterTransforms();
FormTransforms sseLowQuarterTransforms();
FormTransforms avx2LowQuarterTransforms();
FormTransforms neonLowQuarterTransforms();

}  // namespace quillon::fft
