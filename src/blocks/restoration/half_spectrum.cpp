#include "blocks/restoration/half_spectrum.h"

#include "dsp/fft.h"
#include "dsp/fft_block.h"

namespace quillon {

void forwardHalfSpectrum(int32_t order, const float* in, float* out, float* work) {
  const int32_t n = 1 << order;
  realFftForward(fftSetupTable[order], in, out, work);
  out[n] = out[1];
  out[1] = 0.0f;
  out[n + 1] = 0.0f;
}

void backwardHalfSpectrumUnscaled(int32_t order, float* spectrum, float* out, float* work) {
  spectrum[1] = spectrum[1 << order];
  realFftBackward(fftSetupTable[order], spectrum, out, work);
}

void backwardHalfSpectrum(int32_t order, float* spectrum, float* out, float* work) {
  const int32_t n = 1 << order;
  backwardHalfSpectrumUnscaled(order, spectrum, out, work);
  const float scale = 1.0f / static_cast<float>(n);
  for (int32_t i = 0; i < n; ++i) out[i] *= scale;
}

float* stageFftWork(const StageCall& call) {
  if (call.plainWorkspace && call.plainWorkspace->work) return call.plainWorkspace->work;
  if (call.workspace && call.workspace->work) return call.workspace->work;
  return nullptr;
}

}  // namespace quillon
