#include "clipper/engine/clip_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/band_masks.h"
#include "clipper/engine/bit_selects.h"
#include "clipper/engine/channel_engine.h"
#include "clipper/engine/clip_kernels.h"
#include "clipper/engine/neon_plain.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/neon_compare.h"
#include "dsp/vfp_rows.h"
#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"

namespace quillon {
namespace clip {

namespace {

// Transforms of length n in place in the engine's spectrum layout.
void forwardN(int32_t order, float* x, float* work) {
  const FftSetup* s = fftSetupTable[order];
  realFftForward(s, x, x, work);
  packedToSpectrum(s->size, x);
}
void inverseN(int32_t order, float* x, float* work) {
  const FftSetup* s = fftSetupTable[order];
  const int32_t n = s->size;
  spectrumToPacked(n, x);
  realFftBackward(s, x, x, work);
  const float scale = 1.0f / float(n);
  rowScale(x, x, scale, n);
}

int32_t roundUp8(int32_t b) { return (b + 7) & ~7; }

int32_t clampBody(const ClipPassEngine& e) { return e.clip.fast ? e.clip.N - e.clip.N % 4 : 0; }

// envTest: the envelope's test for the fast clamp when the caller holds one
// (the passes of a frame share its envelope).
void clampFrame(const ClipPassEngine& e, float* x, float level,
                const EnvelopeTest* envTest = nullptr) {
  const int32_t N = e.clip.N;
  if (e.clip.limiterTakes()) {
    e.clip.limiter.run(x, e.env, 1, level, N);
    return;
  }
  const int32_t body = clampBody(e);
  if (body > 0 && envTest != nullptr && envTest->env == e.env)
    clampToEnvelopeX4Tested(body, x, *envTest, level, e.clip.hi, e.clip.lo);
  else if (body > 0)
    clampToEnvelopeX4(body, x, e.env, level, e.clip.hi, e.clip.lo);
  clampToEnvelope(N - body, x + body, e.env + body, level, e.clip.hi, e.clip.lo);
}

// One limit round of the bass gap on a sample a against the bass b.
inline float gapRound(float a, float b, float ratio) {
  if (a >= 0.0f && b <= 0.0f) return std::min(ratio * a, -b);
  if ((b > 0.0f && a == 0.0f) || (b >= 0.0f && a < 0.0f)) return std::max(ratio * a, -b);
  return 0.0f;
}

// The bass gap's two limit rounds on w against the band's own bass m, eight
// samples at a time; returns the samples done. Each round reads only its
// own sample, so both run on a sample before the next, and each lane takes
// the scalar loop's comparisons and selects (the same float comparisons,
// so the same results for NaNs, signed zeros and subnormals): as branches
// the signs mispredicted on programme.
int32_t limitGapRoundsWide(float* w, const float* m, int32_t n, float ratio) {
#if defined(__AVX2__)
  const Floats8 zero{}, r = Floats8{} + ratio;
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    Floats8 a, b;
    std::memcpy(&a, w + k, sizeof a);
    std::memcpy(&b, m + k, sizeof b);
    const Floats8 nb = -b;
    // b's tests hold for both rounds.
    const Ints8 bAtMost0 = b <= zero, bAbove0 = b > zero, bAtLeast0 = b >= zero;
    for (int32_t round = 0; round < 2; ++round) {
      const Floats8 ra = r * a;
      // std::min(ra, nb) and std::max(ra, nb) as the library forms them.
      const Floats8 low = (nb < ra) ? nb : ra, high = (ra < nb) ? nb : ra;
      const Ints8 takeLow = (a >= zero) & bAtMost0;
      const Ints8 takeHigh = (bAbove0 & (a == zero)) | (bAtLeast0 & (a < zero));
      a = takeLow ? low : (takeHigh ? high : zero);
    }
    std::memcpy(w + k, &a, sizeof a);
  }
  return k;
#elif defined(__ARM_NEON)
  // Four samples at a time on NEON, with the scalar loop's comparisons and
  // selects, where NEON gives VFP's results: no subnormal sample (NEON
  // reads it as zero, so a == 0 would differ) and no product r a flushed
  // from non-zero factors (its IEEE value is subnormal or rounds to the
  // smallest normal); a vector with one takes the scalar steps. NaNs
  // compare false on both and make the sample 0 either way.
  const float32x4_t r = vdupq_n_f32(ratio), zero = vdupq_n_f32(0.0f);
  const uint32x4_t magnitude = vdupq_n_u32(0x7FFFFFFFu), sign = vdupq_n_u32(0x80000000u),
                   one = vdupq_n_u32(1), lowest = vdupq_n_u32(0x007FFFFFu);
  auto subnormal = [&](uint32x4_t bits) {  // |bits| in [1, 0x007FFFFF]
    return vcltq_u32(vsubq_u32(vandq_u32(bits, magnitude), one), lowest);
  };
  if (std::fpclassify(ratio) != FP_NORMAL) return 0;
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const uint32x4_t aBits = vld1q_u32(reinterpret_cast<const uint32_t*>(w + k));
    const uint32x4_t bBits = vld1q_u32(reinterpret_cast<const uint32_t*>(m + k));
    uint32x4_t fallBack = vorrq_u32(subnormal(aBits), subnormal(bBits));
    float32x4_t a = vreinterpretq_f32_u32(aBits);
    const float32x4_t b = vreinterpretq_f32_u32(bBits);
    const float32x4_t nb = vreinterpretq_f32_u32(veorq_u32(bBits, sign));
    // b's tests hold for both rounds.
    const uint32x4_t bAtMost0 = neonAtMostZero(b), bAbove0 = neonAboveZero(b),
                     bAtLeast0 = neonAtLeastZero(b);
    for (int32_t round = 0; round < 2; ++round) {
      const float32x4_t ra = vmulq_f32(r, a);
      fallBack = vorrq_u32(
          fallBack, vandq_u32(vceqq_f32(ra, zero), vtstq_u32(vreinterpretq_u32_f32(a), magnitude)));
      const float32x4_t low = vbslq_f32(neonAbove(ra, nb), nb, ra);
      const float32x4_t high = vbslq_f32(neonAbove(nb, ra), nb, ra);
      const uint32x4_t takeLow = vandq_u32(neonAtLeastZero(a), bAtMost0);
      const uint32x4_t takeHigh =
          vorrq_u32(vandq_u32(bAbove0, vceqq_f32(a, zero)), vandq_u32(bAtLeast0, neonBelowZero(a)));
      a = vbslq_f32(takeLow, low,
                    vreinterpretq_f32_u32(vandq_u32(takeHigh, vreinterpretq_u32_f32(high))));
    }
    if (neonAnyLane(fallBack)) {
      for (int32_t round = 0; round < 2; ++round)
        for (int32_t j = k; j < k + 4; ++j) w[j] = gapRound(w[j], m[j], ratio);
    } else {
      vst1q_f32(w + k, a);
    }
  }
  return k;
#else
  (void)w;
  (void)m;
  (void)n;
  (void)ratio;
  return 0;
#endif
}

}  // namespace

