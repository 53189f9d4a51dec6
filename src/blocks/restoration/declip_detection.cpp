// Clip detection of the declipper: for every sample of one channel's frame,
// clipped at the top, at the bottom or not. Clipped audio that was filtered
// afterwards loses its flat tops, but a constant phase rotation of all its
// components (the tilt) restores them: the search finds the rotation with
// the smallest peak-to-peak, then short- and long-term level histograms of
// the tilted frame show the clip level as a spike, and plausibility tests
// (straight line, surrounding spikes, veil) remove marks that are peaks of
// the programme rather than clipped runs.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "blocks/clip/spectrum_limit.h"
#include "blocks/common/bin_lanes.h"
#include "blocks/restoration/declipper.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "runtime/process_flags.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

namespace quillon {

namespace {

constexpr int32_t kEdge = 32;  // samples at each end kept out of the histograms
constexpr int32_t kDetectionSpectrumFloats = DeclipChannel::kMaxFrame + 64;

template <class T>
T* allocZeroed(size_t count) {
  return static_cast<T*>(alignedZeroedAllocOrDie(count * sizeof(T), "DeclipChannel"));
}

typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Bins8 __attribute__((vector_size(32)));
typedef int32_t Bins4 __attribute__((vector_size(16)));
typedef int64_t Wide4 __attribute__((vector_size(32)));
typedef int64_t Wide2 __attribute__((vector_size(16)));

}  // namespace

// A block's highest and lowest in-phase and quadrature values, NaNs passed
// over (a NaN sample rotates to a NaN, which is never an extreme): the
// compare-selects keep the running value on a NaN, and the range is only
// ever a bound, so which of equal zeros it keeps does not matter.
namespace {

#if defined(__ARM_NEON)
// The smallest nonzero magnitude of an in-phase or quadrature value that
// the NEON rotation takes (2^-63), of a cosine or sine (2^-40) and of the
// base terms (2^-103), as biased exponents. Products of the first two are
// zero or at least 2^-103 (exact or rounded), and a float of at least
// 2^-103 is a whole multiple of 2^-126. A sum of such multiples rounds to
// one again, so every product, partial sum and sum of the rotation is a
// zero, an infinity, a NaN or normal: NEON, which flushes subnormal
// operands and results, then gives the scalar operations' bits. NaNs
// aside: NEON makes every NaN the default one, where the scalar unit
// passes an operand's on, so a rotation that is stored takes no NaN
// operand (one it makes itself, from an infinity, is the default NaN on
// both).
constexpr uint32_t kLeastValue = 64, kLeastFactor = 87, kLeastBase = 24;
constexpr uint32_t kAnyLarger = 0x7fffffffu, kInfinity = 0x7f800000u;
constexpr uint32_t bitsOf(uint32_t exponent) { return exponent << 23; }

// Whether a rotation by cosine c and sine s on base terms even and odd of
// values that passed kLeastValue may run on NEON; `most` is kInfinity where
// the rotation is stored (no NaN), else kAnyLarger.
inline bool neonRotationFits(float c, float s, float even, float odd, uint32_t most) {
  return zeroOrWithin(c, bitsOf(kLeastFactor), most) &&
         zeroOrWithin(s, bitsOf(kLeastFactor), most) &&
         zeroOrWithin(even, bitsOf(kLeastBase), most) &&
         zeroOrWithin(odd, bitsOf(kLeastBase), most);
}

inline bool neonEveryLane(uint32x4_t m) {
  const uint32x2_t t = vand_u32(vget_low_u32(m), vget_high_u32(m));
  return (vget_lane_u32(t, 0) & vget_lane_u32(t, 1)) == 0xFFFFFFFFu;
}

// The index the scalar scan `if (x[best] < x[k]) best = k` ends at (with
// Highest; x[k] < x[best] without), of count values none of which is
// subnormal: 0 where x[0] is a NaN (nothing passes a NaN), else the first
// index holding the extreme of the values that are not NaNs (a NaN never
// passes; of equal values, zeros of both signs among them, the first
// stays).
template <bool Highest>
int32_t neonFirstExtreme(const float* x, int32_t count) {
  if (!(x[0] == x[0])) return 0;
  auto beyond = [](float32x4_t a, float32x4_t b) {
    return Highest ? neonAbove(a, b) : neonBelow(a, b);
  };
  float32x4_t e = vdupq_n_f32(x[0]);
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const float32x4_t v = vld1q_f32(x + k);
    e = vbslq_f32(beyond(v, e), v, e);
  }
  float most = x[0];
  for (int32_t j = 0; j < 4; ++j) {
    const float v = e[j];
    if (Highest ? most < v : v < most) most = v;
  }
  for (int32_t j = k; j < count; ++j)
    if (Highest ? most < x[j] : x[j] < most) most = x[j];
  const float32x4_t m = vdupq_n_f32(most);
  for (k = 0; k + 4 <= count; k += 4) {
    const uint32x4_t same = vceqq_f32(vld1q_f32(x + k), m);
    const uint32x2_t t = vorr_u32(vget_low_u32(same), vget_high_u32(same));
    if ((vget_lane_u32(t, 0) | vget_lane_u32(t, 1)) != 0) break;
  }
  for (; k < count; ++k)
    if (x[k] == most) return k;
  return 0;  // not reached: most is one of the values
}

// (base + c x a) + s x b of four lanes, the scalar form's order.
inline float32x4_t neonRotated(float32x4_t base, float32x4_t c, float32x4_t s, const float* a,
                               const float* b) {
  return vaddq_f32(vaddq_f32(base, vmulq_f32(c, vld1q_f32(a))), vmulq_f32(s, vld1q_f32(b)));
}

// A block's range with NEON's compare-selects, valid where no value is
// subnormal (the compares would read it as a zero); the magnitudes seen go
// into `seen`, which tells.
inline void neonBlockRange(const float* inPhase, const float* quadrature, int32_t i, float& aHi,
                           float& aLo, float& bHi, float& bLo, NeonMagnitudeRange& seen) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  float32x4_t ah = vdupq_n_f32(-kInf), al = vdupq_n_f32(kInf), bh = ah, bl = al;
  for (int32_t j = i; j < i + kPeakBlock; j += 4) {
    const float32x4_t a = vld1q_f32(inPhase + j), b = vld1q_f32(quadrature + j);
    seen.add(a);
    seen.add(b);
    ah = vbslq_f32(neonAbove(a, ah), a, ah);
    al = vbslq_f32(neonBelow(a, al), a, al);
    bh = vbslq_f32(neonAbove(b, bh), b, bh);
    bl = vbslq_f32(neonBelow(b, bl), b, bl);
  }
  // No lane holds a NaN (none is ever taken), so the pairwise forms give
  // the extremes; which of equal zeros they give does not matter to a bound.
  float32x2_t t = vpmax_f32(vget_low_f32(ah), vget_high_f32(ah));
  aHi = vget_lane_f32(vpmax_f32(t, t), 0);
  t = vpmin_f32(vget_low_f32(al), vget_high_f32(al));
  aLo = vget_lane_f32(vpmin_f32(t, t), 0);
  t = vpmax_f32(vget_low_f32(bh), vget_high_f32(bh));
  bHi = vget_lane_f32(vpmax_f32(t, t), 0);
  t = vpmin_f32(vget_low_f32(bl), vget_high_f32(bl));
  bLo = vget_lane_f32(vpmin_f32(t, t), 0);
}
#endif

}  // namespace

void peakBlockRanges(const float* inPhase, const float* quadrature, int32_t n,
                     PeakBlockRanges& ranges) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  ranges.vectorSafe = false;
#if defined(__ARM_NEON)
  {
    NeonMagnitudeRange seen;
    for (int32_t i = kEdge, k = 0; i + kPeakBlock <= n - kEdge; i += kPeakBlock, ++k)
      neonBlockRange(inPhase, quadrature, i, ranges.aHi[k], ranges.aLo[k], ranges.bHi[k],
                     ranges.bLo[k], seen);
    if (seen.leastExponent() >= kLeastValue) {
      ranges.vectorSafe = true;
      return;
    }
    // A subnormal value: the ranges again the plain way.
  }
#endif
  for (int32_t i = kEdge, k = 0; i + kPeakBlock <= n - kEdge; i += kPeakBlock, ++k) {
    float aHi = -kInf, aLo = kInf, bHi = -kInf, bLo = kInf;
#if QL_BIN_LANES
    using namespace bin_lanes;
    F8 ah = splat(-kInf), al = splat(kInf), bh = splat(-kInf), bl = splat(kInf);
    for (int32_t j = i; j < i + kPeakBlock; j += kLanes) {
      const F8 a = load(inPhase + j), b = load(quadrature + j);
      ah = ah < a ? a : ah;
      al = a < al ? a : al;
      bh = bh < b ? b : bh;
      bl = b < bl ? b : bl;
    }
    for (int32_t j = 0; j < kLanes; ++j) {
      aHi = std::max(aHi, ah[j]);
      aLo = std::min(aLo, al[j]);
      bHi = std::max(bHi, bh[j]);
      bLo = std::min(bLo, bl[j]);
    }
#else
    for (int32_t j = i; j < i + kPeakBlock; ++j) {
      const float a = inPhase[j], b = quadrature[j];
      aHi = aHi < a ? a : aHi;
      aLo = a < aLo ? a : aLo;
      bHi = bHi < b ? b : bHi;
      bLo = b < bLo ? b : bLo;
    }
#endif
    ranges.aHi[k] = aHi;
    ranges.aLo[k] = aLo;
    ranges.bHi[k] = bHi;
    ranges.bLo[k] = bLo;
  }
}

