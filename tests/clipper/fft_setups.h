#pragma once

// Holds the FFT set-ups while it lives (createFftSetups() and
// releaseFftSetups()), for a test whose transforms need them.

#include "dsp/fft.h"

namespace quillon {
namespace clip_test {

struct FftSetups {
  FftSetups() { createFftSetups(); }
  ~FftSetups() { releaseFftSetups(); }
};

}  // namespace clip_test
}  // namespace quillon