// The signs and the selects on bit patterns: on programme the signs change
// often, and as branches they mispredicted; as masks the loop vectorises.
void limitOpposingBass(float* w, const float* m, int32_t n, float ratio) {
  auto one = [&](int32_t k) {
    const uint32_t a = floatBits(w[k]), b = floatBits(m[k]);
    const uint32_t numbers = (laneIsNaN(a) | laneIsNaN(b)) ^ 1u;
    const uint32_t nonZero = uint32_t((a << 1) != 0) & uint32_t((b << 1) != 0);
    const uint32_t opposite = (a ^ b) >> 31;
    const float x = ratio * std::fabs(w[k]), y = std::fabs(m[k]);
    const uint32_t limited = (floatBits(bitsMinSelect(y, x)) & 0x7FFFFFFFu) | (a & 0x80000000u);
    w[k] = bitsFloat(pickBits(0u - (numbers & nonZero & opposite), limited, a));
  };
  int32_t k = 0;
#if defined(__ARM_NEON)
  // Four at a time where NEON gives the plain product's bits (neonPlain on
  // the factors, the product and |m|; a product of non-zero factors never
  // zero); the selects are the loop's own masks, the comparison VCLT's on
  // values of normal size. Other vectors take the loop's own steps.
  const float32x4_t rv = vdupq_n_f32(ratio);
  const uint32x4_t signBit = vdupq_n_u32(0x80000000u), magnitude = vdupq_n_u32(0x7FFFFFFFu);
  if (neonAllLanes(neonPlain(rv))) {
    for (; k + 4 <= n; k += 4) {
      const float32x4_t wv = vld1q_f32(w + k), mv = vld1q_f32(m + k);
      const float32x4_t x = vmulq_f32(rv, vabsq_f32(wv)), y = vabsq_f32(mv);
      const uint32x4_t plain = vandq_u32(vandq_u32(neonPlain(wv), neonPlain(mv)), neonPlain(x));
      if (!neonAllLanes(plain) || neonAnyLane(neonOddProducts(rv, wv, x))) {
        for (int32_t j = k; j < k + 4; ++j) one(j);
        continue;
      }
      const uint32x4_t a = vreinterpretq_u32_f32(wv), b = vreinterpretq_u32_f32(mv);
      const uint32x4_t nonZero = vandq_u32(vtstq_u32(a, magnitude), vtstq_u32(b, magnitude));
      const uint32x4_t opposite = vtstq_u32(veorq_u32(a, b), signBit);
      const float32x4_t least = vbslq_f32(vcltq_f32(y, x), y, x);
      const uint32x4_t limited = vbslq_u32(signBit, a, vreinterpretq_u32_f32(least));
      vst1q_f32(w + k, vreinterpretq_f32_u32(vbslq_u32(vandq_u32(nonZero, opposite), limited, a)));
    }
  }
#endif
  for (; k < n; ++k) one(k);
}