namespace {

// The extremes of samples i .. i + kPeakBlock - 1 of the frame rotated by
// cos c and sin s, made as `rotateInto` makes them, (DC + the Nyquist
// term's sign for the sample) + c x in-phase + s x quadrature in that order,
// but not stored, into the running extremes. The highest value at or above
// +0 (the lowest at or below it) is the same whichever lane or order finds
// it: a NaN never replaces, and no -0 replaces a +0 or the other way round,
// so the running values only ever move to larger (smaller) numbers and end
// at the one extreme value. i is even (kEdge and kPeakBlock are).
static_assert(kEdge % 2 == 0 && kPeakBlock % 8 == 0);
inline void blockPeaks(const float* inPhase, const float* quadrature, float even, float odd,
                       float c, float s, int32_t i, [[maybe_unused]] bool vector, float& hi,
                       float& lo) {
#if QL_BIN_LANES
  using namespace bin_lanes;
  const F8 base = F8{even, odd, even, odd, even, odd, even, odd};
  const F8 cosine = splat(c), sine = splat(s);
  F8 h = F8{}, l = F8{};
  for (int32_t j = i; j < i + kPeakBlock; j += kLanes) {
    const F8 v = base + cosine * load(inPhase + j) + sine * load(quadrature + j);
    h = h < v ? v : h;
    l = v < l ? v : l;
  }
  for (int32_t j = 0; j < kLanes; ++j) {
    hi = std::max(hi, h[j]);
    lo = std::min(lo, l[j]);
  }
#else
#if defined(__ARM_NEON)
  if (vector) {
    // Every operand and result zero, infinite, NaN or normal (see
    // kLeastValue): NEON's bits are the scalar form's.
    const float32x4_t base = {even, odd, even, odd};
    const float32x4_t cosine = vdupq_n_f32(c), sine = vdupq_n_f32(s);
    float32x4_t h = vdupq_n_f32(0.0f), l = h;
    for (int32_t j = i; j < i + kPeakBlock; j += 4) {
      const float32x4_t v = neonRotated(base, cosine, sine, inPhase + j, quadrature + j);
      h = vbslq_f32(neonAbove(v, h), v, h);
      l = vbslq_f32(neonBelow(v, l), v, l);
    }
    // h holds +0 or larger, l +0 or smaller, never a NaN or a -0 beside a
    // +0: the pairwise extremes are the running ones.
    float32x2_t t = vpmax_f32(vget_low_f32(h), vget_high_f32(h));
    hi = std::max(hi, vget_lane_f32(vpmax_f32(t, t), 0));
    t = vpmin_f32(vget_low_f32(l), vget_high_f32(l));
    lo = std::min(lo, vget_lane_f32(vpmin_f32(t, t), 0));
    return;
  }
#endif
  // Plain VFP code on ARM where a value or factor is too small for NEON
  // (its vector unit would flush subnormals), two samples a step so the
  // base needs no parity test.
  for (int32_t j = i; j < i + kPeakBlock; j += 2) {
    const float v0 = even + c * inPhase[j] + s * quadrature[j];
    const float v1 = odd + c * inPhase[j + 1] + s * quadrature[j + 1];
    hi = std::max(hi, v0);
    lo = std::min(lo, v0);
    hi = std::max(hi, v1);
    lo = std::min(lo, v1);
  }
#endif
}

}  // namespace

// The rotated frame's extremes over samples 32 .. n - 33, each from 0.
// Rounding is monotone, so a block whose range, rotated term by term in the
// samples' own order of operations, cannot pass the extremes found so far
// holds no sample that would move them, and is passed over: the block with
// the highest bound and that with the lowest go first, the others only when
// their bound reaches beyond. A NaN bound (an infinite value times a zero)
// never passes a block over.
void rotatedPeaks(const float* inPhase, const float* quadrature, const PeakBlockRanges& ranges,
                  float dc, float nyquist, float c, float s, int32_t n, float* highest,
                  float* lowest) {
  float hi = 0.0f, lo = 0.0f;
  const int32_t blocks = n > 2 * kEdge ? (n - 2 * kEdge) / kPeakBlock : 0;
  if (blocks > 0) {
    // As the samples make it: dc + nyquist for even ones, dc + -nyquist for
    // odd ones.
    const float even = dc + nyquist, odd = dc + -nyquist;
    const float baseHi = even < odd ? odd : even, baseLo = odd < even ? odd : even;
    const bool cUp = c >= 0.0f, sUp = s >= 0.0f;
    // Each bound takes the end of each range that its factor's sign
    // makes the larger (smaller) product.
    const float* aUp = cUp ? ranges.aHi : ranges.aLo;
    const float* aDown = cUp ? ranges.aLo : ranges.aHi;
    const float* bUp = sUp ? ranges.bHi : ranges.bLo;
    const float* bDown = sUp ? ranges.bLo : ranges.bHi;
    float upper[kMaxPeakBlocks], lower[kMaxPeakBlocks];
    int32_t k = 0;
    bool vector = false;
#if defined(__ARM_NEON)
    vector = ranges.vectorSafe && neonRotationFits(c, s, even, odd, kAnyLarger);
    if (vector) {
      // The bounds are the samples' rotation of the ranges' values.
      const float32x4_t cosine = vdupq_n_f32(c), sine = vdupq_n_f32(s);
      const float32x4_t high = vdupq_n_f32(baseHi), low = vdupq_n_f32(baseLo);
      for (; k + 4 <= blocks; k += 4) {
        vst1q_f32(upper + k, neonRotated(high, cosine, sine, aUp + k, bUp + k));
        vst1q_f32(lower + k, neonRotated(low, cosine, sine, aDown + k, bDown + k));
      }
    }
#endif
#if QL_BIN_LANES
    {
      using namespace bin_lanes;
      const F8 cosine = splat(c), sine = splat(s), high = splat(baseHi), low = splat(baseLo);
      for (; k + kLanes <= blocks; k += kLanes) {
        store(upper + k, high + cosine * load(aUp + k) + sine * load(bUp + k));
        store(lower + k, low + cosine * load(aDown + k) + sine * load(bDown + k));
      }
    }
#endif
    for (; k < blocks; ++k) {
      upper[k] = baseHi + c * aUp[k] + s * bUp[k];
      lower[k] = baseLo + c * aDown[k] + s * bDown[k];
    }
    int32_t top = 0, bottom = 0;
#if defined(__ARM_NEON)
    if (vector) {
      top = neonFirstExtreme<true>(upper, blocks);
      bottom = neonFirstExtreme<false>(lower, blocks);
    } else
#endif
      for (k = 1; k < blocks; ++k) {
        if (upper[top] < upper[k]) top = k;
        if (lower[k] < lower[bottom]) bottom = k;
      }
    auto start = [](int32_t block) { return kEdge + block * kPeakBlock; };
    blockPeaks(inPhase, quadrature, even, odd, c, s, start(top), vector, hi, lo);
    if (bottom != top)
      blockPeaks(inPhase, quadrature, even, odd, c, s, start(bottom), vector, hi, lo);
    k = 0;
#if defined(__ARM_NEON)
    if (vector) {
      // Four blocks whose bounds lie within the extremes so far are passed
      // over together: the extremes only widen, so each would be passed
      // over in its turn too. Any other four go one by one below.
      for (; k + 4 <= blocks; k += 4) {
        const uint32x4_t within = vandq_u32(neonAtMost(vld1q_f32(upper + k), vdupq_n_f32(hi)),
                                            neonAtLeast(vld1q_f32(lower + k), vdupq_n_f32(lo)));
        if (neonEveryLane(within)) continue;
        for (int32_t j = k; j < k + 4; ++j) {
          if (j == top || j == bottom || (upper[j] <= hi && lower[j] >= lo)) continue;
          blockPeaks(inPhase, quadrature, even, odd, c, s, start(j), vector, hi, lo);
        }
      }
    }
#endif
    for (; k < blocks; ++k) {
      if (k == top || k == bottom || (upper[k] <= hi && lower[k] >= lo)) continue;
      blockPeaks(inPhase, quadrature, even, odd, c, s, start(k), vector, hi, lo);
    }
  }
  *highest = hi;
  *lowest = lo;
}

namespace {

// The first bin, walking from `from` by `step` (+1 or -1) over `count`
// bins, at which the running sum of the bins exceeds target; -1 when none
// does. Blocks of eight whose bins are all at least 0 and whose sum keeps
// the running sum at or under target are passed whole (no bin inside them
// can be the first), the rest bin by bin.
int32_t firstBinOver(const int32_t* bins, int32_t from, int32_t step, int32_t count,
                     int64_t target) {
  int64_t sum = 0;
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const int32_t low = step > 0 ? from + k : from - k - 7;
    // The block's sum in 64-bit lanes, halved twice (whole numbers: the
    // same sum in any order), and its sign bits gathered by one or.
    Bins4 a, b;
    std::memcpy(&a, bins + low, sizeof a);
    std::memcpy(&b, bins + low + 4, sizeof b);
    const Bins4 signs = a | b;
    if ((signs[0] | signs[1] | signs[2] | signs[3]) < 0) break;
    const Wide4 four = __builtin_convertvector(a, Wide4) + __builtin_convertvector(b, Wide4);
    const Wide2 two =
        __builtin_shufflevector(four, four, 0, 1) + __builtin_shufflevector(four, four, 2, 3);
    const int64_t block = two[0] + two[1];
    if (sum + block > target) break;
    sum += block;
  }
  for (; k < count; ++k) {
    sum += bins[from + step * k];
    if (sum > target) return from + step * k;
  }
  return -1;
}

inline int32_t truncInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2.0e9f) return 2000000000;
  if (v <= -2.0e9f) return -2000000000;
  return static_cast<int32_t>(v);
}

}  // namespace

DeclipChannel::DeclipChannel() { allocate(); }

void DeclipChannel::allocate() {
  if (allocated()) return;
  constexpr int32_t n = kMaxFrame;
  topVeil = allocZeroed<float>(n);
  bottomVeil = allocZeroed<float>(n);
  tilted = allocZeroed<float>(kDetectionSpectrumFloats);
  spectrum_ = allocZeroed<float>(kDetectionSpectrumFloats);
  inPhase_ = allocZeroed<float>(kDetectionSpectrumFloats);
  quadrature_ = allocZeroed<float>(kDetectionSpectrumFloats);
  work_ = allocZeroed<float>(kDetectionSpectrumFloats);
  y_ = allocZeroed<float>(kDetectionSpectrumFloats);
  saved_ = allocZeroed<float>(kDetectionSpectrumFloats);
  spare_ = allocZeroed<float>(kDetectionSpectrumFloats);
  reference_ = allocZeroed<float>(kDetectionSpectrumFloats);
  postLimit_ = allocZeroed<float>(n);
  limitWork_ = allocZeroed<float>(kFramesWorkspaceFloats);
  w256_ = allocZeroed<float>(256);
  clipMask = allocZeroed<int32_t>(n);
  usable = allocZeroed<uint8_t>(n);
  runLength_ = allocZeroed<int16_t>(n);
  runStarts_ = allocZeroed<int32_t>(n);
  runEdgeWeight_ = allocZeroed<float>(n);
  blendShape_ = allocZeroed<uint8_t>(n);
  blend_ = allocZeroed<float>(n);
  {
    // Twelve rows per run and five per sample, in one block (resident
    // only as far as a frame's runs reach).
    constexpr size_t runs = DeclipRunRows::kMaxRuns;
    rowStorage_ = allocZeroed<float>(12 * runs + 5 * size_t{n});
    float* p = rowStorage_;
    auto next = [&p](size_t count) {
      float* row = p;
      p += count;
      return row;
    };
    for (int32_t k = 0; k < 4; ++k) rows_.edge[k] = reinterpret_cast<int32_t*>(next(runs));
    for (float*& row : rows_.edgeInput) row = next(runs);
    rows_.weight = next(runs);
    rows_.shape = reinterpret_cast<int32_t*>(next(runs));
    rows_.before = next(runs);
    rows_.after = next(runs);
    rows_.index = reinterpret_cast<int32_t*>(next(n));
    rows_.run = reinterpret_cast<int32_t*>(next(n));
    rows_.bound = next(n);
    rows_.input = next(n);
    rows_.deviation = next(n);
  }
  veilSweeps_ = allocZeroed<float>(2 * size_t{n});
  shortTop_ = allocZeroed<int32_t>(kHalfBins);
  shortBottom_ = allocZeroed<int32_t>(kHalfBins);
  ring_ = allocZeroed<uint16_t>(size_t{kMaxRing} * kRingBins);
  frameBins_ = allocZeroed<int32_t>(kRingBins);
  ringSum_ = allocZeroed<int32_t>(kRingBins);
  std::memset(usable, 1, n);
  // The short-time window of the slice limits: squares add to 1 at hop 128.
  for (int32_t k = 0; k < 256; ++k) {
    const double c = (1.0 - std::cos(M_PI * (2.0 * k + 1.0) / 256.0)) / 2.0;
    w256_[k] = static_cast<float>(std::sqrt(std::max(c, 1e-13)));
  }
  setOrder(12);
}

