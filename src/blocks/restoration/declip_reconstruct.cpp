// The declipper's usable mask and reconstruction: every untrusted run is
// rebuilt by an iterative spectral soft threshold that keeps every trusted
// sample, joined to its neighbours by a raised-cosine blend of the edge
// errors and bounded in peak; the result is accepted only when it changes
// the frame enough, and its spectrum is then limited against the input's.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "blocks/clip/spectrum_limit.h"
#include "blocks/common/bin_lanes.h"
#include "blocks/common/vfp_lanes.h"
#include "blocks/restoration/declipper.h"
#include "dsp/fft.h"
#include "dsp/neon_compare.h"
#include "dsp/vfp_rows.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

void orderForward(int32_t order, const float* in, float* out, float* work) {
  const int32_t n = 1 << order;
  realFftForward(fftSetupTable[order], in, out, work);
  out[n] = out[1];
  out[1] = 0.0f;
  out[n + 1] = 0.0f;
}

// The signal of an ordered spectrum (Nyquist at float n) into out, which
// may be the spectrum itself; unscaled, n times the signal.
void backwardUnscaled(int32_t order, float* spectrum, float* out, float* work) {
  spectrum[1] = spectrum[1 << order];
  realFftBackward(fftSetupTable[order], spectrum, out, work);
}

void orderBackward(int32_t order, float* spectrum, float* out, float* work) {
  const int32_t n = 1 << order;
  backwardUnscaled(order, spectrum, out, work);
  const float scale = 1.0f / static_cast<float>(n);
  rowScale(out, out, scale, n);
}

#if defined(__ARM_NEON)
// The largest of the float bits `most` holds (lanes) and of `start`, as a
// float; NaNs were left out as they went in (laneBits), so this is the
// largest value in the float order.
float largestOfLanes(int32x4_t most, float start) {
  const int32x2_t pair = vpmax_s32(vget_low_s32(most), vget_high_s32(most));
  const int32_t bits = std::max(std::max(vget_lane_s32(pair, 0), vget_lane_s32(pair, 1)),
                                std::bit_cast<int32_t>(start));
  return std::bit_cast<float>(bits);
}
// The bits of v as signed words, a NaN of either sign as 0 (+0): for
// values from +0 on, a larger word is a larger float, every negative value
// (-0 too) is a negative word, and a NaN never wins, as std::max from +0
// or more takes them.
inline int32x4_t laneBits(float32x4_t v) {
  const int32x4_t b = vreinterpretq_s32_f32(v);
  const int32x4_t a =
      vreinterpretq_s32_u32(vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7fffffffu)));
  return vbslq_s32(vcgtq_s32(a, vdupq_n_s32(0x7f800000)), vdupq_n_s32(0), b);
}
#endif

// The largest of `start` and every x[i] * v[i] (std::max's choice: a NaN
// product leaves it). Every lane starts at `start` >= 1, so no zero of
// either sign and no NaN is ever the running value, and the maximum does
// not depend on the order the products are taken in. On NEON (`lanes`)
// the products that can matter are those of 1 or more: NEON flushes only
// inputs and products under 2^-126, and with every x and v at most 2^100
// (else the plain loop runs) a flushed factor's product is under 2^-26.
float peakOfProducts(const float* x, const float* v, int32_t n, float start,
                     [[maybe_unused]] bool lanes) {
  int32_t i = 0;
  float peak = start;
#if QL_BIN_LANES
  using namespace bin_lanes;
  F8 lanes8 = splat(start);
  for (; i + kLanes <= n; i += kLanes) lanes8 = max(lanes8, fabs(load(x + i)) * load(v + i));
  for (int32_t j = 0; j < kLanes; ++j) peak = std::max(peak, lanes8[j]);
#elif defined(__ARM_NEON)
  if (lanes) {
    int32x4_t most = vdupq_n_s32(0);
    uint32x4_t factors = vdupq_n_u32(0);
    const uint32x4_t magnitude = vdupq_n_u32(0x7fffffffu);
    for (; i + 4 <= n; i += 4) {
      const float32x4_t vi = vld1q_f32(v + i);
      const uint32x4_t a = vandq_u32(vreinterpretq_u32_f32(vld1q_f32(x + i)), magnitude);
      factors = vmaxq_u32(factors, vmaxq_u32(a, vandq_u32(vreinterpretq_u32_f32(vi), magnitude)));
      most = vmaxq_s32(most, laneBits(vmulq_f32(vreinterpretq_f32_u32(a), vi)));
    }
    const uint32x2_t w2 = vpmax_u32(vget_low_u32(factors), vget_high_u32(factors));
    if (std::max(vget_lane_u32(w2, 0), vget_lane_u32(w2, 1)) <= (227u << 23)) {
      peak = largestOfLanes(most, start);
    } else {
      i = 0;
    }
  }
#endif
  for (; i < n; ++i) peak = std::max(peak, std::fabs(x[i]) * v[i]);
  return peak;
}

// The largest of `start` (+0 or more) and p[from] .. p[to - 1], as the
// running std::max from `start` takes it: the running value is never -0 or
// NaN and only a larger value replaces it, so the order the lanes take the
// values in does not matter.
float largestOf(const float* p, int32_t from, int32_t to, float start,
                [[maybe_unused]] bool lanes) {
  float peak = start;
  int32_t i = from;
#if QL_BIN_LANES
  using namespace bin_lanes;
  F8 lanes8 = splat(start);
  for (; i + kLanes <= to; i += kLanes) lanes8 = max(lanes8, load(p + i));
  for (int32_t j = 0; j < kLanes; ++j) peak = std::max(peak, lanes8[j]);
#elif defined(__ARM_NEON)
  if (lanes) {
    int32x4_t most = vdupq_n_s32(0);
    for (; i + 4 <= to; i += 4) most = vmaxq_s32(most, laneBits(vld1q_f32(p + i)));
    peak = largestOfLanes(most, start);
  }
#endif
  for (; i < to; ++i) peak = std::max(peak, p[i]);
  return peak;
}

