/*
 * Runs the low-quarter forward and backward real transforms through a pair of function pointers
 * picked by form. The plain entry points share one pair, chosen from the default form and kept,
 * while the As ones look the pair up on each call. All of them end in run, which hands the setup's
 * plan and the caller's buffers to the chosen routine.
 */
#include "dsp/fft/fft_quarter.h"

#include "dsp/fft/fft_flush.h"
#include "dsp/fft/fft_form_table.h"
#include "dsp/fft/fft_setup.h"

namespace quillon {

namespace {

fft::FormTransforms lowQuarterTransforms(FftForm form) {
  switch (form) {
    case FftForm::kPlain:
      return fft::plainLowQuarterTransforms();
    case FftForm::kSse:
      return fft::sseLowQuarterTransforms();
    case FftForm::kAvx2:
      return fft::avx2LowQuarterTransforms();
    case FftForm::kNeon:
      return fft::neonLowQuarterTransforms();
  }
  return {nullptr, nullptr};
}

// The default form is looked up on the first call only; the static keeps the pair for every later
// call.
const fft::FormTransforms& defaultLowQuarter() {
  static const fft::FormTransforms chosen = lowQuarterTransforms(fftDefaultForm());
  return chosen;
}

void run(fft::Transform transform, const FftSetup* setup, const float* in, float* out,
         float* work) {
  // A named object, so that it lives until run returns and spans the whole transform call.
  fft::DenormalFlushScope flush;
  transform(setup->plans->plan, in, out, work);
}

}  // namespace

void realFftForwardLowQuarter(const FftSetup* setup, const float* in, float* out, float* work) {
  run(defaultLowQuarter().forward, setup, in, out, work);
}

void realFftBackwardLowQuarter(const FftSetup* setup, const float* in, float* out, float* work) {
  run(defaultLowQuarter().backward, setup, in, out, work);
}

void realFftForwardLowQuarterAs(FftForm form, const FftSetup* setup, const float* in, float* out,
                                float* work) {
  run(lowQuarterTransforms(form).forward, setup, in, out, work);
}

void realFftBackwardLowQuarterAs(FftForm form, const FftSetup* setup, const float* in, float* out,
                                 float* work) {
  run(lowQuarterTransforms(form).backward, setup, in, out, work);
}

}  // namespace quillon
