/*
 * Measures the stereo difference of a block ahead of clipping and supplies the envelope smoothing
 * used on magnitude spectra. analyse sets two flags that tell later stages whether side and joint
 * hold data for the current block, so the flags have to be read before the arrays. spreadSpectrum
 * keeps no state and works in place on the caller's array of equal pairs.
 */
#include "clipper/stages/side_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/common/block_common.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"

namespace quillon {

SideSpectrum::SideSpectrum() {
  side = clipStageFloats(Clip2Ch::kMaxFrame + 2, "side spectrum");
  joint = clipStageFloats(Clip2Ch::kMaxFrame + 2, "joint spectrum");
  channel1_ = clipStageFloats(Clip2Ch::kMaxFrame + 2, "joint spectrum");
  work_ = clipStageFloats(kFftWorkBytes / sizeof(float), "side spectrum fft work");
}

SideSpectrum::~SideSpectrum() {
  alignedFree(side);
  alignedFree(joint);
  alignedFree(channel1_);
  alignedFree(work_);
}

void SideSpectrum::analyse(const float* block, int32_t order, int32_t clipMode,
                           bool compositeReference, int32_t asymmetryCleanup) {
  sideAnalysisOn = clipMode < 4 ? 1 : 0;
  jointSpectrumOn = (clipMode < 2 && compositeReference && asymmetryCleanup == 1) ? 1 : 0;
  if (!sideAnalysisOn || order < 5 || order > Clip2Ch::kMaxOrder || !fftSetupsCreated()) {
    sideAnalysisOn = 0;
    jointSpectrumOn = 0;
    return;
  }
  const int32_t n = 1 << order;
  const float* ch0 = block;
  const float* ch1 = block + kChannelRowStride;
  for (int32_t i = 0; i < n; ++i) side[i] = ch1[i] - ch0[i];
  forwardSpectrum(order, side, side, work_);
  if (!jointSpectrumOn) return;
  jointConsumed = 0;
  forwardSpectrum(order, ch0, joint, work_);
  forwardSpectrum(order, ch1, channel1_, work_);
  // The joint magnitude is the root of both channels' summed power, written to both floats of the
  // pair: bins (3, 0) and (0, 4) give (5, 5).
  for (int32_t k = 0; k <= n / 2; ++k) {
    const float a = joint[2 * k], b = joint[2 * k + 1];
    const float c = channel1_[2 * k], d = channel1_[2 * k + 1];
    const float m = std::sqrt(a * a + b * b + c * c + d * d);
    joint[2 * k] = m;
    joint[2 * k + 1] = m;
  }
}

void spreadSpectrum(float* spectrum, int32_t order, float rate, bool alternativeSlope,
                    int32_t mode) {
  float r = 0.0f;
  bool alternative = false;
  if (mode >= 11 && mode <= 13) {
    const float a = float(mode - 3) * 0.1f;
    r = a * a * 0.25f;
  } else if ((mode == 2 || mode == 4) && alternativeSlope) {
    r = float(mode) / 8.0f;
    alternative = true;
  } else {
    return;
  }
  // Shorter frames have wider bins, so the decay per bin is made steeper: mode 11 starts at r =
  // 0.16, which order 12 keeps and order 11 squares to 0.0256.
  for (int32_t o = std::max(order, 8); o < 12; ++o) r *= r;
  if (order < 0 || order > 16) return;
  const int32_t n = 1 << order;
  const int32_t h = n / 2;
  const float step = 2.0f * r / float(h);
  int32_t k0 = 0;
  float lower = 0.0f;
  if (alternative) {
    // The start bin is rounded to a multiple of 8: order 12 at 48 kHz gives 256 + 4, masked to
    // 256.
    k0 = (int32_t(3000.0f * float(n) / std::max(rate, 1.0f)) + 4) & ~7;
    if (k0 >= h) return;
    lower = 1.0f;
  }
  float e = 0.0f, f = 0.0f;
  for (int32_t k = k0; k < h; ++k) {
    const float y = std::max(spectrum[2 * k], e - lower);
    spectrum[2 * k] = spectrum[2 * k + 1] = y;
    e = std::min(f, r) * y;
    f += step;
  }
  // f steps back down from where the forward pass left it, so bins near k0 hand on little in
  // either direction.
  for (int32_t k = h - 1; k >= k0; --k) {
    const float y = std::max(spectrum[2 * k], e - lower);
    spectrum[2 * k] = spectrum[2 * k + 1] = y;
    e = std::min(f, r) * y;
    f -= step;
  }
}

}  // namespace quillon
