#include "multiband/stage/band_clipper.h"

#include <algorithm>
#include <cmath>

#include "dsp/fft.h"

namespace quillon {

namespace {

// The soft curve a x / (|x| + b) has slope 1.13 at zero and tends to a.
constexpr float kSoftLimit = 1.8849558f;  // 1 + 1 / 1.13
constexpr float kSoftKnee = 0.88495576f;  // 1 / 1.13
constexpr float kLevelGuard = 9.9999997e-10f;

float clipResidual(const BandClipCall& k, int32_t n) {
  const float* x = k.frame;
  const float* e = k.levelCurve;
  float* d = k.residual;
  float peak = 0.0f;
  if (k.soft) {
    const float a0 = kSoftLimit * k.level;
    const float b0 = kSoftKnee * a0;
    for (int32_t i = 0; i < n; ++i) {
      const float a = a0 * e[i];
      const float b = b0 * e[i];
      const float c = x[i] >= 0.0f ? a * x[i] / (x[i] + b) : -(a * x[i] / (x[i] - b));
      d[i] = c - x[i];
      peak = std::max(peak, std::fabs(d[i]));
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      const float l = k.level * e[i];
      const float c = std::max(std::min(x[i], l), -l);
      d[i] = c - x[i];
      peak = std::max(peak, std::fabs(d[i]));
    }
  }
  return peak;
}

}  // namespace

float clipBandFrame(const BandClipCall& k) {
  const int32_t n = int32_t{1} << k.order;
  const int32_t half = n / 2;
  const float peak = clipResidual(k, n);
  const float t = k.level + kLevelGuard;
  const float indication = t / (t + peak);

  float* d = k.residual;
  const FftSetup* setup = fftSetupTable[k.order];
  realFftForward(setup, d, d, k.fftWork);
  d[n] = d[1];
  d[1] = 0.0f;
  d[n + 1] = 0.0f;
  const float* w = k.splitWeights;
  const float* v = k.refilterWeights;
  for (int32_t bin = 0; bin <= half; ++bin) {
    const float f = std::min(v ? 2.0f * v[bin] * w[bin] : 2.0f * w[bin], 1.0f);
    d[2 * bin] *= f;
    d[2 * bin + 1] *= f;
  }
  d[1] = d[n];
  realFftBackward(setup, d, d, k.fftWork);
  const float inv = 1.0f / static_cast<float>(n);
  float* x = k.frame;
  for (int32_t i = 0; i < n; ++i) x[i] += d[i] * inv;
  return indication;
}

}  // namespace quillon