DeclipChannel::~DeclipChannel() {
  for (void* p :
       {static_cast<void*>(topVeil), static_cast<void*>(bottomVeil), static_cast<void*>(tilted),
        static_cast<void*>(spectrum_), static_cast<void*>(work_), static_cast<void*>(y_),
        static_cast<void*>(saved_), static_cast<void*>(spare_), static_cast<void*>(reference_),
        static_cast<void*>(postLimit_), static_cast<void*>(limitWork_), static_cast<void*>(w256_),
        static_cast<void*>(clipMask), static_cast<void*>(usable), static_cast<void*>(runLength_),
        static_cast<void*>(shortTop_), static_cast<void*>(shortBottom_), static_cast<void*>(ring_),
        static_cast<void*>(ringSum_)})
    alignedFree(p);
  alignedFree(inPhase_);
  alignedFree(frameBins_);
  alignedFree(runStarts_);
  alignedFree(runEdgeWeight_);
  alignedFree(blendShape_);
  alignedFree(blend_);
  alignedFree(rowStorage_);
  alignedFree(veilSweeps_);
  alignedFree(quadrature_);
}

void DeclipChannel::setOrder(int32_t order) {
  order_ = order;
  n_ = 1 << order;
  ringLength_ = kMaxRing / std::max(n_ / 512, 1);
  ringWrite_ = 0;
  ringFull_ = 0;
  currentTilt = 0.0f;
  firstFrame_ = 1;
  // Only the first ringLength_ slots are written and read at this order.
  std::memset(ring_, 0, sizeof(uint16_t) * size_t{kRingBins} * static_cast<size_t>(ringLength_));
  std::memset(ringSum_, 0, sizeof(int32_t) * kRingBins);
}

void DeclipChannel::spectrumOf(const float* raw) {
  const int32_t n = n_;
  realFftForward(fftSetupTable[order_], raw, spectrum_, work_);
  spectrum_[n] = spectrum_[1];
  spectrum_[1] = 0.0f;
  spectrum_[n + 1] = 0.0f;
  // Rotating every bin but DC and Nyquist by an angle is linear in the
  // rotation's cosine and sine: the tilted frame is cos x the frame's AC
  // part plus sin x its quarter-turn rotation, so one transform serves
  // every angle of the search.
  const float scale = 1.0f / static_cast<float>(n);
  dcTerm_ = spectrum_[0] * scale;
  nyquistTerm_ = spectrum_[n] * scale;
  float* q = quadrature_;
  auto quarterTurn = [&] {
    int32_t k = 1;
#if defined(__ARM_NEON)
    // (re, im) to (im, -re) as words: the same bits as the float negation;
    // eight floats a step from bin 0, whose two words the zeros below then
    // replace.
    if (n >= 8 && !runsOneByOne) {
      const uint32x4_t sign = {0u, 0x80000000u, 0u, 0x80000000u};
      const float* from = spectrum_;
      float* to = q;
      asm volatile(
          "1:\n\t"
          "vld1.32 {d16-d19}, [%[from]]!\n\t"
          "vrev64.32 q8, q8\n\t"
          "vrev64.32 q9, q9\n\t"
          "veor q8, q8, %q[sign]\n\t"
          "veor q9, q9, %q[sign]\n\t"
          "vst1.32 {d16-d19}, [%[to]]!\n\t"
          "cmp %[to], %[end]\n\t"
          "bne 1b\n\t"
          : [from] "+r"(from), [to] "+r"(to)
          : [end] "r"(q + n), [sign] "w"(sign)
          : "cc", "memory", "d16", "d17", "d18", "d19");
      k = n / 2;
    }
#endif
    q[0] = q[1] = 0.0f;
    for (; k < n / 2; ++k) {
      q[2 * k] = spectrum_[2 * k + 1];
      q[2 * k + 1] = -spectrum_[2 * k];
    }
    realFftBackward(fftSetupTable[order_], q, q, work_);
  };
  quarterTurn();
  rotationVectorSafe_ = false;
#if defined(__ARM_NEON)
  // A quadrature value of at least 2^-113 (exponent 14) scaled by 1 / n
  // (2^-12 at most, a power of two: the scaling is exact) stays normal, and
  // differences of raw samples and terms of at least 2^-103 (whole
  // multiples of 2^-126) are zeros or normal: NEON then gives the scalar
  // bits, no NaN coming in (see kLeastValue; a NaN raw sample makes its
  // difference NaN, which the largest magnitude shows). The magnitudes
  // seen tell; where one was smaller or a NaN, the quadrature is made again
  // and the loop runs the plain way. The frame's rotation may run on NEON
  // where every value it made is a zero, an infinity or at least 2^-63:
  // a scaled value is where its quadrature value is at least 2^-63 n.
  static_assert(DeclipChannel::kMaxFrame <= 4096);
  if (n >= 8 && !runsOneByOne && zeroOrWithin(dcTerm_, bitsOf(kLeastBase), kInfinity) &&
      zeroOrWithin(nyquistTerm_, bitsOf(kLeastBase), kInfinity)) {
    const float32x4_t scale4 = vdupq_n_f32(scale), dc = vdupq_n_f32(dcTerm_);
    const float32x4_t nyquist = {nyquistTerm_, -nyquistTerm_, nyquistTerm_, -nyquistTerm_};
    // The least magnitudes kept doubled less one and the largest doubled,
    // as NeonMagnitudeRange keeps them (a zero wraps out of the least),
    // eight samples a step. Written out: GCC's own loop copied three of
    // the four running vectors every step.
    const uint32x4_t one = vdupq_n_u32(1u);
    uint32x4_t inLeast = vdupq_n_u32(~0u), rawLeast = inLeast, centredLeast = inLeast;
    uint32x4_t most = vdupq_n_u32(0u);  // of the quadrature and centred values
    float* v = q;
    float* in = inPhase_;
    const float* r = raw;
    const float* const end = q + n;
    asm volatile(
        "1:\n\t"
        "vld1.32 {d16-d19}, [%[v]]\n\t"   // quadrature values: q8, q9
        "vld1.32 {d20-d23}, [%[r]]!\n\t"  // raw samples: q10, q11
        "vsub.f32 q12, q10, %q[dc]\n\t"
        "vsub.f32 q13, q11, %q[dc]\n\t"
        "vshl.i32 q14, q8, #1\n\t"
        "vshl.i32 q15, q9, #1\n\t"
        "vmul.f32 q8, q8, %q[scale]\n\t"
        "vmul.f32 q9, q9, %q[scale]\n\t"
        "vsub.f32 q12, q12, %q[nyquist]\n\t"  // centred: q12, q13
        "vsub.f32 q13, q13, %q[nyquist]\n\t"
        "vst1.32 {d16-d19}, [%[v]]!\n\t"
        "vmax.u32 %q[most], %q[most], q14\n\t"
        "vmax.u32 %q[most], %q[most], q15\n\t"
        "vsub.i32 q14, q14, %q[one]\n\t"
        "vsub.i32 q15, q15, %q[one]\n\t"
        "vst1.32 {d24-d27}, [%[in]]!\n\t"
        "vmin.u32 %q[inLeast], %q[inLeast], q14\n\t"
        "vmin.u32 %q[inLeast], %q[inLeast], q15\n\t"
        "vshl.i32 q10, q10, #1\n\t"
        "vshl.i32 q11, q11, #1\n\t"
        "vsub.i32 q10, q10, %q[one]\n\t"
        "vsub.i32 q11, q11, %q[one]\n\t"
        "vmin.u32 %q[rawLeast], %q[rawLeast], q10\n\t"
        "vmin.u32 %q[rawLeast], %q[rawLeast], q11\n\t"
        "vshl.i32 q14, q12, #1\n\t"
        "vshl.i32 q15, q13, #1\n\t"
        "vmax.u32 %q[most], %q[most], q14\n\t"
        "vmax.u32 %q[most], %q[most], q15\n\t"
        "vsub.i32 q14, q14, %q[one]\n\t"
        "vsub.i32 q15, q15, %q[one]\n\t"
        "vmin.u32 %q[centredLeast], %q[centredLeast], q14\n\t"
        "vmin.u32 %q[centredLeast], %q[centredLeast], q15\n\t"
        "cmp %[v], %[end]\n\t"
        "bne 1b\n\t"
        : [v] "+r"(v), [r] "+r"(r), [in] "+r"(in), [inLeast] "+w"(inLeast),
          [rawLeast] "+w"(rawLeast), [centredLeast] "+w"(centredLeast), [most] "+w"(most)
        : [end] "r"(end), [scale] "w"(scale4), [dc] "w"(dc), [nyquist] "w"(nyquist), [one] "w"(one)
        : "cc", "memory", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25",
          "d26", "d27", "d28", "d29", "d30", "d31");
    NeonMagnitudeRange inputs, centred;
    inputs.lowest = inLeast, inputs.highest = most;
    centred.lowest = centredLeast, centred.highest = most;
    const uint32x2_t pair = vpmin_u32(vget_low_u32(rawLeast), vget_high_u32(rawLeast));
    const uint32_t leastRaw = vget_lane_u32(vpmin_u32(pair, pair), 0);
    if (inputs.inside(bitsOf(14), kInfinity) && leastRaw >= (bitsOf(kLeastBase) << 1) - 1u) {
      rotationVectorSafe_ = inputs.leastExponent() >= kLeastValue + uint32_t(order_) &&
                            centred.inside(bitsOf(kLeastValue), kInfinity);
      return;
    }
    quarterTurn();
  }
#endif
  for (int32_t i = 0; i < n; ++i) {
    q[i] *= scale;
    inPhase_[i] = raw[i] - dcTerm_ - ((i & 1) ? -nyquistTerm_ : nyquistTerm_);
  }
}