void limitGapRounds(float* w, const float* m, int32_t n, float ratio) {
  const int32_t from = limitGapRoundsWide(w, m, n, ratio);
  for (int32_t round = 0; round < 2; ++round)
    for (int32_t k = from; k < n; ++k) w[k] = gapRound(w[k], m[k], ratio);
}

void bassGapSection(ClipPassEngine& e, float* scratch, float* F, float ratio, float subtract,
                    bool keepSameSign, const float* spectrumOfF) {
  const int32_t N = e.clip.N;
  // F's spectrum serves the split and, below, F's low-pass (F does not
  // change in between). W, M and H are F's bands below 150..300 Hz, up to
  // 2,000..2,500 Hz and above.
  const float* S = spectrumOfF;
  if (S == nullptr) {
    forwardUnpacked(e.filters.setup, F, scratch, e.fftWork);
    S = scratch;
  }
  splitHighBandFromSpectrum(e.filters, S, F, e.W, e.M, 150.0f, 300.0f);
  splitHighBand(e.filters, e.M, e.M, e.H, 2000.0f, 2500.0f);
  for (int32_t k = 0; k < N; ++k) {
    const float L = kClipFullScale * e.env[k];
    const float lowMid = e.W[k] + e.M[k];
    e.W[k] = std::clamp(lowMid + e.H[k], -L, L) - std::clamp(lowMid, -L, L);
  }
  lowpassFrameInPlace(e.filters, e.W, 150.0f, 300.0f);
  lowpassFromSpectrum(e.filters, S, e.M, 150.0f, 300.0f);
  if (keepSameSign) {
    // Only bass that opposes the band's own bass is limited; the rest
    // stays.
    limitOpposingBass(e.W, e.M, N, ratio);
  } else {
    limitGapRounds(e.W, e.M, N, ratio);
  }
  peakRelativeSubtract(e.peak, scratch, e.W, subtract);
  lowpassFrameInPlace(e.filters, e.W, 80.0f, 220.0f);
  const float weight = keepSameSign ? 1.0f : 2.0f;
  for (int32_t k = 0; k < N; ++k) F[k] += weight * e.W[k];
}

void lowBandSection(ClipPassEngine& e, const ClipPassEngine& clampWith, float* F, float s,
                    bool exactWidth) {
  const int32_t N = e.clip.N;
  const float fs = e.rate;
  const float round = exactWidth ? 0.0f : 1.0f;
  int32_t ba, bb;
  if (!e.p.preClipNarrow) {
    ba = std::max(roundUp8(truncSatI32(500.0f * float(N) / fs + round)), int32_t{8});
    const float fLo = e.p.splitLowBase + e.p.splitLowSlope * s;
    bb = roundUp8(truncSatI32(fLo * float(N) / fs));
  } else {
    ba = truncSatI32(125.0f * float(N) / fs + round);
    bb = truncSatI32((375.0f + e.p.splitLowSlope * s) * float(N) / fs);
  }
  const int32_t width = bb - 2 * ba, edge = bb - ba;
  const bool runs = exactWidth ? bb < N : N / 2 > bb;
  if (!(runs && width > 0)) return;
  // An edge between N/2 and N leaves every bin below the roll-off.
  const int32_t top = std::min(bb, N / 2 + 1);
  float* S = F;
  float* W = e.W;
  forwardN(e.order, S, e.fftWork);
  const float step = 1.0f / float(ba + 1);
  for (int32_t b = 0; b <= N / 2; ++b) {
    float g = 0.0f;
    if (b < edge)
      g = 1.0f;
    else if (b < top)
      g = 1.0f - float(b - edge + 1) * step;
    W[2 * b] = S[2 * b] * g;
    W[2 * b + 1] = S[2 * b + 1] * g;
  }
  inverseN(e.order, W, e.fftWork);
  clampFrame(clampWith, W, e.p.preClipLevel * kClipFullScale);
  forwardN(e.order, W, e.fftWork);
  for (int32_t b = 0; b < std::min(edge, N / 2 + 1); ++b) {
    const float w = b < width ? 1.0f : 1.0f - float(b - width + 1) * step;
    S[2 * b] = (1.0f - w) * S[2 * b] + w * W[2 * b];
    S[2 * b + 1] = (1.0f - w) * S[2 * b + 1] + w * W[2 * b + 1];
  }
  inverseN(e.order, S, e.fftWork);
}

