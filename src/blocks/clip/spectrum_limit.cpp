#include "blocks/clip/spectrum_limit.h"

#include <cmath>

#include "blocks/common/bin_lanes.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"
#include "dsp/window_ops.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

inline float exactGain(float xr, float xi, float yr, float yi, float ratio) {
  const float mx = std::sqrt(xr * xr + xi * xi) + 1e-8f;
  const float my = std::sqrt(yr * yr + yi * yi) + 1e-8f;
  const float g = ratio * my / mx;
  return g < 1.0f ? g : 1.0f;
}

// The vector form's gain: squared magnitudes floored at 1e-11. The
// magnitudes are IEEE square roots, the same bits on every target and
// cheaper than emulating the 8-bit estimate instructions.
inline float fastGain(float xr, float xi, float yr, float yi, float ratio) {
  float px = xr * xr + xi * xi;
  float py = yr * yr + yi * yi;
  px = px > 1e-11f ? px : 1e-11f;
  py = py > 1e-11f ? py : 1e-11f;
  const float g = ratio * std::sqrt(py) / std::sqrt(px);
  return g < 1.0f ? g : 1.0f;
}

constexpr int32_t kFrame = 256;
constexpr int32_t kLimitHalf = 128;

// Forward 256-point transform in place with the Nyquist value moved behind
// the spectrum (floats 256, 257) and float 1 cleared.
void forwardFrame(const FftSetup* setup, float* area, float* work) {
  realFftForward(setup, area, area, work);
  area[kFrame] = area[1];
  area[1] = 0.0f;
  area[kFrame + 1] = 0.0f;
}

}  // namespace

void limitToSpectrum(int32_t n, float* x, const float* y, float ratio) {
  for (int32_t k = 0; k + 1 < n; k += 2) {
    const float g = exactGain(x[k], x[k + 1], y[k], y[k + 1], ratio);
    x[k] *= g;
    x[k + 1] *= g;
  }
}

void limitToSpectrumX4(int32_t n, float* x, const float* y, float ratio) {
  const int32_t whole = (n / 4) * 4;
  int32_t k = 0;
#if QL_BIN_LANES
  // Eight bins at a time, each lane with fastGain's operations in its order.
  namespace L = bin_lanes;
  const L::F8 floor = L::splat(1e-11f), one = L::splat(1.0f), r = L::splat(ratio);
  for (; k + 2 * L::kLanes <= whole; k += 2 * L::kLanes) {
    L::F8 xr, xi, yr, yi;
    L::loadPairs(x + k, xr, xi);
    L::loadPairs(y + k, yr, yi);
    L::F8 px = xr * xr + xi * xi;
    L::F8 py = yr * yr + yi * yi;
    px = px > floor ? px : floor;
    py = py > floor ? py : floor;
    L::F8 g = r * L::sqrt(py) / L::sqrt(px);
    g = g < one ? g : one;
    L::storePairs(x + k, xr * g, xi * g);
  }
#endif
  for (; k < whole; k += 2) {
    const float g = fastGain(x[k], x[k + 1], y[k], y[k + 1], ratio);
    x[k] *= g;
    x[k + 1] *= g;
  }
}

void limitToSpectrum256X4(float* x, const float* y, float ratio) {
  limitToSpectrumX4(kFrame, x, y, ratio);
}

void limitToSpectrumFrames(float* workspace, int32_t n, const float* a, const float* b, float ratio,
                           float* out, const float* window, float* fftWork) {
  if (n < kFrame) return;
  const FftSetup* setup = fftSetupTable[8];
  if (!setup) return;
  float* fa = workspace;
  float* fb = workspace + kFramesSecondArea;
  const float scale = 1.0f / static_cast<float>(setup->size);
  for (int32_t s = 0; s <= n - kFrame; s += kLimitHalf) {
    const bool first = s == 0;
    const bool last = s >= n - kFrame;
    applyWindow128(fa, a + s, !first, !last, window);
    applyWindow128(fb, b + s, !first, !last, window);
    forwardFrame(setup, fa, fftWork);
    forwardFrame(setup, fb, fftWork);
    if (neonEnabled.load(std::memory_order_relaxed)) {
      limitToSpectrum256X4(fa, fb, ratio);
    } else {
      limitToSpectrum(kFrame, fa, fb, ratio);
    }
    // The Nyquist bin is a real value: its limit is taken exactly.
    const float nx = std::fabs(fa[kFrame]) + 1e-8f;
    const float ny = std::fabs(fb[kFrame]) + 1e-8f;
    const float g = ratio * ny / nx;
    fa[1] = fa[kFrame] * (g < 1.0f ? g : 1.0f);
    fa[kFrame] = 0.0f;
    realFftBackward(setup, fa, fa, fftWork);
    rowScale(fa, fa, scale, kFrame);
    overlapAddWindow128(fa, out + s, !first, !last, window);
  }
}

}  // namespace quillon
