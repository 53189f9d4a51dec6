// The reference spectrum limiters: a processed signal may carry no more
// energy at any frequency than its reference allows.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "blocks/clip/bin_limits.h"
#include "blocks/clip/final_clipper.h"
#include "blocks/clip/spectrum_limit.h"
#include "blocks/common/bin_lanes.h"
#include "blocks/spectrum_layout.h"
#include "dsp/fft_block.h"
#include "dsp/window_design.h"
#include "dsp/window_ops.h"
#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"
#include "runtime/process_flags.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

namespace quillon {

void limitBinMagnitudes(int32_t n, float* spectrumBins, const float* limit, float k) {
  const int32_t bins = std::max(n / 2, 0);
  for (int32_t j = 0; j <= bins; ++j) {
    const float re = spectrumBins[2 * j], im = spectrumBins[2 * j + 1];
    const float m = std::sqrt(re * re + im * im);
    const float s = std::min(1.0f, k * limit[2 * j] / (m + 1e-8f));
    spectrumBins[2 * j] = re * s;
    spectrumBins[2 * j + 1] = im * s;
  }
}

#if defined(__ARM_NEON)
namespace {

// Four bins of limitBinMagnitudesX4's scalar form on NEON; false (nothing
// written) where NEON's results could differ from the scalar IEEE ones.
// NEON flushes subnormal operands and results to zero: a product of it
// that is not zero is then the IEEE product, and every product here is
// tested so. The sum of two squares may lose a subnormal square the
// IEEE sum keeps, but that square lies below half an ulp of any sum at
// the floor 1e-11 or above, so the floored sum is the same. The estimates
// are the instructions the scalar form calls. NaN results go to the
// scalar form too (their payloads).
[[gnu::always_inline]] inline bool limitBins4(float* spectrumBins, const float* limit, float k) {
  const float32x4x2_t x = vld2q_f32(spectrumBins), l = vld2q_f32(limit);
  const float32x4_t kv = vdupq_n_f32(k), one = vdupq_n_f32(1.0f);
  const uint32x4_t magnitude = vdupq_n_u32(0x7fffffffu);
  uint32x4_t nonzero = vdupq_n_u32(~0u);
  auto mul = [&](float32x4_t a, float32x4_t b) {
    const float32x4_t p = vmulq_f32(a, b);
    nonzero = vandq_u32(nonzero, vtstq_u32(vreinterpretq_u32_f32(p), magnitude));
    return p;
  };
  const float32x4_t sum = vaddq_f32(mul(x.val[0], x.val[0]), mul(x.val[1], x.val[1]));
  const float32x4_t floor = vdupq_n_f32(1e-11f);
  const float32x4_t q = vbslq_f32(neonBelow(sum, floor), floor, sum);
  const float32x4_t r = vrecpeq_f32(vrecpeq_f32(vrsqrteq_f32(q)));
  auto scale = [&](float32x4_t limitPart) {
    const float32x4_t p = mul(mul(kv, limitPart), r);
    return vbslq_f32(neonBelow(p, one), p, one);
  };
  float32x4x2_t y;
  y.val[0] = mul(x.val[0], scale(l.val[0]));
  y.val[1] = mul(x.val[1], scale(l.val[1]));
  const uint32x4_t nan = vorrq_u32(
      vcgtq_u32(vandq_u32(vreinterpretq_u32_f32(y.val[0]), magnitude), vdupq_n_u32(0x7f800000u)),
      vcgtq_u32(vandq_u32(vreinterpretq_u32_f32(y.val[1]), magnitude), vdupq_n_u32(0x7f800000u)));
  const uint32x4_t bad = vornq_u32(nan, nonzero);
  const uint32x2_t t = vorr_u32(vget_low_u32(bad), vget_high_u32(bad));
  if ((vget_lane_u32(t, 0) | vget_lane_u32(t, 1)) != 0) return false;
  vst2q_f32(spectrumBins, y);
  return true;
}

}  // namespace
#endif

void limitBinMagnitudesX4(int32_t n, float* spectrumBins, const float* limit, float k) {
  // Bins 0 .. n/2 only: the pair after the Nyquist bin that whole groups
  // would reach lies beyond an (n + 2)-float frame buffer.
  const int32_t bins = std::max(n / 2, 0);
  auto oneBin = [&](int32_t j) {
    const int32_t p = 2 * j;
    const float re = spectrumBins[p], im = spectrumBins[p + 1];
    const float q = std::max(re * re + im * im, 1e-11f);
    const float r = armRecipEstimate(armRecipEstimate(armRsqrtEstimate(q)));
    spectrumBins[p] = re * std::min(1.0f, k * limit[p] * r);
    spectrumBins[p + 1] = im * std::min(1.0f, k * limit[p + 1] * r);
  };
  int32_t j0 = 0;
#if QL_BIN_LANES
  for (; j0 + bin_lanes::kLanes <= bins; j0 += bin_lanes::kLanes) {
    using namespace bin_lanes;
    F8 re, im, limitRe, limitIm;
    loadPairs(spectrumBins + 2 * j0, re, im);
    loadPairs(limit + 2 * j0, limitRe, limitIm);
    const F8 q = max(re * re + im * im, splat(1e-11f));
    const F8 r = armRecipRecipRsqrtEstimateLanes(q);
    storePairs(spectrumBins + 2 * j0, re * min(splat(1.0f), splat(k) * limitRe * r),
               im * min(splat(1.0f), splat(k) * limitIm * r));
  }
#elif defined(__ARM_NEON)
  // Groups of four while they stay within bins 0 .. n/2; a group NEON
  // cannot do exactly takes the scalar form.
  for (; j0 + 4 <= bins + 1; j0 += 4) {
    if (limitBins4(spectrumBins + 2 * j0, limit + 2 * j0, k)) continue;
    for (int32_t j = j0; j < j0 + 4; ++j) oneBin(j);
  }
#endif
  for (int32_t j = j0; j <= bins; ++j) oneBin(j);
}

void applyHarmonicFloor(float* x, int32_t n) {
  for (int32_t k = n - 1; k >= 1; --k) {
    const int32_t a = k / 3, b = k / 5;
    const float h3 = 0.25f * x[2 * (a + 1)] + 0.5f * x[2 * a] + 0.25f * x[2 * std::max(a - 1, 0)];
    const float h5 = 0.25f * x[2 * (b + 1)] + 0.5f * x[2 * b] + 0.25f * x[2 * std::max(b - 1, 0)];
    const float v = std::max({h5 * 0.04f, h3 * 0.11111111f, x[2 * k]});
    x[2 * k] = x[2 * k + 1] = v;
  }
}

namespace {

bool vectorForms() { return vectorCopyEnabled.load(std::memory_order_relaxed) != 0; }

void limitBins(int32_t n, float* spectrumBins, const float* limit, float k) {
  if (vectorForms()) {
    limitBinMagnitudesX4(n, spectrumBins, limit, k);
  } else {
    limitBinMagnitudes(n, spectrumBins, limit, k);
  }
}

// One short-frame pass: every frame of `in` limited to k times its table
// entry and overlap-added into `out`.
void framePass(ClipEngineBase* e, float* work, float* fftWork, int32_t order, int32_t length,
               int32_t overlap, float k, const float* in, float* out) {
  const FftSetup* setup = fftSetupTable[order];
  const int32_t step = length - overlap;
  const int32_t n = e->blockSize;
  for (int32_t f = 0, p = 0; p <= n - length && f < ClipEngineBase::kLimitFrames; ++f, p += step) {
    const bool notFirst = f > 0, notLast = p + step <= n - length;
    applyWindow(work, in + p, length, overlap, notFirst, notLast, e->window);
    forwardUnpacked(setup, work, work, fftWork);
    const float* limit = e->limitFrame(f);
    const float d = work[0];
    limitBins(length, work, limit, k);
    const float lim0 = 2.0f * std::fabs(limit[0]);
    work[0] = std::min(std::max(d, -lim0), lim0);
    inverseUnpacked(setup, work, work, fftWork, 1.0f / float(length));
    overlapAddWindow(work, out + p, length, overlap, notFirst, notLast, e->window);
  }
}

// Bins [1, bins) of an unpacked spectrum become the largest magnitude of
// the bin and its two neighbours among them (as the short frames' limits
// are built); the DC bin keeps its own, so that no bass near it lets more
// DC through.
// A block's frame is windowed over its whole length: a steady tone of a
// steady level has its spectrum's nulls two bins either side, where the
// same tone whose level moves within the frame (a compressor still on its
// way, a level rising or falling) carries the part that makes the moving
// level. Limited bin by bin to a reference of the steady level, that part
// went, the same in every frame, and the overlap-add made a pair of
// sidebands at the frame rate of the tone.
void spreadOverNeighbours(float* spectrum, int32_t bins) {
  auto magnitude = [&](int32_t k) {
    return std::sqrt(spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]);
  };
  if (bins < 2) return;
  float previous = 0.0f, current = magnitude(1);
  for (int32_t k = 1; k < bins; ++k) {
    const float next = k + 1 < bins ? magnitude(k + 1) : 0.0f;
    spectrum[2 * k] = std::max(std::max(previous, current), next);
    spectrum[2 * k + 1] = 0.0f;
    previous = current;
    current = next;
  }
}

float* fftWorkOf(ClipEngineBase* e) {
  return e->fftWork != nullptr ? e->fftWork : e->secondAccumulator;
}

}  // namespace