void restoreLowBand(ClipPassEngine& e, float* F, int32_t j, float s, bool lastPre) {
  const ClipPassParams& p = e.p;
  float fb = 0.0f;
  bool commit = false;
  const int32_t n = p.bassRampStages;
  if (j < n) {
    const float u = (n == 1 || p.gapSelector == 0) ? 0.0f : 1.0f - float(j) / float(n - 1);
    const float m = std::max(p.bassRampTop - 30.0f, 0.0f);
    fb = std::max(p.bassRampTop - m * u, 0.0f);
    commit = j == n - 1;
  }
  float fHi = lastPre ? p.lastSplitHighBase + p.lastSplitHighSlope * s
                      : p.splitHighBase + p.splitHighSlope * s;
  float fLo;
  if (s > 1.0f) {
    fLo = 24000.0f;
    fHi = 48000.0f;
  } else {
    fLo = p.splitLowBase + p.splitLowSlope * s;
  }
  if (p.gapSelector == 0) {
    fLo = 2400.0f;
    fHi = 4800.0f;
  }
  forwardN(e.order, F, e.fftWork);
  bandStep(e.clip.N, e.rate, e.referenceSpectrum, F, p.bandedMerge != 0, commit, fLo, fHi, fb,
           1.5f * fb);
  inverseN(e.order, F, e.fftWork);
}

namespace {

// The highs of F limited on their own to the segment clip levels.
void limitHighs(ClipPassEngine& e, float* scratch, float* F) {
  const int32_t N = e.clip.N;
  if (e.p.clipperMode == 0) {
    std::copy(F, F + N, e.H);
    forwardN(e.order, e.H, e.fftWork);
    applyShapedRiseMask(e.filters.geometry(), e.H, e.p.highsRiseLow, e.p.midUpper);
    inverseN(e.order, e.H, e.fftWork);
  } else {
    std::copy(F, F + N, scratch);
    forwardN(e.order, scratch, e.fftWork);
    bandpassFromSpectrum(e.filters, scratch, e.H, 5000.0f, 6000.0f, -1.0f, -1.0f);
  }
  for (int32_t k = 0; k < N; ++k) F[k] -= e.H[k];
  if (e.segments) clampToSegmentClipLevels(*e.segments, N, e.env, e.H);
  for (int32_t k = 0; k < N; ++k) F[k] += e.H[k];
}

// F upsampled k times in place through its zero-padded spectrum (1/k level).
void upsample(const ClipPassEngine& e, float* F, int32_t k) {
  const int32_t N = e.clip.N;
  forwardN(e.order, F, e.fftWork);
  clearSpectrumTail(N, k, F, e.clip.fast != 0);
  inverseN(e.order + (k == 2 ? 1 : 2), F, e.fftWork);
}

struct PassValues {
  float depth, progress, stage, gain;
  bool blended;
};

}  // namespace

void bandMagnitudeSums(int32_t bLo, int32_t bHi, int32_t nHi, const float* s, float& low,
                       float& high, const float* second) {
  auto mag = [](const float* x, int32_t k) {
    return std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
  };
  if (bLo > 0) {
    float sum = 0.0f;
    for (int32_t k = 0; k < bLo; ++k) sum += mag(s, k);
    if (second != nullptr)
      for (int32_t k = 0; k < bLo; ++k) sum += mag(second, k);
    low = 1.0f + sum;
  }
  if (nHi > bHi) {
    float sum = 0.0f;
    for (int32_t k = bHi; k < nHi; ++k) sum += mag(s, k);
    if (second != nullptr)
      for (int32_t k = bHi; k < nHi; ++k) sum += mag(second, k);
    high += sum;
  }
}