// The power re * re + im * im of each of the first `bins` bins of an
// ordered spectrum (the Nyquist bin at float n counts as bin n / 2). On
// NEON (`lanes`) a power under 2^-126 may come out 0 and a NaN power with
// another payload: the callers take the powers into sums from 1 on in
// double precision, where a value that small adds nothing, and into a
// maximum from 1 on, which it never is; a NaN power is NaN on both, and
// nothing reads its payload.
void binPowers(const float* y, int32_t bins, float* power, [[maybe_unused]] bool lanes) {
  int32_t k = 0;
#if QL_BIN_LANES
  using namespace bin_lanes;
  for (; k + kLanes <= bins; k += kLanes) {
    F8 re, im;
    loadPairs(y + 2 * k, re, im);
    store(power + k, re * re + im * im);
  }
#elif defined(__ARM_NEON)
  if (lanes)
    for (; k + 4 <= bins; k += 4) {
      const float32x4x2_t b = vld2q_f32(y + 2 * k);
      vst1q_f32(power + k, vmlaq_f32(vmulq_f32(b.val[0], b.val[0]), b.val[1], b.val[1]));
    }
#endif
  for (; k < bins; ++k) power[k] = y[2 * k] * y[2 * k] + y[2 * k + 1] * y[2 * k + 1];
}

// One untrusted run's samples j0 .. j1 - 1: the unscaled thresholded
// signal y scaled, moved by the blended edge errors, bounded and written to
// z; returns the largest weighted change, from `dev` on (at least 1, so
// the order of the maximum does not matter, as above).
float fillRun(int32_t j0, int32_t j1, const float* y, float scale, const float* blend, float dA,
              float dB, float ceiling, const float* w, bool forceHigher, const float* x,
              const float* u, float* z, float dev) {
  int32_t j = j0;
#if QL_BIN_LANES
  using namespace bin_lanes;
  if (j1 - j0 >= kLanes) {
    const F8 one = splat(1.0f), sA = splat(dA), sB = splat(dB), top = splat(ceiling);
    const F8 zero = F8{};
    F8 lanes = splat(dev);
    for (; j + kLanes <= j1; j += kLanes) {
      const F8 c = load(blend + j), xj = load(x + j);
      F8 value = load(y + j) * splat(scale) + c * sB + (one - c) * sA;
      const F8 bound = top * load(w + j);
      // std::clamp(value, -bound, bound)
      value = value < -bound ? -bound : (bound < value ? bound : value);
      if (forceHigher) value = zero < xj ? max(value, xj) : min(value, xj);
      store(z + j, value);
      lanes = max(lanes, fabs(value - xj) * load(u + j));
    }
    for (int32_t k = 0; k < kLanes; ++k) dev = std::max(dev, lanes[k]);
  }
#endif
  for (; j < j1; ++j) {
    const float c = blend[j];
    float value = y[j] * scale + c * dB + (1.0f - c) * dA;
    const float bound = ceiling * w[j];
    value = std::clamp(value, -bound, bound);
    if (forceHigher) value = x[j] > 0.0f ? std::max(value, x[j]) : std::min(value, x[j]);
    z[j] = value;
    dev = std::max(dev, std::fabs(value - x[j]) * u[j]);
  }
  return dev;
}

#if defined(__ARM_NEON)
// Magnitudes (as float bits) within which fillRun's arithmetic on NEON
// meets no subnormal and no overflow: the signal y (unscaled) within
// 2^-60..2^60 and the scale within 2^-16..1, the edge errors within
// 2^-50..2^60, the input within 2^-80..2^60, the window within 2^-50..2^50
// and the ceiling within 2^-20..2^60, each also 0; the blend is 0 or within 2^-25..1 by its making
// ((1 - cos) / 2 of a cosine at most 1: 1 - cos is 0 or at least 2^-24),
// also where a vector reads past a run. Every product and input is then 0
// or at least 2^-80, so a multiple of 2^-103, and so are their sums,
// differences and the values selected from them: 0 or at least 2^-103,
// normal. The deviation weight may be any magnitude up to 2^20: a weighted
// change NEON flushes (or reads a flushed weight for) is under 2^-63, and
// the largest change starts at 1, so it never is the one taken. Nothing
// reaches 2^84.
constexpr uint32_t kRunSignalLow = 67u << 23, kRunSignalHigh = 187u << 23;
constexpr uint32_t kRunEdgeLow = 77u << 23, kRunEdgeHigh = 187u << 23;
constexpr uint32_t kRunInputLow = 47u << 23, kRunInputHigh = 187u << 23;
constexpr uint32_t kRunWindowLow = 77u << 23, kRunWindowHigh = 177u << 23;
constexpr uint32_t kRunCeilingLow = 107u << 23, kRunCeilingHigh = 187u << 23;
constexpr uint32_t kRunWeightHigh = 147u << 23;
constexpr uint32_t kRunScaleLow = 111u << 23, kRunScaleHigh = 127u << 23;

// Whether the input, window and deviation weights the runs' vectors read
// (every run's samples and the lanes past its end), the ceiling and the
// scale are within the bounds above.
bool runFrameInLanes(const int32_t* runStarts, const int16_t* runLength, int32_t runCount,
                     const float* x, const float* w, const float* u, float ceiling, float scale) {
  if (!zeroOrWithin(ceiling, kRunCeilingLow, kRunCeilingHigh) ||
      !zeroOrWithin(scale, kRunScaleLow, kRunScaleHigh))
    return false;
  NeonMagnitudeRange inputs, windows, weights;
  for (int32_t r = 0; r < runCount; ++r) {
    const int32_t i = runStarts[r], end = i + runLength[i];
    for (int32_t j = i; j < end; j += 4) {
      inputs.add(vld1q_f32(x + j));
      windows.add(vld1q_f32(w + j));
      weights.add(vld1q_f32(u + j));
    }
  }
  return inputs.inside(kRunInputLow, kRunInputHigh) &&
         windows.inside(kRunWindowLow, kRunWindowHigh) && weights.inside(1u, kRunWeightHigh);
}

