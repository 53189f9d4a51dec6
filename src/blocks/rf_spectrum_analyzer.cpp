#include "blocks/rf_spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/spectrum_layout.h"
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

void RfSpectrumAnalyzer::analyse() {
  if (!fftReady(sizeLog2) || !fftReady(sizeLog2 + 2) || !fftReady(8) || rate <= 0.0f) return;
  const int32_t n = blockSize;
  const int32_t ramp = n / 8;
  for (int32_t i = 0; i < n; ++i) {
    float w = 1.0f;
    if (i < ramp) {
      w = std::min(1.0f, 8.0f * float(i) / float(n));
    } else if (i >= n - ramp) {
      w = std::min(1.0f, 8.0f * float(n - i) / float(n));
    }
    frame[i] = ring[(ringPosition + i) & blockMask] * w;
  }
  float* work = ownWork_;
  forwardUnpacked(fftSetupTable[sizeLog2], frame, frame, work);
  clearSpectrumTail(n, 4, frame);
  const int32_t m = upsampledLength;
  frame[m] = 0.0f;  // the 4N-point transform's Nyquist value
  inverseUnpacked(fftSetupTable[sizeLog2 + 2], frame, frame, work, 1.0f / float(m));

  // The carrier at a quarter of the upsampled rate, 75 kHz deviation for a
  // composite sample of 32768.
  const double p = double((18750.0f / rate) / 8192.0f);
  double phase = 0.0;
  for (int32_t k = 0; k < m; ++k) {
    carrier[k] = sine[int64_t(phase * 4096.0) & (kSineTable - 1)];
    phase = phase + 0.25 - p * double(frame[k]);
  }

  designGaussianKernel(this, rate * 5.2083333e-6f / (smoothing ? 3.1f : 4.6f));

  std::fill(binPower, binPower + kBins + 1, 0.0f);
  const FftSetup* setup256 = fftSetupTable[8];
  float p2[kBins + 2];
  for (int32_t t = n - 64; t < 3 * n + 64; t += 8) {
    for (int32_t k = 0; k < 256; ++k) analysisFrame[k] = carrier[t + k] * window[k];
    forwardUnpacked(setup256, analysisFrame, analysisFrame, work);
    for (int32_t k = 0; k < kBins; ++k) {
      const float re = analysisFrame[2 * k], im = analysisFrame[2 * k + 1];
      p2[k + 1] = re * re + im * im;
    }
    if (!smoothing) {
      for (int32_t k = 0; k < kBins; ++k) binPower[k] = std::max(binPower[k], p2[k + 1]);
    } else {
      p2[0] = p2[1];
      p2[kBins + 1] = p2[kBins];
      for (int32_t k = 0; k < kBins; ++k) {
        const float v = 0.659979f * (p2[k + 1] + 0.707f * p2[k] + 0.707f * p2[k + 2]);
        binPower[k] = std::max(binPower[k], v);
      }
    }
  }

  const float scale = 2.0f / windowSum;
  auto amplitudeAt = [&](int32_t bin) {
    return bin >= 0 && bin <= kBins ? std::sqrt(binPower[bin]) : 0.0f;
  };
  for (int32_t j = 0; j < 255; ++j) {
    const int32_t d = displayIndex[j];
    const float f = displayFraction[j];
    const float a = scale * (amplitudeAt(d) * (1.0f - f) + amplitudeAt(d + 1) * f);
    display[j + 1] = a;
    peak[j + 1] = std::max(peak[j + 1], a);
  }
  analysisCount.fetch_add(1, std::memory_order_release);
}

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
  if (r[3] == 0) r[3] = 128;
}

}  // namespace quillon
