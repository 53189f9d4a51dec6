/*
 * Thins a frame by spectral subtraction: transform, sum each bin's power with its neighbours, take
 * a threshold from the strongest sum, scale the bins, transform back and bound the samples. The
 * single and the paired form share these helpers and differ in the paired form's extra cap from a
 * second signal. restoreLouderBins uses the single form on the difference of two frames and then
 * picks between spectra bin by bin.
 */
#include "clipper/engine/peak_relative.h"

#include <algorithm>
#include <cmath>

#include "blocks/spectrum_layout.h"
#include "dsp/vfp_rows.h"

namespace quillon {
namespace clip {

namespace {

// An x near 1 would make the make-up gain 1 / (1 - x) explode; a NaN fails both comparisons and
// leaves the frame alone as well.
bool inRange(float x) { return x > 0.0f && x < 0.9999f; }

// P[0] = 0, P[k + 1] = 1 + |bin k|^2 for k < H, P[H + 1] = 0.
void fillPower(const float* s, int32_t half, float* P) {
  P[0] = 0.0f;
  for (int32_t k = 0; k < half; ++k)
    P[k + 1] = 1.0f + s[2 * k] * s[2 * k] + s[2 * k + 1] * s[2 * k + 1];
  P[half + 1] = 0.0f;
}

// Because of the shift by one in P, these are bins k - 1, k and k + 1; the zero at each end spares
// the edge bins a special case.
float localPower(const float* P, int32_t k) { return P[k] + P[k + 1] + P[k + 2]; }

// The threshold x sqrt(M) of the peak local power M (bins 1 .. H - 1).
float threshold(const float* P, int32_t half, float x) {
  float M = 0.0f;
  for (int32_t k = 1; k < half; ++k) M = std::max(M, localPower(P, k));
  return float(double(x) * std::sqrt(double(M)));
}

// Back to samples, then every sample within +-4 x the largest one x env.
void finish(const PeakRelativeFrame& f, float* frame) {
  const int32_t n = f.setup->size;
  inverseUnpacked(f.setup, frame, frame, f.fftWork, 1.0f / float(n));
  float peak = 1.0f;
  for (int32_t i = 0; i < n; ++i) peak = std::max(peak, frame[i]);
  for (int32_t i = 0; i < n; ++i) {
    const float l = 4.0f * peak * (f.env ? f.env[i] : 1.0f);
    frame[i] = std::clamp(frame[i], -l, l);
  }
}

}  // namespace

void peakRelativeSubtract(const PeakRelativeFrame& f, float* power, float* frame, float x) {
  if (!inRange(x)) return;
  const int32_t half = f.setup->size / 2;
  forwardUnpacked(f.setup, frame, frame, f.fftWork);
  fillPower(frame, half, power);
  const float T = threshold(power, half, x);
  // With x = 0.5 and a peak local magnitude of 100, T is 50 and g0 is 2: a bin at 100 keeps gain
  // 1, one at 75 gets 25 / 75 x 2 = 0.67, and one at 50 or below gets 0.
  const float g0 = 1.0f / (1.0f - x);
  for (int32_t k = 0; k < half; ++k) {
    const float r = std::sqrt(localPower(power, k));
    const float g = std::max(0.0f, r - T) / r * g0;
    frame[2 * k] *= g;
    frame[2 * k + 1] *= g;
  }
  finish(f, frame);
}

void peakRelativeSubtractPair(const PeakRelativeFrame& f, float* power, float* a, const float* b,
                              float* keySpectrum, float x) {
  if (!inRange(x)) return;
  const int32_t half = f.setup->size / 2;
  forwardUnpacked(f.setup, a, a, f.fftWork);
  forwardUnpacked(f.setup, b, keySpectrum, f.fftWork);
  float* PA = power;
  // Both power tables must be complete before the loop scales a, since each gain also reads the
  // neighbouring bins' original power.
  float* PB = power + half + 16;
  fillPower(a, half, PA);
  fillPower(keySpectrum, half, PB);
  const float T = threshold(PA, half, x);
  const float g0 = 1.0f / (1.0f - x);
  for (int32_t k = 0; k < half; ++k) {
    const float ra = std::sqrt(localPower(PA, k)), rb = std::sqrt(localPower(PB, k));
    // The threshold comes from a alone; b acts through the cap. With cap 1, ra = 100 and rb = 30,
    // the gain is at most 0.3.
    const float g = std::min(std::max(0.0f, ra - T) / ra * g0, rb / ra * f.cap);
    a[2 * k] *= g;
    a[2 * k + 1] *= g;
  }
  finish(f, a);
}

void restoreLouderBins(const PeakRelativeFrame& f, float* a, const float* b, float* c,
                       float* power) {
  const int32_t n = f.setup->size;
  for (int32_t i = 0; i < n; ++i) c[i] = a[i] - b[i];
  peakRelativeSubtract(f, power, c, 0.5f);
  rowAdd(c, b, n);
  forwardUnpacked(f.setup, a, a, f.fftWork);
  forwardUnpacked(f.setup, c, c, f.fftWork);
  for (int32_t k = 0; k <= n / 2; ++k) {
    const float pa = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
    const float pc = c[2 * k] * c[2 * k] + c[2 * k + 1] * c[2 * k + 1];
    // Whole bins are swapped, so magnitude and phase stay together; on a tie a keeps its own bin.
    if (pa < pc) {
      a[2 * k] = c[2 * k];
      a[2 * k + 1] = c[2 * k + 1];
    }
  }
  inverseUnpacked(f.setup, a, a, f.fftWork, 1.0f / float(n));
}

}  // namespace clip
}  // namespace quillon
