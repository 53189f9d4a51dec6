#include "clipper/engine/clip_kernel_main.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/clip/spectrum_limit.h"
#include "blocks/spectrum_layout.h"
#include "clipper/engine/band_masks.h"
#include "clipper/engine/channel_engine.h"
#include "clipper/engine/clip_kernels.h"
#include "dsp/vfp_rows.h"
#include "dynamics/numeric.h"
#include "runtime/block_order.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "clipper/engine/neon_plain.h"
#include "dsp/neon_compare.h"
#endif

namespace quillon {
namespace clip {

namespace {

constexpr int32_t kRing = EngineHistoryPass::kRing;
constexpr int32_t kMaxDelay = kRing - 1;
constexpr int32_t kEnergySlots = 32;

float rangeEnergy(const float* x, int32_t from, int32_t to) {
  float s = 0.0f;
  s = sumOfSquaresInOrder(s, x + from, to - from);
  return s;
}

int32_t wrapRing(int32_t i) {
  i %= kRing;
  return i < 0 ? i + kRing : i;
}

// The clip's delay in samples, 0 when the clip is not delayed.
int32_t punchDelay(const MainKernelContext& c) {
  const int32_t d = truncSatI32(c.filters.rate * c.params.punchDuration);
  return d <= 1 ? 0 : std::min(d, kMaxDelay);
}

struct SegmentGeometry {
  int32_t length, count;
};

SegmentGeometry segments(int32_t n) {
  const int32_t L = std::min(n, 512);
  return {L, std::clamp(n / L, 1, 8)};
}

void segmentEnergies(const MainKernelContext& c, const float* w, float* weighted, float* plain) {
  const SegmentGeometry sg = segments(c.filters.setup->size);
  for (int32_t j = 0; j < sg.count; ++j) {
    float sw = 0.0f, sp = 0.0f;
    for (int32_t i = j * sg.length; i < (j + 1) * sg.length; ++i) {
      const float v = c.Ws[i] * w[i];
      sw += v * v;
      sp += w[i] * w[i];
    }
    weighted[j] = sw;
    plain[j] = sp;
  }
}

struct Thresholds {
  float level, T, U;
};

// Step 1: how loud the mids and highs are, and the bass threshold it leaves.
Thresholds measureLevel(MainKernelContext& c, const float* X) {
  const MainKernelParams& p = c.params;
  const int32_t n = c.filters.setup->size;
  const MaskGeometry g = c.filters.geometry();
  const SegmentGeometry sg = segments(n);
  const float km = std::max(p.Km, 0.0001f);
  const float gh = p.Kh / km;
  const float e1 = p.clipperMode != 0 ? 5000.0f : p.crossover - 200.0f;
  const float e2 = p.clipperMode != 0 ? 6000.0f : p.crossover + 200.0f;
  float* W = c.W;
  float S = 0.0f;
  if (p.Kh >= p.Km) {
    const int32_t b400 = binOf(g, 400.0f), b600 = binOf(g, 600.0f), b1 = binOf(g, e1),
                  b2 = binOf(g, e2);
    auto put = [&](int32_t k, float w) {
      W[2 * k] = X[2 * k] * w;
      W[2 * k + 1] = X[2 * k + 1] * w;
    };
    // The runs of one weight as rows of products (each pair's two parts).
    auto putRun = [&](int32_t from, int32_t to, float w) {
      if (to > from) rowScale(W + 2 * from, X + 2 * from, w, 2 * (to - from));
    };
    putRun(0, b400, 0.0f);
    for (int32_t j = 0; j < b600 - b400; ++j) put(b400 + j, float(j) / float(b600 - b400 + 1));
    putRun(b600, b1, 1.0f);
    for (int32_t j = 0; j < b2 - b1; ++j)
      put(b1 + j, 1.0f - float(j) * (1.0f - gh) / float(b2 - b1 + 1));
    putRun(b2, n / 2 + 1, gh);
    W[1] = 0.0f;
    W[n + 1] = 0.0f;
    inverseUnpacked(c.filters.setup, W, W, c.filters.fftWork, 1.0f / float(n));
    S = rangeEnergy(W, 0, n);
    segmentEnergies(c, W, c.weighted, c.plain);
  } else {
    bandpassFromSpectrum(c.filters, X, W, 400.0f, 600.0f, e1, e2);
    const float S1 = rangeEnergy(W, 0, n);
    segmentEnergies(c, W, c.weighted, c.plain);
    float w2[8], p2[8];
    bandpassFromSpectrum(c.filters, X, W, 400.0f, 600.0f, -1.0f, -1.0f);
    const float S2 = rangeEnergy(W, 0, n);
    segmentEnergies(c, W, w2, p2);
    for (int32_t j = 0; j < sg.count; ++j) {
      c.weighted[j] = std::max(c.weighted[j], w2[j]);
      c.plain[j] = std::max(c.plain[j], p2[j]);
    }
    S = std::max(S2 * gh * gh, S1);
  }
  const float sumE = sumInOrder(0.0f, c.E, n);
  Thresholds t;
  t.level = std::sqrt(S / sumE);
  const float loud = km * t.level / kClipFullScale;
  t.U = p.highestThreshold;
  t.T = std::max(std::min(std::max(1.0f - loud, p.lowestThreshold), p.highestThreshold), 0.00001f);
  // Blend factors: 0 for a quiet segment, 1 for a loud one.
  float* f = c.weighted;
  if (2 * sg.length < n) {
    f[0] = f[1];
    f[sg.count - 1] = f[sg.count - 2];
  }
  if (t.U > t.T) {
    float pmax = 1.0f;
    for (int32_t j = 0; j < sg.count; ++j) pmax = std::max(pmax, c.plain[j]);
    for (int32_t j = 0; j < sg.count; ++j) {
      float v = 1.0f - p.segmentFactor * loud * std::sqrt(f[j] / pmax);
      v = std::max(std::min(std::max(v, p.lowestThreshold), t.U), t.T);
      f[j] = (v - t.T) / (t.U - t.T);
    }
  } else {
    for (int32_t j = 0; j < sg.count; ++j) f[j] = 0.0f;
  }
  return t;
}

// Step 2.2: the weaker polarity of a strongly one-sided sub-bass lowers
// both thresholds.
void subBassAsymmetry(MainKernelContext& c, const float* X, const Thresholds& t, float& Tl,
                      float& Ul) {
  const int32_t n = c.filters.setup->size;
  bandpassFromSpectrum(c.filters, X, c.W, 0.0f, 0.0f, 150.0f, 200.0f);
  float top = -1e30f, bottom = 1e30f;
  for (int32_t i = 0; i < n; ++i) {
    const float v = c.W[i] / (0.1f + 0.9f * c.E[i]);
    top = std::max(top, v);
    bottom = std::min(bottom, v);
  }
  const float up = std::max(1.0f, top), down = std::min(1.0f, bottom);
  const float strong = std::max(up, -down), weak = std::min(up, -down);
  float* pair = c.history->subBass;
  if (pair[0] == 0.0f && pair[1] == 0.0f) pair[0] = pair[1] = 1.0f;  // a fresh buffer
  const float qm = std::max(pair[0], weak);
  const float pm = std::min(std::max(pair[1], strong), 1.05f * std::min(pair[1], strong));
  pair[0] = weak;
  pair[1] = strong;
  float sa = 1.025f + (std::min(qm / pm + 0.025f, 1.0f) - 1.0f) * std::min(t.level / 4096.0f, 1.0f);
  sa = std::clamp(sa, 0.5f, 1.0f);
  const float floor = std::min(c.params.lowestThreshold, t.U);
  Tl = std::max(t.T * sa, floor);
  Ul = std::max(t.U * sa, floor);
}

void limitLike(const MainKernelContext& c, float* x, const float* ref) {
  const int32_t n = c.filters.setup->size;
  (c.fast ? limitToSpectrumX4 : limitToSpectrum)(n, x, ref, 1.0f);
  const float ax = std::fabs(x[n]), ay = std::fabs(ref[n]);
  x[n] *= std::min(1.0f, (ay + 1e-8f) / (ax + 1e-8f));
}

// Step 3: the lowest bass part split off C and clipped at a·T, each
// correction delayed by the punch duration.
void clipLowestBass(MainKernelContext& c, float T) {
  const MainKernelParams& p = c.params;
  const int32_t n = c.filters.setup->size;
  const float a = T * p.thresholdFactor;
  // A zero or negative level has no split shape (it divides by zero).
  if (!(a > 0.0f) || 1.0f / a <= 1.0f) return;
  float *W = c.W, *C = c.C, *Lo = c.W, *H = c.H;
  const FftSetup* setup = c.filters.setup;
  forwardUnpacked(setup, C, W, c.filters.fftWork);
  const MaskGeometry g = c.filters.geometry();
  const int32_t l = binOf(g, p.F1), h = binOf(g, p.F2);
  const int32_t cnt = h - l + 1;
  const float shape = a / (1.0f - a);
  float above = 1.0f;
  for (int32_t j = 0; j <= h - l; ++j) {
    const float tau = float(j) / float(cnt);
    const float gain = (1.0f / (tau + a * (1.0f - tau)) - 1.0f) * shape;
    W[2 * (l + j)] *= gain;
    W[2 * (l + j) + 1] *= gain;
    if (j == 1) above = gain;
  }
  float c1 = std::max(float(n - c.overlap) / float(n) - 0.2f, 0.0f), c2 = 0.4f;
  for (int32_t o = c.order; o < 12; ++o) c1 *= 0.75f, c2 *= 0.5f;
  const float carry = std::max(c1, c2);
  float G = above;
  for (int32_t k = l; k >= 0; --k) {
    G = 1.0f + carry * (G - 1.0f);
    W[2 * k] *= G;
    W[2 * k + 1] *= G;
  }
  for (int32_t k = h + 1; k <= n / 2; ++k) W[2 * k] = W[2 * k + 1] = 0.0f;
  std::memcpy(c.M, W, sizeof(float) * (n + 1));
  inverseUnpacked(setup, W, W, c.filters.fftWork, 1.0f / float(n));
  rowSubtract(C, Lo, n);
  const float Ac = a * kClipFullScale;
  const int32_t d = punchDelay(c);
  EngineHistoryPass& set = c.history->pass[0];
  for (int32_t k = 0; k < p.bassIterations; ++k) {
    for (int32_t i = 0; i < n; ++i)
      H[i] = std::min(std::max(Lo[i], -p.lo * Ac * c.E[i]), p.hi * Ac * c.E[i]) - Lo[i];
    if (d == 0) {
      rowAdd(Lo, H, n);
    } else {
      if (k == 0) {
        // LP is free until step 4 writes it.
        for (int32_t i = 0; i < n; ++i) c.LP[i] = std::fabs(H[i]);
        feedDelayedEnvelope(c, set, c.LP);
      }
      const int32_t r = ringIndexBefore(set, n + d);
      for (int32_t i = 0; i < n; ++i) {
        const float lim = c.E[i] * set.ring[wrapRing(r + i)];
        const float D = std::min(std::max(H[i], -lim), lim);
        H[i] = D;
        Lo[i] += D;
      }
    }
    if (k + 1 < p.bassIterations) {
      forwardUnpacked(setup, Lo, Lo, c.filters.fftWork);
      limitLike(c, Lo, c.M);
      inverseUnpacked(setup, Lo, Lo, c.filters.fftWork, 1.0f / float(n));
    }
  }
  rowAdd(C, Lo, n);
  forwardUnpacked(setup, C, C, c.filters.fftWork);
  const float dc = C[0];
  (c.fast ? limitBinMagnitudesX4 : limitBinMagnitudes)(n, C, c.limitSpectrum, 1.0f);
  if (p.dcLimiting) C[0] = dc;
  inverseUnpacked(setup, C, C, c.filters.fftWork, 1.0f / float(n));
}

// Step 5: the pass envelope from the emphasis envelopes of W, strict in
// quiet segments and loose in loud ones.
void buildPassEnvelope(MainKernelContext& c, float Tl, float Ul, float U) {
  const int32_t n = c.filters.setup->size;
  const float u = std::max(0.5f + 0.5f * U, U);
  float* G = c.G;
  if (c.params.cpuLimitLevel > 3) {
    const float level = std::min((Ul + Tl) * 0.5f, u);
    for (int32_t i = 0; i < n; ++i) G[i] = c.E[i] * level;
    return;
  }
  EmphasisContext e;
  e.setup = c.filters.setup;
  e.fftWork = c.filters.fftWork;
  e.rate = c.filters.rate;
  e.splitLow = c.params.F1;
  e.splitHigh = c.params.F2;
  e.E = c.E;
  e.hi = c.params.hi;
  e.lo = c.params.lo;
  e.fast = c.fast;
  const float S = 1.0f + rangeEnergy(c.LP, 0, n);
  emphasisClipEnvelopes(e, c.LP, c.W, c.B, Ul, c.A, Tl, S);
  capToEnvelope(n, c.B, c.E, kClipFullScale * Ul);
  std::memcpy(c.W, c.LP, sizeof(float) * n);
  const float *A = c.A, *B = c.B;
  const SegmentGeometry sg = segments(n);
  if (n <= 2 * sg.length) {
    for (int32_t i = 0; i < n; ++i)
      G[i] = std::min(std::max(A[i] / kClipFullScale, Tl * c.E[i]), u * c.E[i]);
    return;
  }
  const float* f = c.weighted;
  const int32_t last = sg.count - 1;
  for (int32_t j = 0; j <= last; ++j) {
    float fs = f[j], fe = f[j];
    for (int32_t m = std::max(j - 2, 0); m < j; ++m) fs = std::min(fs, f[m]);
    for (int32_t m = j + 1; m <= std::min(j + 2, last); ++m) fe = std::min(fe, f[m]);
    const float start = j == 0 ? fe : fs;
    const float slope = (j == 0 || j == last) ? 0.0f : (fe - fs) / float(sg.length);
    const int32_t i = j * sg.length;
    blendPassEnvelope(sg.length, A + i, B + i, c.E + i, start, slope, Tl, u, G + i);
  }
}

// Step 6.2-6.5: the overshoot above the delayed envelope of earlier
// overshoots is let through while the low band's energy jumps.
float raiseOnKicks(MainKernelContext& c) {
  const MainKernelParams& p = c.params;
  const int32_t n = c.filters.setup->size;
  const int32_t d = punchDelay(c);
  if (d == 0) return 0.0f;
  EngineHistory& hist = *c.history;
  EngineHistoryPass& set = hist.pass[1];
  float* o = c.H;
  for (int32_t i = 0; i < n; ++i)
    o[i] = std::max(std::fabs(c.W[i]) - kClipFullScale * c.G[i], 0.0f);
  feedDelayedEnvelope(c, set, o);
  const int32_t index = std::clamp(hist.energyIndex, 0, kEnergySlots - 1);
  hist.energy[index] = std::sqrt(rangeEnergy(c.W, 0, n));
  const int32_t K = std::max(4096 / n, 1);
  auto at = [&](int32_t j) { return hist.energy[(index - j + 4 * kEnergySlots) % kEnergySlots]; };
  float recent = 1.0f, older = 1.0f;
  for (int32_t j = 0; j < K; ++j) recent += at(j);
  for (int32_t j = K + 1; j <= 2 * K; ++j) older += at(j);
  hist.energyIndex = (index + 1) % kEnergySlots;
  if (!(recent > 1.125f * older)) return 0.0f;
  const int32_t r = ringIndexBefore(set, n + d);
  float maxRaise = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float over = std::max(std::fabs(c.W[i]) - kClipFullScale * c.G[i], 0.0f);
    const float env = c.E[i] * set.ring[wrapRing(r + i)];
    if (!(over > env)) continue;
    float rz =
        std::min((over - env) / kClipFullScale, std::max(c.E[i] * p.kickCeiling - c.G[i], 0.0f));
    const float room = c.E[i] * p.highestThreshold - c.G[i];
    if (p.clipperMode == 0)
      rz = rz - p.followFactor * std::min(std::max(room, 0.0f), rz);
    else
      rz = std::min(rz - p.followFactor * room, rz);
    c.G[i] += rz;
    maxRaise = std::max(maxRaise, std::min(c.Ws[i], 4.0f) * rz);
  }
  return maxRaise;
}

}  // namespace

int32_t ringIndexBefore(const EngineHistoryPass& set, int32_t back) {
  return wrapRing(wrapRing(set.position) - back);
}

void feedDelayedEnvelope(const MainKernelContext& c, EngineHistoryPass& set, const float* x) {
  const int32_t n = c.filters.setup->size;
  const int32_t t = std::clamp(c.overlap, 0, n);
  const int32_t n8 = std::min(n / 8, int32_t{EngineHistoryPass::kPoints});
  const int32_t t8 = std::min(t / 8, n8);
  float* store = set.store;
  if (!c.longOverlap) {
    if (t >= 8) {
      for (int32_t k = 0; k < t8; ++k) {
        const int32_t tail = n - t + 8 * k + 4;
        store[k] = store[n8 - t8 + k] * c.E[tail] * c.Wo[tail] + x[8 * k + 4] * c.Wo[8 * k + 4];
      }
    }
    for (int32_t k = t8; k < n8; ++k) store[k] = x[8 * k + 4] * c.Ws[8 * k + 4];
  } else {
    float* acc = set.accumulator;
    const int32_t mA = std::max(t8, n8 - t8);
    for (int32_t k = 0; k < n8; ++k) {
      const float in = x[8 * k + 4] * c.Wo[8 * k + 4];
      acc[k] = k < mA ? acc[std::min(n8 - t8 + k, n8 - 1)] + in : in;
      store[k] = c.Wa[8 * k + 4] * acc[k];
    }
  }
  float F[4];
  for (int32_t j = 0; j < 4; ++j) {
    const float v = set.followers[j];
    F[j] = (v > -4e27f && v < 4e27f) ? std::max(v, -3.9e27f) : 0.0f;
  }
  static constexpr float kBases[4] = {1.0f / 65536.0f, 1.0f / 256.0f, 1.0f / 16.0f, 0.25f};
  float rel[4];
  const float e = 2.0f * c.params.responseSpeed / c.filters.rate;
  for (int32_t j = 0; j < 4; ++j) rel[j] = std::pow(kBases[j], e);
  int32_t pos = wrapRing(wrapRing(set.position) - t);
  for (int32_t k = 0; k < n8; ++k) {
    if (k == t8) std::memcpy(set.followers, F, sizeof F);
    const float v = store[k];
    for (int32_t j = 0; j < 4; ++j) F[j] = std::max(rel[j] * F[j], v);
    const float y = std::min(std::min(4.0f * F[0], 2.0f * F[1]),
                             std::min(1.41421356f * F[2], 1.18920712f * F[3]));
    for (int32_t m = 0; m < 8; ++m) set.ring[wrapRing(pos + m)] = y;
    pos = wrapRing(pos + 8);
  }
  if (t8 >= n8) std::memcpy(set.followers, F, sizeof F);
  set.position = pos;
}

#if defined(__ARM_NEON)
namespace {

// Float bits of the bounds the NEON forms test against.
constexpr uint32_t kEnvelopeFloor = 0x2B800000u;  // 2^-40
constexpr uint32_t kBlendFloor = 0x34800000u;     // 2^-22
constexpr uint32_t kEnvelopeInfinity = 0x7F800000u;

// Lanes with a magnitude under `floor` that are not zero (subnormals
// among them: the compare takes them as zero).
inline uint32x4_t neonSmallNonzero(float32x4_t v, float32x4_t floor) {
  return vandq_u32(vcagtq_f32(floor, v),
                   vtstq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7FFFFFFFu)));
}

}  // namespace
#endif

