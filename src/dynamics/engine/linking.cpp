// Channel gain linking: mid/side coupling, middle-point values, channel
// separation, difference limit and sum compensation.
#include <cmath>
#include <cstring>

#include "dsp/neon_compare.h"
#include "dynamics/engine.h"
#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"

namespace quillon {

namespace {

float recip(float x) { return recipNewton2(x); }

// Sum compensation: writes (h0, h1), scaled back towards the sum the point
// had before the step when keepChannelSum is set.
void compensate(float k, float& g0, float& g1, float h0, float h1) {
  if (k == 0.0f) {
    g0 = h0;
    g1 = h1;
    return;
  }
  const float R = (h0 + h1) / (g0 + g1);
  const float F = 2.0f + R / ((1.0f - k) * (1.0f - R) - 1.0f);
  g0 = F * h0;
  g1 = F * h1;
}

template <class F>
F loadLanes(const float* p) {
  F v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class F>
void storeLanes(float* p, F v) {
  std::memcpy(p, &v, sizeof v);
}

// compensate on a vector of points.
template <class F>
void compensateLanes(float k, float* g0, float* g1, F h0, F h1) {
  if (k != 0.0f) {
    const F R = (h0 + h1) / (loadLanes<F>(g0) + loadLanes<F>(g1));
    const F scale = 2.0f + R / ((1.0f - k) * (1.0f - R) - 1.0f);
    h0 = scale * h0;
    h1 = scale * h1;
  }
  storeLanes(g0, h0);
  storeLanes(g1, h1);
}

// The channel separation of one point.
void separatePoint(float k, float l, float& g0, float& g1) {
  const float a0 = recip(g0), a1 = recip(g1);
  const float m = maxSelect(a0, a1);
  const float h0 = recip(maxSelect((1.0f - l) * m + l * a0, a0));
  const float h1 = recip(maxSelect((1.0f - l) * m + l * a1, a1));
  compensate(k, g0, g1, h0, h1);
}

// The channel separation on points [i, n) a vector at a time (the
// reciprocal model is most of the work); returns where it stopped. Every
// lane computes what the one-point form computes, so the width never
// changes a bit.
template <class F>
int separateLanes(int i, int n, float k, float l, float* g0, float* g1) {
  constexpr int kWidth = sizeof(F) / sizeof(float);
  for (; i + kWidth <= n; i += kWidth) {
    const F a0 = recipNewton2Lanes(loadLanes<F>(g0 + i));
    const F a1 = recipNewton2Lanes(loadLanes<F>(g1 + i));
    const F m = maxSelectLanes(a0, a1);
    const F h0 = recipNewton2Lanes(maxSelectLanes((1.0f - l) * m + l * a0, a0));
    const F h1 = recipNewton2Lanes(maxSelectLanes((1.0f - l) * m + l * a1, a1));
    compensateLanes(k, g0 + i, g1 + i, h0, h1);
  }
  return i;
}

#if defined(__ARM_NEON)
// The channel separation four points at a time on NEON. NEON flushes
// subnormal operands and results, where the one-point form keeps them, and
// has no division: a block of four runs here only when both gains of every
// point lie in [2^-40, 2^40], where every product, sum and difference of
// the separation is a normal float far from both ends of the range, so each
// IEEE operation gives the same bits on either unit; the estimate is VRECPE
// itself, which armRecipEstimate models. Blocks outside that range, and
// the sum compensation's divisions, run the one-point form. The range test
// and the maxima are NEON's own compares: a subnormal gain, read as zero,
// fails the range test as it would kept, and the maxima compare normal
// floats only. Returns where it stopped.
int separateNeon(int i, int n, float k, float l, float* g0, float* g1) {
  if (!(l >= 0.0f && l < 1.0f) || (l != 0.0f && l < 0x1p-60f)) return i;
  const float32x4_t two = vdupq_n_f32(2.0f), lo = vdupq_n_f32(0x1p-40f), hi = vdupq_n_f32(0x1p40f);
  const float32x4_t keep = vdupq_n_f32(1.0f - l), share = vdupq_n_f32(l);
  auto recip = [&](float32x4_t x) {
    float32x4_t e = vrecpeq_f32(x);
    e = vmulq_f32(e, vsubq_f32(two, vmulq_f32(x, e)));
    return vmulq_f32(e, vsubq_f32(two, vmulq_f32(x, e)));
  };
  auto maxSelectNeon = [](float32x4_t a, float32x4_t b) {
    return vbslq_f32(neonAbove(a, b), a, b);
  };
  for (; i + 4 <= n; i += 4) {
    const float32x4_t x0 = vld1q_f32(g0 + i), x1 = vld1q_f32(g1 + i);
    const uint32x4_t inside = vandq_u32(vandq_u32(neonAtLeast(x0, lo), neonAtMost(x0, hi)),
                                        vandq_u32(neonAtLeast(x1, lo), neonAtMost(x1, hi)));
    const uint32x2_t both = vand_u32(vget_low_u32(inside), vget_high_u32(inside));
    if ((vget_lane_u32(both, 0) & vget_lane_u32(both, 1)) == 0) {
      for (int j = i; j < i + 4; ++j) separatePoint(k, l, g0[j], g1[j]);
      continue;
    }
    const float32x4_t a0 = recip(x0), a1 = recip(x1);
    const float32x4_t m = maxSelectNeon(a0, a1);
    const float32x4_t km = vmulq_f32(keep, m);
    const float32x4_t h0 = recip(maxSelectNeon(vaddq_f32(km, vmulq_f32(share, a0)), a0));
    const float32x4_t h1 = recip(maxSelectNeon(vaddq_f32(km, vmulq_f32(share, a1)), a1));
    if (k == 0.0f) {
      vst1q_f32(g0 + i, h0);
      vst1q_f32(g1 + i, h1);
    } else {
      float f0[4], f1[4];
      vst1q_f32(f0, h0);
      vst1q_f32(f1, h1);
      for (int j = 0; j < 4; ++j) compensate(k, g0[i + j], g1[i + j], f0[j], f1[j]);
    }
  }
  return i;
}

// The channel linking four points at a time on NEON: each gain held to q
// times the other's. As in the separation, a block of four runs here only
// when both gains of every point lie in [2^-40, 2^40] and q in [2^-40,
// 2^40], so every product is a normal float and NEON's multiply and
// compare give the IEEE results; NaNs fail the range test. Other blocks,
// and the sum compensation's divisions, run the one-point form. Starts at
// point i; returns where it stopped.
int linkNeon(int i, int n, float k, float q, float* g0, float* g1) {
  if (!(q >= 0x1p-40f && q <= 0x1p40f)) return i;
  const float32x4_t lo = vdupq_n_f32(0x1p-40f), hi = vdupq_n_f32(0x1p40f), qv = vdupq_n_f32(q);
  for (; i + 4 <= n; i += 4) {
    const float32x4_t x0 = vld1q_f32(g0 + i), x1 = vld1q_f32(g1 + i);
    const uint32x4_t inside = vandq_u32(vandq_u32(neonAtLeast(x0, lo), neonAtMost(x0, hi)),
                                        vandq_u32(neonAtLeast(x1, lo), neonAtMost(x1, hi)));
    const uint32x2_t both = vand_u32(vget_low_u32(inside), vget_high_u32(inside));
    const float32x4_t p1 = vmulq_f32(qv, x1), p0 = vmulq_f32(qv, x0);
    // minSelect(a, b): a < b ? a : b.
    const float32x4_t h0 = vbslq_f32(neonBelow(x0, p1), x0, p1);
    const float32x4_t h1 = vbslq_f32(neonBelow(x1, p0), x1, p0);
    if ((vget_lane_u32(both, 0) & vget_lane_u32(both, 1)) == 0) {
      for (int j = i; j < i + 4; ++j) {
        const float s0 = minSelect(g0[j], q * g1[j]);
        const float s1 = minSelect(g1[j], q * g0[j]);
        compensate(k, g0[j], g1[j], s0, s1);
      }
    } else if (k == 0.0f) {
      vst1q_f32(g0 + i, h0);
      vst1q_f32(g1 + i, h1);
    } else {
      float f0[4], f1[4];
      vst1q_f32(f0, h0);
      vst1q_f32(f1, h1);
      for (int j = 0; j < 4; ++j) compensate(k, g0[i + j], g1[i + j], f0[j], f1[j]);
    }
  }
  return i;
}
#endif

}  // namespace

void DynamicsEngine::postBandStage(float* gain, int channels, bool linkCentre, bool fullRate) {
  postBandHead(gain, channels, linkCentre, fullRate);
  if (channels >= 2) linkChannelPoints(gain, 0, postBandPoints(fullRate));
}

int DynamicsEngine::postBandPoints(bool fullRate) const {
  return (reducedRate && !fullRate) ? blockSize >> rateShift : blockSize;
}

void DynamicsEngine::postBandHead(float* gain, int channels, bool linkCentre, bool fullRate) {
  const DynamicsSettings& s = *settings;
  const DynamicsBandSettings& band = *s.band;
  float* g0 = gain;
  float* g1 = gain + kChannelStride;
  const int n = postBandPoints(fullRate);
  const int H = halfSize;
  const bool link = extraBand && linkCentre && !s.secondBandOutput;

  if (s.matrixMode && s.matrixNeverReduceSide && channels == 2) {
    const float u =
        s.matrixRelativeRatio < 1000.0f ? 1.0f / maxSelect(s.matrixRelativeRatio, 1.0f) : 0.0f;
    const float rho = s.matrixSideBoost / s.matrixSideThreshold;
    const float c0 = 1.4142135f * rho;
    const float c1 = u + (1.0f - u) * rho;
    const float c2 = u + (1.0f - u) / s.matrixSideBoost;
    for (int i = 0; i < n; ++i) {
      const float gm = g0[i], gs = g1[i];
      const float a = minSelect(c0 * gs, gm);
      const float sv = gs + u * a;
      const float m2 = minSelect(c1 * sv, a);
      g0[i] = m2;
      g1[i] = maxSelect(c2 * m2, sv);
    }
  }
  // The centre gains are read before any point is linked.
  for (int c = 0; c < channels && c < 2; ++c)
    postGain[c] = gain[c * kChannelStride + H] / midGainRatio[c];
  if (channels < 2 || !link) return;
  // The centre gains take the separation and the link as the curve's
  // points do; they depend on nothing the points hold.
  const float l = band.channelSeparation;
  if (l < 1.0f) {
    const float mc = maxSelect(maxSelect(recip(postGain[0]), recip(postGain[1])), 1.0f);
    for (int c = 0; c < 2; ++c)
      postGain[c] = recip(maxSelect((1.0f - l) * mc + l / postGain[c], recip(postGain[c])));
  }
  const float L = s.channelLinking;
  if (L < 32.0f) {
    const float q = std::pow(10.0f, 0.05f * L);
    const float mc = minSelect(minSelect(postGain[0], postGain[1]), 1.0f);
    for (int c = 0; c < 2; ++c) postGain[c] = minSelect(postGain[c], q * mc);
  }
}

void DynamicsEngine::linkChannelPoints(float* gain, int from, int to) const {
  const DynamicsSettings& s = *settings;
  float* g0 = gain;
  float* g1 = gain + kChannelStride;
  const float k = s.keepChannelSum;
  const float l = s.band->channelSeparation;
  if (l < 1.0f) {
#if defined(__ARM_NEON)
    // ARM computes the generic float vectors on VFP lane by lane, moving
    // each lane between the NEON and core registers: NEON's own form
    // instead, where its arithmetic is exact.
    int i = separateNeon(from, to, k, l, g0, g1);
#else
    int i = separateLanes<Floats8>(from, to, k, l, g0, g1);
    i = separateLanes<Floats4>(i, to, k, l, g0, g1);
#endif
    for (; i < to; ++i) separatePoint(k, l, g0[i], g1[i]);
  }
  const float L = s.channelLinking;
  if (L < 32.0f) {
    const float q = std::pow(10.0f, 0.05f * L);
#if defined(__ARM_NEON)
    int i = linkNeon(from, to, k, q, g0, g1);
#else
    int i = from;  // GCC vectorises the one-point loop on x86-64 as it stands
#endif
    for (; i < to; ++i) {
      const float h0 = minSelect(g0[i], q * g1[i]);
      const float h1 = minSelect(g1[i], q * g0[i]);
      compensate(k, g0[i], g1[i], h0, h1);
    }
  }
}

}  // namespace quillon
