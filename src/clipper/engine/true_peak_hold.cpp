#include "clipper/engine/true_peak_hold.h"

#include <algorithm>
#include <cmath>

namespace quillon {
namespace clip {

namespace {

constexpr int32_t kTaps = 32;  // taps k = -15 .. 16 around sample i
constexpr int32_t kBefore = 15;
constexpr int32_t kMaxHalfWidth = 128;
// A dip centred on a sample leaves a point between samples slightly over;
// each round takes most of what the one before left.
constexpr int32_t kRounds = 4;
constexpr float kBetweenMargin = 0.995f;

// h_p[k] = sinc(k - p) x Kaiser(beta 8, half-width 16)(k - p), each phase
// normalised to a sum of 1, for p = 1/4 and 1/2 (written out so that every
// machine uses the same numbers); p = 3/4 is p = 1/4 read backwards.
constexpr float kQuarter[kTaps] = {
    -1.069123254e-04f, 3.062432632e-04f,  -6.850423327e-04f, 1.334387301e-03f,  -2.369791345e-03f,
    3.934369602e-03f,  -6.204769421e-03f, 9.403882408e-03f,  -1.382859649e-02f, 1.991083648e-02f,
    -2.835691611e-02f, 4.049345829e-02f,  -5.926186704e-02f, 9.287243704e-02f,  -1.759974344e-01f,
    8.995181954e-01f,  2.976553648e-01f,  -1.229754968e-01f, 7.322948083e-02f,  -4.874182484e-02f,
    3.383816305e-02f,  -2.377658601e-02f, 1.662733673e-02f,  -1.144028695e-02f, 7.671901638e-03f,
    -4.968717652e-03f, 3.075781151e-03f,  -1.795583254e-03f, 9.692796696e-04f,  -4.680608744e-04f,
    1.889478018e-04f,  -5.217963571e-05f,
};
// p = 1/2 is symmetric: its first 16 taps, then the same backwards.
constexpr float kHalf[kTaps / 2] = {
    -1.083036678e-04f, 3.431484093e-04f, -8.046022613e-04f, 1.613364954e-03f,
    -2.923814976e-03f, 4.928025119e-03f, -7.862785114e-03f, 1.202440296e-02f,
    -1.780099012e-02f, 2.574320726e-02f, -3.672366364e-02f, 5.232242531e-02f,
    -7.588762435e-02f, 1.161536882e-01f, -2.053360785e-01f, 6.343196005e-01f,
};

// The point at phase p after sample i, the samples outside [0, n) taken
// as 0; the sum runs in one order on every machine.
float between(const float* x, int32_t n, int32_t i, int32_t p) {
  float s = 0.0f;
  const int32_t from = i - kBefore;
  for (int32_t k = 0; k < kTaps; ++k) {
    const int32_t j = from + k;
    if (j < 0 || j >= n) continue;
    const float h = p == 0   ? kQuarter[k]
                    : p == 2 ? kQuarter[kTaps - 1 - k]
                             : kHalf[k < kTaps / 2 ? k : kTaps - 1 - k];
    s += h * x[j];
  }
  return s;
}

// The largest ratio of a point to its limit at sample i or between it and
// the next sample (0 when every point is within its limit).
float overAt(const float* x, int32_t n, int32_t i, const float* env, float g, float hi, float lo) {
  const float e0 = env ? env[i] : 1.0f;
  const float e1 = env && i + 1 < n ? env[i + 1] : e0;
  const float e = g * std::min(e0, e1);
  float worst = 0.0f;
  auto weigh = [&](float v, float envelope) {
    const float limit = v >= 0.0f ? envelope * hi : envelope * lo;
    const float a = std::fabs(v);
    if (a > limit && limit > 0.0f) worst = std::max(worst, a / limit);
  };
  weigh(x[i], g * e0);
  // The points between the samples are held 0.04 dB further in: what this
  // short interpolator misses of a finer reconstruction.
  for (int32_t p = 0; p < 3; ++p) weigh(between(x, n, i, p), kBetweenMargin * e);
  return worst;
}

}  // namespace

void holdTruePeaks(int32_t n, float* x, const float* env, float g, float hi, float lo, int32_t w,
                   float* gain, float* peaks) {
  if (n <= 0 || x == nullptr || gain == nullptr || peaks == nullptr) return;
  w = std::clamp(w, 0, kMaxHalfWidth);
  float shape[kMaxHalfWidth + 1];
  for (int32_t k = 0; k <= w; ++k) {
    const float u = float(k) / float(w + 1);
    const float v = 1.0f - u * u;
    shape[k] = v * v;
  }
  for (int32_t round = 0; round < kRounds; ++round) {
    bool any = false;
    for (int32_t i = 0; i < n; ++i) {
      peaks[i] = overAt(x, n, i, env, g, hi, lo);
      any = any || peaks[i] > 1.0f;
    }
    if (!any) return;
    std::fill(gain, gain + n, 1.0f);
    for (int32_t i = 0; i < n; ++i) {
      if (!(peaks[i] > 1.0f)) continue;
      const float depth = 1.0f - 1.0f / peaks[i];
      for (int32_t j = std::max(i - w, 0); j <= std::min(i + w, n - 1); ++j) {
        const float dip = 1.0f - depth * shape[j > i ? j - i : i - j];
        if (dip < gain[j]) gain[j] = dip;
      }
    }
    for (int32_t i = 0; i < n; ++i) x[i] *= gain[i];
  }
}

}  // namespace clip
}  // namespace quillon