// The frame rotated by `angle` half-turns into the tilted area: bins 1 ..
// n/2 - 1 times cos - i sin; the Nyquist bin's real part times cos when
// `rotateNyquist`, else as it is.
void DeclipChannel::rotateInto(float angle, bool rotateNyquist) {
  const float c = std::cos(static_cast<float>(M_PI) * angle);
  const float s = std::sin(static_cast<float>(M_PI) * angle);
  const float nyquist = rotateNyquist ? nyquistTerm_ * c : nyquistTerm_;
  tiltedVectorSafe_ = false;
#if defined(__ARM_NEON)
  const float even = dcTerm_ + nyquist, odd = dcTerm_ + -nyquist;
  if (rotationVectorSafe_ && neonRotationFits(c, s, even, odd, kInfinity)) {
    const float32x4_t base = {even, odd, even, odd};
    const float32x4_t cosine = vdupq_n_f32(c), sine = vdupq_n_f32(s);
    for (int32_t i = 0; i < n_; i += 4)
      vst1q_f32(tilted + i, neonRotated(base, cosine, sine, inPhase_ + i, quadrature_ + i));
    tiltedVectorSafe_ = true;
    return;
  }
#endif
  for (int32_t i = 0; i < n_; ++i)
    tilted[i] = dcTerm_ + ((i & 1) ? -nyquist : nyquist) + c * inPhase_[i] + s * quadrature_[i];
}

void DeclipChannel::tiltedPeaks(float angle, float* highest, float* lowest) {
  const float c = std::cos(static_cast<float>(M_PI) * angle);
  const float s = std::sin(static_cast<float>(M_PI) * angle);
  rotatedPeaks(inPhase_, quadrature_, peakRanges_, dcTerm_, nyquistTerm_, c, s, n_, highest,
               lowest);
}

// The samples of 32 .. n - 33 of the frame rotated by `angle` (the Nyquist
// term as it is) that lie, with the sample before them, within 0.5 % of the
// peak-to-peak of the highest or of the lowest sample: the flat tops the
// rotation shows. The tilted area is the work area.
int32_t DeclipChannel::flatTopSamples(float angle) {
  const int32_t n = n_;
  if (n <= 2 * kEdge) return 0;
  rotateInto(angle, false);
  float hi = 0.0f, lo = 0.0f;
  for (int32_t i = kEdge; i < n - kEdge; ++i) {
    hi = std::max(hi, tilted[i]);
    lo = std::min(lo, tilted[i]);
  }
  const float band = 0.005f * (hi - lo);
  const float top = hi - band, bottom = lo + band;
  int32_t count = 0;
  for (int32_t i = kEdge + 1; i < n - kEdge; ++i) {
    const float a = tilted[i - 1], v = tilted[i];
    count += (a >= top && v >= top) || (a <= bottom && v <= bottom) ? 1 : 0;
  }
  return count;
}

// The tilt search; returns the tilt to use and sets the marking gate.
float DeclipChannel::searchTilt() {
  peakBlockRanges(inPhase_, quadrature_, n_, peakRanges_);
  const float lo = s.tiltMinimum, hi = s.tiltMaximum;
  float h = (hi - lo) / 2.0f;
  const int32_t levels = std::min(28, static_cast<int32_t>(std::log2(std::max(1.0f, 720.0f * h))));
  tiltCount_ = 0;
  auto evaluate = [&](float angle) {
    float top, bottom;
    tiltedPeaks(angle, &top, &bottom);
    float* e = tiltTable_[tiltCount_++].data();
    e[0] = angle;
    e[1] = top - bottom;
    e[2] = top;
    e[3] = bottom;
  };
  bool found = true;
  int32_t best = 0;
  evaluate((lo + hi) / 2.0f);
  auto belowNotClipped = [&](int32_t k) {
    return tiltTable_[k][2] < s.notClippedBelow && tiltTable_[k][3] > -s.notClippedBelow;
  };
  if (belowNotClipped(0)) found = false;
  for (int32_t level = 0; level < levels; ++level) {
    const float b = tiltTable_[best][0];
    evaluate(b - h);
    evaluate(b + h);
    h *= 0.5f;
    float bound = 131072.0f;
    int32_t scan = best;
    for (int32_t k = 0; k < tiltCount_; ++k)
      if (tiltTable_[k][1] < bound) {
        bound = tiltTable_[k][1];
        scan = k;
      }
    if (scan != best && belowNotClipped(scan)) found = false;
    best = scan;
  }
  const float b = tiltTable_[best][0];
  const float bestSpan = tiltTable_[best][1];
  // Confirmation a quarter turn away on each side.
  float confidence = 0.0f;
  bool confirmed = true;
  for (float side : {b - 0.25f, b + 0.25f}) {
    evaluate(side);
    const float span = tiltTable_[tiltCount_ - 1][1];
    if (span > 1.1f * bestSpan) {
      confidence += (span + 1.0f) / (bestSpan + 1.0f) - 1.0f;
    } else {
      found = false;
    }
    if (!(span > bestSpan)) confirmed = false;
  }
  gateOpen = confirmed || !s.onlyWithTilt ? 1 : 0;

  // The highest samples must fall to the minimum and rise after it (and the
  // lowest samples mirror that) near the best angle.
  std::sort(
      tiltTable_, tiltTable_ + tiltCount_,
      [](const std::array<float, 4>& a, const std::array<float, 4>& c) { return a[0] < c[0]; });
  auto turningAngle = [&](int32_t column, float sign, float* angle) {
    bool rose = false;
    for (int32_t k = 1; k < tiltCount_; ++k) {
      const float step = sign * (tiltTable_[k][column] - tiltTable_[k - 1][column]);
      if (step > 0.0f && !rose) {
        rose = true;
        *angle = tiltTable_[k - 1][0];
      } else if (step < 0.0f && rose) {
        return false;
      }
    }
    return rose;
  };
  float topAngle = 0.0f, bottomAngle = 0.0f;
  if (turningAngle(2, 1.0f, &topAngle) && std::fabs(topAngle - b) > 0.03f) found = false;
  if (turningAngle(3, -1.0f, &bottomAngle) && std::fabs(bottomAngle - b) > 0.03f) found = false;
  if (b >= s.tiltMaximum || b <= s.tiltMinimum) found = false;

  const float g = static_cast<float>(n_ - 1024) * s.tiltMotion / 409600.0f;
  const float previous = currentTilt > -4e27f && currentTilt < 4e27f ? currentTilt : 0.0f;
  const float base = previous * (1.0f - g) + g * s.defaultTilt;
  // The least peak-to-peak alone finds a rotation in every frame of
  // programme, clipped or not: music's peaks fall differently at each angle.
  // A clip level flattens every peak that reached it, so the rotation that
  // undoes a filter after clipping lines up many samples at its extremes.
  // The best angle is taken only when it shows clearly more of them than
  // the tilt held so far; otherwise unclipped programme walked the tilt to
  // 30 degrees, and programme clipped without a filter after it was then
  // read turned, its marks beside its flat tops.
  if (found && flatTopSamples(b) <= 2 * flatTopSamples(base) + 2) found = false;
  float t;
  if (!found) {
    t = base;
  } else if (firstFrame_) {
    t = b;
    firstFrame_ = 0;
  } else {
    const float f = std::min(1.0f, confidence / 2.0f);
    t = base + f * (std::clamp(b, base - s.tiltMotion, base + s.tiltMotion) - base);
  }
  return t;
}

namespace {

// span[i] = max(span[i], span[i + D]) for i + D < count: spans of D bins
// become spans of 2 D (a fixed distance, so the loop runs on vectors).
template <int32_t D>
void widenSpans(int32_t* span, int32_t count) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  // Four at a time (GCC leaves the loop scalar on ARM): each step reads
  // bins beyond those it writes, which the steps after it write.
  static_assert(D >= 1);
  for (; i + D + 4 <= count; i += 4)
    vst1q_s32(span + i, vmaxq_s32(vld1q_s32(span + i), vld1q_s32(span + i + D)));
#endif
  for (; i + D < count; ++i) span[i] = std::max(span[i], span[i + D]);
}

}  // namespace

