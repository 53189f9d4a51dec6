#include "blocks/stereo/stereo_image_block.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>

#include "blocks/circle_constants.h"
#include "blocks/common/bin_lanes.h"
#include "blocks/common/block_common.h"
#include "blocks/spectrum_layout.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "blocks/common/vfp_lanes.h"
#include "dsp/neon_compare.h"
#endif

namespace quillon {

namespace {

constexpr float kEps = 1e-23f;

using Bin = std::complex<float>;

float mag(Bin x) { return std::sqrt(std::norm(x) + kEps); }

Bin* binsOf(float* spectrum) { return reinterpret_cast<Bin*>(spectrum); }

}  // namespace

namespace {

// The plain limiter's envelope (d = 0.5, s = 0) over whole lanes: each bin
// the largest of the magnitudes around it, halved once per bin of
// distance. The passes one bin after the other give
//   forward: F = max over j of g^(127 - j)(m[j]),
//   backward: envelope[k] = max(max over k <= j < 127 of g^(j - k)(m[j]),
//                               g^(127 - k)(F)),
// g(x) the rounded x * 0.5, since g is monotone and so g(max(a, b)) =
// max(g(a), g(b)). Every m is at least 1e-9, and a term is only the result
// if it is at least as large as m[k]: then each halving on its way was of a
// normal number and exact, and the term is m[j] times a power of two,
// which one product gives with the same bits. A smaller term loses either
// way. NaN magnitudes (which the max keeps by position) take the passes.
#if QL_BIN_LANES || defined(__ARM_NEON)
struct HalvingPowers {
  // 2^-(127 - j) as a product of two normal factors, and 2^-(8 - i).
  float first[BandLimiterBlock::kBins], second[BandLimiterBlock::kBins], carry[8];
};
constexpr HalvingPowers makeHalvingPowers() {
  HalvingPowers p{};
  for (int32_t j = 0; j < BandLimiterBlock::kBins; ++j) {
    const int32_t a = std::min(127 - j, 64), b = 127 - j - a;
    p.first[j] = p.second[j] = 1.0f;
    for (int32_t i = 0; i < a; ++i) p.first[j] *= 0.5f;
    for (int32_t i = 0; i < b; ++i) p.second[j] *= 0.5f;
  }
  for (int32_t i = 0; i < 8; ++i) {
    p.carry[i] = 1.0f;
    for (int32_t q = i; q < 8; ++q) p.carry[i] *= 0.5f;
  }
  return p;
}
constexpr HalvingPowers kHalvingPowers = makeHalvingPowers();
#endif

bool halvingEnvelope(const float* m, float* envelope) {
#if QL_BIN_LANES
  using namespace bin_lanes;
  constexpr int32_t kBins = BandLimiterBlock::kBins;
  static_assert(kBins == 128 && kBins % kLanes == 0);
  int32_t top = 0;
  for (int32_t k = 0; k < kBins; ++k) {
    int32_t word;
    std::memcpy(&word, m + k, sizeof word);
    top = std::max(top, word & 0x7FFFFFFF);
  }
  if (top > 0x7F800000) return false;  // a NaN
  const HalvingPowers& p = kHalvingPowers;
  F8 acc = F8{};
  for (int32_t k = 0; k < kBins; k += kLanes)
    acc = max(acc, load(m + k) * load(p.first + k) * load(p.second + k));
  float forward = acc[0];
  for (int32_t i = 1; i < kLanes; ++i) forward = std::max(forward, acc[i]);
  float carry = 0.0f;  // the block above's first bin; none above the top
  for (int32_t k = kBins - kLanes; k >= 0; k -= kLanes) {
    F8 v = load(m + k);
    if (k == kBins - kLanes) v[kLanes - 1] = forward;
    v = max(v, __builtin_shufflevector(v, F8{}, 1, 2, 3, 4, 5, 6, 7, 8) * splat(0.5f));
    v = max(v, __builtin_shufflevector(v, F8{}, 2, 3, 4, 5, 6, 7, 8, 8) * splat(0.25f));
    v = max(v, __builtin_shufflevector(v, F8{}, 4, 5, 6, 7, 8, 8, 8, 8) * splat(0.0625f));
    v = max(v, splat(carry) * load(p.carry));
    store(envelope + k, v);
    carry = v[0];
  }
  return true;
#elif defined(__ARM_NEON)
  // The same passes four lanes wide. NEON flushes subnormal products to
  // zero: only a forward term can be one, it is then far below m[127] (at
  // least 1e-9), which the forward value is at least, and loses either way;
  // every other product is of a value of at least 1e-9 by a power of two of
  // at least 2^-4, normal and exact. The compares see no subnormal operand
  // that could change their answer.
  constexpr int32_t kBins = BandLimiterBlock::kBins;
  static_assert(kBins == 128);
  uint32x4_t top = vdupq_n_u32(0);
  for (int32_t k = 0; k < kBins; k += 4)
    top = vmaxq_u32(top,
                    vandq_u32(vreinterpretq_u32_f32(vld1q_f32(m + k)), vdupq_n_u32(0x7FFFFFFFu)));
  const uint32x2_t t2 = vpmax_u32(vget_low_u32(top), vget_high_u32(top));
  if (vget_lane_u32(vpmax_u32(t2, t2), 0) > 0x7F800000u) return false;  // a NaN
  const HalvingPowers& p = kHalvingPowers;
  // std::max(a, b): b where a < b.
  auto most = [](float32x4_t a, float32x4_t b) { return vbslq_f32(neonBelow(a, b), b, a); };
  float32x4_t acc = vdupq_n_f32(0.0f);
  for (int32_t k = 0; k < kBins; k += 4)
    acc = most(acc, vmulq_f32(vmulq_f32(vld1q_f32(m + k), vld1q_f32(p.first + k)),
                              vld1q_f32(p.second + k)));
  float forward = vgetq_lane_f32(acc, 0);
  forward = std::max(forward, vgetq_lane_f32(acc, 1));
  forward = std::max(forward, vgetq_lane_f32(acc, 2));
  forward = std::max(forward, vgetq_lane_f32(acc, 3));
  const float32x4_t zero = vdupq_n_f32(0.0f), half = vdupq_n_f32(0.5f),
                    quarter = vdupq_n_f32(0.25f);
  const float32x4_t carryPowers = {0.0625f, 0.125f, 0.25f, 0.5f};
  float carry = 0.0f;  // the block above's first bin; none above the top
  for (int32_t k = kBins - 4; k >= 0; k -= 4) {
    float32x4_t v = vld1q_f32(m + k);
    if (k == kBins - 4) v = vsetq_lane_f32(forward, v, 3);
    v = most(v, vmulq_f32(vextq_f32(v, zero, 1), half));
    v = most(v, vmulq_f32(vextq_f32(v, zero, 2), quarter));
    v = most(v, vmulq_f32(vdupq_n_f32(carry), carryPowers));
    vst1q_f32(envelope + k, v);
    carry = vgetq_lane_f32(v, 0);
  }
  return true;
#else
  (void)m, (void)envelope;
  return false;
#endif
}

#if defined(__ARM_NEON)
// Values NEON squares and scales as the scalar unit does: zeros and
// magnitudes from 2^-63 (whose squares are normal) up to infinity, no NaN
// (NEON makes every NaN the default one). Sums of such squares are of
// values at or above zero and stay normal.
constexpr uint32_t kLeastSquared = 64u << 23, kNoNaN = 0x7F800000u;

// re re + im im of four bins, their values into `seen`.
inline float32x4_t neonPowers(const float32x4x2_t& bins, NeonMagnitudeRange& seen) {
  seen.add(bins.val[0]);
  seen.add(bins.val[1]);
  return vaddq_f32(vmulq_f32(bins.val[0], bins.val[0]), vmulq_f32(bins.val[1], bins.val[1]));
}

// The limiter's magnitudes m of four bins at a time, the root on the
// scalar unit; false (m unusable) where a reference value is not one of
// those.
bool neonMagnitudes(const float* refL, const float* refR, float* m) {
  NeonMagnitudeRange seen;
  const float32x4_t floor = vdupq_n_f32(1e-9f);
  for (int32_t k = 0; k < BandLimiterBlock::kBins; k += 4) {
    const float32x4x2_t l = vld2q_f32(refL + 2 * k), r = vld2q_f32(refR + 2 * k);
    const float32x4_t l2 = neonPowers(l, seen), r2 = neonPowers(r, seen);
    vst1q_f32(m + k, vaddq_f32(vfp_lanes::roots(vaddq_f32(l2, r2)), floor));
  }
  return seen.inside(kLeastSquared, kNoNaN);
}

// The targets' gains (into g) of four bins at a time, the root and the
// quotient on the scalar unit; false where a target value is not one NEON
// takes, or a gain is neither zero nor at least 2^-63 (its products with
// the targets would not all be normal). f x envelope of a NaN or infinite
// envelope gives a gain of 1 or a NaN quotient's 1 on either unit.
bool neonTargetGains(const float* tgtL, const float* tgtR, const float* envelope, float f,
                     bool louderChannel, float* g) {
  NeonMagnitudeRange seen, gains;
  const float32x4_t floor = vdupq_n_f32(1e-9f), one = vdupq_n_f32(1.0f), factor = vdupq_n_f32(f);
  for (int32_t k = 0; k < BandLimiterBlock::kBins; k += 4) {
    const float32x4x2_t l = vld2q_f32(tgtL + 2 * k), r = vld2q_f32(tgtR + 2 * k);
    const float32x4_t l2 = neonPowers(l, seen), r2 = neonPowers(r, seen);
    // std::max(l2, r2): r2 where l2 < r2.
    const float32x4_t pick =
        louderChannel ? vbslq_f32(neonBelow(l2, r2), r2, l2) : vaddq_f32(l2, r2);
    const float32x4_t t = vaddq_f32(vfp_lanes::roots(pick), floor);
    const float32x4_t q = vfp_lanes::quotients(vmulq_f32(factor, vld1q_f32(envelope + k)), t);
    // std::min(1, q): q where q < 1 (a subnormal q is below 1 either way).
    const float32x4_t gain = vbslq_f32(neonBelow(q, one), q, one);
    gains.add(gain);
    vst1q_f32(g + k, gain);
  }
  return seen.inside(kLeastSquared, kNoNaN) && gains.inside(kLeastSquared, kNoNaN);
}
#endif

}  // namespace

BandLimiterBlock::BandLimiterBlock() {
  std::memset(windows, 0, sizeof windows);
  std::memset(envelope, 0, sizeof envelope);
  setGeometry(kOrder);
  BandLimiterBlock::reset();
  windowsNeeded = 1;
  limiterOn = 1;
}

void BandLimiterBlock::reset() {
  ProcessingBlock::reset();
  words[0] = words[1] = 0;
  limiterOn = 0;
  spare = 0;
  strong = 0;
  word = 0;
}

void BandLimiterBlock::setGeometry(int32_t n) {
  sizeLog2 = n;
  blockSize = 1 << n;
  blockMask = blockSize - 1;
  halfSize = blockSize / 2;
  halfMask = halfSize - 1;
  hop = halfSize >> hopShift;
  workLength = 2 * blockSize;
  blockLength = 2 * (blockSize - hop);
  overlapLength = 2 * (blockSize - 2 * hop);
  ringLength = blockLength + 2;
  fillPosition = blockLength + 1;
  pendingCount = pendingAux = 0;
}

void BandLimiterBlock::buildWindows() {
  for (int32_t r = 1; r < kWindowSlots; ++r) {
    const int32_t len = 1 << r;
    for (int32_t j = 0; j < len; ++j)
      windows[r][j] = float(std::sin(3.14159265358979323846 * j / len));
  }
  windowsNeeded = 0;
}

void BandLimiterBlock::limitSpectrum(const float* refL, const float* refR, float* tgtL, float* tgtR,
                                     bool louderChannel) {
  const float d = strong ? 0.75f : 0.5f;
  const float f = strong ? 1.2f : 1.0f;
  const float s = strong ? 1.0f : 0.0f;
  float m[kBins], e[kBins];
#if QL_BIN_LANES
  static_assert(kBins % bin_lanes::kLanes == 0);
  for (int32_t k = 0; k < kBins; k += bin_lanes::kLanes) {
    using namespace bin_lanes;
    F8 lr, li, rr, ri;
    loadPairs(refL + 2 * k, lr, li);
    loadPairs(refR + 2 * k, rr, ri);
    store(m + k, sqrt(lr * lr + li * li + (rr * rr + ri * ri)) + splat(1e-9f));
  }
#else
#if defined(__ARM_NEON)
  if (!neonMagnitudes(refL, refR, m))
#endif
    for (int32_t k = 0; k < kBins; ++k) {
      const float l2 = refL[2 * k] * refL[2 * k] + refL[2 * k + 1] * refL[2 * k + 1];
      const float r2 = refR[2 * k] * refR[2 * k] + refR[2 * k + 1] * refR[2 * k + 1];
      m[k] = std::sqrt(l2 + r2) + 1e-9f;
    }
#endif
  if (!(strong == 0 && halvingEnvelope(m, envelope))) {
    float prev = 0.0f;
    for (int32_t k = 0; k < kBins; ++k) {
      e[k] = k > 0 ? std::max(m[k], s * m[k - 1]) : m[k];
      envelope[k] = std::max(e[k], d * prev);
      prev = envelope[k];
    }
    for (int32_t k = kBins - 2; k >= 0; --k)
      envelope[k] = std::max({e[k], s * e[k + 1], d * envelope[k + 1]});
  }
  envelope[0] *= 100.0f;
  envelope[1] *= 8.0f;
  envelope[2] *= 2.0f;
#if QL_BIN_LANES
  for (int32_t k = 0; k < kBins; k += bin_lanes::kLanes) {
    using namespace bin_lanes;
    F8 lr, li, rr, ri;
    loadPairs(tgtL + 2 * k, lr, li);
    loadPairs(tgtR + 2 * k, rr, ri);
    const F8 l2 = lr * lr + li * li, r2 = rr * rr + ri * ri;
    const F8 t = (louderChannel ? sqrt(max(l2, r2)) : sqrt(l2 + r2)) + splat(1e-9f);
    const F8 g = min(splat(1.0f), splat(f) * load(envelope + k) / t);
    storePairs(tgtL + 2 * k, lr * g, li * g);
    storePairs(tgtR + 2 * k, rr * g, ri * g);
  }
#else
#if defined(__ARM_NEON)
  // The gains first, then the products where every one is normal.
  if (float* g = e; neonTargetGains(tgtL, tgtR, envelope, f, louderChannel, g)) {
    for (int32_t k = 0; k < kBins; k += 4) {
      const float32x4_t gain = vld1q_f32(g + k);
      float32x4x2_t l = vld2q_f32(tgtL + 2 * k), r = vld2q_f32(tgtR + 2 * k);
      l.val[0] = vmulq_f32(l.val[0], gain);
      l.val[1] = vmulq_f32(l.val[1], gain);
      r.val[0] = vmulq_f32(r.val[0], gain);
      r.val[1] = vmulq_f32(r.val[1], gain);
      vst2q_f32(tgtL + 2 * k, l);
      vst2q_f32(tgtR + 2 * k, r);
    }
    return;
  }
#endif
  for (int32_t k = 0; k < kBins; ++k) {
    const float l2 = tgtL[2 * k] * tgtL[2 * k] + tgtL[2 * k + 1] * tgtL[2 * k + 1];
    const float r2 = tgtR[2 * k] * tgtR[2 * k] + tgtR[2 * k + 1] * tgtR[2 * k + 1];
    const float t = (louderChannel ? std::sqrt(std::max(l2, r2)) : std::sqrt(l2 + r2)) + 1e-9f;
    const float g = std::min(1.0f, f * envelope[k] / t);
    tgtL[2 * k] *= g;
    tgtL[2 * k + 1] *= g;
    tgtR[2 * k] *= g;
    tgtR[2 * k + 1] *= g;
  }
#endif
}

StereoImageBlock::StereoImageBlock(const StereoImageSettings* s) : settings(s) {
  setSizeLog2(11);
  std::memset(smallerMagnitude, 0, sizeof smallerMagnitude);
  std::memset(phaseDifference, 0, sizeof phaseDifference);
  std::memset(limitTable, 0, sizeof limitTable);
  std::memset(widthTable, 0, sizeof widthTable);
  std::memset(phaseTable, 0, sizeof phaseTable);
  StereoImageBlock::reset();
  limiter = new BandLimiterBlock();
  limiter->setGeometry(BandLimiterBlock::kOrder);
  limiter->reset();
  limiter->windowsNeeded = 1;
  limiter->limiterOn = 1;
}

StereoImageBlock::~StereoImageBlock() {
  BandLimiterBlock* l = limiter;
  limiter = nullptr;
  delete l;
}

void StereoImageBlock::reset() {
  ProcessingBlock::reset();
  std::fill(inversionMeasures, inversionMeasures + 4, 0.0f);
  kernelConstant = 3.0f;
  std::fill(historyEstimate, historyEstimate + kHistory, 0.0f);
  std::fill(historyValid, historyValid + kHistory, uint8_t{0});
  std::fill(historyLevel, historyLevel + kHistory, -11000.0f);
  historyData = 0;
  inversionCorrection = 0.0f;
  inPhaseTimer = antiPhaseTimer = 0.0f;
}

void StereoImageBlock::setSizeLog2(int32_t n) {
  sizeLog2 = n;
  blockSize = 1 << n;
  blockMask = blockSize - 1;
  halfSize = blockSize / 2;
  halfMask = halfSize - 1;
  hop = blockSize / 2;
}

const char* StereoImageBlock::inversionStatus(char* text, int32_t size) const {
  if (settings == nullptr || !settings->inversionFixOn) {
    std::snprintf(text, size_t(size), "Off.");
  } else if (inversionCorrection < 0.001f) {
    std::snprintf(text, size_t(size), "Input phase ok.");
  } else if (inversionCorrection < 0.999f) {
    std::snprintf(text, size_t(size), "SHIFTING INPUT PHASE BY %d DEGREES.",
                  int(inversionCorrection * 180.0f + 0.5f));
  } else {
    std::snprintf(text, size_t(size), "INPUT IS IN ANTI-PHASE, INVERTING.");
  }
  return text;
}

namespace {

// An angle mapped to (-pi/2, pi/2] through a 16-bit integer at 65,536 units
// per pi (the conversion wraps).
float wrapHalfTurn(float a) {
  const int64_t units = int64_t(double(a) * (65536.0 / 3.14159265358979323846));
  const auto wrapped = int16_t(uint16_t(uint64_t(units) & 0xFFFFu));
  return float(double(wrapped) * (3.14159265358979323846 / 65536.0));
}

float channelPhase(Bin x) {
  if (std::fabs(x.real()) < 1e-12f) return kPiF / 2.0f;
  return std::atan(x.imag() / x.real());
}

void rebuildTables(StereoImageBlock* b, const StereoImageSettings& s, float limitA, float centre,
                   int32_t half) {
  const StereoImageBlock::TableKey key{limitA, centre,        s.phaseFactor, s.widthFactor,
                                       half,   s.rampStartHz, s.rampEndHz};
  if (b->tableKey == key) return;
  b->tableKey = key;
  const float n = float(b->blockSize), sr = b->sampleRate;
  const int32_t k1 = int32_t(s.rampStartHz * n / sr), k2 = int32_t(s.rampEndHz * n / sr);
  for (int32_t k = 0; k < half; ++k) {
    float t = 1.0f;
    if (k1 > 0 || k2 > 0) {
      t = std::clamp(float(k - k1) / float(std::max(k2 - k1, 1)), 0.0f, 1.0f);
    }
    b->limitTable[k] = 1.0f + t * (limitA - 1.0f);
    b->phaseTable[k] = 1.0f + t * (s.phaseFactor - 1.0f);
    const float w = 1.0f + t * (s.widthFactor - 1.0f);
    b->widthTable[k][0] = w;
    b->widthTable[k][1] = w >= 0.01f ? 1.0f / w : 100.0f;
  }
  bool collapse = half > 0;
  for (int32_t k = 0; k < half && collapse; ++k)
    collapse = b->phaseTable[k] == 0.0f && b->widthTable[k][0] == 0.0f;
  b->tablesCollapse = collapse ? 1 : 0;
}

// Both channels of bin k take the mid reference's phase and the average of
// their magnitudes: what the general loop gives when the phase and width
// tables are zero everywhere and nothing else acts, in one pass. Returns
// the output bin.
struct CollapseSums {
  float w1 = 0, q1 = 0, w2 = 0, q2 = 0, t1 = 0, d1 = 0;
};
inline Bin collapseBin(Bin l, Bin r, CollapseSums& m) {
  const Bin mid = 0.5f * (l + r), sd = 0.5f * (l - r);
  const float ml = mag(l), mr = mag(r);
  const float avg = 0.5f * (ml + mr);
  const float mm = mag(mid), ms = mag(sd);
  const float e = std::max(0.0f, ms / (ms + mm) - 0.5f);
  const Bin diff = l - r;
  const Bin ref = (1.0f - 2.0f * e) * mid + e * Bin(diff.imag(), -diff.real());
  const Bin o = ref * (avg / mag(ref));
  m.w1 += avg;
  m.q1 += avg - mm;
  m.t1 += ml + mr;
  m.d1 += std::fabs(ml - mr);
  m.w2 += avg;
  m.q2 += avg - mag(o);
  return o;
}

#if QL_BIN_LANES
// Eight bins' channel, mid and average magnitudes, as mag() gives them.
struct LaneMagnitudes {
  bin_lanes::F8 lr, li, rr, ri, midR, midI, ml, mr, avg, mm;
};
LaneMagnitudes laneMagnitudes(const float* left, const float* right) {
  using namespace bin_lanes;
  const F8 eps = splat(kEps), oneHalf = splat(0.5f);
  LaneMagnitudes b;
  loadPairs(left, b.lr, b.li);
  loadPairs(right, b.rr, b.ri);
  b.midR = oneHalf * (b.lr + b.rr);
  b.midI = oneHalf * (b.li + b.ri);
  b.ml = sqrt(b.lr * b.lr + b.li * b.li + eps);
  b.mr = sqrt(b.rr * b.rr + b.ri * b.ri + eps);
  b.avg = oneHalf * (b.ml + b.mr);
  b.mm = sqrt(b.midR * b.midR + b.midI * b.midI + eps);
  return b;
}

// Adds each sum's eight terms to it in bin order, as the scalar loop does.
template <size_t kSums>
void addInBinOrder(float* const (&sums)[kSums], const bin_lanes::F8 (&terms)[kSums]) {
  using namespace bin_lanes;
  float t[kSums][kLanes];
  for (size_t q = 0; q < kSums; ++q) store(t[q], terms[q]);
  for (int32_t j = 0; j < kLanes; ++j)
    for (size_t q = 0; q < kSums; ++q) *sums[q] += t[q][j];
}
#endif

#if defined(__ARM_NEON)
// s += a[0], then a[1], a[2], a[3], on the scalar unit.
inline void addLanesInOrder(float& s, float32x4_t a) {
  register float32x4_t x asm("q0") = a;
  asm("vadd.f32 %[s], %[s], s0\n\tvadd.f32 %[s], %[s], s1\n\t"
      "vadd.f32 %[s], %[s], s2\n\tvadd.f32 %[s], %[s], s3"
      : [s] "+t"(s)
      : "w"(x));
}

// collapseBin four bins a vector: NEON's products and sums, the scalar
// unit's roots and quotients, each sum taken in bin order on the scalar
// unit (w2 takes w1's terms). It runs where every value of both spectra is
// a zero or within [2^-30, 2^40] in magnitude: mids, sides and differences
// are then zeros or at least 2^-54, their squares at least 2^-108, the
// mix factors 1 - 2e and e zeros or at least 2^-24, so the reference's
// terms zeros or at least 2^-78 and its sums zeros or at least 2^-101.
// What NEON can still flush is a square of the reference or of the output
// under 2^-126: beside a partner square of 2^-102 or more it lies under
// half the partner's last place, and with a smaller partner their sum
// lies under half of kEps's (2^-101), so the scalar sum with kEps rounds as
// NEON's does. An output value under 2^-126 is read only by the inverse
// transform, which takes it as the zero NEON makes of it. Answers how many
// bins it did.
int32_t neonCollapse(float* left, float* right, int32_t half, CollapseSums& m) {
  const int32_t whole = half & ~3;
  constexpr uint32_t kLeast = 0x30800000u, kMost = 0x53800000u;  // 2^-30, 2^40
  if (whole == 0 || !neonZeroOrWithin(left, 2 * whole, kLeast, kMost) ||
      !neonZeroOrWithin(right, 2 * whole, kLeast, kMost))
    return 0;
  const float32x4_t eps = vdupq_n_f32(kEps), oneHalf = vdupq_n_f32(0.5f), one = vdupq_n_f32(1.0f),
                    two = vdupq_n_f32(2.0f), zero = vdupq_n_f32(0.0f);
  auto power = [&](float32x4_t re, float32x4_t im) {
    return vaddq_f32(vaddq_f32(vmulq_f32(re, re), vmulq_f32(im, im)), eps);
  };
  float w = m.w1, q = m.q1, t = m.t1, d = m.d1, q2 = m.q2;
  for (int32_t k = 0; k < whole; k += 4) {
    const float32x4x2_t l = vld2q_f32(left + 2 * k), r = vld2q_f32(right + 2 * k);
    const float32x4_t midR = vmulq_f32(oneHalf, vaddq_f32(l.val[0], r.val[0]));
    const float32x4_t midI = vmulq_f32(oneHalf, vaddq_f32(l.val[1], r.val[1]));
    const float32x4_t diffR = vsubq_f32(l.val[0], r.val[0]);
    const float32x4_t diffI = vsubq_f32(l.val[1], r.val[1]);
    const float32x4_t sdR = vmulq_f32(oneHalf, diffR), sdI = vmulq_f32(oneHalf, diffI);
    const float32x4_t ml = vfp_lanes::roots(power(l.val[0], l.val[1]));
    const float32x4_t mr = vfp_lanes::roots(power(r.val[0], r.val[1]));
    const float32x4_t mm = vfp_lanes::roots(power(midR, midI));
    const float32x4_t ms = vfp_lanes::roots(power(sdR, sdI));
    const float32x4_t total = vaddq_f32(ml, mr);
    const float32x4_t avg = vmulq_f32(oneHalf, total);
    const float32x4_t e =
        vmaxq_f32(zero, vsubq_f32(vfp_lanes::quotients(ms, vaddq_f32(ms, mm)), oneHalf));
    const float32x4_t a = vsubq_f32(one, vmulq_f32(two, e));
    const float32x4_t refR = vaddq_f32(vmulq_f32(a, midR), vmulq_f32(e, diffI));
    const float32x4_t refI = vaddq_f32(vmulq_f32(a, midI), vmulq_f32(e, vnegq_f32(diffR)));
    const float32x4_t g = vfp_lanes::quotients(avg, vfp_lanes::roots(power(refR, refI)));
    float32x4x2_t o;
    o.val[0] = vmulq_f32(refR, g);
    o.val[1] = vmulq_f32(refI, g);
    vst2q_f32(left + 2 * k, o);
    vst2q_f32(right + 2 * k, o);
    const float32x4_t magO = vfp_lanes::roots(power(o.val[0], o.val[1]));
    vfp_lanes::addInOrder(w, q, t, d, avg, vsubq_f32(avg, mm), total, vabsq_f32(vsubq_f32(ml, mr)));
    addLanesInOrder(q2, vsubq_f32(avg, magO));
  }
  m.w1 = m.w2 = w, m.q1 = q, m.t1 = t, m.d1 = d, m.q2 = q2;
  return whole;
}
#endif

// collapseBin over whole groups of eight bins (four on ARM); answers how
// many bins it did.
int32_t collapseLanes(float* left, float* right, int32_t half, CollapseSums& m) {
#if QL_BIN_LANES
  using namespace bin_lanes;
  const F8 eps = splat(kEps), one = splat(1.0f), two = splat(2.0f), oneHalf = splat(0.5f);
  int32_t k = 0;
  for (; k + kLanes <= half; k += kLanes) {
    const LaneMagnitudes b = laneMagnitudes(left + 2 * k, right + 2 * k);
    const F8 sdR = oneHalf * (b.lr - b.rr), sdI = oneHalf * (b.li - b.ri);
    const F8 ms = sqrt(sdR * sdR + sdI * sdI + eps);
    const F8 e = max(F8{}, ms / (ms + b.mm) - oneHalf);
    const F8 diffR = b.lr - b.rr, diffI = b.li - b.ri;
    const F8 a = one - two * e;
    const F8 refR = a * b.midR + e * diffI, refI = a * b.midI + e * -diffR;
    const F8 q = b.avg / sqrt(refR * refR + refI * refI + eps);
    const F8 oR = refR * q, oI = refI * q;
    storePairs(left + 2 * k, oR, oI);
    storePairs(right + 2 * k, oR, oI);
    const F8 magO = sqrt(oR * oR + oI * oI + eps);
    addInBinOrder({&m.w1, &m.q1, &m.t1, &m.d1, &m.w2, &m.q2},
                  {b.avg, b.avg - b.mm, b.ml + b.mr, fabs(b.ml - b.mr), b.avg, b.avg - magO});
  }
  return k;
#elif defined(__ARM_NEON)
  return neonCollapse(left, right, half, m);
#else
  (void)left, (void)right, (void)half, (void)m;
  return 0;
#endif
}

// The sums of the general loop when nothing in it changes a bin (no phase
// limit, width, louder-channel, rotation or mono/stereo work), eight bins
// at a time. Answers how many bins it did.
struct MeasureSums {
  float w1 = 0, q1 = 0, w2 = 0, q2 = 0, t1 = 0, d1 = 0, d2 = 0;
};
#if defined(__ARM_NEON)
// The measure of four bins a vector: their magnitudes on NEON and the
// scalar unit's roots, each sum taken lane by lane in bin order on the
// scalar unit (w2, q2 and d2 take the terms of w1, q1 and d1 here). NEON
// flushes subnormal operands and results, but only where the scalar unit
// would have a product or a sum under 2^-101 in place, and kEps (about
// 2^-76.4, a unit in its last place 2^-100) then takes every such term
// to kEps's own rounding: the powers, so the roots and all after them,
// come out with the scalar bits. A NaN a bin makes (inf - inf) is the
// default NaN on both units; only a NaN in a bin itself differs in its
// payload, and it makes its lanes' averages, so the sum of them, NaN.
// Answers how many bins it did: none where a bin held a NaN.
int32_t neonMeasure(const float* left, const float* right, int32_t half, MeasureSums& m) {
  const float32x4_t eps = vdupq_n_f32(kEps), oneHalf = vdupq_n_f32(0.5f);
  float w = m.w1, q = m.q1, t = m.t1, d = m.d1;
  int32_t k = 0;
  for (; k + 4 <= half; k += 4) {
    const float32x4x2_t l = vld2q_f32(left + 2 * k), r = vld2q_f32(right + 2 * k);
    const float32x4_t midR = vmulq_f32(oneHalf, vaddq_f32(l.val[0], r.val[0]));
    const float32x4_t midI = vmulq_f32(oneHalf, vaddq_f32(l.val[1], r.val[1]));
    auto power = [&](float32x4_t re, float32x4_t im) {
      return vaddq_f32(vaddq_f32(vmulq_f32(re, re), vmulq_f32(im, im)), eps);
    };
    const float32x4_t ml = vfp_lanes::roots(power(l.val[0], l.val[1]));
    const float32x4_t mr = vfp_lanes::roots(power(r.val[0], r.val[1]));
    const float32x4_t mm = vfp_lanes::roots(power(midR, midI));
    const float32x4_t total = vaddq_f32(ml, mr);
    const float32x4_t avg = vmulq_f32(oneHalf, total);
    vfp_lanes::addInOrder(w, q, t, d, avg, vsubq_f32(avg, mm), total, vabsq_f32(vsubq_f32(ml, mr)));
  }
  if (std::isnan(w)) return 0;
  m.w1 = m.w2 = w, m.q1 = m.q2 = q, m.t1 = t, m.d1 = m.d2 = d;
  return k;
}
#endif

int32_t measureLanes(const float* left, const float* right, int32_t half, MeasureSums& m) {
#if QL_BIN_LANES
  using namespace bin_lanes;
  int32_t k = 0;
  for (; k + kLanes <= half; k += kLanes) {
    const LaneMagnitudes b = laneMagnitudes(left + 2 * k, right + 2 * k);
    const F8 spread = fabs(b.ml - b.mr), fromMid = b.avg - b.mm;
    addInBinOrder({&m.w1, &m.q1, &m.t1, &m.d1, &m.d2, &m.w2, &m.q2},
                  {b.avg, fromMid, b.ml + b.mr, spread, spread, b.avg, fromMid});
  }
  return k;
#elif defined(__ARM_NEON)
  return neonMeasure(left, right, half, m);
#else
  (void)left, (void)right, (void)half, (void)m;
  return 0;
#endif
}

// Grid search of the inter-channel slope; returns the new estimate and
// whether it is valid.
bool measureAzimuth(StereoImageBlock* b, const StereoImageSettings& s, Bin* left, Bin* right,
                    int32_t half, float* estimate, float* bestRatio) {
  const int32_t n = b->blockSize;
  const float sr = b->sampleRate;
  for (int32_t k = 0; k < half; ++k) {
    b->smallerMagnitude[k] = std::sqrt(std::min(std::norm(left[k]), std::norm(right[k])));
    float d = 0.0f;
    if (!(std::fabs(left[k].real()) < 1e-12f && std::fabs(right[k].real()) < 1e-12f)) {
      d = channelPhase(right[k]) - channelPhase(left[k]);
      if (d > kPiF / 2.0f) d -= kPiF;
      if (d < -kPiF / 2.0f) d += kPiF;
    }
    b->phaseDifference[k] = d;
  }
  const float sMax = s.azimuthLimit * sr / (47600.0f * float(n));
  const float kc = b->kernelConstant;
  const float stepConstant = b->hopShift == 0 ? 0.0005f : b->hopShift == 2 ? 0.001f : 0.00075f;
  const float step = stepConstant * kc * 4096.0f / float(n);
  const int32_t kMax = std::min(int32_t(16000.0f * float(n) / sr), half);
  int32_t count = 0;
  for (float tau = -sMax - 0.001f * kc;
       tau < sMax + 0.0015f * kc && count < StereoImageBlock::kSearchRecords; tau += step) {
    float cost = 0.0f;
    for (int32_t k = 0; k < kMax; ++k)
      cost += b->smallerMagnitude[k] * std::fabs(wrapHalfTurn(b->phaseDifference[k] + k * tau));
    b->search[count][0] = cost;
    b->search[count][1] = 0.0f;
    b->search[count][2] = tau;
    ++count;
  }
  *estimate = 0.0f;
  *bestRatio = 100.0f;
  if (count < 3) return false;
  int32_t best = -1;
  for (int32_t j = 1; j < count; ++j) {
    float before = 1e-5f, after = 1e-5f;
    for (int32_t i = 0; i < j; ++i) before = std::max(before, b->search[i][0]);
    for (int32_t i = j + 1; i < count; ++i) after = std::max(after, b->search[i][0]);
    const float ratio = b->search[j][0] / std::min(before, after);
    b->search[j][1] = ratio;
    if (ratio < *bestRatio) {
      *bestRatio = ratio;
      best = j;
    }
  }
  if (best > 0 && best + 1 < count) {
    const float c0 = b->search[best][0];
    const float dl = b->search[best - 1][0] - c0, dr = b->search[best + 1][0] - c0;
    if ((dl > 0.0f || dr > 0.0f) && dl + dr != 0.0f) {
      const float w = dl / (dl + dr);
      *estimate = w * b->search[best + 1][2] + (1.0f - w) * b->search[best - 1][2];
    }
  }
  return *bestRatio < 0.75f;
}

}  // namespace

void collapseSpectra(float* left, float* right, int32_t half, bool lanes, float sums[6]) {
  CollapseSums m;
  const int32_t done = lanes ? collapseLanes(left, right, half, m) : 0;
  Bin* l = binsOf(left);
  Bin* r = binsOf(right);
  for (int32_t k = done; k < half; ++k) l[k] = r[k] = collapseBin(l[k], r[k], m);
  sums[0] = m.w1, sums[1] = m.q1, sums[2] = m.w2, sums[3] = m.q2, sums[4] = m.t1, sums[5] = m.d1;
}

void runSpectralKernel(StereoImageBlock* b, float* rows, uint8_t* toggle) {
  const StereoImageSettings& s = *b->settings;
  const int32_t n = b->blockSize, half = n / 2;
  if (b->sizeLog2 > StereoImageBlock::kMaxOrder || !fftReady(b->sizeLog2) || b->settings == nullptr)
    return;
  const FftSetup* setup = fftSetupTable[b->sizeLog2];
  float* work = b->fftScratch;
  float* ch[2] = {rows, rows + kChannelRowStride};
  const uint8_t t = *toggle & 1;
  // Rows spread to twice their rate (every second sample zero) take the
  // half-size transform.
  forwardUnpackedSpread(b->sizeLog2, ch[t], ch[t], work);
  forwardUnpackedSpread(b->sizeLog2, ch[1 - t], ch[1 - t], work);
  *toggle = uint8_t(1 - t);
  Bin* left = binsOf(ch[0]);
  Bin* right = binsOf(ch[1]);
  const float sr = b->sampleRate;

  float limitA = s.limitAngle;
  float centre = s.centreAngle >= 0.0f ? s.centreAngle : 0.5f * (1.0f + limitA);
  if (!s.limitPhaseOn && !s.enabled) limitA = centre = 1.0f;
  rebuildTables(b, s, limitA, centre, half);

  const bool work0 = s.phaseFactor < 0.991f || s.phaseFactor > 1.009f || limitA < 0.999f ||
                     centre < 0.999f || s.centreBass || s.monoBass;
  const bool widthOn = s.widthFactor < 0.991f || s.widthFactor > 1.009f;
  const float alpha = s.extraPhaseShift + b->inversionCorrection;
  const bool rotate = std::fabs(alpha) >= 0.01f;
  const bool monoStereo = std::fabs(s.monoOrStereoOnly) >= 0.01f;
  int32_t kb = 6, kb2 = 12;
  if (s.monoBass) {
    kb = int32_t(s.monoBassHz * float(n) / sr);
    kb2 = int32_t(1.5f * s.monoBassHz * float(n) / sr);
  } else if (s.centreBass) {
    kb = std::max(6, int32_t(200.0f * float(n) / sr));
    kb2 = std::max(12, int32_t(400.0f * float(n) / sr));
  }
  std::fill(b->inversionMeasures, b->inversionMeasures + 4, 0.0f);

  bool azimuthRan = false;
  if (s.azimuthOn && s.azimuthLimit > 0.0f) {
    azimuthRan = true;
    if (n != b->lastFrameSize) {
      b->azimuthState *= float(b->lastFrameSize) / float(n);
      b->lastFrameSize = n;
    }
    float estimate = 0.0f, ratio = 100.0f;
    const bool valid = measureAzimuth(b, s, left, right, half, &estimate, &ratio);
    const float sMax = s.azimuthLimit * sr / (47600.0f * float(n));
    const float decay =
        std::pow(1.0f - float(n) * s.azimuthChangeSpeed * 4.76837158e-7f, float(n) / 4096.0f);
    float theta = b->azimuthState * decay;
    if (valid) {
      const float maxMove =
          s.azimuthChangeSpeed / 47600.0f * (sr / float(n)) * std::sqrt(float(n) / 4096.0f);
      theta += std::clamp(estimate - theta, -maxMove, maxMove);
    }
    theta = std::clamp(theta, -sMax, sMax);
    b->azimuthState = theta;
    b->newestEstimate = estimate;
    b->newestValid = valid ? 1 : 0;
    b->newestLevel = theta;
    for (int32_t k = 1; k < half; ++k) left[k] *= std::polar(1.0f, -float(k) * theta);
  }

  float w1 = 0, q1 = 0, w2 = 0, q2 = 0, t1 = 0, d1 = 0, d2 = 0;
  const float c2 = centre * centre;
  const float h = c2 < 1.0f ? 1.0f / (1.0f - c2) : 1.0f;
  const Bin rotation = std::polar(1.0f, -alpha * kPiF);
  const bool oneSpectrum = b->tablesCollapse && work0 && widthOn && !s.monoBass &&
                           !s.louderChannel && !rotate && !monoStereo && !azimuthRan;
  if (oneSpectrum) {
    float sums[6];
    collapseSpectra(ch[0], ch[1], half, true, sums);
    w1 = sums[0], q1 = sums[1], w2 = sums[2], q2 = sums[3], t1 = sums[4], d1 = sums[5];
  }
  const bool measureOnly =
      !oneSpectrum && !work0 && !widthOn && !s.louderChannel && !rotate && !monoStereo;
  int32_t firstBin = oneSpectrum ? half : 0;
  if (measureOnly) {
    MeasureSums m;
    firstBin = measureLanes(ch[0], ch[1], half, m);
    w1 = m.w1, q1 = m.q1, w2 = m.w2, q2 = m.q2, t1 = m.t1, d1 = m.d1, d2 = m.d2;
  }
  for (int32_t k = firstBin; k < half; ++k) {
    Bin l = left[k], r = right[k];
    const Bin m = 0.5f * (l + r), sd = 0.5f * (l - r);
    float ml = mag(l), mr = mag(r);
    float avg = 0.5f * (ml + mr);
    const float mm = mag(m), ms = mag(sd);
    const float rho = mm / (avg + kEps);
    const float sigma = ms / (ms + mm);
    const float e = std::max(0.0f, sigma - 0.5f);
    const Bin diff = l - r;
    const Bin ref = (1.0f - 2.0f * e) * m + e * Bin(diff.imag(), -diff.real());
    w1 += avg;
    q1 += avg - mm;
    float p = b->phaseTable[k];
    if (s.centreBass || s.monoBass) {
      if (k <= kb) {
        p = 0.0f;
      } else if (k <= kb2) {
        p = p * float(k - kb) / (float(kb2 - kb) + 0.5f);
      }
    } else if (p > 1.0f) {
      if (k <= 6) {
        p = 1.0f;
      } else if (k <= 12) {
        p = 1.0f + float(k - 6) * (p - 1.0f) / 6.5f;
      }
    }
    if (work0) {
      const float c = std::max(0.0f, (1.0f - c2 - rho) * h);
      float g = std::min(1.0f, b->limitTable[k] / (1.0f - rho * rho)) * p * (1.0f - c * c);
      if (limitA <= 0.001f) g = 0.0f;
      const float mref = mag(ref);
      const Bin l2 = g * l + (1.0f - g) * (ml / mref) * ref;
      const Bin r2 = g * r + (1.0f - g) * (mr / mref) * ref;
      l = l2 * (ml / mag(l2));
      r = r2 * (mr / mag(r2));
    }
    t1 += ml + mr;
    d1 += std::fabs(ml - mr);
    if (s.monoBass && k <= kb2) l = r = 0.5f * (l + r);
    ml = mag(l);
    mr = mag(r);
    avg = 0.5f * (ml + mr);
    if (widthOn) {
      const float sum = ml + mr;
      const float bal = sum > 0.0f ? std::fabs(ml - mr) / sum : 0.0f;
      const float wk = b->widthTable[k][0];
      float sp = std::min(1.0f, wk * bal);
      if (wk > 1.0f) sp = sp * (2.0f + (bal - 1.0f) / wk - sp);
      const bool leftLouder = std::norm(l) >= std::norm(r);
      const float loud = avg * (1.0f + sp), quiet = avg * (1.0f - sp);
      l *= (leftLouder ? loud : quiet) / (ml + kEps);
      r *= (leftLouder ? quiet : loud) / (mr + kEps);
      ml = mag(l);
      mr = mag(r);
    }
    if (s.louderChannel) {
      const float top = std::max(ml, mr);
      l *= top / (ml + kEps);
      r *= top / (mr + kEps);
      ml = mr = top;
    }
    d2 += std::fabs(ml - mr);
    if (rotate) r *= rotation;
    w2 += avg;
    q2 += avg - mag(0.5f * (l + r));
    if (monoStereo) {
      const float f11 = s.monoOrStereoOnly;
      const float mn = std::min(ml, mr);
      auto target = [&](float x) {
        return f11 > 0.0f ? x - f11 * mn : mn + (1.0f + f11) * (x - mn);
      };
      l *= std::max(target(ml), 0.0f) / (ml + kEps);
      r *= std::max(target(mr), 0.0f) / (mr + kEps);
    }
    left[k] = l;
    right[k] = r;
  }
  const float ratio = w1 > 0.0f ? q1 / w1 : 0.0f;
  b->inversionMeasures[0] = ratio;
  b->inversionMeasures[1] = w2 > 0.0f ? q2 / w2 : 0.0f;
  b->inversionMeasures[2] = t1 > 0.0f ? d1 / t1 : 0.0f;
  b->inversionMeasures[3] = t1 > 0.0f ? d2 / t1 : 0.0f;

  const float frameTime = float(n) / (2.0f * sr);
  b->inPhaseTimer = ratio < s.inPhaseThreshold ? b->inPhaseTimer + frameTime : 0.0f;
  b->antiPhaseTimer =
      ratio > s.inversionSensitivity / 180.0f ? b->antiPhaseTimer + frameTime : 0.0f;
  if (s.inversionFixOn && b->antiPhaseTimer > s.antiPhaseHold) {
    b->inversionCorrection = std::min(1.0f, b->inversionCorrection + s.correctionStep);
  } else if (b->inPhaseTimer > s.inPhaseHold || b->inversionCorrection < 1.0f ||
             !s.inversionFixOn) {
    b->inversionCorrection = std::max(0.0f, b->inversionCorrection - s.correctionStep);
  }

  const float scale = 1.0f / float(n);
  const uint8_t first = *toggle & 1;
  if (oneSpectrum) {
    // One transform serves both: the channels differ only in the Nyquist
    // bin, which the kernel leaves to each, (-1)^i times its value.
    float* a = ch[first];
    float* other = ch[1 - first];
    const float step = (other[n] - a[n]) * scale;
    inverseUnpacked(setup, a, a, work, scale);
    for (int32_t i = 0; i < n; i += 2) {
      other[i] = a[i] + step;
      other[i + 1] = a[i + 1] - step;
    }
  } else {
    inverseUnpacked(setup, ch[first], ch[first], work, scale);
    inverseUnpacked(setup, ch[1 - first], ch[1 - first], work, scale);
  }

  if (azimuthRan) {
    const int32_t last = StereoImageBlock::kHistory - 1;
    std::memmove(b->historyEstimate + 1, b->historyEstimate, sizeof(float) * last);
    std::memmove(b->historyValid + 1, b->historyValid, last);
    std::memmove(b->historyLevel + 1, b->historyLevel, sizeof(float) * last);
    b->historyEstimate[0] = float(b->newestEstimate);
    b->historyValid[0] = b->newestValid;
    b->historyLevel[0] = b->newestLevel;
    b->historyData = 1;
  }
}

namespace {

void bindAndRate(StereoImageBlock* block, const FftWorkspace* ws, float* workBuffer,
                 const FrameGeometry& g) {
  block->workBuffer = workBuffer;
  if (ws != nullptr) FftBlock::bindWorkspace(block, ws);
  block->sampleRate = g.sampleRate;
}

bool frameFits(const FrameGeometry& g) {
  return g.order <= StereoImageBlock::kMaxOrder && fftReady(g.order) && g.sampleRate > 0.0f &&
         g.size == (1 << g.order);
}

void processPlain(StereoImageBlock* block, const FrameGeometry& g, float* rows, uint8_t* toggle) {
  block->ensureOrder(g.order);
  block->kernelConstant = 3.0f;
  runSpectralKernel(block, rows, toggle);
}

void sectionWithLimiter(StereoImageBlock* block, const FftWorkspace* ws, float* workBuffer,
                        const FrameGeometry& g, float* rows, uint8_t* toggle, bool strong) {
  bindAndRate(block, ws, workBuffer, g);
  if (!frameFits(g)) return;
  const int32_t n = 1 << g.order;
  if (g.pool == nullptr) {
    processPlain(block, g, rows, toggle);
    return;
  }
  ScratchClaim dry(g.pool);
  if (dry) {
    std::memcpy(dry.get(), rows, sizeof(float) * n);
    std::memcpy(dry.get() + kChannelRowStride, rows + kChannelRowStride, sizeof(float) * n);
  }
  block->ensureOrder(g.order);
  block->kernelConstant = 3.0f;
  runSpectralKernel(block, rows, toggle);
  if (!dry) return;  // no buffer for the dry copy: the kernel's result stands
  BandLimiterBlock* limiter = block->limiter;
  limiter->sampleRate = block->sampleRate;
  limiter->strong = strong ? 1 : 0;
  StereoSections::processBands(limiter, g.pool, rows, dry.get(), block->sizeLog2, g.overlap,
                               g.overlap2, block->settings->louderChannel != 0);
  limiter->strong = 0;
}

}  // namespace

void StereoSections::processSection(StereoImageBlock* block, const FftWorkspace* ws,
                                    float* workBuffer, const FrameGeometry& g, float* rows,
                                    bool limit, uint8_t* toggle, bool strong) {
  if (limit) {
    sectionWithLimiter(block, ws, workBuffer, g, rows, toggle, strong);
    return;
  }
  bindAndRate(block, ws, workBuffer, g);
  if (!frameFits(g)) return;
  processPlain(block, g, rows, toggle);
}

void StereoSections::processSpectralSection(StereoImageBlock* block, const FftWorkspace* ws,
                                            float* workBuffer, const FrameGeometry& g, float* rows,
                                            uint8_t* toggle, bool strong) {
  sectionWithLimiter(block, ws, workBuffer, g, rows, toggle, strong);
}

void StereoSections::applyLrEffects(float* fftWork, float* side, const FrameGeometry& g,
                                    float* rows, float phase, float boost) {
  if (!fftReady(g.order) || side == nullptr) return;
  const int32_t n = 1 << g.order;
  float* l = rows;
  float* r = rows + kChannelRowStride;
  for (int32_t i = 0; i < n; ++i) side[i] = l[i] - r[i];
  if (std::fabs(phase) > 0.05f && fftWork != nullptr) {
    const FftSetup* setup = fftSetupTable[g.order];
    forwardUnpacked(setup, side, side, fftWork);
    if (phase != 0.0f && n > 1) {
      rotateBins(side, n / 2, std::cos(phase * kPiF), std::sin(phase * kPiF));
    }
    inverseUnpacked(setup, side, side, fftWork, 1.0f / float(n));
  }
  const float half = boost * 0.5f;
  for (int32_t i = 0; i < n; ++i) {
    const float m = (l[i] + r[i]) * 0.5f;
    l[i] = m + side[i] * half;
    r[i] = m - side[i] * half;
  }
}

void StereoSections::processBands(BandLimiterBlock* limiter, ScratchPool* pool, float* processed,
                                  const float* dry, int32_t order, int32_t v1, int32_t v2,
                                  bool louderChannel) {
  if (limiter->sizeLog2 > order || order > StereoImageBlock::kMaxOrder || pool == nullptr ||
      !fftReady(BandLimiterBlock::kOrder))
    return;
  ScratchClaim accClaim(pool), specClaim(pool);
  if (!accClaim || !specClaim) return;
  if (limiter->windowsNeeded) limiter->buildWindows();
  const int32_t n = 1 << order;
  constexpr int32_t kM = BandLimiterBlock::kSize;
  float* acc = accClaim.get();
  float* spectrumBins = specClaim.get();  // four spectra of kM + 2 floats
  float* pl = spectrumBins;
  float* pr = spectrumBins + (kM + 4);
  float* dl = spectrumBins + 2 * (kM + 4);
  float* dr = spectrumBins + 3 * (kM + 4);
  const float* window = limiter->windows[BandLimiterBlock::kOrder];
  const FftSetup* setup = fftSetupTable[BandLimiterBlock::kOrder];
  float* work = limiter->fftScratch;
  // Two equal rows (a kernel that leaves one spectrum) stay equal through
  // the limiter: the first row's transforms serve both.
  // A dry signal spread to twice its rate keeps its zeros in every frame
  // (frames start on even samples): its frames take the half-size
  // transform.
  const bool drySpread = fftReady(BandLimiterBlock::kOrder - 1) && oddSamplesZero(dry, n) &&
                         oddSamplesZero(dry + kChannelRowStride, n);
  const bool sameRows =
      std::memcmp(processed, processed + kChannelRowStride, sizeof(float) * size_t(n)) == 0;
  const int32_t rows = sameRows ? 1 : 2;
  std::memset(acc, 0, sizeof(float) * n);
  std::memset(acc + kChannelRowStride, 0, sizeof(float) * n);
  const int32_t lastStart = n - kM;
  // The outer halves of the first and last frames are covered by no other
  // frame: they pass unweighted, so the frames add back to the signal
  // everywhere.
  float firstWeights[kM], lastWeights[kM], onlyWeights[kM];
  for (int32_t j = 0; j < kM; ++j) {
    firstWeights[j] = j < kM / 2 ? 1.0f : window[j];
    lastWeights[j] = j >= kM / 2 ? 1.0f : window[j];
    onlyWeights[j] = 1.0f;
  }
  for (int32_t p = 0; p <= lastStart; p += kM / 2) {
    const float* weight = p == 0 && p == lastStart ? onlyWeights
                          : p == 0                 ? firstWeights
                          : p == lastStart         ? lastWeights
                                                   : window;
    for (int32_t c = 0; c < 2; ++c) {
      const float* x = processed + c * kChannelRowStride + p;
      const float* y = dry + c * kChannelRowStride + p;
      float* px = c == 0 ? pl : pr;
      float* py = c == 0 ? dl : dr;
      if (c < rows) rowProduct(px, x, weight, kM);
      rowProduct(py, y, weight, kM);
    }
    for (float* sp : {pl, pr, dl, dr}) {
      if (sp == pr && sameRows) continue;
      if (drySpread && (sp == dl || sp == dr)) {
        forwardUnpackedEvenOnly(fftSetupTable[BandLimiterBlock::kOrder - 1], sp, sp, work);
      } else {
        forwardUnpacked(setup, sp, sp, work);
      }
      sp[kM] = sp[kM + 1] = 0.0f;
    }
    if (sameRows) std::memcpy(pr, pl, sizeof(float) * (kM + 2));
    if (limiter->limiterOn) limiter->limitSpectrum(dl, dr, pl, pr, louderChannel);
    for (int32_t c = 0; c < rows; ++c) {
      float* px = c == 0 ? pl : pr;
      inverseUnpacked(setup, px, px, work, 1.0f / float(kM));
      float* out = acc + c * kChannelRowStride + p;
      rowProductAdd(out, px, weight, kM);
    }
  }
  const int32_t l1 = std::clamp(v1 / 10, 1, 128), l2 = std::clamp(v2 / 10, 1, 128);
  // The edges fade from the limited frames into the kernel's output.
  auto blendAt = [&](float* x, const float* a, int32_t i) {
    double g = 1.0;
    if (i < l1) g = double(i) / l1;
    if (n - 1 - i < l2) g = std::min(g, double(n - 1 - i) / l2);
    const float gf = float(g);
    x[i] = gf * a[i] + (1.0f - gf) * x[i];
  };
  const int32_t inner = std::min(l1, n), outer = std::max(n - l2, inner);
  for (int32_t c = 0; c < rows; ++c) {
    float* x = processed + c * kChannelRowStride;
    const float* a = acc + c * kChannelRowStride;
    for (int32_t i = 0; i < inner; ++i) blendAt(x, a, i);
    for (int32_t i = inner; i < outer; ++i) x[i] = 1.0f * a[i] + 0.0f * x[i];
    for (int32_t i = outer; i < n; ++i) blendAt(x, a, i);
  }
  if (sameRows) std::memcpy(processed + kChannelRowStride, processed, sizeof(float) * size_t(n));
}

}  // namespace quillon