inline float32x4_t runAbs(float32x4_t v) {
  // As bits: GCC 12 takes vabsq_f32 to VFP lane by lane.
  return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7fffffffu)));
}
inline float32x4_t runNegate(float32x4_t v) {
  return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x80000000u)));
}

// The values one pass's runs read on NEON: the largest weighted change
// so far (four lanes) and the ranges of the signal and the edge errors
// read, which say at the pass's end whether NEON gave fillRun's bits.
struct RunLanes {
  float32x4_t change = vdupq_n_f32(1.0f);
  NeonMagnitudeRange signal;
  // Per lane (the runs' before and after errors) not 0 where one was
  // outside the edge bounds.
  uint32x2_t edgesOutside = vdup_n_u32(0);
  bool exact() const {
    const uint32x2_t outside = vpmax_u32(edgesOutside, edgesOutside);
    return vget_lane_u32(outside, 0) == 0 && signal.inside(kRunSignalLow, kRunSignalHigh);
  }
  float largestChange() const {
    const float32x2_t pair = vpmax_f32(vget_low_f32(change), vget_high_f32(change));
    return vget_lane_f32(vpmax_f32(pair, pair), 0);
  }
};

// Not 0 in a lane where the magnitude of v is neither 0 nor within the
// edge bounds: both edge errors of a run at once, as integers on NEON (on
// the core registers the two tests took about thirty instructions a run).
inline uint32x2_t edgesOutside(float32x2_t v) {
  const uint32x2_t a = vand_u32(vreinterpret_u32_f32(v), vdup_n_u32(0x7fffffffu));
  return vand_u32(
      vcgt_u32(vsub_u32(a, vdup_n_u32(kRunEdgeLow)), vdup_n_u32(kRunEdgeHigh - kRunEdgeLow)),
      vtst_u32(a, a));
}

// fillRun four samples at a time on NEON, for a frame runFrameInLanes
// passed; the run's last vector reaches past its end (those lanes store
// back what z held and leave the maximum: a run ends at least 16 samples
// before the frame's end). Where `t.exact()` holds after every run of a
// pass, the results are fillRun's, bit for bit, and the largest change
// from 1 on is t.largestChange(); else the pass is to be done again by
// fillRun, which writes every sample of every run.
[[gnu::always_inline]] inline void fillRunNeon(int32_t j0, int32_t j1, const float* y,
                                               float32x4_t sc, const float* blend, float dA,
                                               float dB, float32x4_t top, const float* w,
                                               bool forceHigher, const float* x, const float* u,
                                               float* z, RunLanes& t) {
  const float32x4_t one = vdupq_n_f32(1.0f), sA = vdupq_n_f32(dA), sB = vdupq_n_f32(dB);
  t.edgesOutside = vorr_u32(t.edgesOutside, edgesOutside(float32x2_t{dA, dB}));
  const int32x4_t lane = {0, 1, 2, 3};
  for (int32_t j = j0; j < j1; j += 4) {
    const uint32x4_t in = vcltq_s32(lane, vdupq_n_s32(j1 - j));
    const float32x4_t c = vld1q_f32(blend + j), yj = vld1q_f32(y + j), xj = vld1q_f32(x + j);
    t.signal.add(yj);
    // The products added by chained VMLA (each product rounded first: the
    // bits of the separate multiply and add, in one instruction).
    float32x4_t value = vmlaq_f32(vmlaq_f32(vmulq_f32(yj, sc), c, sB), vsubq_f32(one, c), sA);
    const float32x4_t bound = vmulq_f32(top, vld1q_f32(w + j)), low = runNegate(bound);
    // std::clamp(value, -bound, bound)
    const float32x4_t inner = vbslq_f32(neonBelow(bound, value), bound, value);
    value = vbslq_f32(neonBelow(value, low), low, inner);
    if (forceHigher) {
      const float32x4_t higher = vbslq_f32(neonBelow(value, xj), xj, value);
      const float32x4_t lower = vbslq_f32(neonBelow(xj, value), xj, value);
      value = vbslq_f32(neonAboveZero(xj), higher, lower);
    }
    vst1q_f32(z + j, vbslq_f32(in, value, vld1q_f32(z + j)));
    const float32x4_t change = vmulq_f32(runAbs(vsubq_f32(value, xj)), vld1q_f32(u + j));
    t.change =
        vmaxq_f32(t.change, vreinterpretq_f32_u32(vandq_u32(in, vreinterpretq_u32_f32(change))));
  }
}
#endif

// Limits every bin of x (n-point spectrum, Nyquist at float n) to `ratio`
// times the same bin of y.
void limitWholeSpectrum(int32_t n, float* x, const float* y, float ratio) {
  if (neonEnabled.load(std::memory_order_relaxed)) {
    limitToSpectrumX4(n, x, y, ratio);
  } else {
    limitToSpectrum(n, x, y, ratio);
  }
  const float g = ratio * (std::fabs(y[n]) + 1e-8f) / (std::fabs(x[n]) + 1e-8f);
  x[n] *= std::min(1.0f, g);
}

// The share of the window's middle value under which a sample is left to
// the neighbouring frame.
constexpr float kLowWindow = 0.2f;

// Whether a and b have the same sign bit and are not the same bits: their
// bits differ below the sign bit only (as one test on the two words, which
// GCC otherwise took through the stack for the sign bit).
bool sameSignOtherBits(float a, float b) {
  return (std::bit_cast<uint32_t>(a) ^ std::bit_cast<uint32_t>(b)) - 1u < 0x7fffffffu;
}

// Whether the eight flags at p are all 1 (trusted).
bool allTrusted(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word == 0x0101010101010101u;
}

// The first untrusted sample at or after i (end when there is none before
// it), passing eight trusted ones at a time.
int32_t nextUntrusted(const uint8_t* usable, int32_t i, int32_t end) {
  while (i + 8 <= end && allTrusted(usable + i)) i += 8;
  while (i < end && usable[i]) ++i;
  return i;
}

