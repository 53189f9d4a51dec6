#include "clipper/engine/channel_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "blocks/clip/clip_engine.h"
#include "clipper/engine/clip_kernels.h"
#include "clipper/engine/gain_limiter.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"
#include "dynamics/numeric_lanes.h"

#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

namespace quillon {

namespace {

#if defined(__arm__) && defined(__ARM_NEON)
// Ceilings and envelope values NEON multiplies as the VFP does (float bits:
// 2^-60 .. 2^60, positive).
constexpr uint32_t kCeilingLow = 67u << 23, kCeilingHigh = 187u << 23;

// Whether env[0 .. n) (n a multiple of four) is +0 or positive within them.
bool envelopeWithin(const float* env, int32_t n) {
  uint32x4_t lowest = vdupq_n_u32(~0u), highest = vdupq_n_u32(0);
  for (int32_t i = 0; i < n; i += 4) {
    const uint32x4_t b = vreinterpretq_u32_f32(vld1q_f32(env + i));
    lowest = vminq_u32(lowest, vsubq_u32(b, vdupq_n_u32(1u)));  // +0 wraps to the top
    highest = vmaxq_u32(highest, b);  // a negative value's bits lie above every bound
  }
  const uint32x2_t l = vpmin_u32(vget_low_u32(lowest), vget_high_u32(lowest));
  const uint32x2_t h = vpmax_u32(vget_low_u32(highest), vget_high_u32(highest));
  return std::min(vget_lane_u32(l, 0), vget_lane_u32(l, 1)) >= kCeilingLow - 1u &&
         std::max(vget_lane_u32(h, 0), vget_lane_u32(h, 1)) <= kCeilingHigh;
}
#endif

// out[k] = max of mag[j] over j in [first(k), last(k)] (clipped to the
// bins). Both ends only move up with k, so a monotone queue of candidate
// bins gives every maximum in one sweep; `queue` holds `bins` indices.
template <class First, class Last>
void slidingMax(int32_t bins, const float* mag, First first, Last last, float* out,
                int32_t* queue) {
  int32_t head = 0, tail = 0, next = 0;
  for (int32_t k = 0; k < bins; ++k) {
    const int32_t end = std::min(bins - 1, last(k));
    for (; next <= end; ++next) {
      while (tail > head && mag[queue[tail - 1]] <= mag[next]) --tail;
      queue[tail++] = next;
    }
    const int32_t begin = first(k);
    while (head < tail - 1 && queue[head] < begin) ++head;
    out[k] = mag[queue[head]];
  }
}

// Share of the wide neighbourhood's peak that a full (x 2, +6 dB) distortion
// allowance lets into a bin: -12 dB.
constexpr float kSpreadShare = 0.25f;

// The largest |x[i]| that is no NaN.
float framePeak(int32_t n, const float* x) {
  // By the bits of |x|: the same on every machine, subnormals included,
  // and a NaN (bits above infinity's) left out.
  constexpr uint32_t kMagnitude = 0x7fffffffu, kInfinity = 0x7f800000u;
  uint32_t peak = 0;
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  uint32x4_t largest = vdupq_n_u32(0);
  for (; i + 4 <= n; i += 4) {
    const uint32x4_t b =
        vandq_u32(vreinterpretq_u32_f32(vld1q_f32(x + i)), vdupq_n_u32(kMagnitude));
    largest = vmaxq_u32(largest, vandq_u32(b, vcleq_u32(b, vdupq_n_u32(kInfinity))));
  }
  const uint32x2_t p = vpmax_u32(vget_low_u32(largest), vget_high_u32(largest));
  peak = std::max(vget_lane_u32(p, 0), vget_lane_u32(p, 1));
#endif
  for (; i < n; ++i) {
    const uint32_t b = std::bit_cast<uint32_t>(x[i]) & kMagnitude;
    if (b <= kInfinity) peak = std::max(peak, b);
  }
  return std::bit_cast<float>(peak);
}

}  // namespace

bool exceedsCeiling(int32_t n, const float* x, const float* env, float up, float down) {
  // The ends' tolerance: kEndResidueShare of the peak is exact (a power of
  // two of a normal number) wherever it is the larger.
  const float peak = env ? framePeak(n, x) : 0.0f;
  const float endTolerance =
      peak > kCeilingTolerance / kEndResidueShare ? peak * kEndResidueShare : kCeilingTolerance;
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  // Four at a time on NEON where it computes the bounds as the VFP does:
  // the ceilings within 2^-60..2^60 and the envelope +0 or within them, so
  // a product is +0 or normal and the tolerance added to it normal (or the
  // ends' infinite). Against such bounds VCGT reads a subnormal sample as
  // the zero it compares like, and a NaN compares false, as the scalar
  // test.
  const auto plain = [](float v) {
    const uint32_t b = std::bit_cast<uint32_t>(v);
    return b >= kCeilingLow && b <= kCeilingHigh;
  };
  if (plain(up) && plain(down) && (!env || envelopeWithin(env, n & ~3))) {
    const float32x4_t u = vdupq_n_f32(up), d = vdupq_n_f32(down);
    const float32x4_t middle = vdupq_n_f32(kCeilingTolerance), ends = vdupq_n_f32(endTolerance);
    const float32x4_t one = vdupq_n_f32(1.0f), endBelow = vdupq_n_f32(kFrameEndEnvelope);
    const uint32x4_t sign = vdupq_n_u32(0x80000000u);
    uint32x4_t outside = vdupq_n_u32(0);
    for (; i + 4 <= n; i += 4) {
      const float32x4_t e = env ? vld1q_f32(env + i) : one;
      const float32x4_t v = vld1q_f32(x + i);
      const float32x4_t tolerance = vbslq_f32(vcltq_f32(e, endBelow), ends, middle);
      const float32x4_t high = vaddq_f32(vmulq_f32(u, e), tolerance);
      // -(down e + tolerance) by its sign bit (GCC 12 takes vnegq_f32 to VFP).
      const float32x4_t low = vreinterpretq_f32_u32(
          veorq_u32(vreinterpretq_u32_f32(vaddq_f32(vmulq_f32(d, e), tolerance)), sign));
      outside = vorrq_u32(outside, vorrq_u32(neonAbove(v, high), neonBelow(v, low)));
      if ((i & 60) == 60 && neonAnyLane(outside)) return true;
    }
    if (neonAnyLane(outside)) return true;
  }
#endif
  for (; i < n; ++i) {
    const float e = env ? env[i] : 1.0f;
    const float tolerance = e < kFrameEndEnvelope ? endTolerance : kCeilingTolerance;
    if (x[i] > up * e + tolerance || x[i] < -(down * e + tolerance)) return true;
  }
  return false;
}

bool holdFrameEnds(int32_t n, const float* x, const float* env, float up, float down, float rate,
                   float* out) {
  if (env == nullptr || n < 2 || !(rate > 0.0f)) return false;
  // The middle first: it ends at the first over, which a frame the
  // engine clips soon has.
  for (int32_t i = 0; i < n; ++i) {
    const float e = env[i];
    if (e < kFrameEndEnvelope) continue;
    if (!(x[i] <= up * e + kCeilingTolerance) || !(x[i] >= -(down * e + kCeilingTolerance)))
      return false;
  }
  // Bass alone: the first difference has |2 sin(pi f / rate)| of a
  // component at f (2 pi f / rate within 0.01 % this low), so its energy
  // against the frame's is the frame's mean of that squared. Plain IEEE
  // operations in one order: the same answer on every machine.
  float energy = x[0] * x[0], slope = 0.0f;
  for (int32_t i = 1; i < n; ++i) {
    const float d = x[i] - x[i - 1];
    energy += x[i] * x[i];
    slope += d * d;
  }
  const float r = 2.0f * 3.14159265f * kBassAloneHz / rate;
  // A NaN or an infinity fails the test: such a frame goes to the engine.
  if (!(energy <= std::numeric_limits<float>::max()) || !(slope <= r * r * energy)) return false;
  const float endsUp = std::max(kCeilingTolerance, up * kEndResidueShare);
  const float endsDown = std::max(kCeilingTolerance, down * kEndResidueShare);
  for (int32_t i = 0; i < n; ++i) {
    const float e = env[i];
    float v = x[i];
    if (e < kFrameEndEnvelope) {
      const float high = up * e + endsUp, low = -(down * e + endsDown);
      v = v > high ? high : (v < low ? low : v);
    }
    out[i] = v;
  }
  return true;
}

void maskingLevels(int32_t bins, const float* mag, int32_t shift, bool ownBinOnly, float* narrow,
                   float* wide, int32_t* queue) {
  if (ownBinOnly) {
    std::memcpy(narrow, mag, sizeof(float) * bins);
    std::memcpy(wide, mag, sizeof(float) * bins);
    return;
  }
  slidingMax(
      bins, mag, [shift](int32_t k) { return k - 1 - (k >> shift); },
      [shift](int32_t k) { return k + 1 + (k >> shift); }, narrow, queue);
  slidingMax(
      bins, mag, [](int32_t k) { return k >> 3; }, [](int32_t k) { return k + 1; }, wide, queue);
}

int32_t runChannelEngine(ClipEngine& e, const ChannelFrame& f, bool fast) {
  const int32_t n = f.n;
  const ClipEngineParams& p = e.params;
  const float up = kClipFullScale * p.ceiling[0];
  const float down = kClipFullScale * p.ceiling[1];
  const bool usable = n >= kEngineMinFrame && n <= kEngineMaxFrame && n % 4 == 0;
  const FftSetup* setup = usable ? fftSetupForSize(n) : nullptr;
  if (!exceedsCeiling(n, f.input, f.envelope, up, down)) {
    if (f.output != f.input) std::memcpy(f.output, f.input, sizeof(float) * n);
    return 0;
  }
  if (setup == nullptr) {
    // No transform for this frame: the ceiling still holds, by a hard clip.
    clip::clampToEnvelopeCopy(n, f.input, f.envelope, f.output, kClipFullScale, p.ceiling[0],
                              p.ceiling[1]);
    return 0;
  }
  const int32_t bins = n / 2 + 1;
  float* v = e.frames[0];             // the frame being clipped
  float* spectrumBins = e.frames[1];  // its spectrum (n + 4 floats)
  float* residue = e.frames[2];       // n floats
  float* fftWork = e.frames[2] + kEngineMaxFrame;
  float* mag = e.spectra[0];      // input magnitudes
  float* allowed = e.spectra[1];  // narrow neighbourhood maxima
  auto* queue = reinterpret_cast<int32_t*>(e.spectra[2]);
  float* limit = e.limitRows;                            // allowed magnitudes as (v, v) pairs
  float* wide = e.limitRows + 2 * kEngineMaxFrame + 64;  // wide neighbourhood maxima

  // The input's spectrum and, from it, the allowed spectrum.
  realFftForward(setup, f.input, spectrumBins, fftWork);
  clip::packedToSpectrum(n, spectrumBins);
  for (int32_t k = 0; k < bins; ++k) {
    const float re = spectrumBins[2 * k], im = spectrumBins[2 * k + 1];
    mag[k] = std::sqrt(re * re + im * im);
  }
  const bool limiter = e.limiterSwitch != 0;
  maskingLevels(bins, mag, p.protectTones ? 6 : 5, limiter, allowed, wide, queue);
  const float binHz = f.rate / float(n);
  const float* curve = p.ownerCurve;
  const float highsFrom = p.bandFrequencies[0];
  for (int32_t k = 0; k < bins; ++k) {
    float a = 0.0f;
    if (!limiter) {
      const float hz = float(k) * binHz;
      const float dirty =
          hz < p.bassClipTo ? p.dirtyBass : (hz < highsFrom ? p.dirtyMids : p.dirtyHighs);
      const float extra = (curve ? std::max(curve[k], 0.0f) : 0.0f) + dirty;
      a = p.sloppy * (allowed[k] + extra * kSpreadShare * wide[k]);
    } else {
      a = allowed[k];
    }
    limit[2 * k] = a;
    limit[2 * k + 1] = a;
  }
  limit[n + 2] = limit[n + 3] = 0.0f;
  spectrumBins[n + 2] = spectrumBins[n + 3] = 0.0f;

  // "Limit instead of clip": after the first pass the gain limiter takes
  // the frame under the ceiling instead of the clip laws.
  GainLimiterSettings limiterSettings;
  limiterSettings.attackMs = p.limitInsteadValues[0];
  limiterSettings.releaseMs = p.limitInsteadValues[1];
  limiterSettings.levelSlope = p.limitInsteadValues[2];
  limiterSettings.bassHz = std::max(p.limitInsteadValues[3], 1.0f);
  limiterSettings.levelOffset = p.limitInsteadRelative;
  limiterSettings.levelFallMs = std::max(p.bassDetectionFadeout, 1.0f);
  limiterSettings.speedTables = p.limitInsteadLegacy;
  float* const limiterArea = e.limitRows + 20608;
  const GainLimiterWork limiterWork{limiterArea, limiterArea + kEngineMaxFrame,
                                    limiterArea + 2 * kEngineMaxFrame};
  e.limiter.counter = 0;

  const int32_t passes = 4 + std::clamp(p.strictness, 0, 20);
  std::memcpy(v, f.input, sizeof(float) * n);
  const float hi = p.ceiling[0], lo = p.ceiling[1];
  const float inv = 1.0f / float(n);
  for (int32_t pass = 1; pass <= passes; ++pass) {
    if (pass == 1) {
      (fast ? clip::clipWithResidueX4 : clip::clipWithResidue)(v, f.envelope, 0, n, kClipFullScale,
                                                               hi, lo, residue);
    } else if (limiter) {
      gainLimitStep(e.limiter, limiterSettings, limiterWork, v, f.envelope, 1,
                    kClipFullScale * std::min(hi, lo), n, f.hop, f.rate);
    } else {
      const float progress = float(pass - 1) / float(passes - 1);
      const float kmax = std::min(progress + 0.5f, 0.875f);
      (fast ? clip::compensatedClipX4 : clip::compensatedClip)(v, f.envelope, 0, n, kClipFullScale,
                                                               hi, lo, kmax, residue);
    }
    realFftForward(setup, v, spectrumBins, fftWork);
    clip::packedToSpectrum(n, spectrumBins);
    (fast ? clip::limitBinMagnitudesX4 : clip::limitBinMagnitudes)(n, spectrumBins, limit, 1.0f);
    clip::spectrumToPacked(n, spectrumBins);
    realFftBackward(setup, spectrumBins, v, fftWork);
    rowScale(v, v, inv, n);
  }
  (fast ? clip::clampToEnvelopeCopyX4 : clip::clampToEnvelopeCopy)(n, v, f.envelope, f.output,
                                                                   kClipFullScale, hi, lo);
  return passes;
}

}  // namespace quillon