void bandMagnitudeSumsX4(int32_t bLo, int32_t bHi, int32_t nHi, const float* s, float& low,
                         float& high, const float* second) {
  // Two bins (four floats) a group; each magnitude from the estimates.
  auto pairSum = [](const float* x, int32_t from, int32_t to) {
    float lane[2] = {0.0f, 0.0f};
    for (int32_t k = from; k < to; k += 2) {
      for (int32_t q = 0; q < 2; ++q) {
        const float re = x[2 * (k + q)], im = x[2 * (k + q) + 1];
        lane[q] += sqrtEst(re * re + im * im);
      }
    }
    return lane[0] + lane[1];
  };
  if (bLo > 0) {
    low += pairSum(s, 0, (bLo + 1) & ~1);
    if (second != nullptr) low += pairSum(second, 0, (bLo + 1) & ~1);
  }
  const int32_t from = 2 * (bHi / 2), to = 2 * (nHi / 2);
  if (to > from) {
    high += pairSum(s, from, to);
    if (second != nullptr) high += pairSum(second, from, to);
  }
}

int32_t runClipPasses(ClipPassEngine& e, float* scratch, uint8_t oversample, int32_t overlapS,
                      float c, int32_t overlap1024, int32_t passCount, int32_t twoTimesPasses,
                      int32_t passLimit, uint8_t noRef) {
  const ClipPassParams& p = e.p;
  const int32_t N = e.clip.N;
  const float fs = e.rate;
  // The envelope's share of the fast clamp's test, taken at the first hard
  // clamp: the passes leave the envelope as it is.
  EnvelopeTest envTest;
  bool envTested = false;
  float r = 1.1f;
  if (p.gapStages > 0) {
    std::copy(e.frames[0], e.frames[0] + N, e.referenceSpectrum);
    forwardN(e.order, e.referenceSpectrum, e.fftWork);
    if (!p.legacy) {
      const int32_t bLo = std::min(truncSatI32(2000.0f / fs * float(N) + 0.5f), N / 2);
      const int32_t bHi = std::min(truncSatI32(5000.0f / fs * float(N) + 0.5f), N / 2);
      float low = 1.0f, high = 1.0f;
      (e.clip.fast ? bandMagnitudeSumsX4 : bandMagnitudeSums)(bLo, bHi, N / 2, e.referenceSpectrum,
                                                              low, high, nullptr);
      r = std::max(1.0f, p.bassToHighs * low / high);
    }
  }
  const int32_t passes = e.clip.gainLimiterOn ? 3 : passCount;
  const int32_t first = -(p.gapStages + p.bassExtraStages + p.blendSwitch);
  if (passes <= first) return 0;
  int32_t cur = 0, c1 = 0, c4 = 0;
  for (int32_t i = first; i < passes; ++i) {
    const int32_t j = i - first;
    float* F = e.frames[cur];
    if (p.clipperMode != 0 && e.adjustLimitSpectrum)
      e.adjustLimitSpectrum(e.adjustOwner, i, e.limitSpectrum);
    PassValues v;
    v.depth = p.reflectionStrength / float(std::pow(1.5, double(passes - std::max(i, 0))));
    v.progress = i >= 0 ? float(std::max(i - 1, 0)) / float(std::max(passes - 2, 1)) : 0.0f;
    v.stage =
        i < 0 && p.gapSelector != 0 ? float(-1 - i) / float(std::max(p.gapStages - 1, 1)) : 0.0f;
    v.blended = p.blendSwitch && i == -1;
    v.gain = 1.0f;
    if (i < 0) {
      v.gain = r;
      if (p.gapSelector != 0 && v.stage <= 1.00001f && !v.blended)
        v.gain = r * (1.0f + p.gapLevelRise * v.stage);
    }
    const FftSetup* setupN = fftSetupTable[e.order];
    if (i == 0 && p.softClipLevel != 0.0f && !p.blendSwitch)
      softClipLimitSpectrum(N, F, e.env, p.softClipLevel * kClipFullScale, e.clip.hi, e.clip.lo,
                            e.limitSpectrum, e.limit->dcLimit != 0, e.clip.fast != 0, setupN,
                            e.fftWork);
    if (v.blended) {
      if (p.softClipLevel != 0.0f)
        softClipLimitSpectrum(N, F, e.env, p.softClipLevel * kClipFullScale * r, e.clip.hi,
                              e.clip.lo, e.limitSpectrum, e.limit->dcLimit != 0, e.clip.fast != 0,
                              setupN, e.fftWork);
      std::copy(F, F + N + 1, e.savedFrame);
      e.savedFrame[N + 1] = 0.0f;
    }
    if (i > 0 && i < p.limitPasses && p.imdProtection && !e.clip.gainLimiterOn)
      limitHighs(e, scratch, F);
    if (i < 0 && !v.blended && p.gapSelector != 0 && v.stage <= 1.00001f && j >= p.bassRampStages) {
      if (p.preFilterOn)
        bassGapSection(e, scratch, F, p.preFilterStrength, p.preFilterSubtract, false);
      if (p.preClipOn && (v.stage < 0.1f || p.clipperMode == 1))
        lowBandSection(e, e, F, v.stage, false);
    }
    // The clip of the pass.
    const int32_t k = oversample ? (i >= 0 && i < twoTimesPasses ? 2 : 4) : 1;
    bool hard = v.depth < 0.0025f || (i <= 3 && passes - i > 6);
    if (k != 2 && e.clip.plainClip) hard = false;
    const bool limiter = e.clip.limiterTakes();
    if (k == 1) {
      const float level = v.gain * kClipFullScale;
      if (hard) {
        if (!envTested) envTest = testEnvelope(e.env, clampBody(e)), envTested = true;
        clampFrame(e, F, level, &envTest);
      } else {
        c1 = i == 0 ? 1 : c1 + 1;
        limitStep(e.clip, F, e.env, c1, level, (1.0f - v.depth) * level, v.progress, 0, 0);
      }
    } else {
      upsample(e, F, k);
      const float level = k == 2 ? 16384.0f : v.gain * 8192.0f;
      if (limiter) {
        e.clip.limiter.run(F, e.env, k, level, N);
      } else if (k == 2) {
        if (hard)
          (e.clip.fast ? clampToEnvelopeUp2X4 : clampToEnvelopeUp2)(N, F, e.env, level, e.clip.hi,
                                                                    e.clip.lo);
        else
          (e.clip.fast ? reflectClipUp2X4 : reflectClipUp2)(N, F, e.env, level,
                                                            (1.0f - v.depth) * level);
      } else if (hard) {
        (e.clip.fast ? clampToEnvelopeUp4X4 : clampToEnvelopeUp4)(N, F, e.env, level, e.clip.hi,
                                                                  e.clip.lo);
      } else {
        c4 = i == 0 ? 1 : c4 + 1;
        Up4Pass up;
        up.part = 3;
        up.N = N;
        up.hi = e.clip.hi;
        up.lo = e.clip.lo;
        up.plainClip = e.clip.plainClip;
        up.forceClip = 0;
        up.useGainLimiter = 0;
        up.fast = e.clip.fast;
        up.pass = c4;
        up.progress = v.progress;
        limitStepUp4(up, F, e.env, level, (1.0f - v.depth) * level, e.clip.residue);
      }
      forwardN(e.order + (k == 2 ? 1 : 2), F, e.fftWork);
    }
    const uint8_t preSpectral = k == 2 ? 1 : oversample;
    cur = stftLimitStep(*e.limit, scratch, i, cur, c, passes, overlap1024, overlapS, passLimit,
                        preSpectral, noRef);
    F = e.frames[cur];
    if (i >= 0) continue;
    if (v.blended) {
      forwardN(e.order, F, e.fftWork);
      forwardN(e.order, e.savedFrame, e.fftWork);
      for (int32_t b = 0; b <= N / 2; ++b) {
        const float w = p.blendWeights ? p.blendWeights[b] : 0.0f;
        F[2 * b] = (1.0f - w) * F[2 * b] + w * e.savedFrame[2 * b];
        F[2 * b + 1] = (1.0f - w) * F[2 * b + 1] + w * e.savedFrame[2 * b + 1];
      }
      inverseN(e.order, F, e.fftWork);
      continue;
    }
    // The reference merge: the bins below the split come back.
    restoreLowBand(e, F, j, v.stage, i == -1 - p.blendSwitch);
  }
  return cur;
}

}  // namespace clip
}  // namespace quillon
