#include "multiband/stage/band_clipper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/fft.h"
#include "dynamics/numeric_lanes.h"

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
    // Eight samples at a time, each lane with the scalar form's operations.
    // The deepest residual is kept as the bits of |d|, which order alike
    // for every value but NaN; a NaN counts as 0, as std::max(peak, NaN)
    // keeps the peak. So the maximum is the scalar one in any order.
    const Floats8 level = {k.level, k.level, k.level, k.level, k.level, k.level, k.level, k.level};
    constexpr int32_t kMagnitude = 0x7fffffff, kInfinity = 0x7f800000;
    Ints8 deepest = {};
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      Floats8 xv, ev;
      std::memcpy(&xv, x + i, sizeof xv);
      std::memcpy(&ev, e + i, sizeof ev);
      const Floats8 l = level * ev;
      const Floats8 low = l < xv ? l : xv;
      const Floats8 c = low < -l ? -l : low;
      const Floats8 dv = c - xv;
      std::memcpy(d + i, &dv, sizeof dv);
      Ints8 bits = std::bit_cast<Ints8>(dv) & kMagnitude;
      bits = bits > kInfinity ? 0 : bits;
      deepest = deepest < bits ? bits : deepest;
    }
    int32_t most = 0;
    for (int32_t lane = 0; lane < 8; ++lane) most = std::max(most, int32_t{deepest[lane]});
    peak = std::bit_cast<float>(most);
    for (; i < n; ++i) {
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
  const Floats8 scale = {inv, inv, inv, inv, inv, inv, inv, inv};
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Floats8 xv, dv;
    std::memcpy(&xv, x + i, sizeof xv);
    std::memcpy(&dv, d + i, sizeof dv);
    xv += dv * scale;
    std::memcpy(x + i, &xv, sizeof xv);
  }
  for (; i < n; ++i) x[i] += d[i] * inv;
  return indication;
}

}  // namespace quillon
