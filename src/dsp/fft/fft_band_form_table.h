#pragma once

// The band transforms each form's translation unit provides (null where the
// form is not built for this machine): one unit a form, so that no unit
// compiles every form's kernels.

#include <cstdint>

#include "dsp/fft/fft_plan.h"

namespace quillon::fft {

// The largest L = N / 8 the band transforms serve (N = 16,384).
constexpr int32_t kBandMaxElements = 2048;

using BandBackward = void (*)(const Plan&, const float*, const float*, int32_t, int32_t, float*,
                              float*, uint8_t*);
using BandForward = void (*)(const Plan&, const float*, int32_t, int32_t, float*, float*, uint8_t*);

struct BandForm {
  BandBackward backward;
  BandForward forward;
};

// The plain form's two transforms compile in units of their own: each alone
// is as much code as a vector form's pair.
BandBackward plainBandBackward();
BandForward plainBandForward();
BandForm sseBandForm();
BandForm avx2BandForm();
BandForm neonBandForm();

// The all +0 spectrum's states after the lane step and after the first pass
// (the plain form's: every form computes the same bits).
void plainBandZeroStates(const Plan& plan, const float* zeroSpectrum, float* laneZeros,
                         float* passZeros);

}  // namespace quillon::fft