void blendPassEnvelope(int32_t n, const float* A, const float* B, const float* E, float start,
                       float slope, float Tl, float u, float* G) {
  int32_t q = 0;
#if defined(__ARM_NEON)
  // NEON's lanes are the plain loop's where no operand is a NaN or
  // subnormal and no result is flushed. A sum or difference of two values
  // of at least x is zero or at least x 2^-24 (the ulp of the smaller),
  // so with A, B, E, Tl and u zero or at least 2^-40 and start and slope
  // zero or at least 2^-22: phi is zero or at least 2^-46, B - A at least
  // 2^-64, their product at least 2^-110, its sum with A at least 2^-111 and
  // a 2^-15 of that still normal; every other product is too. Infinities
  // stay, and a NaN they make is the default NaN on both units. The selects
  // are the compares the plain loop makes. Otherwise the plain loop does
  // the whole row again.
  const bool numbersPlain = zeroOrWithin(start, kBlendFloor, kEnvelopeInfinity) &&
                            zeroOrWithin(slope, kBlendFloor, kEnvelopeInfinity) &&
                            zeroOrWithin(Tl, kEnvelopeFloor, kEnvelopeInfinity) &&
                            zeroOrWithin(u, kEnvelopeFloor, kEnvelopeInfinity);
  if (numbersPlain) {
    const float32x4_t scale = vdupq_n_f32(1.0f / kClipFullScale), st = vdupq_n_f32(start),
                      sl = vdupq_n_f32(slope), tl = vdupq_n_f32(Tl), uv = vdupq_n_f32(u),
                      four = vdupq_n_f32(4.0f);
    float32x4_t index = {0.0f, 1.0f, 2.0f, 3.0f};
    NeonMagnitudeRange range;
    for (; q + 4 <= n; q += 4) {
      const float32x4_t a = vld1q_f32(A + q), b = vld1q_f32(B + q), e = vld1q_f32(E + q);
      range.add(a);
      range.add(b);
      range.add(e);
      const float32x4_t phi = vaddq_f32(st, vmulq_f32(sl, index));
      index = vaddq_f32(index, four);
      const float32x4_t blend = vmulq_f32(vaddq_f32(a, vmulq_f32(phi, vsubq_f32(b, a))), scale);
      const float32x4_t low = vmulq_f32(tl, e), own = vmulq_f32(a, scale), high = vmulq_f32(uv, e);
      const float32x4_t x = vbslq_f32(neonBelow(blend, low), low, blend);
      const float32x4_t y = vbslq_f32(neonBelow(x, own), own, x);
      vst1q_f32(G + q, vbslq_f32(neonBelow(high, y), high, y));
    }
    if (!range.inside(kEnvelopeFloor, kEnvelopeInfinity)) q = 0;
  }
#endif
  for (; q < n; ++q) {
    const float phi = start + slope * float(q);
    G[q] = std::min(std::max(std::max((A[q] + phi * (B[q] - A[q])) / kClipFullScale, Tl * E[q]),
                             A[q] / kClipFullScale),
                    u * E[q]);
  }
}