// The samples the reconstruction trusted leave as they came. The spectral
// limits shape the rebuilt runs against the input's spectrum, but over the
// whole frame they also moved the programme between the clipped peaks,
// which is no repair: on pop clipped at half scale the output's error
// against the unclipped original was 7.7 dB above the clipped input's, 3.9
// dB with the trusted samples kept (and about the input's once the frame's
// edges are left to its neighbours as well, below).
void keepTrusted(int32_t n, const uint8_t* usable, const float* x, float* z) {
  for (int32_t i = 0; i < n; ++i)
    if (usable[i]) z[i] = x[i];
}

// The edge errors of one untrusted run (first sample i, len samples) in a
// pass over the unscaled thresholded signal y: `before` the error of the
// sample before the run, `after` that of the sample after it, each edge
// moved inward to the run's own first (last) sample where that sample's
// error, less the blend's value there, points the way the sample does
// (shape bit 1 the left edge, bit 2 the right one).
struct RunEdges {
  float before, after;
  uint8_t shape;
};

[[gnu::always_inline]] inline RunEdges runEdges(const float* x, const float* y, int32_t i,
                                                int32_t len, float c1, float scale) {
  RunEdges r{x[i - 1] - y[i - 1] * scale, x[i + len] - y[i + len] * scale, 0};
  const float e = x[i] - y[i] * scale;
  const float left = e - (c1 * r.after + (1.0f - c1) * r.before);
  if (sameSignOtherBits(left, x[i])) {
    r.before = e;
    r.shape = 1;
  }
  const int32_t last = i + len - 1;
  const float e2 = x[last] - y[last] * scale;
  const float right = e2 - (c1 * r.before + (1.0f - c1) * r.after);
  if (sameSignOtherBits(right, x[last])) {
    r.after = e2;
    r.shape |= 2;
  }
  return r;
}

// The raised-cosine blend of a run's samples for its shape: from the
// sample before the run to the one after it, or from the run's own edge
// sample on each side that moved inward.
void shapeBlend(float* blend, int32_t i, int32_t len, uint8_t shape) {
  int32_t count = len + 1;
  float phase = 1.0f / static_cast<float>(count);
  if (shape & 1) {
    count = len;
    phase = 0.0f;
  }
  if (shape & 2) count -= 1;
  count = std::max(count, 1);
  const float step = 1.0f / static_cast<float>(count);
  for (int32_t j = i; j < i + len; ++j) {
    blend[j] = (1.0f - std::cos(static_cast<float>(M_PI) * phase)) / 2.0f;
    phase += step;
  }
}

// The frame's rows for the side-by-side passes; answers the number of
// untrusted samples. Every run's shape starts unknown, as blendShape_'s.
int32_t fillRunRows(DeclipRunRows& t, const int32_t* runStarts, int32_t runCount,
                    const int16_t* runLength, const float* edgeWeight, const float* x,
                    const float* w, const float* u, float ceiling) {
  int32_t count = 0;
  for (int32_t r = 0; r < runCount; ++r) {
    const int32_t i = runStarts[r];
    const int32_t len = runLength[i];
    const int32_t edges[4] = {i - 1, i, i + len - 1, i + len};
    for (int32_t k = 0; k < 4; ++k) {
      t.edge[k][r] = edges[k];
      t.edgeInput[k][r] = x[edges[k]];
    }
    t.weight[r] = edgeWeight[i];
    t.shape[r] = 0xFF;
    for (int32_t j = i; j < i + len; ++j, ++count) {
      t.index[count] = j;
      t.run[count] = r;
      t.bound[count] = ceiling * w[j];
      t.input[count] = x[j];
      t.deviation[count] = u[j];
    }
  }
  return count;
}