void ClipEngineBase::limitToReference(float* work, int32_t frameOrder, int32_t length, float k1,
                                      float ratio, float k2, int32_t overlap, bool harmonic,
                                      float* signal, float* reference, bool build) {
  const int32_t n = blockSize;
  if (sizeLog2 < kFftMinOrder || sizeLog2 > 14 || frameOrder < kFftMinOrder ||
      length != (1 << frameOrder) || overlap < 0 || overlap > length / 2 || !fftReady(sizeLog2) ||
      !fftReady(frameOrder))
    return;
  float* fftWork = fftWorkOf(this);
  const bool frames = n >= length;
  const int32_t step = length - overlap;
  if (frames && build) {
    const FftSetup* setup = fftSetupTable[frameOrder];
    for (int32_t f = 0, p = 0; p <= n - length && f < kLimitFrames; ++f, p += step) {
      applyWindow(work, reference + p, length, overlap, f > 0, p + step <= n - length, window);
      forwardUnpacked(setup, work, work, fftWork);
      const int32_t half = length / 2;
      float m[kLimitFrameFloats / 2];
      for (int32_t k = 0; k <= half; ++k)
        m[k] = std::sqrt(work[2 * k] * work[2 * k] + work[2 * k + 1] * work[2 * k + 1]) + 1e-8f;
      float* entry = limitFrame(f);
      for (int32_t k = 0; k <= half; ++k) {
        float v = m[k];
        if (k > 0) v = std::max(v, m[k - 1]);
        if (k < half) v = std::max(v, m[k + 1]);
        entry[2 * k] = entry[2 * k + 1] = v;
      }
      const float lift[4] = {2.0f, 1.75f, 1.5f, 1.25f};
      for (int32_t k = 0; k < 4 && k <= half; ++k) {
        entry[2 * k] *= lift[k];
        entry[2 * k + 1] *= lift[k];
      }
      if (harmonic) applyHarmonicFloor(entry, half);
    }
  }
  if (frames) {
    framePass(this, work, fftWork, frameOrder, length, overlap, k1, signal, accumulator);
  } else {
    // No whole frame fits: the whole-block pass works on the signal itself.
    std::memcpy(accumulator, signal, sizeof(float) * n);
  }
  const FftSetup* whole = fftSetupTable[sizeLog2];
  forwardUnpacked(whole, accumulator, accumulator, fftWork);
  forwardUnpacked(whole, reference, reference, fftWork);
  if (harmonic) {
    for (int32_t k = 1; k < n / 2; ++k) {
      const float a = std::sqrt(reference[2 * k] * reference[2 * k] +
                                reference[2 * k + 1] * reference[2 * k + 1]);
      reference[2 * k] = reference[2 * k + 1] = a;
    }
    applyHarmonicFloor(reference, n / 2);
  } else {
    spreadOverNeighbours(reference, n / 2);
  }
  if (vectorForms()) {
    limitToSpectrumX4(n, accumulator, reference, ratio);
  } else {
    limitToSpectrum(n, accumulator, reference, ratio);
  }
  const float a = accumulator[n], r = reference[n];
  accumulator[n] = a * std::min(1.0f, ratio * (std::fabs(r) + 1e-8f) / (std::fabs(a) + 1e-8f));
  inverseUnpacked(whole, accumulator, accumulator, fftWork, 1.0f / float(n));
  if (frames) {
    framePass(this, work, fftWork, frameOrder, length, overlap, k2, accumulator, signal);
  } else {
    std::memcpy(signal, accumulator, sizeof(float) * n);
  }
}