void capToEnvelope(int32_t n, float* B, const float* E, float c) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  // Exact where c E is zero, normal or infinite (c and E zero or at least
  // 2^-40, c not a NaN) and the compare meets no subnormal B; a NaN B, and
  // B against a NaN product (which NEON makes the default NaN), are kept by
  // the select as by the plain compare. A vector that fails goes to the
  // plain loop with the rest.
  if (zeroOrWithin(c, kEnvelopeFloor, kEnvelopeInfinity)) {
    const float32x4_t cv = vdupq_n_f32(c), eFloor = vdupq_n_f32(0x1p-40f),
                      normal = vdupq_n_f32(0x1p-126f);
    for (; i + 4 <= n; i += 4) {
      const float32x4_t b = vld1q_f32(B + i), e = vld1q_f32(E + i);
      const uint32x4_t odd = vorrq_u32(neonSmallNonzero(e, eFloor), neonSmallNonzero(b, normal));
      if (neonAnyLane(odd)) break;
      const float32x4_t ce = vmulq_f32(cv, e);
      vst1q_f32(B + i, vbslq_f32(neonBelow(ce, b), ce, b));
    }
  }
#endif
  for (; i < n; ++i) B[i] = std::min(B[i], c * E[i]);
}

void clipKernelMain(MainKernelContext& c, MainKernelState& s, const float* spectrum, float P) {
  const MainKernelParams& p = c.params;
  const int32_t n = c.filters.setup->size;
  const KernelHandshake& hs = c.handshake;
  // 1. Level measure and thresholds.
  const Thresholds t = measureLevel(c, spectrum);
  // 2. Bass band, sub-bass asymmetry, the early wait.
  bandpassFromSpectrum(c.filters, spectrum, c.C, 0.0f, 0.0f, P + 500.0f, 800.0f);
  // The wait comes before the asymmetry step, whose carried pair is part of
  // the shared history.
  if (hs.order != nullptr) hs.order->waitStage(hs.thread, hs.entry, hs.entry, hs.lane);
  float Tl = t.T, Ul = t.U;
  if (p.asymmetry) subBassAsymmetry(c, spectrum, t, Tl, Ul);
  // 3. The lowest bass part, delayed clip.
  if (!p.legacyBass) clipLowestBass(c, t.T);
  // 4. Low band W and companion C.
  const float top = std::min(c.order <= 11 ? 500.0f : 450.0f, p.F2 + 100.0f);
  s.blockClamp = static_cast<uint8_t>(lowpassFrame(c.filters, c.C, c.LP, p.F2, top) != 0);
  rowSubtract(c.C, c.LP, n);
  std::memcpy(c.W, c.LP, sizeof(float) * n);
  // 5. Pass envelope.
  buildPassEnvelope(c, Tl, Ul, t.U);
  // 6. Kick raise, state, release.
  const float raise = raiseOnKicks(c);
  if (hs.order != nullptr && !hs.holdExit) hs.order->signalStage(hs.thread, hs.exit, hs.lane);
  ++s.frames;
  s.lastThreshold = Tl;
  s.lastRaised = Tl + raise;
}

}  // namespace clip
}  // namespace quillon