// One pass over every run (runEdges, shapeBlend) and then every untrusted
// sample (fillRun's arithmetic), eight side by side: gathers from the
// signal, the blend and the runs' edge errors, the same IEEE operations
// and compare-selects in each lane, the rebuilt samples stored back where
// they lie; the rest one by one. Returns the largest weighted change from
// `dev` on, as fillRun does (its order does not matter there either).
float passRunsSideBySide(DeclipRunRows& t, int32_t runCount, int32_t sampleCount, const float* x,
                         const float* y, float scale, bool forceHigher, float* blend,
                         float* rebuilt, float dev) {
  int32_t r = 0, k = 0;
#if QL_BIN_LANES
  using namespace bin_lanes;
  typedef int32_t I8 __attribute__((vector_size(32)));
  auto indices = [](const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  };
  auto gather = [](const float* base, __m256i at) { return F8(_mm256_i32gather_ps(base, at, 4)); };
  const F8 sc = splat(scale), one = splat(1.0f);
  for (; r + kLanes <= runCount; r += kLanes) {
    const F8 c1 = load(t.weight + r);
    const F8 xFirst = load(t.edgeInput[1] + r), xLast = load(t.edgeInput[2] + r);
    F8 before = load(t.edgeInput[0] + r) - gather(y, indices(t.edge[0] + r)) * sc;
    F8 after = load(t.edgeInput[3] + r) - gather(y, indices(t.edge[3] + r)) * sc;
    const F8 e = xFirst - gather(y, indices(t.edge[1] + r)) * sc;
    const F8 left = e - (c1 * after + (one - c1) * before);
    // Same sign bit and other bits: the exclusive or is above zero.
    const I8 leftMoves = ((I8)left ^ (I8)xFirst) > 0;
    before = leftMoves ? e : before;
    const F8 e2 = xLast - gather(y, indices(t.edge[2] + r)) * sc;
    const F8 right = e2 - (c1 * before + (one - c1) * after);
    const I8 rightMoves = ((I8)right ^ (I8)xLast) > 0;
    after = rightMoves ? e2 : after;
    store(t.before + r, before);
    store(t.after + r, after);
    const I8 shape = (leftMoves & 1) | (rightMoves & 2);
    I8 known;
    std::memcpy(&known, t.shape + r, sizeof known);
    const I8 moved = shape != known;
    if (!_mm256_testz_si256(__m256i(moved), __m256i(moved)))
      for (int32_t lane = 0; lane < kLanes; ++lane) {
        if (!moved[lane]) continue;
        const int32_t i = t.edge[1][r + lane];
        t.shape[r + lane] = shape[lane];
        shapeBlend(blend, i, t.edge[2][r + lane] - i + 1, static_cast<uint8_t>(shape[lane]));
      }
  }
#endif
  for (; r < runCount; ++r) {
    const int32_t i = t.edge[1][r];
    const int32_t len = t.edge[2][r] - i + 1;
    const RunEdges edges = runEdges(x, y, i, len, t.weight[r], scale);
    t.before[r] = edges.before;
    t.after[r] = edges.after;
    if (t.shape[r] != edges.shape) {
      t.shape[r] = edges.shape;
      shapeBlend(blend, i, len, edges.shape);
    }
  }
#if QL_BIN_LANES
  {
    const F8 zero = F8{};
    F8 lanes = splat(dev);
    for (; k + kLanes <= sampleCount; k += kLanes) {
      // Eight samples in a row (most, in long runs) read the signal and the
      // blend by plain loads, eight of one run its edge errors once: the
      // same values the gathers read, without their cost.
      const int32_t first = t.index[k];
      const bool inRow = t.index[k + kLanes - 1] - first == kLanes - 1;
      const int32_t firstRun = t.run[k];
      const bool oneRun = t.run[k + kLanes - 1] == firstRun;
      F8 c, yj, after, before;
      if (inRow) {
        c = load(blend + first);
        yj = load(y + first);
      } else {
        const __m256i at = indices(t.index + k);
        c = gather(blend, at);
        yj = gather(y, at);
      }
      if (oneRun) {
        after = splat(t.after[firstRun]);
        before = splat(t.before[firstRun]);
      } else {
        const __m256i run = indices(t.run + k);
        after = gather(t.after, run);
        before = gather(t.before, run);
      }
      const F8 xj = load(t.input + k), bound = load(t.bound + k);
      F8 value = yj * sc + c * after + (one - c) * before;
      // std::clamp(value, -bound, bound)
      value = value < -bound ? -bound : (bound < value ? bound : value);
      if (forceHigher) value = zero < xj ? max(value, xj) : min(value, xj);
      lanes = max(lanes, fabs(value - xj) * load(t.deviation + k));
      if (inRow) {
        store(rebuilt + first, value);
      } else {
        for (int32_t lane = 0; lane < kLanes; ++lane) rebuilt[t.index[k + lane]] = value[lane];
      }
    }
    for (int32_t lane = 0; lane < kLanes; ++lane) dev = std::max(dev, lanes[lane]);
  }
#endif
  for (; k < sampleCount; ++k) {
    const int32_t j = t.index[k], run = t.run[k];
    const float c = blend[j];
    float value = y[j] * scale + c * t.after[run] + (1.0f - c) * t.before[run];
    const float bound = t.bound[k];
    value = std::clamp(value, -bound, bound);
    const float xj = t.input[k];
    if (forceHigher) value = xj > 0.0f ? std::max(value, xj) : std::min(value, xj);
    rebuilt[j] = value;
    dev = std::max(dev, std::fabs(value - xj) * t.deviation[k]);
  }
  return dev;
}

}  // namespace

// Exact soft threshold over bins 0 .. n/2 (interleaved; Nyquist at float n).
void softThreshold(int32_t n, float* y, float threshold, float gain, float cap) {
  for (int32_t k = 0; k <= n / 2; ++k) {
    float& re = y[2 * k];
    float& im = y[2 * k + 1];
    const float m = std::sqrt(re * re + im * im) + 1e-10f;
    const float g = std::min(cap, gain * std::max(m - threshold, 0.0f) / m);
    re *= g;
    im *= g;
  }
}

