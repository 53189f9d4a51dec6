#include "clipper/stages/mpx_mask_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "blocks/common/block_common.h"
#include "blocks/composite_filter.h"
#include "blocks/rf_spectrum_analyzer.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft/fft_batch.h"
#include "dynamics/numeric.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quillon {

namespace {

// The spread of a window's excess over the 13 frame samples around its
// centre.
constexpr float kTrapezoid[13] = {5.0f / 15,  7.0f / 15,  9.0f / 15,  11.0f / 15, 13.0f / 15,
                                  15.0f / 15, 15.0f / 15, 15.0f / 15, 13.0f / 15, 11.0f / 15,
                                  9.0f / 15,  7.0f / 15,  5.0f / 15};
constexpr int32_t kWindow = 256;
constexpr int32_t kWindowHop = 8;
constexpr float kGainSlope = 5e-5f;
constexpr int32_t kFade = 512;

// Range r (0 or 1) of the mask's two bin ranges, held within the weights and
// the analyser's bins; false if it is empty.
bool binRange(const int32_t* range, int32_t r, int32_t bins, int32_t& a, int32_t& b) {
  const int32_t top = std::min(bins, int32_t{RfSpectrumAnalyzer::kBins});
  a = std::clamp(range[2 * r], 0, top);
  b = std::clamp(range[2 * r + 1], a, top);
  return a < b;
}

}  // namespace

MpxMaskStage::MpxMaskStage() : batch_(std::make_unique<FftBatch>(kWindow)) {
  analyzer = new RfSpectrumAnalyzer();
  rfPreGain = clipStageFloats(kRing, "mpx pre-gain");
  ring_ = clipStageFloats(kRing, "mpx ring");
  frame_ = clipStageFloats(4 * Clip2Ch::kMaxFrame + 32, "mpx frame");
  spectrum_ = clipStageFloats(kWindow * kMaxBatch, "mpx window spectra");
  work_ = clipStageFloats(2 * kWindow * kMaxBatch, "mpx fft work");
}

MpxMaskStage::~MpxMaskStage() {
  delete analyzer;
  alignedFree(rfPreGain);
  alignedFree(ring_);
  alignedFree(frame_);
  alignedFree(spectrum_);
  alignedFree(work_);
}

float MpxMaskStage::windowExcess(const RfSpectrumAnalyzer& analyzer, const float* spectrum,
                                 float* power, bool fineMode) {
  return windowExcess(analyzer.maskRanges, analyzer.maskWeights, RfSpectrumAnalyzer::kBins,
                      spectrum, power, fineMode);
}

float MpxMaskStage::windowExcess(const int32_t* range, const float* m, int32_t bins,
                                 const float* spectrum, float* power, bool fineMode) {
  float* p = power + 1;  // one slot below bin 0
  auto binPower = [&](int32_t k) {
    return spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
  };
  // The window's values over the mask go to `over` first and then into
  // eight running maxima, so that both loops vectorise. A maximum taken this
  // way skips NaNs and starts from +0 in every slot, so it has the bits of
  // one maximum over all bins in order.
  constexpr int32_t kSlots = 8;
  float over[RfSpectrumAnalyzer::kBins + kSlots];
  float most[kSlots] = {};
  for (int32_t r = 0; r < 2; ++r) {
    int32_t a, b;
    if (!binRange(range, r, bins, a, b)) continue;
    const int32_t count = b - a;
    if (!fineMode) {
      for (int32_t t = 0; t < count; ++t) over[t] = binPower(a + t) * m[a + t];
    } else {
      for (int32_t k = std::max(a - 1, 0); k < b; ++k) p[k] = binPower(k);
      p[a - 1] = p[a];
      p[b] = p[b - 1];
      for (int32_t t = 0; t < count; ++t) {
        const int32_t k = a + t;
        over[t] = 0.66f * (p[k] + 0.707f * (p[k - 1] + p[k + 1])) * m[k];
      }
    }
    // The last run is padded with zeros, which change no maximum.
    const int32_t runs = (count + kSlots - 1) / kSlots;
    std::fill(over + count, over + runs * kSlots, 0.0f);
    for (int32_t q = 0; q < runs; ++q)
      for (int32_t t = 0; t < kSlots; ++t) most[t] = std::max(most[t], over[q * kSlots + t]);
  }
  float excess = 0.0f;
  for (float v : most) excess = std::max(excess, v);
  return excess;
}

