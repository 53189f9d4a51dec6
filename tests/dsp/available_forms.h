#pragma once

#include <vector>

#include "dsp/fft/fft_forms.h"

namespace quillon {

// Every form of the transform this machine can run, so a test that compares
// forms bit for bit covers each one it has.
inline std::vector<FftForm> availableForms() {
  std::vector<FftForm> forms;
  for (int f = 0; f < kFftFormCount; ++f)
    if (fftFormAvailable(FftForm(f))) forms.push_back(FftForm(f));
  return forms;
}

}  // namespace quillon