DeclipChannel::SpikeLevels DeclipChannel::findClipSpike(const int32_t* h, float width) {
  const SpikeLevels none{639.0f * width, 639.0f * width};
  // The floor under bin i is the least of the 17-bin sliding maxima up to i
  // (the first 16 bins: their running maximum, so their excess is zero, and
  // bin 16's floor is the same). Each window's maximum comes from doubling
  // spans (2, 4, 8, 16 bins, then the 17th bin), whole-array steps the
  // compiler runs on vectors; the running least of them is a scan, taken
  // eight bins at a time (one AVX2 register; two NEON ones on ARM). The
  // values are integers, so the result is the same whichever way it is
  // found. The work arrays are local, so the compiler knows they do not
  // alias `h`.
  constexpr int32_t kWindow = 17, kWindows = kHalfBins - (kWindow - 1);
  static_assert(kWindows % 8 == 0);
  int32_t span[kHalfBins], excess[kHalfBins + 2];
  {
    int32_t i = 0;
#if defined(__ARM_NEON)
    for (; i + 5 <= kHalfBins; i += 4)
      vst1q_s32(span + i, vmaxq_s32(vld1q_s32(h + i), vld1q_s32(h + i + 1)));
#endif
    for (; i + 1 < kHalfBins; ++i) span[i] = std::max(h[i], h[i + 1]);
  }
  widenSpans<2>(span, kHalfBins - 1);
  widenSpans<4>(span, kHalfBins - 1);
  widenSpans<8>(span, kHalfBins - 1);
  // span[i] now holds the maximum of bins i .. i + 15 (i < kWindows), so
  // with bin i + 16 that of the window ending there.
  int32_t floor = span[0];
  for (int32_t i = 0; i < kWindow - 1; ++i) excess[i] = 0;
  const Bins8 top = Bins8{} + std::numeric_limits<int32_t>::max();
  for (int32_t i = 0; i < kWindows; i += 8) {
    Bins8 w, x;
    std::memcpy(&w, span + i, sizeof w);
    std::memcpy(&x, h + i + kWindow - 1, sizeof x);
    w = x > w ? x : w;
    // Running least within the eight: shifts by 1, 2 and 4 bins.
    Bins8 t = __builtin_shufflevector(w, top, 8, 0, 1, 2, 3, 4, 5, 6);
    w = t < w ? t : w;
    t = __builtin_shufflevector(w, top, 8, 8, 0, 1, 2, 3, 4, 5);
    w = t < w ? t : w;
    t = __builtin_shufflevector(w, top, 8, 8, 8, 8, 0, 1, 2, 3);
    w = t < w ? t : w;
    const Bins8 carried = Bins8{} + floor;
    w = carried < w ? carried : w;
    floor = w[7];
    x -= w;
    x = x > 0 ? x : Bins8{};
    std::memcpy(excess + i + kWindow - 1, &x, sizeof x);
  }
  // The tallest excess in bins 1 .. 637 (the first of equals; none: bin 0,
  // whose excess is zero): the height first, a loop the compiler runs on
  // vectors, then where it first stands.
  int32_t tallest = 0;
  int32_t m = 0;
#if defined(__ARM_NEON)
  {
    // Bins 1 .. 636 four at a time, then 637; then the first bin holding
    // the height, four at a time to the four that hold it.
    int32x4_t most = vdupq_n_s32(0);
    for (int32_t i = 1; i + 4 <= 637; i += 4) most = vmaxq_s32(most, vld1q_s32(excess + i));
    const int32x2_t t = vpmax_s32(vget_low_s32(most), vget_high_s32(most));
    tallest = std::max(std::max(vget_lane_s32(t, 0), vget_lane_s32(t, 1)), excess[637]);
    if (tallest > 0) {
      const int32x4_t want = vdupq_n_s32(tallest);
      while (m + 4 <= 638) {
        const uint32x4_t same = vceqq_s32(vld1q_s32(excess + m), want);
        const uint32x2_t u = vorr_u32(vget_low_u32(same), vget_high_u32(same));
        if ((vget_lane_u32(u, 0) | vget_lane_u32(u, 1)) != 0) break;
        m += 4;
      }
      while (excess[m] != tallest) ++m;
    }
  }
#else
  for (int32_t i = 1; i <= 637; ++i) tallest = std::max(tallest, excess[i]);
  if (tallest > 0)
    while (excess[m] != tallest) ++m;
#endif
  if (m == 0 || excess[m] + excess[m + 1] + excess[m + 2] == 0) return none;
  int32_t start = -1;
  for (int32_t j = m - 1; j >= 0; --j)
    if (excess[j] == 0 && excess[j + 1] == 0 && excess[j + 2] == 0) {
      start = j + 3;
      break;
    }
  if (start < 0) return none;
  // The last bin holding any excess (at least the start, which holds some):
  // eight bins at a time from the top while they are all empty (the excess
  // usually ends far below it), then bin by bin.
  int32_t lastHeld = kHalfBins - 1;
  static_assert(kHalfBins % 8 == 0);
  while (lastHeld - 7 > start) {
    Bins4 a, b;
    std::memcpy(&a, excess + lastHeld - 7, sizeof a);
    std::memcpy(&b, excess + lastHeld - 3, sizeof b);
    const Bins4 any = a | b;
    if ((any[0] | any[1] | any[2] | any[3]) != 0) break;
    lastHeld -= 8;
  }
  while (lastHeld > start && excess[lastHeld] == 0) --lastHeld;
  // Each refinement pass takes, from bin r up, the last bin whose running
  // excess stays under half the total (a) and the last bin holding any (z).
  // Sums from every bin to the last one held, made once from the spike's
  // start, give both without a walk: the running excess only grows, so a is
  // found by bisection. No bin above the last one held adds anything, so the
  // sums stop there: r never passes it (a lies below it, so 2 a - z does),
  // and the running excess reaches the whole total at it, at or above half.
  int64_t fromBin[kHalfBins + 1];
  fromBin[lastHeld + 1] = 0;
  for (int32_t i = lastHeld; i >= start; --i) fromBin[i] = fromBin[i + 1] + excess[i];
  int32_t r = start;
  for (int32_t pass = 0; pass < 4; ++pass) {
    const int64_t half = fromBin[r] / 2;
    // Bins r .. low - 1 are those whose excess from r through them is < half.
    int32_t low = r, below = lastHeld + 1;
    while (low < below) {
      const int32_t mid = low + (below - low) / 2;
      if (fromBin[r] - fromBin[mid + 1] < half) {
        low = mid + 1;
      } else {
        below = mid;
      }
    }
    const int32_t a = low > r ? low - 1 : 0;
    const int32_t z = lastHeld >= r && excess[lastHeld] != 0 ? lastHeld : 0;
    r = std::max(2 * a - z, start);
  }
  return {static_cast<float>(start) * width, static_cast<float>(r) * width};
}

// A sample x of the tilted frame counts in the short-term top bin
// clamp(truncInt(x / w), 0, 639), the bottom bin clamp(-truncInt(x / w), 0,
// 639) and the long-term bin clamp(640 + truncInt(x) / 64, 0, 1279). The
// bins are worked out a chunk at a time before they are counted, on vectors:
// a NaN counts as 0 (as truncInt takes it), a quotient is held within the
// bins it can reach before it is truncated (past them every value lands in
// the end bin, as the clamps put it), and truncInt(x) / 64, whose division
// truncates, is the truncated x / 64 (exact: a power of two).
void DeclipChannel::countHistograms(int32_t n, float inverseWidth, int32_t* slot) {
  typedef float Floats8 __attribute__((vector_size(32)));
  constexpr int32_t kChunk = 256;
  const Floats8 zero{}, shortEnd = zero + float(kHalfBins - 1);
  const Floats8 longLow = zero - float(kHalfBins), longHigh = zero + float(kHalfBins - 1);
  // Each sample counts once, in the signed bin truncInt(x / w) + 639 of
  // one histogram; the two half histograms are taken from it at the end (a
  // sample of bin 0 belongs to both halves).
  constexpr int32_t kMiddle = kHalfBins - 1;
  int32_t signedBins[2 * kHalfBins - 1] = {};
  int32_t shortBin[kChunk], longBin[kChunk];
  for (int32_t from = kEdge; from < n - kEdge; from += kChunk) {
    const int32_t count = std::min(kChunk, n - kEdge - from);
    // Eight at a time: a frame of 2^k samples (k >= 6) leaves whole eights
    // between its edges, and the last eight of a chunk reads no further.
    int32_t j = 0;
#if defined(__ARM_NEON)
    // Four at a time in NEON registers: GCC 12 ran the eight-float vectors
    // lane by lane on the scalar unit. The same steps: a NaN counts as 0,
    // the products clamped (no NaN is left, and the limits are no zeros, so
    // vmax and vmin decide as the compares do), then truncated. A product
    // NEON gives as 0 for a subnormal truncates to 0 either way.
    const float32x4_t shortLow4 = vdupq_n_f32(-float(kHalfBins - 1));
    const float32x4_t shortHigh4 = vdupq_n_f32(float(kHalfBins - 1));
    const float32x4_t longLow4 = vdupq_n_f32(-float(kHalfBins));
    const float32x4_t longHigh4 = vdupq_n_f32(float(kHalfBins - 1));
    const int32x4_t middle4 = vdupq_n_s32(kMiddle), half4 = vdupq_n_s32(kHalfBins);
    for (; j + 4 <= count; j += 4) {
      const float32x4_t x = vld1q_f32(tilted + from + j);
      uint32x4_t ordered;
      asm("vceq.f32 %q0, %q1, %q1" : "=w"(ordered) : "w"(x));
      const float32x4_t v = vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(x), ordered));
      const float32x4_t q =
          vminq_f32(vmaxq_f32(vmulq_n_f32(v, inverseWidth), shortLow4), shortHigh4);
      const int32x4_t k = vcvtq_s32_f32(q);
      vst1q_s32(shortBin + j, vaddq_s32(k, middle4));
      const float32x4_t l = vminq_f32(vmaxq_f32(vmulq_n_f32(v, 0.015625f), longLow4), longHigh4);
      vst1q_s32(longBin + j, vaddq_s32(vcvtq_s32_f32(l), half4));
    }
#endif
    for (; j < count; j += 8) {
      Floats8 x;
      std::memcpy(&x, tilted + from + j, sizeof x);
      const Floats8 v = x == x ? x : zero;
      Floats8 q = v * inverseWidth;
      q = q < -shortEnd ? -shortEnd : q;
      q = q > shortEnd ? shortEnd : q;
      const Bins8 k = __builtin_convertvector(q, Bins8) + kMiddle;
      Floats8 l = v * 0.015625f;
      l = l < longLow ? longLow : l;
      l = l > longHigh ? longHigh : l;
      const Bins8 b = __builtin_convertvector(l, Bins8) + kHalfBins;
      std::memcpy(shortBin + j, &k, sizeof k);
      std::memcpy(longBin + j, &b, sizeof b);
    }
    for (int32_t j = 0; j < count; ++j) signedBins[shortBin[j]] += 1;
    for (int32_t j = 0; j < count; ++j) slot[longBin[j]] += 1;
  }
  for (int32_t b = 0; b <= kMiddle; ++b) {
    shortTop_[0] += signedBins[b];
    shortBottom_[0] += signedBins[kMiddle + b];
  }
  for (int32_t b = 1; b <= kMiddle; ++b) {
    shortTop_[b] += signedBins[kMiddle + b];
    shortBottom_[b] += signedBins[kMiddle - b];
  }
}

void DeclipChannel::detectClipping(const float* raw, float peak) {
  const int32_t n = n_;
  std::memset(shortTop_, 0, sizeof(int32_t) * kHalfBins);
  std::memset(shortBottom_, 0, sizeof(int32_t) * kHalfBins);
  const float width = peak < 8192.0f ? 16.0f : (peak < 16384.0f ? 32.0f : 64.0f);
  spectrumOf(raw);

  // Tilt.
  float t;
  if (!s.tiltDetection) {
    t = s.defaultTilt;
    gateOpen = 1;
  } else {
    t = searchTilt();
  }
  currentTilt = t;
  rotateInto(t, true);

  // The short-term half histograms and the frame's slot of the long-term
  // history (one slot per frame).
  std::memset(clipMask, 0, sizeof(int32_t) * n);
  uint16_t* slot = ring_ + size_t{kRingBins} * ringWrite_;
  static_assert(kRingBins % 8 == 0);
  if (ringFull_) {
    int32_t b = 0;
#if defined(__ARM_NEON)
    for (; b < kRingBins; b += 8) {
      const uint16x8_t old = vld1q_u16(slot + b);
      vst1q_s32(ringSum_ + b, vsubq_s32(vld1q_s32(ringSum_ + b),
                                        vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(old)))));
      vst1q_s32(ringSum_ + b + 4, vsubq_s32(vld1q_s32(ringSum_ + b + 4),
                                            vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(old)))));
    }
