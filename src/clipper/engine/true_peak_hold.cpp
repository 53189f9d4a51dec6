#include "clipper/engine/true_peak_hold.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dynamics/numeric_lanes.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

namespace quillon {
namespace clip {

namespace {

constexpr int32_t kTaps = 32;  // taps k = -15 .. 16 around sample i
constexpr int32_t kBefore = 15;
constexpr int32_t kAfter = kTaps - 1 - kBefore;
constexpr int32_t kMaxHalfWidth = 128;
// A dip centred on a sample leaves a point between samples slightly over;
// each round takes most of what the one before left.
constexpr int32_t kRounds = 4;
constexpr float kBetweenMargin = 0.995f;
// The points are checked by blocks of samples: a block whose neighbourhood
// cannot reach its ceiling is passed by (see kReach); the others are
// interpolated a run of up to kRun points at a time.
constexpr int32_t kBlock = 16;
constexpr int32_t kRun = 4 * kBlock;
static_assert(kBefore <= kBlock && kAfter <= kBlock,
              "a block's points read its two neighbours only");

// h_p[k] = sinc(k - p) x Kaiser(beta 8, half-width 16)(k - p), each phase
// normalised to a sum of 1, for p = 1/4 and 1/2 (written out so that every
// machine uses the same numbers); p = 3/4 is p = 1/4 read backwards.
constexpr float kQuarter[kTaps] = {
    -1.069123254e-04f, 3.062432632e-04f,  -6.850423327e-04f, 1.334387301e-03f,  -2.369791345e-03f,
    3.934369602e-03f,  -6.204769421e-03f, 9.403882408e-03f,  -1.382859649e-02f, 1.991083648e-02f,
    -2.835691611e-02f, 4.049345829e-02f,  -5.926186704e-02f, 9.287243704e-02f,  -1.759974344e-01f,
    8.995181954e-01f,  2.976553648e-01f,  -1.229754968e-01f, 7.322948083e-02f,  -4.874182484e-02f,
    3.383816305e-02f,  -2.377658601e-02f, 1.662733673e-02f,  -1.144028695e-02f, 7.671901638e-03f,
    -4.968717652e-03f, 3.075781151e-03f,  -1.795583254e-03f, 9.692796696e-04f,  -4.680608744e-04f,
    1.889478018e-04f,  -5.217963571e-05f,
};
// p = 1/2 is symmetric: its first 16 taps, then the same backwards.
constexpr float kHalf[kTaps / 2] = {
    -1.083036678e-04f, 3.431484093e-04f, -8.046022613e-04f, 1.613364954e-03f,
    -2.923814976e-03f, 4.928025119e-03f, -7.862785114e-03f, 1.202440296e-02f,
    -1.780099012e-02f, 2.574320726e-02f, -3.672366364e-02f, 5.232242531e-02f,
    -7.588762435e-02f, 1.161536882e-01f, -2.053360785e-01f, 6.343196005e-01f,
};

// The closer test of a block sums each point's kCore central taps (the
// samples i - 7 .. i + 8) and bounds the rest by their |taps| times the
// largest |x| near the block.
constexpr int32_t kCore = 16;
constexpr int32_t kCoreFrom = kBefore - kCore / 2 + 1;

struct Phases {
  float h[3][kTaps] = {};
  float reach = 0.0f;
  float rest = 0.0f;
};

constexpr Phases makePhases() {
  Phases t;
  double most = 0.0, rest = 0.0;
  for (int32_t p = 0; p < 3; ++p) {
    double sum = 0.0, outside = 0.0;
    for (int32_t k = 0; k < kTaps; ++k) {
      const float h = p == 0   ? kQuarter[k]
                      : p == 2 ? kQuarter[kTaps - 1 - k]
                               : kHalf[k < kTaps / 2 ? k : kTaps - 1 - k];
      t.h[p][k] = h;
      const double a = h < 0.0f ? -double(h) : double(h);
      sum += a;
      if (k < kCoreFrom || k >= kCoreFrom + kCore) outside += a;
    }
    most = sum > most ? sum : most;
    rest = outside > rest ? outside : rest;
  }
  // No point can be further from zero than the sum of its phase's |taps|
  // times the largest |x| under them. The 1e-4 covers the float rounding
  // of the interpolation and of the comparison with this bound (32 terms
  // of 2^-24 each), so that a block passed by holds no point the
  // interpolation would have found over.
  t.reach = float(most * 1.0001);
  // The closer test adds 3e-4 of the largest |x| to what the outer taps
  // can reach: it covers the float rounding of the central sum (16 terms)
  // and of the interpolation itself (32 terms), each under 2^-24 per term
  // of a sum whose magnitudes add to at most 2.4 |x|, with a wide margin.
  t.rest = float(rest + 3e-4);
  return t;
}
constexpr Phases kPhases = makePhases();

// The point at phase p after sample i, the samples outside [0, n) taken
// as 0; the sum runs in one order on every machine (the order the runs of
// interpolateRun take).
float between(const float* x, int32_t n, int32_t i, int32_t p) {
  float s = 0.0f;
  const int32_t from = i - kBefore;
  for (int32_t k = 0; k < kTaps; ++k) {
    const int32_t j = from + k;
    if (j < 0 || j >= n) continue;
    s += kPhases.h[p][k] * x[j];
  }
  return s;
}

// out[p][q] = the point at phase p after sample i0 + q, for q < len, every
// sample under the taps inside the frame: eight points side by side, each
// lane's sum in the order `between` takes (the lanes compute as scalar
// floats do on both machines).
void interpolateRun(const float* x, int32_t i0, int32_t len, float out[3][kRun]) {
  constexpr int32_t kLanes = 8;
  int32_t q = 0;
  for (; q + kLanes <= len; q += kLanes) {
    const float* at = x + i0 + q - kBefore;
    Floats8 s0 = {}, s1 = {}, s2 = {};
    for (int32_t k = 0; k < kTaps; ++k) {
      Floats8 v;
      std::memcpy(&v, at + k, sizeof v);
      s0 = s0 + kPhases.h[0][k] * v;
      s1 = s1 + kPhases.h[1][k] * v;
      s2 = s2 + kPhases.h[2][k] * v;
    }
    std::memcpy(out[0] + q, &s0, sizeof s0);
    std::memcpy(out[1] + q, &s1, sizeof s1);
    std::memcpy(out[2] + q, &s2, sizeof s2);
  }
  for (; q < len; ++q)
    for (int32_t p = 0; p < 3; ++p) out[p][q] = between(x, i0 + q + kAfter + 1, i0 + q, p);
}

struct Limits {
  const float* env;
  float g, hi, lo;
  int32_t n;
};

// The frame's envelope is the output window, which falls to nothing at the
// frame's ends. A point between samples there interpolates neighbours up to
// 16 samples in, where the window is many times larger, so against the
// window itself it reads as far over the ceiling although its frame adds
// next to nothing to the output: the dips it drew shaped every frame's end,
// at the frame rate. The envelope is held at 1/16 and above, where the
// window moves too little over the taps' reach to mislead; the neighbour
// frame, whose window is near 1 there, holds the output's real peaks, and
// this frame's share past 1/16 can add at most a sixteenth of an over.
constexpr float kEnvelopeFloor = 1.0f / 16.0f;

float envelopeAt(const Limits& l, int32_t i) {
  return l.env ? std::max(l.env[i], kEnvelopeFloor) : 1.0f;
}

// The largest ratio of a point to its limit at sample i or between it and
// the next sample (0 when every point is within its limit); v: the three
// points between.
float overAt(const float* x, int32_t i, const float v[3], const Limits& l) {
  const float e0 = envelopeAt(l, i);
  const float e1 = i + 1 < l.n ? envelopeAt(l, i + 1) : e0;
  const float e = l.g * std::min(e0, e1);
  float worst = 0.0f;
  auto weigh = [&](float a, float envelope) {
    const float limit = a >= 0.0f ? envelope * l.hi : envelope * l.lo;
    const float m = std::fabs(a);
    if (m > limit && limit > 0.0f) worst = std::max(worst, m / limit);
  };
  weigh(x[i], l.g * e0);
  // The points between the samples are held 0.04 dB further in: what this
  // short interpolator misses of a finer reconstruction.
  for (int32_t p = 0; p < 3; ++p) weigh(v[p], kBetweenMargin * e);
  return worst;
}

// Whether no point of block b (sample or between) can pass its limit: the
// largest |x| of the block and its neighbours times kReach within the
// lowest limit over the block.
bool blockClear(int32_t b, int32_t blocks, const float* most, const Limits& l) {
  float m = most[b];
  if (b > 0) m = std::max(m, most[b - 1]);
  if (b + 1 < blocks) m = std::max(m, most[b + 1]);
  const int32_t from = b * kBlock, to = std::min(from + kBlock, l.n - 1);
  float e = 1.0f;
  if (l.env)
    for (int32_t i = from; i <= to; ++i) e = std::min(e, envelopeAt(l, i));
  const float side = std::min(l.hi, l.lo);
  const float limit = kBetweenMargin * l.g * e * side;
  return limit > 0.0f && m * kPhases.reach <= limit;
}

// The central taps of the three phases, tap by tap (the fourth lane
// unused): one load gives a tap's three factors.
struct CoreTaps {
  alignas(16) float h[kCore][4] = {};
  float least = 1.0f;  // the smallest |tap| among them
};
constexpr CoreTaps makeCoreTaps() {
  CoreTaps t;
  for (int32_t k = 0; k < kCore; ++k)
    for (int32_t p = 0; p < 3; ++p) {
      const float h = kPhases.h[p][kCoreFrom + k];
      t.h[k][p] = h;
      const float a = h < 0.0f ? -h : h;
      t.least = a < t.least ? a : t.least;
    }
  return t;
}
constexpr CoreTaps kCoreTaps = makeCoreTaps();

#if defined(__ARM_NEON)
// A sample of at least 2^-96 (biased exponent 31) times a central tap of at
// least 2^-7 is zero or at least 2^-103, a whole multiple of 2^-126, and so
// is every partial sum of such products: each is a zero, an infinity, a NaN
// or normal, so NEON (which flushes subnormal operands and results) makes
// the scalar unit's sums. NaNs differ only in their payload, which the
// comparisons below do not see.
static_assert(kCoreTaps.least >= 0x1p-7f);
constexpr uint32_t kLeastCoreSample = 31u << 23;

// The 24 central sums of the eight points whose central taps start at `at`
// (reads at[0 .. kCore + 6]) as six vectors (phase p, points 4h .. 4h + 3
// in out[2p + h]), when no sample under them is subnormal or under 2^-96;
// false (out untouched) otherwise.
inline bool neonCentralSums(const float* at, float32x4_t out[6]) {
  NeonMagnitudeRange seen;
  for (int32_t k = 0; k + 4 <= kCore + 7; k += 4) seen.add(vld1q_f32(at + k));
  seen.add(vld1q_f32(at + kCore + 3));
  if (!seen.inside(kLeastCoreSample, 0x7fffffffu)) return false;
  float32x4_t s[6];
  for (float32x4_t& v : s) v = vdupq_n_f32(0.0f);
  for (int32_t k = 0; k < kCore; ++k) {
    const float32x4_t h = vld1q_f32(kCoreTaps.h[k]);
    const float32x2_t h01 = vget_low_f32(h), h2 = vget_high_f32(h);
    const float32x4_t v0 = vld1q_f32(at + k), v1 = vld1q_f32(at + k + 4);
    // VMLA rounds the product before the sum, as the scalar sum does.
    s[0] = vmlaq_lane_f32(s[0], v0, h01, 0);
    s[1] = vmlaq_lane_f32(s[1], v1, h01, 0);
    s[2] = vmlaq_lane_f32(s[2], v0, h01, 1);
    s[3] = vmlaq_lane_f32(s[3], v1, h01, 1);
    s[4] = vmlaq_lane_f32(s[4], v0, h2, 0);
    s[5] = vmlaq_lane_f32(s[5], v1, h2, 0);
  }
  for (int32_t j = 0; j < 6; ++j) out[j] = s[j];
  return true;
}
#endif

}  // namespace

void centralSumsPlain(const float* at, float out[3][8]) {
  Floats8 s0 = {}, s1 = {}, s2 = {};
  for (int32_t k = 0; k < kCore; ++k) {
    Floats8 v;
    std::memcpy(&v, at + k, sizeof v);
    s0 = s0 + kCoreTaps.h[k][0] * v;
    s1 = s1 + kCoreTaps.h[k][1] * v;
    s2 = s2 + kCoreTaps.h[k][2] * v;
  }
  std::memcpy(out[0], &s0, sizeof s0);
  std::memcpy(out[1], &s1, sizeof s1);
  std::memcpy(out[2], &s2, sizeof s2);
}

void centralSums(const float* at, float out[3][8]) {
#if defined(__ARM_NEON)
  float32x4_t v[6];
  if (neonCentralSums(at, v)) {
    for (int32_t j = 0; j < 6; ++j) vst1q_f32(out[j / 2] + 4 * (j % 2), v[j]);
    return;
  }
#endif
  centralSumsPlain(at, out);
}

bool centralSumsWithin(const float* at, float room) {
#if defined(__ARM_NEON)
  float32x4_t v[6];
  if (neonCentralSums(at, v)) {
    // No sum is subnormal; a subnormal room compares as zero, which no
    // nonzero sum is within either.
    const float32x4_t r = vdupq_n_f32(room);
    uint32x4_t all = vcaleq_f32(v[0], r);
    for (int32_t j = 1; j < 6; ++j) all = vandq_u32(all, vcaleq_f32(v[j], r));
    const uint32x2_t m = vpmin_u32(vget_low_u32(all), vget_high_u32(all));
    return vget_lane_u32(vpmin_u32(m, m), 0) != 0;
  }
#endif
  float c[3][8];
  centralSumsPlain(at, c);
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t q = 0; q < 8; ++q)
      if (!(std::fabs(c[p][q]) <= room)) return false;
  return true;
}

namespace {

// Whether no point of block b (which failed blockClear) can pass its
// limit, by each point's central sum: |central| + kPhases.rest x the
// largest |x| of the block and its neighbours (every tap of a point of the
// block falls there) within the block's lowest limit, held a little
// further in for the rounding of the limits themselves.
bool blockCloselyClear(const float* x, int32_t b, int32_t blocks, const float* most,
                       const Limits& l) {
  float m = most[b];
  if (b > 0) m = std::max(m, most[b - 1]);
  if (b + 1 < blocks) m = std::max(m, most[b + 1]);
  const int32_t from = b * kBlock, to = std::min(from + kBlock, l.n);
  float e = 1.0f;
  if (l.env)
    for (int32_t i = from; i <= std::min(to, l.n - 1); ++i) e = std::min(e, envelopeAt(l, i));
  const float limit = kBetweenMargin * l.g * e * std::min(l.hi, l.lo) * 0.99999f;
  // The samples themselves: their limit lies over this one.
  if (!(limit > 0.0f) || !(most[b] * 1.0001f <= limit)) return false;
  const float room = limit - kPhases.rest * m;
  if (!(room > 0.0f)) return false;
  constexpr int32_t kLanes = 8;
  int32_t i = from;
  // Eight points side by side where the central taps fall inside the frame.
  for (; i + kLanes <= to && i + kCoreFrom - kBefore >= 0 &&
         i + kLanes - 1 + kCoreFrom + kCore - 1 - kBefore < l.n;
       i += kLanes)
    if (!centralSumsWithin(x + i + kCoreFrom - kBefore, room)) return false;
  for (; i < to; ++i)
    for (int32_t p = 0; p < 3; ++p) {
      float s = 0.0f;
      for (int32_t k = kCoreFrom; k < kCoreFrom + kCore; ++k) {
        const int32_t j = i - kBefore + k;
        if (j >= 0 && j < l.n) s += kPhases.h[p][k] * x[j];
      }
      if (!(std::fabs(s) <= room)) return false;
    }
  return true;
}

float largestMagnitude(const float* x, int32_t len) {
  float m = 0.0f;
  for (int32_t i = 0; i < len; ++i) {
    const float a = std::fabs(x[i]);
    m = a > m ? a : m;
  }
  return m;
}

// Block states between rounds.
constexpr float kPass = 0.0f;   // nothing under it changed and nothing was over
constexpr float kCheck = 1.0f;  // checked this round
constexpr float kOver = 2.0f;   // held a point over in the last round

}  // namespace

void holdTruePeaks(int32_t n, float* x, const float* env, float g, float hi, float lo, int32_t w,
                   float* gain, float* peaks) {
  if (n <= 0 || x == nullptr || gain == nullptr || peaks == nullptr) return;
  w = std::clamp(w, 0, kMaxHalfWidth);
  float shape[kMaxHalfWidth + 1];
  for (int32_t k = 0; k <= w; ++k) {
    const float u = float(k) / float(w + 1);
    const float v = 1.0f - u * u;
    shape[k] = v * v;
  }
  const Limits limits{env, g, hi, lo, n};
  // peaks holds, per block, its largest |x| and then its state (two floats
  // a block fit in n floats from n = 2 on).
  const int32_t blocks = (n + kBlock - 1) / kBlock;
  float one[2];
  float* most = n >= 2 ? peaks : one;
  float* state = most + blocks;
  for (int32_t b = 0; b < blocks; ++b) {
    most[b] = largestMagnitude(x + b * kBlock, std::min(kBlock, n - b * kBlock));
    state[b] = kCheck;
  }
  std::fill(gain, gain + n, 1.0f);
  // Each sample's dip, the deepest over it.
  auto dipAround = [&](int32_t i, float over) {
    const float depth = 1.0f - 1.0f / over;
    for (int32_t j = std::max(i - w, 0); j <= std::min(i + w, n - 1); ++j) {
      const float dip = 1.0f - depth * shape[j > i ? j - i : i - j];
      if (dip < gain[j]) gain[j] = dip;
    }
  };
  float runPoints[3][kRun];
  for (int32_t round = 0; round < kRounds; ++round) {
    bool any = false;
    for (int32_t b = 0; b < blocks; ++b) {
      if (state[b] == kPass) continue;
      if (blockClear(b, blocks, most, limits) || blockCloselyClear(x, b, blocks, most, limits)) {
        state[b] = kPass;
        continue;
      }
      // A run of the blocks to check from b on, interpolated together
      // where every tap falls inside the frame.
      int32_t last = b;
      while (last + 1 < blocks && (last + 1 - b + 1) * kBlock <= kRun && state[last + 1] != kPass) {
        if (blockClear(last + 1, blocks, most, limits) ||
            blockCloselyClear(x, last + 1, blocks, most, limits)) {
          state[last + 1] = kPass;
          break;
        }
        ++last;
      }
      const int32_t from = b * kBlock, to = std::min((last + 1) * kBlock, n);
      const int32_t inFrom = std::max(from, kBefore), inTo = std::min(to, n - kAfter);
      if (inFrom < inTo) interpolateRun(x, inFrom, inTo - inFrom, runPoints);
      for (int32_t c = b; c <= last; ++c) state[c] = kCheck;
      for (int32_t i = from; i < to; ++i) {
        float v[3];
        for (int32_t p = 0; p < 3; ++p)
          v[p] = i >= inFrom && i < inTo ? runPoints[p][i - inFrom] : between(x, n, i, p);
        const float over = overAt(x, i, v, limits);
        if (!(over > 1.0f)) continue;
        any = true;
        state[i / kBlock] = kOver;
        dipAround(i, over);
      }
      b = last;
    }
    if (!any) return;
    // Apply the dips; the blocks a dip changed are measured again, and next
    // round checks them, their neighbours (whose points read them) and the
    // blocks that held a point over.
    bool changedBefore = false;
    for (int32_t b = 0; b < blocks; ++b) {
      const int32_t from = b * kBlock, to = std::min(from + kBlock, n);
      bool changed = false;
      for (int32_t i = from; i < to; ++i) {
        if (gain[i] < 1.0f) {
          x[i] *= gain[i];
          gain[i] = 1.0f;
          changed = true;
        }
      }
      if (changed) most[b] = largestMagnitude(x + from, to - from);
      const bool wasOver = state[b] == kOver;
      state[b] = changed || changedBefore || wasOver ? kCheck : kPass;
      if (b > 0 && changed && state[b - 1] == kPass) state[b - 1] = kCheck;
      changedBefore = changed;
    }
  }
}

}  // namespace clip
}  // namespace quillon
