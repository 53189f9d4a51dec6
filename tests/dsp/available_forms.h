#pragma once

#include <cmath>
#include <cstring>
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

// A NaN's sign and payload follow which operand the processor passes on,
// which the compiler is free to swap (the single forms differ there too), and
// ARM passes on only the default NaN: any NaN matches any NaN, every other
// value bit for bit.
inline bool sameBitsOrBothNan(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace quillon