// The vector form over bins 0 .. n/2 - 1 (the Nyquist bin untouched), with
// the vector unit's floors: the magnitude at least 1e-10 and the shrunk
// magnitude at least 1e-10 instead of 0. The magnitude is the IEEE square
// root, which every target computes to the same bits and which costs less
// than emulating the 8-bit estimate instructions.
void softThresholdFast(int32_t n, float* y, float threshold, float gain, float cap) {
  int32_t k = 0;
#if defined(__ARM_NEON)
  // Four bins at a time, the roots and quotients on the scalar unit
  // (vfp_lanes.h). The lanes' products flush subnormals to zero where the
  // scalar loop keeps them: a square that small cannot move a root above
  // the 1e-10 floor, and a shrunk bin that small goes only into the inverse
  // transform, which flushes its input alike.
  const float32x4_t floor = vdupq_n_f32(1e-10f), shift = vdupq_n_f32(threshold);
  const float32x4_t scale = vdupq_n_f32(gain), top = vdupq_n_f32(cap);
  auto four = [&](float* at) {
    float32x4x2_t bins = vld2q_f32(at);
    // re re + im im, the second product chained by VMLA (rounded, then
    // added: the bits of the separate multiply and add).
    const float32x4_t root =
        vfp_lanes::roots(vmlaq_f32(vmulq_f32(bins.val[0], bins.val[0]), bins.val[1], bins.val[1]));
    // std::max against a floor that is no NaN: NaN stays NaN, as it does
    // there (a NaN bin then takes the cap, below, on both paths).
    const float32x4_t m = vmaxq_f32(root, floor);
    const float32x4_t q =
        vfp_lanes::quotients(vmulq_f32(scale, vmaxq_f32(vsubq_f32(m, shift), floor)), m);
    // std::min(cap, q): q where q < cap, else cap (also for a NaN q).
    const float32x4_t g = vbslq_f32(neonBelow(q, top), q, top);
    bins.val[0] = vmulq_f32(bins.val[0], g);
    bins.val[1] = vmulq_f32(bins.val[1], g);
    vst2q_f32(at, bins);
  };
  // Eight bins a turn, counted down: the loop's test and step are then two
  // instructions for eight bins where k + 4 <= n / 2 took five for four.
  float* at = y;
  for (int32_t left = n / 2 / 8; left > 0; --left, at += 16) {
    four(at);
    four(at + 8);
  }
  k = n / 2 / 8 * 8;
  if (k + 4 <= n / 2) {
    four(y + 2 * k);
    k += 4;
  }
#elif QL_BIN_LANES
  // Eight bins at a time, each lane the scalar loop's operations below in
  // their order (IEEE products, sum, root and quotient; std::max and
  // std::min as bin_lanes decides them), so the bits are the loop's. The
  // bins stay interleaved: the horizontal sum adds each bin's two squares
  // (its lanes then hold bins 0, 1, 4, 5, 2, 3, 6 and 7) and each gain
  // goes back beside both parts of its bin.
  {
    using namespace bin_lanes;
    const F8 floor = splat(1e-10f), shift = splat(threshold);
    const F8 scale = splat(gain), top = splat(cap);
    typedef int32_t I8 __attribute__((vector_size(32)));
    const __m256i lowBins = __m256i(I8{0, 0, 1, 1, 4, 4, 5, 5});
    const __m256i highBins = __m256i(I8{2, 2, 3, 3, 6, 6, 7, 7});
    for (; k + kLanes <= n / 2; k += kLanes) {
      const F8 a = load(y + 2 * k), b = load(y + 2 * k + kLanes);
      const F8 m = max(bin_lanes::sqrt(F8(_mm256_hadd_ps(__m256(a * a), __m256(b * b)))), floor);
      const __m256 g = __m256(min(top, scale * max(m - shift, floor) / m));
      store(y + 2 * k, a * F8(_mm256_permutevar8x32_ps(g, lowBins)));
      store(y + 2 * k + kLanes, b * F8(_mm256_permutevar8x32_ps(g, highBins)));
    }
  }
#endif
  for (; k < n / 2; ++k) {
    float& re = y[2 * k];
    float& im = y[2 * k + 1];
    const float m = std::max(std::sqrt(re * re + im * im), 1e-10f);
    const float g = std::min(cap, gain * std::max(m - threshold, 1e-10f) / m);
    re *= g;
    im *= g;
  }
}

void DeclipChannel::markUnusable(const float* raw) {
  const int32_t n = n_;
  std::memset(usable, 1, n);
  const float a = s.lossyInput ? std::max(s.lossyMargin, 1e-7f) : 1e-7f;
  const int32_t spread = s.lossyInput ? std::clamp(s.lossySpread, 0, 10) : 0;
  for (int32_t i = 1; i < n - 1; ++i) {
    // Most samples carry no mark: eight of them at a time are passed by.
    while (i + 8 <= n - 1 && noClipMarks(clipMask + i)) i += 8;
    if (i >= n - 1) break;
    if (clipMask[i] == 0) continue;
    usable[i] = 0;
    const float g = a * raw[i];
    auto reaches = [&](int32_t j) { return raw[i] > 0.0f ? raw[j] >= g : raw[j] <= g; };
    if (clipMask[i - 1] == 0)
      for (int32_t j = std::max(4, i - spread); j < i; ++j)
        if (reaches(j)) usable[j] = 0;
    if (clipMask[i + 1] == 0)
      for (int32_t j = i + 1; j <= std::min(i + spread, n - 4); ++j)
        if (reaches(j)) usable[j] = 0;
  }
}