namespace {

// windowExcess over the lanes of a batch: a window's maximum taken in bin
// order from +0 has the bits of the eight running maxima (both skip NaNs),
// and each expression is windowExcess's own, lane by lane. Bin 0's
// imaginary part is the +0 the unpacked spectrum holds there (the batch
// keeps the Nyquist value in its place). The bins' powers, their values
// over the mask and the maxima are one pass with the lanes in registers;
// the fine analysis keeps the powers of three neighbouring bins, the edge
// bins standing in for their outer neighbours.
template <int32_t L, bool Fine>
void batchExcess(const int32_t* range, const float* m, int32_t bins, const float* s,
                 float* excess) {
  typedef float Lanes __attribute__((vector_size(4 * L)));
  auto load = [](const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto binPower = [&](int32_t k) {
    const Lanes re = load(s + 2 * k * L);
    const Lanes im = k == 0 ? Lanes{} : load(s + (2 * k + 1) * L);
    return re * re + im * im;
  };
  Lanes top{};
  for (int32_t r = 0; r < 2; ++r) {
    int32_t a, b;
    if (!binRange(range, r, bins, a, b)) continue;
    // std::max(most, v) lane by lane as one compare-select per bin.
    if constexpr (!Fine) {
      for (int32_t k = a; k < b; ++k) {
        const Lanes v = binPower(k) * m[k];
        top = top < v ? v : top;
      }
    } else {
      Lanes below = binPower(a), at = below;
      for (int32_t k = a; k < b; ++k) {
        const Lanes above = k + 1 < b ? binPower(k + 1) : at;
        const Lanes v = 0.66f * (at + 0.707f * (below + above)) * m[k];
        top = top < v ? v : top;
        below = at;
        at = above;
      }
    }
  }
  std::memcpy(excess, &top, sizeof top);
}

}  // namespace

#if defined(__ARM_NEON)
// batchExcess of four lanes on NEON, where it gives the scalar unit's bits:
// every bin's power as NEON forms it at least 2^-90 and every value over
// the mask at least 2^-125. Then the power is the scalar unit's: a product
// NEON flushes (IEEE's would be below 2^-126) is under half an ulp of the
// other one, which is at least 2^-91, so IEEE's sum rounds to that other one
// as well; the fine sums of such powers stay normal, and a normal product by
// the weight (NEON flushes a subnormal weight, making the product 0) is
// IEEE's. An overflow is infinite on both; a NaN (a NaN weight, or 0 times
// an infinite power) fails the test, as VMIN carries it. Without NaNs VMAX
// is the compare-select. Returns false, writing nothing, where the test
// fails.
template <bool Fine>
bool batchExcessNeon(const int32_t* range, const float* m, int32_t bins, const float* s,
                     float* excess) {
  auto binPower = [&](int32_t k) {
    const float32x4_t re = vld1q_f32(s + 8 * k);
    const float32x4_t im = k == 0 ? vdupq_n_f32(0.0f) : vld1q_f32(s + 8 * k + 4);
    return vaddq_f32(vmulq_f32(re, re), vmulq_f32(im, im));
  };
  float32x4_t top = vdupq_n_f32(0.0f);
  float32x4_t powerLow = vdupq_n_f32(1.0f), overLow = vdupq_n_f32(1.0f);
  for (int32_t r = 0; r < 2; ++r) {
    int32_t a, b;
    if (!binRange(range, r, bins, a, b)) continue;
    if constexpr (!Fine) {
      for (int32_t k = a; k < b; ++k) {
        const float32x4_t p = binPower(k);
        const float32x4_t v = vmulq_n_f32(p, m[k]);
        powerLow = vminq_f32(powerLow, p);
        overLow = vminq_f32(overLow, v);
        top = vmaxq_f32(top, v);
      }
    } else {
      float32x4_t below = binPower(a), at = below;
      powerLow = vminq_f32(powerLow, at);
      for (int32_t k = a; k < b; ++k) {
        float32x4_t above = at;
        if (k + 1 < b) {
          above = binPower(k + 1);
          powerLow = vminq_f32(powerLow, above);
        }
        const float32x4_t sides = vmulq_n_f32(vaddq_f32(below, above), 0.707f);
        const float32x4_t v = vmulq_n_f32(vmulq_n_f32(vaddq_f32(at, sides), 0.66f), m[k]);
        overLow = vminq_f32(overLow, v);
        top = vmaxq_f32(top, v);
        below = at;
        at = above;
      }
    }
  }
  const uint32x4_t inside = vandq_u32(vcgeq_f32(powerLow, vdupq_n_f32(0x1p-90f)),
                                      vcgeq_f32(overLow, vdupq_n_f32(0x1p-125f)));
  const uint32x2_t both = vand_u32(vget_low_u32(inside), vget_high_u32(inside));
  if ((vget_lane_u32(both, 0) & vget_lane_u32(both, 1)) != 0xFFFFFFFFu) return false;
  vst1q_f32(excess, top);
  return true;
}
#endif

void MpxMaskStage::windowExcessBatch(const int32_t* ranges, const float* weights, int32_t bins,
                                     const float* spectra, int32_t lanes, bool fineMode,
                                     float* excess) {
#if defined(__ARM_NEON)
  if (lanes == 4 && (fineMode ? batchExcessNeon<true>(ranges, weights, bins, spectra, excess)
                              : batchExcessNeon<false>(ranges, weights, bins, spectra, excess)))
    return;
#endif
  if (lanes == 8) {
    if (fineMode)
      batchExcess<8, true>(ranges, weights, bins, spectra, excess);
    else
      batchExcess<8, false>(ranges, weights, bins, spectra, excess);
  } else {
    if (fineMode)
      batchExcess<4, true>(ranges, weights, bins, spectra, excess);
    else
      batchExcess<4, false>(ranges, weights, bins, spectra, excess);
  }
}

bool MpxMaskStage::outerBinsOnly(const int32_t* ranges, int32_t bins, int32_t size) {
  for (int32_t r = 0; r < 2; ++r) {
    int32_t a, b;
    if (binRange(ranges, r, bins, a, b) && b - 1 > size / 8 && a < 3 * size / 8) return false;
  }
  return true;
}

bool MpxMaskStage::peakWeights(const int32_t* ranges, const float* weights, int32_t bins,
                               int32_t size, float* perBin) {
  const int32_t count = size / 2;
  std::fill(perBin, perBin + count, 0.0f);
  if (!outerBinsOnly(ranges, bins, size)) return false;
  bool usable = true;
  for (int32_t r = 0; r < 2; ++r) {
    int32_t a, b;
    if (!binRange(ranges, r, bins, a, b)) continue;
    for (int32_t k = a; k < b && k < count; ++k) {
      const float m = weights[k];
      usable = usable && (m == 0.0f || (m >= std::numeric_limits<float>::min() && m <= 0x1p100f));
      perBin[k] = m;
    }
    usable = usable && b <= count;
  }
  return usable;
}

void MpxMaskStage::fourthRootFloorOne(const float* x, float* y, int32_t count) {
  for (int32_t i = 0; i < count; ++i) y[i] = std::sqrt(std::sqrt(std::max(x[i], 1.0f)));
}

void MpxMaskStage::fourthRootFloorOneVec(const float* x, float* y, int32_t count) {
  for (int32_t i = 0; i < (count & ~3); ++i)
    y[i] = armRsqrtEstimate(armRsqrtEstimate(std::max(x[i], 1.0f)));
}

void MpxMaskStage::process(const Frame& f, float* pair, int32_t rowStride,
                           CompositeFilter& composite, bool compositeFlag) {
  // 1. Geometry.
  clip.setGeometry(f.order, f.rate);
  const int32_t n = clip.frameLength();
  const int32_t size = std::clamp(f.size, 0, n);
  if (size <= kTail || f.rate <= 0.0f) return;
  const float rate = clip.baseRate();
  analyzer->rate = 4.0f * rate;
  float* ch0 = pair;
  float* ch1 = pair + rowStride;
  // 2. Pre-gain.
  if (rfPreGainReset) {
    rfPreGainReset = 0;
    std::fill(rfPreGain, rfPreGain + kRing, 1.0f);
  }
  // 4. The composite at 4x in work signal 0.
  float* w0 = clip.workSignals[0];
  float* w1 = clip.workSignals[1];
  clip.upsample4Stereo(Clip2Ch::kWholeFrame, ch0, ch1, w0, w1);
  composite.process(Clip2Ch::kWholeFrame, w0, w1, n, compositeFlag);
  // 5. Weighted overlap-add into the ring.
  const int32_t e = 4 * size;
  const int32_t w = 4 * std::clamp(f.overlap, 0, size);
  const int32_t summed = f.longOverlap ? std::max(e - w, w) : w;
  const int32_t p0 = ringPosition_;
  for (int32_t i = 0; i < e; ++i) {
    const float v = w0[i] * (f.wb ? f.wb[i / 4] : 1.0f);
    float& slot = ring_[(p0 + i) & (kRing - 1)];
    slot = i < summed ? slot + v : v;
  }
  ringPosition_ = (p0 + 4 * f.hop) & (kRing - 1);
  // 6. The frame out of the ring, its end faded into what precedes it.
  for (int32_t k = 0; k < e; ++k) frame_[k] = ring_[(p0 + k) & (kRing - 1)];
  for (int32_t d = -std::min(kFade, e); d < 0; ++d) {
    const float t = float(d) / float(kFade);
    frame_[e + d] = (1.0f + t) * ring_[(p0 + d) & (kRing - 1)] - t * frame_[e + d];
  }
  for (int32_t k = e; k < 4 * n; ++k) frame_[k] = 0.0f;
  // 7. To 16x.
  float* x16 = clip.oversampledSignal;
  clip.upsampleMono(Clip2Ch::kWholeFrame, frame_, x16, 16, 0);
  // 8. The analyser's mask and window.
  analyzer->maskPlateau = sidesLevel;
  analyzer->maskReference = moveMask - (maskOffset ? 1.0f : 0.0f);
  analyzer->smoothing = fineMode;
  analyzer->modulatorRate = 16.0f * rate;
  const float width = (4.0f * rate * 5.2083333e-6f) / (fineMode ? 3.1f : 4.6f);
  designGaussianKernel(analyzer, width);
  // 9. FM modulator: a quarter-period step per value puts the carrier at a
  // quarter of the 16x rate; 4,096 moves it by 75 kHz.
  const int32_t count = std::min(16 * n, int32_t{RfSpectrumAnalyzer::kCarrierFloats});
  analyzer->rfCount = count;
  float* rf = analyzer->carrier;
  const float c = 18750.0f / (4.0f * rate);
  int32_t phase = 0;
  for (int32_t k = 0; k < count; ++k) {
    rf[k] = analyzer->sine[phase];
    phase = (phase + int32_t(1024.0f - c * rfPreGain[k] * x16[k])) & 4095;
  }
  // 10, 11. Windows against the mask.
  const int32_t excessCount = std::min(count / 16 + 16, int32_t{kExcessMax});
  std::fill(maskExcess_, maskExcess_ + excessCount, 0.04f);
  float worst = 0.0f;
  const int32_t lanes = batch_->windows();
  const bool outer = outerBinsOnly(analyzer->maskRanges, RfSpectrumAnalyzer::kBins, kWindow);
  for (int32_t q = 0; count > kWindow - 1 && q <= count - kWindow; q += lanes * kWindowHop) {
    // Lanes past the last window repeat the first; their results are not read.
    const float* source[kMaxBatch];
    int32_t windows = 0;
    for (int32_t t = 0; t < lanes; ++t) {
      const bool inside = q + t * kWindowHop <= count - kWindow;
      windows += inside ? 1 : 0;
      source[t] = rf + q + (inside ? t * kWindowHop : 0);
    }
    batch_->loadWeighted(source, analyzer->window, spectrum_);
    if (outer)
      batch_->forwardOuter(spectrum_, spectrum_, work_);
    else
      batch_->forward(spectrum_, spectrum_, work_);
    float excesses[kMaxBatch];
    windowExcessBatch(analyzer->maskRanges, analyzer->maskWeights, RfSpectrumAnalyzer::kBins,
                      spectrum_, lanes, fineMode != 0, excesses);
    for (int32_t t = 0; t < windows; ++t) {
      const float excess = excesses[t];
      worst = std::max(worst, excess);
      if (excess > 1.0f) {
        const float r = std::sqrt(excess);
        const int32_t j0 = (q + t * kWindowHop) / 16 + 2;
        for (int32_t k = 0; k < 13; ++k)
          maskExcess_[j0 + k] = std::max(maskExcess_[j0 + k], r * kTrapezoid[k]);
      }
    }
  }
  lastWorstExcess = worst;
  // 12, 13. Divisors, smoothed both ways.
  const int32_t analysed = size - kTail;
  if (clip_laws::vectorForms()) {
    fourthRootFloorOneVec(maskExcess_, gain_, analysed);
  } else {
    fourthRootFloorOne(maskExcess_, gain_, analysed);
  }
  float v = 1.0f;
  for (int32_t i = 0; i < analysed; ++i) gain_[i] = v = std::max(v - kGainSlope, gain_[i]);
  for (int32_t i = analysed - 1; i >= 0; --i) gain_[i] = v = std::max(v - kGainSlope, gain_[i]);
  // 14. Applied, shaped by the frame's windows.
  const float last = gain_[analysed - 1];
  for (int32_t i = 0; i < n; ++i) {
    const float base = i < analysed ? gain_[i] : last;
    if (base == 1.0f) continue;
    const float shape = (f.wa && i < size ? f.wa[i] : 1.0f) * (f.wb && i < size ? f.wb[i] : 1.0f);
    const float g = std::pow(base, shape > 0.02f ? std::min(1.0f / shape, 50.0f) : 50.0f);
    ch0[i] /= g;
    ch1[i] /= g;
  }
}

}  // namespace quillon
