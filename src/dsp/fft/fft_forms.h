#pragma once

// The forms of the real FFT. Every form gives the same bits; the set-ups pick
// the fastest one the machine has, tests and benches can name any.

#include <cstdint>

#include "dsp/fft.h"

namespace quillon {

enum class FftForm : int32_t { kPlain = 0, kSse = 1, kAvx2 = 2, kNeon = 3 };
constexpr int kFftFormCount = 4;

// Built into this program (x86-64: plain, SSE, AVX2; ARM: plain, NEON) and
// runnable on this processor.
bool fftFormAvailable(FftForm form);
const char* fftFormName(FftForm form);
// The form realFftForward and realFftBackward run.
FftForm fftDefaultForm();

// As realFftForward / realFftBackward, in the given (available) form.
void realFftForwardAs(FftForm form, const FftSetup* setup, const float* in, float* out,
                      float* work);
void realFftBackwardAs(FftForm form, const FftSetup* setup, const float* in, float* out,
                       float* work);

}  // namespace quillon
