#pragma once

// What an FftSetup holds (dsp/fft.h keeps it opaque): the plan, and for the
// band transforms (fft_band.h) the all +0 spectrum's backward states.

#include <vector>

#include "dsp/fft/fft_plan.h"

namespace quillon {

struct FftPlans {
  fft::Plan plan;
  // N floats after the backward lane step, then N after its first pass;
  // empty where the band transforms run the full transform instead.
  std::vector<float> bandZeros;
};

namespace fft {
// Fills plans->bandZeros where the band transforms serve the plan's size.
void makeBandZeros(FftPlans* plans);
}  // namespace fft

}  // namespace quillon
