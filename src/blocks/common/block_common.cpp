#include "blocks/common/block_common.h"

#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"

namespace quillon {

void applySpectralGain(int32_t s, int32_t e, const float* gains, const float* a, const float* b,
                       float* outA, float* outB) {
  for (int32_t k = s; k < e; k += 4) {
    for (int32_t j = k; j < k + 4; ++j) {
      const float g = gains[j];
      outA[2 * j] = g * a[2 * j];
      outA[2 * j + 1] = g * a[2 * j + 1];
      outB[2 * j] = g * b[2 * j];
      outB[2 * j + 1] = g * b[2 * j + 1];
    }
  }
}

void rotateBins(float* pairs, int32_t bins, float c, float s) {
  // The subtracted product is added negated (the same bits: -(s re) is
  // exact and x + -y is x - y): a product feeding a subtract in one lane and
  // an add in the next is what GCC's vectoriser fuses into VFMSUBADD, one
  // rounding, whatever -ffp-contract says (scripts/check-fused-addsub.sh).
  const float negS = -s;
  for (int32_t k = 0; k < bins; ++k) {
    const float re = pairs[2 * k], im = pairs[2 * k + 1];
    pairs[2 * k] = c * re + s * im;
    pairs[2 * k + 1] = c * im + negS * re;
  }
}

void applySpectralGainExact(int32_t s, int32_t e, const float* gains, const float* a,
                            const float* b, float* outA, float* outB) {
  for (int32_t j = s; j < e; ++j) {
    const float g = gains[j];
    outA[2 * j] = g * a[2 * j];
    outA[2 * j + 1] = g * a[2 * j + 1];
    outB[2 * j] = g * b[2 * j];
    outB[2 * j + 1] = g * b[2 * j + 1];
  }
}

void forwardSpectrum(int32_t order, const float* in, float* spectrum, float* work,
                     RealTransform transform) {
  const int32_t n = 1 << order;
  transform(fftSetupTable[order], in, spectrum, work);
  spectrum[n] = spectrum[1];
  spectrum[1] = 0.0f;
  spectrum[n + 1] = 0.0f;
}

void inverseSpectrum(int32_t order, float* spectrum, float* out, float* work,
                     RealTransform transform) {
  const int32_t n = 1 << order;
  spectrum[1] = spectrum[n];
  transform(fftSetupTable[order], spectrum, out, work);
  const float scale = 1.0f / static_cast<float>(n);
  rowScale(out, out, scale, n);
}

void setBlockFlag(ChainStage& block, uint8_t flag) {
  block.blockFlag.store(flag, std::memory_order_relaxed);
}

}  // namespace quillon