#endif
    for (; b < kRingBins; ++b) ringSum_[b] -= slot[b];
  }
  std::memset(frameBins_, 0, sizeof(int32_t) * kRingBins);
  countHistograms(n, 1.0f / width, frameBins_);
  // The history's sums take the frame's bins whole (whole numbers: the same
  // sums as counting each sample into them).
  {
    int32_t b = 0;
#if defined(__ARM_NEON)
    // The slot keeps each count's low 16 bits, as the cast does.
    for (; b < kRingBins; b += 8) {
      const int32x4_t lo = vld1q_s32(frameBins_ + b), hi = vld1q_s32(frameBins_ + b + 4);
      vst1q_s32(ringSum_ + b, vaddq_s32(vld1q_s32(ringSum_ + b), lo));
      vst1q_s32(ringSum_ + b + 4, vaddq_s32(vld1q_s32(ringSum_ + b + 4), hi));
      vst1q_u16(slot + b, vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(lo)),
                                       vmovn_u32(vreinterpretq_u32_s32(hi))));
    }
#endif
    for (; b < kRingBins; ++b) {
      ringSum_[b] += frameBins_[b];
      slot[b] = static_cast<uint16_t>(frameBins_[b]);
    }
  }
  auto levels = [](const int32_t* bins, int64_t target, float* top, float* bottom) {
    *top = *bottom = 0.0f;
    const int32_t low = firstBinOver(bins, 0, 1, kHalfBins, target);
    if (low >= 0) *bottom = static_cast<float>((kHalfBins - low) * 64);
    const int32_t high = firstBinOver(bins, kRingBins - 1, -1, kRingBins - kHalfBins, target);
    if (high >= 0) *top = static_cast<float>((high - kHalfBins) * 64);
  };
  float longTop, longBottom, shortTopLevel, shortBottomLevel;
  levels(ringSum_,
         static_cast<int64_t>(static_cast<float>(ringLength_) * static_cast<float>(n - 64) *
                              s.ignoreLoudestLong * 0.01f),
         &longTop, &longBottom);
  levels(frameBins_, static_cast<int64_t>(s.ignoreLoudestShort * 40.96f), &shortTopLevel,
         &shortBottomLevel);
  if (++ringWrite_ >= ringLength_) {
    ringWrite_ = 0;
    ringFull_ = 1;
  }
  const float peakLevel[2] = {std::max(shortTopLevel, longTop),
                              std::max(shortBottomLevel, longBottom)};
  const float floorLevel = s.notClippedBelow - 1.0f;
  float likely[2], maybe[2], definitely[2];
  for (int32_t side = 0; side < 2; ++side) {
    likely[side] = std::max((peakLevel[side] - 2.0f) * s.marginLikely, floorLevel);
    maybe[side] = std::max((peakLevel[side] - 2.0f) * s.marginMaybe, floorLevel);
    definitely[side] = std::max((peakLevel[side] - 2.0f) * s.marginDefinitely, floorLevel);
  }

  // Clip levels from the histograms' spikes.
  const bool dynamic = s.adjustLikely || s.adjustMaybe;
  SpikeLevels shortSpike[2] = {{0, 0}, {0, 0}}, longSpike[2] = {{0, 0}, {0, 0}};
  if (!(s.declipIf == 2 && !dynamic)) {
    shortSpike[0] = findClipSpike(shortTop_, width);
    shortSpike[1] = findClipSpike(shortBottom_, width);
  }
  if (!(s.declipIf == 1 && !dynamic)) {
    int32_t half[kHalfBins];
    std::memcpy(half, ringSum_ + kHalfBins, sizeof(half));
    longSpike[0] = findClipSpike(half, 64.0f);
    for (int32_t j = 0; j < kHalfBins; ++j) half[j] = ringSum_[kHalfBins - 1 - j];
    longSpike[1] = findClipSpike(half, 64.0f);
  }
  float clip[2], dynamicMaybe[2];
  for (int32_t side = 0; side < 2; ++side) {
    const SpikeLevels& st = shortSpike[side];
    const SpikeLevels& lt = longSpike[side];
    const float shortLevel = s.symmetricOnly ? st.refined : st.first;
    const float longLevel = s.symmetricOnly ? lt.refined : lt.first;
    if (s.adjustLikely) likely[side] = std::max(likely[side], std::max(st.refined, lt.refined));
    dynamicMaybe[side] =
        s.adjustMaybe ? std::max(maybe[side], std::min(st.first, lt.first)) : maybe[side];
    switch (s.declipIf) {
      case 1:
        clip[side] = shortLevel;
        break;
      case 2:
        clip[side] = longLevel;
        break;
      case 3:
        clip[side] = std::min(shortLevel, longLevel);
        break;
      case 4:
        clip[side] =
            std::max(shortLevel, static_cast<float>(truncInt(longLevel * s.longTermMargin)));
        break;
      default:
        return;  // no rule: nothing marked
    }
  }
  clipLevelTop = clip[0];
  clipLevelBottom = clip[1];

  const float* x = tilted;
  if (gateOpen) {
    // Marks beyond the clip level, bridged over samples beyond the maybe level.
    const float top = std::max(clip[0], maybe[0]), bottom = std::max(clip[1], maybe[1]);
    markBeyondClipLevels(x, n, top, bottom, maybe, clipMask);
    runTests(likely);
  }

  // Definite marks, and nothing below the dynamic maybe level.
  int32_t i = 0;
#if QL_BIN_LANES
  {
    using namespace bin_lanes;
    typedef int32_t I8 __attribute__((vector_size(32)));
    const F8 zero = F8{}, top = splat(definitely[0]), bottom = -splat(definitely[1]);
    const F8 maybeTop = splat(dynamicMaybe[0]), maybeBottom = -splat(dynamicMaybe[1]);
    const bool gate = gateOpen != 0, adjust = s.adjustMaybe != 0;
    for (; i + kLanes <= n; i += kLanes) {
      const F8 v = load(x + i);
      I8 mark;
      std::memcpy(&mark, clipMask + i, sizeof mark);
      if (gate) {
        mark = v >= top ? I8{} + 1 : mark;
        mark = v <= bottom ? I8{} + 2 : mark;
      }
      if (adjust)
        mark = ((v > zero) & (v < maybeTop)) | ((v < zero) & (v > maybeBottom)) ? I8{} : mark;
      std::memcpy(clipMask + i, &mark, sizeof mark);
    }
  }
#endif
#if defined(__ARM_NEON)
  // NEON's compares read a subnormal as zero: none is in a frame tilted on
  // NEON, and levels of at least 2^-126 in magnitude (or NaN) keep every
  // answer.
  auto fits = [](float level) { return !(std::fabs(level) < 0x1p-126f); };
  if (tiltedVectorSafe_ && fits(definitely[0]) && fits(definitely[1]) && fits(dynamicMaybe[0]) &&
      fits(dynamicMaybe[1])) {
    const float32x4_t top = vdupq_n_f32(definitely[0]), bottom = vdupq_n_f32(-definitely[1]);
    const float32x4_t maybeTop = vdupq_n_f32(dynamicMaybe[0]);
    const float32x4_t maybeBottom = vdupq_n_f32(-dynamicMaybe[1]);
    const int32x4_t one = vdupq_n_s32(1), two = vdupq_n_s32(2);
    const bool gate = gateOpen != 0, adjust = s.adjustMaybe != 0;
    for (; i + 4 <= n; i += 4) {
      const float32x4_t v = vld1q_f32(x + i);
      int32x4_t mark = vld1q_s32(clipMask + i);
      if (gate) {
        mark = vbslq_s32(neonAtLeast(v, top), one, mark);
        mark = vbslq_s32(neonAtMost(v, bottom), two, mark);
      }
      if (adjust) {
        const uint32x4_t quiet = vorrq_u32(vandq_u32(neonAboveZero(v), neonBelow(v, maybeTop)),
                                           vandq_u32(neonBelowZero(v), neonAbove(v, maybeBottom)));
        mark = vbicq_s32(mark, vreinterpretq_s32_u32(quiet));
      }
      vst1q_s32(clipMask + i, mark);
    }
  }
#endif
  for (; i < n; ++i) {
    if (gateOpen) {
      if (x[i] >= definitely[0]) clipMask[i] = 1;
      if (x[i] <= -definitely[1]) clipMask[i] = 2;
    }
    if (s.adjustMaybe &&
        ((x[i] > 0.0f && x[i] < dynamicMaybe[0]) || (x[i] < 0.0f && x[i] > -dynamicMaybe[1])))
      clipMask[i] = 0;
  }
  applyVeil();
}

namespace {

// Each side's extreme starts from 0, so it is beyond q when 0 is or when
// any sample is; a NaN sample is beyond nothing, as it never becomes the
// running extreme.
template <bool kTop>
[[gnu::always_inline]] inline bool sidesBeyond(const float* x, int32_t n, int32_t j, float q) {
  auto beyond = [q](float v) { return kTop ? v > q : v < q; };
  if (beyond(0.0f)) return true;
#if QL_BIN_LANES
  if (j >= 10 && j + 10 <= n) {
    using namespace bin_lanes;
    const F8 level = splat(q);
    auto any = [&](const float* p) {
      // Lanes 0-7 and 2-9 of the ten samples.
      const F8 a = load(p), b = load(p + 2);
      const auto hit = kTop ? (a > level) | (b > level) : (a < level) | (b < level);
      return _mm256_movemask_ps(__m256(hit)) != 0;
    };
    return any(x + j - 10) && any(x + j);
  }
#elif defined(__ARM_NEON)
  // NEON compares a subnormal sample as its zero, which q, at least 2^-126
  // in magnitude (NaN is not), orders alike.
  if (j >= 10 && j + 10 <= n && std::fabs(q) >= 0x1p-126f) {
    const float32x4_t level = vdupq_n_f32(q);
    auto hit = [&](const float* p) {
      return kTop ? neonAbove(vld1q_f32(p), level) : neonBelow(vld1q_f32(p), level);
    };
    auto any = [&](const float* p) {  // samples p .. p + 9
      const uint32x4_t h = vorrq_u32(vorrq_u32(hit(p), hit(p + 4)), hit(p + 6));
      const uint32x2_t m = vorr_u32(vget_low_u32(h), vget_high_u32(h));
      return (vget_lane_u32(m, 0) | vget_lane_u32(m, 1)) != 0;
    };
    return any(x + j - 10) && any(x + j);
  }
#endif
  bool before = false, after = false;
  for (int32_t k = std::max(0, j - 10); k < j && !before; ++k) before = beyond(x[k]);
  for (int32_t k = j; k < std::min(n, j + 10) && !after; ++k) after = beyond(x[k]);
  return before && after;
}

}  // namespace