void FinalClipper::limitFramesToReference(const FftWorkspace* ws, ChannelRecord* channelRecords,
                                          int32_t order, float* work, float* signal,
                                          float* reference, int32_t channels, bool altLimit) {
  if (order != sizeLog2) setOrder(order);
  records = channelRecords;
  ClipEngineBase* d = standaloneEngine != nullptr ? standaloneEngine : channelEngine[0];
  if (d == nullptr) return;
  if (ws != nullptr) {
    bindBlockWorkspace(d, ws);
    FftBlock::bindWorkspace(this, ws);
  }
  // Channel rows are kChannelRowStride apart: frames of up to 4,096 samples.
  if (order <= 9 || order > 12 || !fftReady(8)) return;
  if (windowDesign[0] != 256 || windowDesign[1] != 128) {
    windowDesign[0] = 256;
    windowDesign[1] = 128;
    ClipEngineBase* target = channelEngine[0] != nullptr ? channelEngine[0] : d;
    designWindowPow171(target->window, 256, 128);
    for (int32_t i = 0; i < 256; ++i) target->window[i] = std::sqrt(target->window[i]);
    if (channelEngine[1] != nullptr)
      std::memcpy(channelEngine[1]->window, target->window, sizeof(float) * 256);
  }
  const FftSetup* setup = fftSetupTable[8];
  float* fftWork = fftWorkOf(d);
  const int32_t nd = d->blockSize;
  for (int32_t c = 0; c < channels && c < 2; ++c) {
    const float* ref = reference + c * kChannelRowStride;
    float* sig = signal + c * kChannelRowStride;
    for (int32_t f = 0, p = 0; p <= nd - 256 && f < ClipEngineBase::kLimitFrames; ++f, p += 128) {
      applyWindow(work, ref + p, 256, 128, f > 0, p + 128 <= nd - 256, d->window);
      forwardUnpacked(setup, work, work, fftWork);
      float* entry = d->limitFrame(f);
      int32_t k0 = 0;
#if QL_BIN_LANES
      for (; k0 + bin_lanes::kLanes <= 128; k0 += bin_lanes::kLanes) {
        using namespace bin_lanes;
        F8 re, im;
        loadPairs(work + 2 * k0, re, im);
        const F8 m = sqrt(re * re + im * im) + splat(1e-8f);
        storePairs(entry + 2 * k0, m, m);
      }
#endif
      for (int32_t k = k0; k <= 128; ++k) {
        const float m =
            std::sqrt(work[2 * k] * work[2 * k] + work[2 * k + 1] * work[2 * k + 1]) + 1e-8f;
        entry[2 * k] = entry[2 * k + 1] = m;
      }
    }
    for (int32_t f = 0, p = 0; p <= nd - 256 && f < ClipEngineBase::kLimitFrames; ++f, p += 128) {
      const bool notFirst = f > 0, notLast = p + 128 <= nd - 256;
      applyWindow(work, sig + p, 256, 128, notFirst, notLast, d->window);
      forwardUnpacked(setup, work, work, fftWork);
      const float* t = d->limitFrame(f);
      const float dc = work[0];
      if (!altLimit) {
        limitBins(256, work, t, 1.0f);
        work[0] = dc;
      } else {
        for (int32_t b = 8; b <= 63; ++b) {
          const float re = work[2 * b], im = work[2 * b + 1];
          const float m = std::sqrt(re * re + im * im);
          const float g = std::min(
              1.0f, (t[2 * (2 * b - 1)] + t[2 * (2 * b)] + t[2 * (2 * b + 1)]) / (m + 1e-8f));
          work[2 * b] = re * g;
          work[2 * b + 1] = im * g;
        }
      }
      const float lim0 = 2.0f * std::fabs(t[0]);
      work[0] = std::min(std::max(work[0], -lim0), lim0);
      inverseUnpacked(setup, work, work, fftWork, 1.0f / 256.0f);
      overlapAddWindow(work, d->accumulator + p, 256, 128, notFirst, notLast, d->window);
    }
    std::memcpy(sig, d->accumulator, sizeof(float) * nd);
    for (int32_t i = 0; i < blockSize; ++i) {
      if (!(sig[i] > -4e8f && sig[i] < 4e8f)) sig[i] = 0.0f;
    }
  }
}

}  // namespace quillon
