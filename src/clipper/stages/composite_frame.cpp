/*
 * Low-passes two channels in the frequency domain, then cross-fades successive frames into the
 * output. A successful setFrame must come first, as both processing steps do nothing until the
 * frame is ready. processSimple fills the filtered buffers that overlapAdd reads, and the tails
 * carry state between frames.
 */
#include "clipper/stages/composite_frame.h"

#include <algorithm>

#include "blocks/spectrum_layout.h"

namespace quillon {

float compositeBandwidth(int32_t limitFrequency) {
  return (limitFrequency > 0 && limitFrequency < 99999) ? float(limitFrequency) : 16000.0f;
}

void CompositeFrame::reset() {
  bandwidth = 16000.0f;
  length = overlap = order_ = 0;
  rate = 0.0f;
  for (auto& t : tail) std::fill(t, t + kMaxFrame, 0.0f);
}

// Refused geometry zeroes the lengths. Unchanged geometry keeps windows and tails; a change resets
// the windows to 1.0 and clears the tails. The limit 2h <= n keeps head and tail regions apart.
bool CompositeFrame::setFrame(int32_t n, int32_t h, float r) {
  int32_t order = 0;
  while ((1 << order) < n) ++order;
  if (n < kMinFrame || n > kMaxFrame || (1 << order) != n || !fftReady(order) || h < 0 ||
      2 * h > n || !(r > 0.0f)) {
    length = overlap = order_ = 0;
    return false;
  }
  if (n == length && h == overlap && r == rate) return true;
  length = n;
  overlap = h;
  rate = r;
  order_ = order;
  std::fill(headWindow, headWindow + n, 1.0f);
  std::fill(tailWindow, tailWindow + n, 1.0f);
  for (auto& t : tail) std::fill(t, t + kMaxFrame, 0.0f);
  return true;
}

void CompositeFrame::processSimple(int32_t mode, const float* const* frame) {
  if (mode != 3 || !ready()) return;
  const int32_t n = length, half = n / 2;
  // First faded bin: 16000 Hz with n = 4096 at 192000 Hz gives 341.
  const int32_t cut = int32_t(bandwidth * float(n) / rate);
  for (int32_t c = 0; c < 2; ++c) {
    float* a = filtered[c];
    if (cut >= half) {
      std::copy(frame[c], frame[c] + n, a);
      continue;
    }
    const FftSetup* setup = fftSetupTable[order_];
    forwardUnpacked(setup, frame[c], a, work_);
    // Fade width is n / 64 rounded up to a multiple of eight: 64 bins for 4096.
    const int32_t fade = std::max((n / 64 + 7) & ~7, 1);
    const int32_t from = std::max(cut, int32_t{0});
    for (int32_t j = 0; j < fade && from + j <= half; ++j) {
      const float g = 1.0f - (float(j) + 0.5f) / float(fade);
      a[2 * (from + j)] *= g;
      a[2 * (from + j) + 1] *= g;
    }
    for (int32_t k = from + fade; k <= half; ++k) a[2 * k] = a[2 * k + 1] = 0.0f;
    inverseUnpacked(setup, a, a, work_, 1.0f / float(n));
  }
}

void CompositeFrame::overlapAdd() {
  if (!ready()) return;
  const int32_t F = length, h = overlap;
  const float* D = headWindow;
  const float* E = tailWindow;
  for (int32_t c = 0; c < 2; ++c) {
    const float* A = filtered[c];
    float* T = tail[c];
    float* O = output[c];
    for (int32_t i = 0; i < h; ++i) {
      // Reads the previous frame's tail before the next line overwrites it with this frame's
      // unwindowed end.
      O[i] = D[i] * A[i] + D[F - h + i] * T[F - h + i];
      T[F - h + i] = A[F - h + i];
    }
    for (int32_t i = h; i < F - h; ++i) O[i] = A[i];
    for (int32_t i = F - h; i < F; ++i) O[i] = E[i] * A[i];
  }
}

}  // namespace quillon
