/*
 * Collects composite samples in a ring and starts an analysis once per hop, on the thread that
 * pushes them. The analysis itself asks designGaussianKernel for its window, display positions and
 * mask, so a change of rate, smoothing, plateau or reference takes effect at the next analysis
 * without a call of its own. Until the first analysis the mask weights are 1 and the mask ranges
 * 0.
 */
#include "blocks/rf_spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/fft_block.h"

namespace quillon {

RfSpectrumAnalyzer::RfSpectrumAnalyzer(const FftWorkspace* first, const FftWorkspace* second) {
  if (first != nullptr) FftBlock::bindWorkspace(this, first);
  if (second != nullptr) secondWork = second->work;
  ownWork_ = static_cast<float*>(alignedAllocOrDie(kFftWorkBytes, "rf analyser work"));
  setOrder(12);
  for (int32_t i = 0; i < kSineTable; ++i)
    sine[i] = float(std::sin(2.0 * 3.14159265358979323846 * double(i) / double(kSineTable)));
  std::fill(maskWeights, maskWeights + kBins, 1.0f);
  reset();
}

RfSpectrumAnalyzer::~RfSpectrumAnalyzer() { alignedFree(ownWork_); }

void RfSpectrumAnalyzer::reset() {
  ProcessingBlock::reset();
  stateFlag = true;
}

void RfSpectrumAnalyzer::setOrder(int32_t order) {
  // The analysis windows reach 3N + 64 + 256 samples into the 4N upsampled
  // carrier: frames below 512 points would read past it.
  order = std::clamp(order, 9, int32_t{kMaxOrder});
  // ringPosition is left as it is: after a change to a smaller order the next write may land
  // beyond the new block, but still within the ring's 2^14 floats, and the mask in pushSample then
  // brings it back.
  sizeLog2 = order;
  blockSize = 1 << order;
  blockMask = blockSize - 1;
  halfSize = blockSize / 2;
  halfMask = halfSize - 1;
  analysisHop = (3 * blockSize) / 4;
  upsampledLength = 4 * blockSize;
}

void RfSpectrumAnalyzer::pushSample(float sample) {
  ring[ringPosition] = sample;
  ringPosition = (ringPosition + 1) & blockMask;
  if (++hopCount < analysisHop) return;
  hopCount = 0;
  analyse();
}

// With the default plateau of 40 the upper pieces join up: 124 kHz gives 30, and 152.5 kHz gives
// 30 + 10 + 0.45 = 40.45, the same as plateau + 0.45 just above it.
float maskLevel(float offset, float plateau) {
  const float f = offset * 0.001f;
  if (offset <= 74000.0f) return -100.0f;
  if (offset <= 107499.99f) {
    const float l = (f - 74.0f) * 0.4477612f;
    return l < 15.0f ? -100.0f : l;
  }
  if (offset <= 123999.99f) return 15.0f + (f - 107.5f) * 0.9090909f;
  if (offset <= 152500.0f) {
    float l = 30.0f + (f - 124.0f) * 0.3508772f;
    if (offset >= 141500.0f) l += (f - 141.5f) * 0.0409091f;
    return l;
  }
  if (offset <= 169999.98f) {
    const float l = plateau + 0.45f;
    return l < 15.0f ? -100.0f : l;
  }
  return -100.0f;
}

void designGaussianKernel(RfSpectrumAnalyzer* a, float width) {
  const RfSpectrumAnalyzer::DesignKey key{a->rate, width, a->blockSize, a->maskPlateau,
                                          a->maskReference};
  const auto& k = a->designKey;
  if (a->designMarker == 256 && k.rate == key.rate && k.width == key.width && k.size == key.size &&
      k.plateau == key.plateau && k.reference == key.reference)
    return;
  a->designKey = key;
  a->designMarker = 256;

  // This puts the window's ends 1 / width deviations from its middle: at 192 kHz with smoothing
  // the width is 1 / 3.1, so they lie 3.1 deviations out.
  const float h = 0.0078431377f / width;
  float sum = 0.0f;
  for (int32_t i = 0; i < 256; ++i) {
    const float x = (float(i) - 127.5f) * h;
    a->window[i] = std::pow(2.7182817f, -0.5f * x * x);
    sum += a->window[i];
  }
  a->windowSum = sum;

  for (int32_t j = -127; j <= 127; ++j) {
    const float y = std::min(64.0f * (1.0f + float(j) * 1250.0001f / a->rate), 254.999f);
    // Rounded down, so that positions below 0 interpolate from nothing:
    // below -1 the point shows 0, between -1 and 0 it fades in bin 0.
    const float whole = std::floor(y);
    a->displayIndex[j + 127] = int32_t(whole);
    a->displayFraction[j + 127] = y - whole;
  }

  const float scale = 2.0f / sum;
  for (int32_t b = 0; b < RfSpectrumAnalyzer::kBins; ++b) {
    const float offset = std::fabs(float(b) * a->rate / 64.0f - a->rate);
    const float level = maskLevel(offset, a->maskPlateau);
    a->maskWeights[b] = scale * scale * std::pow(10.0f, (level - a->maskReference) / 10.0f);
  }

  // One range per sideband, widened to multiples of 8 with exclusive ends. At 192 kHz bins are 3
  // kHz apart and, with the default plateau and reference, bins 8 to 28 and 100 to 120 carry a
  // limit, which gives 8..32 and 96..128.
  int32_t state = 0;
  int32_t* r = a->maskRanges;
  r[0] = r[1] = r[2] = r[3] = 0;
  for (int32_t b = 0; b < RfSpectrumAnalyzer::kBins; ++b) {
    const float w = a->maskWeights[b];
    if (state == 0 && w > 1e-7f) {
      r[0] = b & ~7;
      state = 1;
    } else if (state == 1 && w < 1e-7f) {
      r[1] = (b + 7) & ~7;
      state = 2;
    } else if (state == 2 && w > 1e-7f) {
      r[2] = b & ~7;
      state = 3;
    } else if (state == 3 && w < 1e-7f) {
      r[3] = (b + 7) & ~7;
      state = 4;
    }
  }
  // A second range that still applies at bin 127 meets no closing bin, so it ends at the bin
  // count.
  if (r[3] == 0) r[3] = 128;
}

}  // namespace quillon