void markBeyondClipLevels(const float* x, int32_t n, float top, float bottom, const float maybe[2],
                          int32_t* clipMask) {
  int32_t lastTop = -1, lastBottom = -1;
#if defined(__ARM_NEON)
  // NEON compares a subnormal sample as its zero, which levels of at least
  // 2^-126 in magnitude (or NaN) order alike.
  auto fits = [](float level) { return !(std::fabs(level) < 0x1p-126f); };
  const bool vector = fits(top) && fits(bottom) && fits(maybe[0]) && fits(maybe[1]);
  const float32x4_t high = vdupq_n_f32(top), low = vdupq_n_f32(-bottom);
  const float32x4_t maybeHigh = vdupq_n_f32(maybe[0]), maybeLow = vdupq_n_f32(-maybe[1]);
  auto any = [](uint32x4_t m) {
    const uint32x2_t t = vorr_u32(vget_low_u32(m), vget_high_u32(m));
    return (vget_lane_u32(t, 0) | vget_lane_u32(t, 1)) != 0;
  };
#endif
  for (int32_t i = 0; i < n; ++i) {
#if defined(__ARM_NEON)
    // As below, eight samples at a time.
    if (vector && i % 8 == 0 && i + 8 <= n) {
      const float32x4_t a = vld1q_f32(x + i), b = vld1q_f32(x + i + 4);
      const uint32x4_t reach = vorrq_u32(vorrq_u32(neonAtLeast(a, high), neonAtMost(a, low)),
                                         vorrq_u32(neonAtLeast(b, high), neonAtMost(b, low)));
      if (!any(reach)) {
        if (any(vorrq_u32(neonBelow(a, maybeHigh), neonBelow(b, maybeHigh)))) lastTop = -1;
        if (any(vorrq_u32(neonAbove(a, maybeLow), neonAbove(b, maybeLow)))) lastBottom = -1;
        i += 7;
        continue;
      }
    }
#endif
#if QL_BIN_LANES
    // Eight samples none of which reaches either clip level mark
    // nothing: they only end the bridges, where one falls below the
    // maybe level (a NaN does neither, as below).
    if (i % bin_lanes::kLanes == 0 && i + bin_lanes::kLanes <= n) {
      using namespace bin_lanes;
      auto any = [](auto lanes) { return !_mm256_testz_ps(__m256(lanes), __m256(lanes)); };
      const F8 v = load(x + i);
      if (!any((v >= splat(top)) | (v <= -splat(bottom)))) {
        if (any(v < splat(maybe[0]))) lastTop = -1;
        if (any(v > -splat(maybe[1]))) lastBottom = -1;
        i += kLanes - 1;
        continue;
      }
    }
#endif
    if (x[i] >= top) {
      if (lastTop >= 0)
        for (int32_t j = lastTop + 1; j < i; ++j) clipMask[j] = 1;
      clipMask[i] = 1;
      lastTop = i;
    } else if (x[i] < maybe[0]) {
      lastTop = -1;
    }
    if (x[i] <= -bottom) {
      if (lastBottom >= 0)
        for (int32_t j = lastBottom + 1; j < i; ++j) clipMask[j] = 2;
      clipMask[i] = 2;
      lastBottom = i;
    } else if (x[i] > -maybe[1]) {
      lastBottom = -1;
    }
  }
}

bool beyondOnBothSides(const float* x, int32_t n, int32_t j, float q, bool top) {
  return top ? sidesBeyond<true>(x, n, j, q) : sidesBeyond<false>(x, n, j, q);
}

// Straight-line and surrounding-spike tests of every run of two or more
// equal marks that ends before the frame's last sample.
void DeclipChannel::runTests(const float likely[2]) {
  const int32_t n = n_;
  const float* x = tilted;
  int32_t start = 0;
  for (int32_t i = 1; i <= n; ++i) {
    // Inside a run of unmarked samples, eight more unmarked ones extend it.
    if (clipMask[start] == 0)
      while (i + 8 <= n && noClipMarks(clipMask + i)) i += 8;
    if (i < n && clipMask[i] == clipMask[start]) continue;
    const int32_t mark = clipMask[start];
    const int32_t len = i - start;
    const int32_t s0 = start;
    start = i;
    if (i >= n || mark == 0 || len < 2) continue;
    const bool top = mark == 1;
    const int32_t h = len / 2;
    auto extreme = [&](int32_t from, int32_t to, float* value, int32_t* at) {
      *value = x[from];
      *at = from;
      for (int32_t k = from + 1; k < to; ++k)
        if (top ? x[k] > *value : x[k] < *value) {
          *value = x[k];
          *at = k;
        }
    };
    float e1, e2;
    int32_t p1, p2;
    extreme(s0, s0 + h, &e1, &p1);
    extreme(s0 + h, s0 + len, &e2, &p2);
    const float d = static_cast<float>(p2 - p1);
    const float slope = (e2 - e1) / d;
    const float mid = static_cast<float>(s0 + h);
    const float y1 = e1 + slope * (mid - static_cast<float>(p1));
    const float y2 = e2 + slope * (mid - static_cast<float>(p2));
    const float y = top ? std::max(y1, y2) : std::min(y1, y2);
    float damped = slope * std::min(1.0f, 8.0f * d / static_cast<float>(len));
    if (top) damped *= std::min(1.0f, static_cast<float>(len) / 12.0f);
    const float margin = top ? -s.straightLineMargin * std::fabs(std::max(e1, e2))
                             : s.straightLineMargin * std::fabs(std::min(e1, e2));
    for (int32_t k = 0; k < len; ++k) {
      const int32_t j = s0 + k;
      const float reference = y + margin + damped * static_cast<float>(k - h);
      if (top ? (x[j] < reference && x[j] < likely[0]) : (x[j] > reference && x[j] > -likely[1]))
        clipMask[j] = 0;
    }
    if (s.shortTermMarginOn) {
      for (int32_t j = s0; j < s0 + len; ++j) {
        const float q = (1.0f + s.shortTermMargin) * x[j];
        if (top ? sidesBeyond<true>(x, n, j, q) : sidesBeyond<false>(x, n, j, q)) clipMask[j] = 0;
      }
    }
  }
}

#if QL_BIN_LANES || defined(__ARM_NEON)
namespace {

// Samples k .. n - 1 of the veils from their sweeps: each veil the outer of
// its forward and backward sweep (the bottom ones stored negated), as
// std::max and std::min choose, and the marks of the samples inside margin
// times both veils cleared.
void outerVeils(int32_t k, int32_t n, const float* x, float margin, float* topVeil,
                float* bottomVeil, const float* topBack, const float* bottomBack,
                int32_t* clipMask) {
  for (; k < n; ++k) {
    const float upper = std::max(topVeil[k], topBack[k]);
    const float lower = std::min(-bottomVeil[k], -bottomBack[k]);
    topVeil[k] = upper;
    bottomVeil[k] = lower;
    if (margin * lower < x[k] && x[k] < margin * upper) clipMask[k] = 0;
  }
}

}  // namespace
#endif

#if defined(__ARM_NEON)
namespace {

// Whether each lane is a zero of either sign or has a magnitude in
// [low, high] (float bits).
inline bool lanesZeroOrWithin(float32x4_t v, uint32_t low, uint32_t high) {
  const uint32x4_t a = vshlq_n_u32(vreinterpretq_u32_f32(v), 1);
  const uint32x4_t ok =
      vorrq_u32(vceqq_u32(a, vdupq_n_u32(0)),
                vcleq_u32(vsubq_u32(a, vdupq_n_u32(low << 1)), vdupq_n_u32((high - low) << 1)));
  uint32x2_t m = vpmin_u32(vget_low_u32(ok), vget_high_u32(ok));
  m = vpmin_u32(m, m);
  return vget_lane_u32(m, 0) != 0;
}

inline float32x4_t reversedLanes(float32x4_t v) {
  const float32x4_t r = vrev64q_f32(v);
  return vcombine_f32(vget_high_f32(r), vget_low_f32(r));
}

// The four veil lanes (top forward, top back, bottom forward, bottom back)
// and their decay factors.
struct VeilLanes {
  float32x4_t v, phi;
};

}  // namespace