uint8_t DeclipChannel::reconstruct(const float* frameRow, const float* x, float* z,
                                   int32_t iterations, const float* f, int32_t hop1, int32_t hop2) {
  const int32_t n = n_, h = n / 2;
  const float* w = window;
  const float* v = inverse;
  const float* u = deviation;

  // The vector forms where the x86 build has none (32-bit ARM's NEON); off,
  // every loop runs as written (the tests compare the two).
  const bool lanes = neonEnabled.load(std::memory_order_relaxed) != 0 && !runsOneByOne;

  // A. Mask preparation.
  int32_t usableCount = 1;
  if (n > 64) {
    int32_t i = 32;
#if defined(__ARM_NEON)
    if (lanes) {
      uint32x4_t sum = vdupq_n_u32(0);
      for (; i + 16 <= n - 32; i += 16) sum = vpadalq_u16(sum, vpaddlq_u8(vld1q_u8(usable + i)));
      const uint64x2_t pairs = vpaddlq_u32(sum);
      usableCount += static_cast<int32_t>(vgetq_lane_u64(pairs, 0) + vgetq_lane_u64(pairs, 1));
    }
#endif
    for (; i < n - 32; ++i) usableCount += usable[i];
  }
  if (s.analogInput) {
    for (int32_t k = 0; k + 1 < n; ++k) usable[k] &= usable[k + 1];
    for (int32_t k = n - 1; k > 0; --k) usable[k] &= usable[k - 1];
  }
  const int32_t edge = std::min(16, h);
  std::memset(usable, 1, edge);
  std::memset(usable + n - edge, 1, edge);
  // Where the frame's window is low, the neighbouring frame holds the same
  // samples near its middle and rebuilds them there; rebuilt here, with
  // little of the frame on their one side, they ran into the restored-peak
  // bound (a third of the accepted frames of clipped pop did), and the
  // overlap carried that error into the output. They are kept as received.
  {
    // The flags are 0 or 1: or-ing in the test sets them as a branch would.
    const float low = kLowWindow * w[h];
    uint8_t* keep = usable;
    int32_t i = edge;
#if defined(__ARM_NEON)
    // NEON reads a subnormal w as a zero of its sign: below a normal,
    // positive `low` either way.
    if (lanes && low > 0.0f && zeroOrWithin(low, 1u << 23, 0x7f800000u)) {
      const float32x4_t lv = vdupq_n_f32(low);
      for (; i + 8 <= n - edge; i += 8) {
        const uint16x8_t below = vcombine_u16(vmovn_u32(neonBelow(vld1q_f32(w + i), lv)),
                                              vmovn_u32(neonBelow(vld1q_f32(w + i + 4), lv)));
        vst1_u8(keep + i, vorr_u8(vld1_u8(keep + i), vand_u8(vmovn_u16(below), vdup_n_u8(1))));
      }
    }
#endif
    for (; i < n - edge; ++i) keep[i] |= static_cast<uint8_t>(w[i] < low);
  }
  int32_t runCount = 0;
  for (int32_t i = nextUntrusted(usable, 0, n); i < n; i = nextUntrusted(usable, i, n)) {
    int32_t j = i;
    while (j < n && !usable[j]) ++j;
    const int32_t len = j - i;
    runLength_[i] = static_cast<int16_t>(len);
    runEdgeWeight_[i] =
        (1.0f - std::cos(static_cast<float>(M_PI) / static_cast<float>(len + 1))) / 2.0f;
    blendShape_[i] = 0xFF;
    runStarts_[runCount++] = i;
    i = j;
  }

  // Nothing to rebuild: every pass would return the frame, and the
  // acceptance test would refuse it (z is then not the output).
  if (runCount == 0 && s.peakThreshold > 0.0f) {
    density = 0;
    inputPeak = largestOf(f, hop1 / 2, n - hop2 / 2, 0.0f, lanes);
    restoredPeak = largestOf(x, hop1 / 2, n - hop2 / 2, 0.0f, lanes);
    return 0;
  }

  // B. Analysis of the received frame.
  float* y = y_;
  const float peak = peakOfProducts(x, v, n, 1.0f, lanes);
  orderForward(order_, x, reference_, work_);
  std::memcpy(y, reference_, sizeof(float) * (n + 2));
  const int32_t k100 = std::min(static_cast<int32_t>(100.0f * n / sampleRate), h);
  const int32_t k5000 = std::min(static_cast<int32_t>(5000.0f * n / sampleRate), h);
  // Each bin's power (bins 0 .. h) first, into Q (free until F); the
  // double sums then take them in their order.
  float* power = spare_;
  binPowers(y, h + 1, power, lanes);
  double low = 1.0, mid = 1.0, high = 1.0;
  for (int32_t k = 0; k <= k100; ++k) low += power[k];
  for (int32_t k = k100; k <= k5000; ++k) mid += power[k];
  for (int32_t k = k5000; k < h; ++k) high += power[k];
  const float strongestBin = std::sqrt(largestOf(power, 1, h, 1.0f, lanes));

  // C. Iteration, into S (the rebuilt frame before the limits, which F
  // then transforms into z without a copy).
  float* rebuilt = saved_;
  std::memcpy(rebuilt, x, sizeof(float) * n);
  const float scale = 1.0f / static_cast<float>(n);
  const bool fast = neonEnabled.load(std::memory_order_relaxed) != 0;
  const float ceiling = peak * s.maxRestoredPeak;
  const bool sideBySide = QL_BIN_LANES && !runsOneByOne;
#if defined(__ARM_NEON)
  // 32-bit ARM's form of the runs: each run's samples four at a time.
  const bool runsInLanes = lanes && runFrameInLanes(runStarts_, runLength_, runCount, x, w, u,
                                                    ceiling, 1.0f / static_cast<float>(n));
#endif
  int32_t sampleCount = 0;
  if (sideBySide)
    sampleCount =
        fillRunRows(rows_, runStarts_, runCount, runLength_, runEdgeWeight_, x, w, u, ceiling);
  float r = maxDistortion;
  float dev = 1.0f;
  float cap = 1.0f;
  for (int32_t pass = 0; pass <= iterations; ++pass) {
    cap = std::max(1.0f + dev / peak,
                   std::max(1.0f, static_cast<float>(n - 64) / static_cast<float>(usableCount)));
    const float threshold = r * strongestBin;
    const float gain = 1.0f / (1.0f - r);
    if (fast) {
      softThresholdFast(n, y, threshold, gain, cap);
    } else {
      softThreshold(n, y, threshold, gain, cap);
    }
    // Only the runs and their edges read the signal: they scale what they
    // read, the same product the whole frame would have taken.
    backwardUnscaled(order_, y, y, work_);
    // Trusted samples keep their input (the rebuilt frame starts as x);
    // each untrusted run follows the thresholded signal.
    dev = 1.0f;
    // Each run's edge errors and blend, then its samples by `fill`.
    auto eachRun = [&](auto&& fill) {
      for (int32_t run = 0; run < runCount; ++run) {
        const int32_t i = runStarts_[run];
        const int32_t len = runLength_[i];
        const RunEdges edges = runEdges(x, y, i, len, runEdgeWeight_[i], scale);
        if (blendShape_[i] != edges.shape) {
          blendShape_[i] = edges.shape;
          shapeBlend(blend_, i, len, edges.shape);
        }
        fill(i, len, edges);
      }
    };
    bool runsDone = false;
#if defined(__ARM_NEON)
    if (runsInLanes) {
      RunLanes lanes;
      const float32x4_t sc = vdupq_n_f32(scale), top = vdupq_n_f32(ceiling);
      eachRun([&](int32_t i, int32_t len, const RunEdges& edges) {
        fillRunNeon(i, i + len, y, sc, blend_, edges.before, edges.after, top, w,
                    s.forceHigher != 0, x, u, rebuilt, lanes);
      });
      runsDone = lanes.exact();
      if (runsDone) dev = lanes.largestChange();
    }
#endif
    if (!runsDone && sideBySide) {
      dev = passRunsSideBySide(rows_, runCount, sampleCount, x, y, scale, s.forceHigher != 0,
                               blend_, rebuilt, dev);
    } else if (!runsDone) {
      eachRun([&](int32_t i, int32_t len, const RunEdges& edges) {
        dev = fillRun(i, i + len, y, scale, blend_, edges.before, edges.after, ceiling, w,
                      s.forceHigher != 0, x, u, rebuilt, dev);
      });
    }
    if (pass < iterations) {
      r *= stepReduction;
      orderForward(order_, rebuilt, y, work_);
    }
  }

  // D. Acceptance.
  uint8_t verdict = 1;
  if (s.peakThreshold > 0.0f) {
    const float b = std::max(static_cast<float>(low / (low + mid + high)) - 0.4f, 0.0f);
    const float thr =
        std::min(s.peakThreshold * (1.0f + 3.3333333f * b), s.peakThreshold + 3.3333333f * b);
    int32_t changed = 0;
    double relative = 0.0, tx = 0.0, tz = 0.0;
    for (int32_t i = nextUntrusted(usable, 1, n - 1); i < n - 1;
         i = nextUntrusted(usable, i + 1, n - 1)) {
      if (rebuilt[i] == x[i]) continue;
      ++changed;
      relative += std::fabs((rebuilt[i] - x[i]) / std::max(std::fabs(x[i]), 1.0f));
      if (!usable[i - 1]) {
        tx += std::fabs(x[i] - x[i - 1]);
        tz += std::fabs(rebuilt[i] - rebuilt[i - 1]);
      }
    }
    const float avg = static_cast<float>(relative / std::max(changed, 1));
    const float texture = static_cast<float>((tz + 1e-4) / (tx + 1e-4));
    const float vv = thr * static_cast<float>(changed) / static_cast<float>(n);
    const float a = std::min(1.25f + 0.125f * thr, 1.0f + 0.5f * vv);
    const float bb = std::min(0.115f + 0.1f * thr, 0.25f * vv);
    verdict = ((texture > a || avg > bb) && texture > s.textureThreshold) ? 1 : 0;
  }

  // E. Density of untrusted samples: the most any 256-sample stretch
  // holds. A stretch holding the most moves, its count never falling, right
  // while its first sample is trusted and left while the one before it is
  // not: one that starts at 0, at n - 256 or at the first sample of a run
  // holds the most, and the runs give each such stretch's count.
  density = 0;
  if (n > 256) {
    int32_t first = 0, end = 0, sum = 0;  // runs first .. end - 1 meet the stretch
    auto countFrom = [&](int32_t from) {
      const int32_t to = from + 256;
      for (; end < runCount && runStarts_[end] < to; ++end) sum += runLength_[runStarts_[end]];
      for (; first < end && runStarts_[first] + runLength_[runStarts_[first]] <= from; ++first)
        sum -= runLength_[runStarts_[first]];
      if (first == end) return 0;
      const int32_t last = runStarts_[end - 1];
      return sum - std::max(0, from - runStarts_[first]) -
             std::max(0, last + runLength_[last] - to);
    };
    int32_t most = countFrom(0);
    for (int32_t run = 0; run < runCount && runStarts_[run] <= n - 256; ++run)
      most = std::max(most, countFrom(runStarts_[run]));
    density = std::max(most, countFrom(n - 256));
  }

  // A refused reconstruction is not used (the caller keeps the received
  // frame): the limits F and G, which only shape it, are not taken, and the
  // scope peaks are those of the frame sent on, as with nothing to rebuild.
  if (!verdict) {
    inputPeak = largestOf(f, hop1 / 2, n - hop2 / 2, 0.0f, lanes);
    restoredPeak = largestOf(x, hop1 / 2, n - hop2 / 2, 0.0f, lanes);
    return verdict;
  }

  // F. Whole-frame limit against the input.
  orderForward(order_, rebuilt, y, work_);
  // Without the alternate window the frame copy is the received frame,
  // whose spectrum B already took.
  const bool sameCopy = std::memcmp(f, x, sizeof(float) * n) == 0;
  if (!sameCopy) orderForward(order_, f, spare_, work_);
  limitWholeSpectrum(n, y, sameCopy ? reference_ : spare_, cap);
  orderBackward(order_, y, z, work_);
  if (n <= 256) {
    inputPeak = largestOf(f, hop1 / 2, n - hop2 / 2, 0.0f, lanes);
    restoredPeak = largestOf(z, hop1 / 2, n - hop2 / 2, 0.0f, lanes);
    keepTrusted(n, usable, x, z);
    return verdict;
  }

  // G. 256-sample slices limited to what the reconstruction had before F.
  limitToSpectrumFrames(limitWork_, n, z, saved_, 1.0f, postLimit_, w256_, work_);

  // H. Scope peaks over the frame's central part.
  inputPeak = largestOf(f, hop1 / 2, n - hop2 / 2, 0.0f, lanes);
  restoredPeak = largestOf(postLimit_, hop1 / 2, n - hop2 / 2, 0.0f, lanes);
  // I. Spectral level allowance: tones may grow with the restored peaks.
  const float ratio = (restoredPeak + 1.0f) / (inputPeak + 1.0f);
  if (!(s.moreDynamicsStatic >= 1.0f && s.moreDynamicsDynamic == 1.0f && cpuLevel > 4)) {
    const float allowance =
        s.moreDynamicsStatic + std::max(ratio - 1.0f, 0.0f) * s.moreDynamicsDynamic;
    orderForward(order_, postLimit_, y, work_);
    // The frame row holds the received frame: its spectrum is B's.
    const bool received = std::memcmp(frameRow, x, sizeof(float) * n) == 0;
    if (!received) orderForward(order_, frameRow, spare_, work_);
    limitWholeSpectrum(n, y, received ? reference_ : spare_, allowance);
    orderBackward(order_, y, postLimit_, work_);
  }

  // J. The result: slices limited against the received frame, unless the
  // untrusted samples crowd a slice.
  const float crowding = std::max(1.0f, 256.0f / static_cast<float>(std::max(256 - density, 1)));
  if (crowding < 6.0f) {
    limitToSpectrumFrames(limitWork_, n, postLimit_, frameRow, ratio * crowding, z, w256_, work_);
  } else {
    std::memcpy(z, postLimit_, sizeof(float) * n);
  }
  keepTrusted(n, usable, x, z);
  return verdict;
}

}  // namespace quillon