// The veils' four sweeps on NEON, laid out as the x86-64 form above lays
// them (top forward, top back, then both of the bottom veil on negated
// samples, one lane each: every operation of a step commutes exactly with
// the sign). NEON flushes subnormals where the scalar sweep keeps them, so
// it runs only where none can arise: every sample 0 or of a magnitude in
// [2^-64, 2^64], each decay factor phi in [1/4, 1] (delta 0 or normal and
// not negative, so phi never falls below its restart or normal value), and
// each lane's veil 0 or in [2^-64, 2^64] when a stretch of sixteen steps
// starts (sixteen decays then stay above 2^-96). A stretch whose veils fail
// that takes the scalar step lane by lane. Answers false when the frame's
// samples or constants rule NEON out (then nothing is written).
bool neonVeilSweeps(const float* x, int32_t n, float normal, float spike, float delta, float margin,
                    float* topVeil, float* bottomVeil, float* sweeps, int32_t* clipMask) {
  constexpr uint32_t kLow = 0x1F800000u, kHigh = 0x5F800000u;  // 2^-64, 2^64
  const float restartPhi = spike + delta;
  const bool phiSafe = !(delta < 0.0f) && zeroOrWithin(delta, 0x0D800000u, 0x3F800000u) &&
                       std::min(restartPhi, normal) >= 0.25f && normal <= 1.0f &&
                       restartPhi <= 1.0f;
  if (!phiSafe || (n & 15) != 0 || !zeroOrWithin(margin, 0x35800000u, 0x49800000u) ||
      !neonZeroOrWithin(x, n, kLow, kHigh))
    return false;
  const float32x4_t normalV = vdupq_n_f32(normal), deltaV = vdupq_n_f32(delta);
  const float32x4_t restart = vdupq_n_f32(restartPhi);
  const uint32x4_t negateBottom = {0u, 0u, 0x80000000u, 0x80000000u};
  float* topBack = sweeps;
  float* bottomBack = sweeps + n;
  // Steps k .. k + 3 of the four sweeps; `vector` false: the scalar step.
  auto group = [&](VeilLanes& l, int32_t k, bool vector) {
    const float32x4x2_t pairs =
        vzipq_f32(vld1q_f32(x + k), reversedLanes(vld1q_f32(x + n - 4 - k)));
    auto samplesOf = [&](float32x2_t two) {
      return vreinterpretq_f32_u32(
          veorq_u32(vreinterpretq_u32_f32(vcombine_f32(two, two)), negateBottom));
    };
    const float32x4_t s0 = samplesOf(vget_low_f32(pairs.val[0]));
    const float32x4_t s1 = samplesOf(vget_high_f32(pairs.val[0]));
    const float32x4_t s2 = samplesOf(vget_low_f32(pairs.val[1]));
    const float32x4_t s3 = samplesOf(vget_high_f32(pairs.val[1]));
    float32x4_t w0, w1, w2, w3;
    if (vector) {
      auto step = [&](float32x4_t sample) {
        const float32x4_t candidate = vmulq_f32(l.v, l.phi);
        const uint32x4_t beyond = neonAbove(sample, candidate);
        l.v = vbslq_f32(beyond, sample, candidate);
        const float32x4_t phi = vbslq_f32(beyond, restart, vaddq_f32(l.phi, deltaV));
        l.phi = vbslq_f32(neonBelow(normalV, phi), normalV, phi);  // std::min(phi, normal)
        return l.v;
      };
      w0 = step(s0);
      w1 = step(s1);
      w2 = step(s2);
      w3 = step(s3);
    } else {
      float v[4], phi[4], samples[4][4], veils[4][4];
      vst1q_f32(v, l.v);
      vst1q_f32(phi, l.phi);
      vst1q_f32(samples[0], s0);
      vst1q_f32(samples[1], s1);
      vst1q_f32(samples[2], s2);
      vst1q_f32(samples[3], s3);
      for (int32_t j = 0; j < 4; ++j)
        for (int32_t lane = 0; lane < 4; ++lane) {
          const float candidate = v[lane] * phi[lane];
          if (samples[j][lane] > candidate) {
            v[lane] = samples[j][lane];
            phi[lane] = restartPhi;
          } else {
            v[lane] = candidate;
            phi[lane] += delta;
          }
          phi[lane] = std::min(phi[lane], normal);
          veils[j][lane] = v[lane];
        }
      l.v = vld1q_f32(v);
      l.phi = vld1q_f32(phi);
      w0 = vld1q_f32(veils[0]);
      w1 = vld1q_f32(veils[1]);
      w2 = vld1q_f32(veils[2]);
      w3 = vld1q_f32(veils[3]);
    }
    const float32x4x2_t low = vtrnq_f32(w0, w1), high = vtrnq_f32(w2, w3);
    vst1q_f32(topVeil + k, vcombine_f32(vget_low_f32(low.val[0]), vget_low_f32(high.val[0])));
    vst1q_f32(topBack + n - 4 - k,
              reversedLanes(vcombine_f32(vget_low_f32(low.val[1]), vget_low_f32(high.val[1]))));
    vst1q_f32(bottomVeil + k, vcombine_f32(vget_high_f32(low.val[0]), vget_high_f32(high.val[0])));
    vst1q_f32(bottomBack + n - 4 - k,
              reversedLanes(vcombine_f32(vget_high_f32(low.val[1]), vget_high_f32(high.val[1]))));
  };
  VeilLanes lanes{vreinterpretq_f32_u32(negateBottom), normalV};
  bool everyStretch = true;
  for (int32_t k = 0; k < n; k += 16) {
    const bool vector = lanesZeroOrWithin(lanes.v, kLow, kHigh);
    everyStretch = everyStretch && vector;
    for (int32_t j = k; j < k + 16; j += 4) group(lanes, j, vector);
  }
  // Each sample's veils are the outer of its two sweeps, as std::max and
  // std::min choose; the bottom ones back to their sign.
  int32_t k = 0;
  if (everyStretch) {
    // Veils then 0 or in [2^-96, 2^64], margin 0 or in [2^-20, 2^20]: the
    // products are 0 or normal.
    const float32x4_t scale = vdupq_n_f32(margin);
    const uint32x4_t sign = vdupq_n_u32(0x80000000u);
    auto flipped = [&](const float* p) {
      return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(vld1q_f32(p)), sign));
    };
    for (; k < n; k += 4) {
      const float32x4_t forward = vld1q_f32(topVeil + k), back = vld1q_f32(topBack + k);
      const float32x4_t upper = vbslq_f32(neonBelow(forward, back), back, forward);
      const float32x4_t lowForward = flipped(bottomVeil + k), lowBack = flipped(bottomBack + k);
      const float32x4_t lower = vbslq_f32(neonBelow(lowBack, lowForward), lowBack, lowForward);
      vst1q_f32(topVeil + k, upper);
      vst1q_f32(bottomVeil + k, lower);
      const float32x4_t xk = vld1q_f32(x + k);
      const uint32x4_t inside =
          vandq_u32(neonBelow(vmulq_f32(scale, lower), xk), neonBelow(xk, vmulq_f32(scale, upper)));
      int32_t* marks = clipMask + k;
      vst1q_s32(marks, vbslq_s32(inside, vdupq_n_s32(0), vld1q_s32(marks)));
    }
  }
  outerVeils(k, n, x, margin, topVeil, bottomVeil, topBack, bottomBack, clipMask);
  return true;
}
#endif

// The veil: an envelope that decays from every peak (faster near spikes);
// a sample well inside it is a programme sample, not a clipped one.
void DeclipChannel::applyVeil() {
  const int32_t n = n_;
  const float* x = tilted;
  const float r = std::max(sampleRate, 1.0f);
  const float normal = std::exp2(-(1000.0f / r) * s.veilNormalDown / 6.0f);
  const float spike = std::exp2(-(1000.0f / r) * s.veilSpikeDown / 6.0f);
  const float delta = (normal - spike) / (r * std::max(s.veilSpeedDropTime * 0.001f, 1e-10f));
  // One step of a veil's sweep: it follows a sample beyond it, else decays.
  auto step = [&](float& v, float& phi, float sample, bool upper) {
    const float candidate = v * phi;
    if (upper ? sample > candidate : sample < candidate) {
      v = sample;
      phi = spike + delta;
    } else {
      v = candidate;
      phi += delta;
    }
    phi = std::min(phi, normal);
  };
  const float margin = s.veilMargin;
#if QL_BIN_LANES
  {
    // The four sweeps are independent chains: the top and bottom veils
    // forward from sample 0 and back from sample n - 1, one lane each, so a
    // step costs one chain's latency instead of four. The bottom veil runs
    // on the negated samples as a top veil: every operation of its step
    // (the product, the comparison, the choice) commutes exactly with the
    // sign, so the negated lane holds exactly -bottom (it starts at -0 for
    // the scalar sweep's +0). Each lane's operations are the scalar step's
    // in its order (IEEE products and sums, the comparison false on NaN,
    // std::min's choice), so the veils and the marks keep their bits.
    const __m128 normalV = _mm_set1_ps(normal), deltaV = _mm_set1_ps(delta);
    const __m128 restart = _mm_set1_ps(spike + delta);
    const __m128 negateBottom = _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f);
    __m128 v = negateBottom, phi = normalV;
    // The forward sweeps go straight to the veils (the bottom one negated
    // for now), the backward ones to two rows of the scratch.
    float* topBack = veilSweeps_;
    float* bottomBack = veilSweeps_ + n;
    // Four steps at a time (n is a multiple of four): their samples loaded
    // as two rows, their veils stored as four after a transpose.
    for (int32_t k = 0; k < n; k += 4) {
      // Lanes: top forward (at k), top back (at n - 1 - k), then the same
      // two of the bottom veil.
      const __m128 ahead = _mm_loadu_ps(x + k);
      const __m128 back = _mm_shuffle_ps(_mm_loadu_ps(x + n - 4 - k), _mm_loadu_ps(x + n - 4 - k),
                                         _MM_SHUFFLE(0, 1, 2, 3));
      const __m128 first = _mm_unpacklo_ps(ahead, back), second = _mm_unpackhi_ps(ahead, back);
      const __m128 samples[4] = {_mm_movelh_ps(first, first), _mm_movehl_ps(first, first),
                                 _mm_movelh_ps(second, second), _mm_movehl_ps(second, second)};
      __m128 veils[4];
      for (int32_t j = 0; j < 4; ++j) {
        const __m128 sample = _mm_xor_ps(samples[j], negateBottom);
        const __m128 candidate = _mm_mul_ps(v, phi);
        const __m128 beyond = _mm_cmpgt_ps(sample, candidate);
        v = _mm_blendv_ps(candidate, sample, beyond);
        phi = _mm_blendv_ps(_mm_add_ps(phi, deltaV), restart, beyond);
        phi = _mm_min_ps(normalV, phi);  // std::min(phi, normal)
        veils[j] = v;
      }
      _MM_TRANSPOSE4_PS(veils[0], veils[1], veils[2], veils[3]);
      _mm_storeu_ps(topVeil + k, veils[0]);
      _mm_storeu_ps(topBack + n - 4 - k,
                    _mm_shuffle_ps(veils[1], veils[1], _MM_SHUFFLE(0, 1, 2, 3)));
      _mm_storeu_ps(bottomVeil + k, veils[2]);
      _mm_storeu_ps(bottomBack + n - 4 - k,
                    _mm_shuffle_ps(veils[3], veils[3], _MM_SHUFFLE(0, 1, 2, 3)));
    }
    // Each sample's veils are the outer of its two sweeps, as std::max and
    // std::min choose (bin_lanes' lanes), eight at a time.
    using namespace bin_lanes;
    const F8 scale = splat(margin);
    int32_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
      const F8 upper = max(load(topVeil + k), load(topBack + k));
      const F8 lower = min(-load(bottomVeil + k), -load(bottomBack + k));
      store(topVeil + k, upper);
      store(bottomVeil + k, lower);
      const F8 xk = load(x + k);
      const auto inside = (scale * lower < xk) & (xk < scale * upper);
      typedef int32_t I8 __attribute__((vector_size(32)));
      I8 marks;
      std::memcpy(&marks, clipMask + k, sizeof marks);
      marks = inside ? I8{} : marks;
      std::memcpy(clipMask + k, &marks, sizeof marks);
    }
    outerVeils(k, n, x, margin, topVeil, bottomVeil, topBack, bottomBack, clipMask);
    return;
  }
#endif
#if defined(__ARM_NEON)
  if (neonVeilSweeps(x, n, normal, spike, delta, margin, topVeil, bottomVeil, veilSweeps_,
                     clipMask))
    return;
#endif
  // Both veils sweep forward, then back; a sample's veils are final when the
  // backward sweep has passed it, so it is judged there.
  float top = 0.0f, topPhi = normal, bottom = 0.0f, bottomPhi = normal;
  for (int32_t k = 0; k < n; ++k) {
    step(top, topPhi, x[k], true);
    step(bottom, bottomPhi, x[k], false);
    topVeil[k] = top;
    bottomVeil[k] = bottom;
  }
  top = bottom = 0.0f;
  topPhi = bottomPhi = normal;
  for (int32_t k = n - 1; k >= 0; --k) {
    step(top, topPhi, x[k], true);
    step(bottom, bottomPhi, x[k], false);
    const float upper = std::max(topVeil[k], top), lower = std::min(bottomVeil[k], bottom);
    topVeil[k] = upper;
    bottomVeil[k] = lower;
    if (margin * lower < x[k] && x[k] < margin * upper) clipMask[k] = 0;
  }
}

}  // namespace quillon
