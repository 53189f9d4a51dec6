// Channel finishing of the dynamics engine: gain curve and output gain onto
// the samples, the peak limiter (linear ramp, two-pass look-ahead,
// program-dependent) with its optional low-cut side chain, and the histogram
// of the applied gain with its cached median.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/fft.h"
#include "dsp/neon_compare.h"
#include "dsp/vfp_rows.h"
#include "dynamics/binned_median.h"
#include "dynamics/channel_finish.h"
#include "dynamics/engine.h"
#include "dynamics/numeric_lanes.h"
#include "runtime/process_flags.h"

namespace quillon {

void GainHistogram::clear() {
  std::memset(counts, 0, sizeof counts);
  total[0] = total[1] = 0;
  refresh[0] = refresh[1] = 0;
  median[0] = median[1] = 0.0f;
}

void GainHistogram::add(int32_t channel, float x, bool mono) {
  seed = seed * 214013u + 2531011u;
  const float dither = static_cast<float>((seed >> 16) & 32767u) / 32768.0f;
  const float position = x * 256.0f + dither;
  int32_t bin = position >= 0.0f ? static_cast<int32_t>(std::min(position, 255.0f)) : 0;
  bin = std::clamp(bin, 0, kBins - 1);
  const int32_t c = channel & 1;
  ++counts[c][bin];
  ++total[c];
  if (mono) {
    ++counts[1][bin];
    ++total[1];
  }
}

float historyMedian(GainHistogram& h, int32_t channel) {
  const int32_t c = channel & 1;
  if (++h.refresh[c] <= GainHistogram::kRefresh) return h.median[c];
  h.refresh[c] = 0;
  h.median[c] =
      binnedMedian(GainHistogram::kBins, h.total[c], [&](int32_t i) { return h.counts[c][i]; });
  return h.median[c];
}

void buildReleaseTable(float* table, int32_t lookAhead, int32_t n) {
  const int32_t entries = lookAhead + n + 32;
  for (int32_t k = 0; k < entries; ++k)
    table[k] = k < lookAhead ? static_cast<float>(k) / static_cast<float>(lookAhead) : 1.0f;
}

namespace {

// The rule both passes share: the candidate gain releases from the last
// limiting gain b along the table; a sample whose detector times the
// candidate exceeds the ceiling sets the exact limiting gain.
struct LookAheadPass {
  float b = 1.0f;
  int32_t k;
  const float* table;
  int32_t last;

  float step(float detector, float limit, float ceiling) {
    const float candidate = b + (1.0f - b) * table[k];
    const float allowed = ceiling * limit;
    const float level = std::fabs(detector);
    if (level * candidate > allowed) {
      b = allowed / level;
      k = 0;
      return b;
    }
    if (k < last) ++k;
    return candidate;
  }
};

}  // namespace

// Eight lanes each keep their own least, then the lanes and the rest are
// taken in order. A NaN never replaces, and equal values other than zeros
// have the same bits, so the lanes find the same value; only a least of 0
// could be a -0 where the running form keeps a +0 (or the reverse), and
// that case takes the running form.
float smallestGain(const float* g, int32_t n) {
#if defined(__ARM_NEON)
  // On NEON by the bits: floats without a sign bit order as their bits do
  // as integers (subnormals too; a NaN's bits lie above every number's, so
  // it never becomes the least, as in the compare-select), and the least is
  // a +0 only where the running form's is. A row with a sign bit anywhere
  // (a negative gain, a -0, a negative NaN) takes the float form below.
  {
    int32x4_t least = vdupq_n_s32(0x3F800000);  // 1.0f
    uint32x4_t signs = vdupq_n_u32(0);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const int32x4_t v = vreinterpretq_s32_f32(vld1q_f32(g + i));
      least = vminq_s32(least, v);
      signs = vorrq_u32(signs, vreinterpretq_u32_s32(v));
    }
    const int32x2_t pair = vpmin_s32(vget_low_s32(least), vget_high_s32(least));
    int32_t bits = std::min(vget_lane_s32(pair, 0), vget_lane_s32(pair, 1));
    const uint32x2_t signPair = vorr_u32(vget_low_u32(signs), vget_high_u32(signs));
    uint32_t signBits = vget_lane_u32(signPair, 0) | vget_lane_u32(signPair, 1);
    for (; i < n; ++i) {
      const int32_t b = std::bit_cast<int32_t>(g[i]);
      bits = std::min(bits, b);
      signBits |= uint32_t(b);
    }
    if ((signBits & 0x80000000u) == 0) return std::bit_cast<float>(bits);
  }
#endif
  typedef float Eight __attribute__((vector_size(32)));
  Eight lanes = Eight{} + 1.0f;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Eight v;
    std::memcpy(&v, g + i, sizeof v);
    lanes = v < lanes ? v : lanes;
  }
  float smallest = 1.0f;
  for (int32_t j = 0; j < 8; ++j) smallest = std::min(smallest, lanes[j]);
  for (; i < n; ++i) smallest = std::min(smallest, g[i]);
  if (smallest != 0.0f) return smallest;
  smallest = 1.0f;
  for (i = 0; i < n; ++i) smallest = std::min(smallest, g[i]);
  return smallest;
}

int32_t limitBackward(int32_t n, int32_t position, const float* limit, const float* d,
                      float ceiling, const float* table, float* gain) {
  LookAheadPass pass{1.0f, position, table, position + n + 31};
  for (int32_t i = n - 1; i >= 0; --i) gain[i] = pass.step(d[i], limit ? limit[i] : 1.0f, ceiling);
  return pass.k;
}

int32_t limitForward(int32_t n, int32_t position, const float* limit, const float* d, float ceiling,
                     const float* table, float* gain, float* samples) {
  LookAheadPass pass{1.0f, position, table, position + n + 31};
  for (int32_t i = 0; i < n; ++i) {
    const float g = std::min(gain[i], pass.step(d[i], limit ? limit[i] : 1.0f, ceiling));
    gain[i] = g;
    samples[i] *= g;
  }
  return pass.k;
}

namespace {

// Four floats as one vector register (SSE on x86-64, NEON on ARM).
typedef float Quad __attribute__((vector_size(16)));
typedef int32_t QuadMask __attribute__((vector_size(16)));

Quad loadQuad(const float* p) {
  Quad q;
  std::memcpy(&q, p, sizeof q);
  return q;
}

void storeQuad(float* p, Quad q) { std::memcpy(p, &q, sizeof q); }

Quad absQuad(Quad x) {
  QuadMask bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits &= QuadMask{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

bool anyLane(QuadMask m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

// The limits of four samples: the ceiling times the ceiling array (1.0
// where there is none).
Quad allowedQuad(const float* limit, int32_t i, float ceiling) {
  const Quad c = Quad{ceiling, ceiling, ceiling, ceiling};
  return limit ? c * loadQuad(limit + i) : c;
}

}  // namespace

int32_t limitBackwardVec(int32_t n, int32_t position, const float* limit, const float* d,
                         float ceiling, const float* table, float* gain) {
  LookAheadPass pass{1.0f, position, table, position + n + 31};
  int32_t i = n;
  while (i >= 4) {
    // Samples i-4 .. i-1 in memory order take table positions k+3 .. k
    // when none of them limits: the table's four entries, lanes reversed.
    if (pass.k + 4 <= pass.last) {
      const float b = pass.b, rest = 1.0f - b;
      const Quad entries = loadQuad(table + pass.k);
      const Quad t = __builtin_shufflevector(entries, entries, 3, 2, 1, 0);
      const Quad candidate = Quad{b, b, b, b} + Quad{rest, rest, rest, rest} * t;
      const QuadMask over =
          absQuad(loadQuad(d + i - 4)) * candidate > allowedQuad(limit, i - 4, ceiling);
      if (!anyLane(over)) {
        storeQuad(gain + i - 4, candidate);
        pass.k += 4;
        i -= 4;
        continue;
      }
    }
    for (int32_t j = 0; j < 4; ++j) {
      --i;
      gain[i] = pass.step(d[i], limit ? limit[i] : 1.0f, ceiling);
    }
  }
  while (i > 0) {
    --i;
    gain[i] = pass.step(d[i], limit ? limit[i] : 1.0f, ceiling);
  }
  return pass.k;
}

int32_t limitForwardVec(int32_t n, int32_t position, const float* limit, const float* d,
                        float ceiling, const float* table, float* gain, float* samples) {
  LookAheadPass pass{1.0f, position, table, position + n + 31};
  int32_t i = 0;
  const auto plainStep = [&](int32_t s) {
    const float g = std::min(gain[s], pass.step(d[s], limit ? limit[s] : 1.0f, ceiling));
    gain[s] = g;
    samples[s] *= g;
  };
  for (; i + 4 <= n; i += 4) {
    if (pass.k + 4 <= pass.last) {
      const float b = pass.b, rest = 1.0f - b;
      const Quad candidate =
          Quad{b, b, b, b} + Quad{rest, rest, rest, rest} * loadQuad(table + pass.k);
      const QuadMask over = absQuad(loadQuad(d + i)) * candidate > allowedQuad(limit, i, ceiling);
      if (!anyLane(over)) {
        // std::min(stored, candidate) lane by lane: the candidate only where
        // it is smaller, so a NaN stays where the plain pass keeps it.
        const Quad stored = loadQuad(gain + i);
        const Quad g = candidate < stored ? candidate : stored;
        storeQuad(gain + i, g);
        storeQuad(samples + i, loadQuad(samples + i) * g);
        pass.k += 4;
        continue;
      }
    }
    for (int32_t j = 0; j < 4; ++j) plainStep(i + j);
  }
  for (; i < n; ++i) plainStep(i);
  return pass.k;
}

namespace {

// The detector with its low cut: bins from the cut down to DC fall by a
// factor r per bin (about -20 dB per bin at the default hop).
bool lowCutDetector(const float* x, float* d, int32_t n, float cutHz, float rate, float hop,
                    float* work) {
  const int32_t order = static_cast<int32_t>(std::lround(std::log2(std::max(n, 1))));
  if ((1 << order) != n || order < kFftMinOrder || order > kFftMaxOrder || !work) return false;
  const FftSetup* setup = fftSetupTable[order];
  if (!setup) return false;
  realFftForward(setup, x, d, work);
  d[n] = d[1];
  d[1] = 0.0f;
  d[n + 1] = 0.0f;
  float position = cutHz * static_cast<float>(n) / rate - 0.5f;
  if (position < 0.0f) position = 0.0f;
  const int32_t whole = static_cast<int32_t>(position);
  const int32_t cut = std::min(whole, n / 2);
  const float fraction = position - static_cast<float>(whole);
  const float r = std::min(102.4f / hop, 0.5f);
  float f = std::min(1.1f + fraction * (r - 1.0f), 1.0f);
  for (int32_t k = cut; k >= 0; --k) {
    d[2 * k] *= f;
    d[2 * k + 1] *= f;
    f *= r;
  }
  d[1] = d[n];
  realFftBackward(setup, d, d, work);
  const float scale = 1.0f / static_cast<float>(n);
  rowScale(d, d, scale, n);
  return true;
}

// x[i] * G * g[i] over [0, n), the two products in that order (on 32-bit
// ARM eight samples a block on the VFP, src/dsp/vfp_rows.h).
void scaleByGains(float* x, const float* g, float G, int32_t n) { rowScaleProduct(x, G, g, n); }

// How long the hold-release limiter keeps its gain after the last sample
// that needed it: a half period of 20 Hz, so that on a held tone the
// troughs between two peaks never release the gain.
constexpr float kLimiterHoldMs = 25.0f;
// A sample that needs limiting to a gain within this factor over the held
// one (0.1 dB) renews the hold: the peaks of a held tone differ by far less.
constexpr float kHoldBand = 1.0116f;

// The hold-release limiter. `level` is the unwindowed level of the finished
// samples (or their own magnitude); the gain each sample allows is reached
// ahead of it along a linear ramp of 1 / M per sample (M samples = twice
// the limit speed), kept for kLimiterHoldMs after the last sample that
// needed it (or one within kHoldBand of it) and then released S times more
// slowly. Each peak of a held tone needs the same gain and the hold
// bridges the troughs, so the gain settles instead of following the
// waveform; a new peak is still met by the ramp ahead of it. From
// `trusted` on the level is only a lower bound (the frame's end, which the
// next frame limits): there the gain may fall but is not released. The
// gain and the hold count resume at the frame's restart index (the next
// frame's first sample). Returns the least gain.
// Whether any of x[0 .. n) stands above c, for a c of at least 1. On ARM
// four at a time by VCGT: against such a c a subnormal, which it reads as
// zero, and a NaN compare false as in the scalar test.
bool anyAbove(const float* x, int32_t n, float c) {
  int32_t i = 0;
#if defined(__arm__) && defined(__ARM_NEON)
  const float32x4_t cv = vdupq_n_f32(c);
  uint32x4_t above = vdupq_n_u32(0);
  for (; i + 4 <= n; i += 4) above = vorrq_u32(above, neonAbove(vld1q_f32(x + i), cv));
  if (neonAnyLane(above)) return true;
#endif
  bool any = false;
  for (; i < n; ++i) any |= x[i] > c;
  return any;
}

float limitHoldRelease(PeakLimiter& p, int32_t ch, float rate, const float* level, float* gain,
                       float* x, int32_t n, int32_t restart, int32_t trusted) {
  const float ramp = std::max(p.lookAheadMs * 0.002f * rate, 1.0f);
  const float u = 1.0f / ramp;
  const float up = u / std::max(p.releaseSlowdown, 1.0f);
  const int32_t hold = static_cast<int32_t>(kLimiterHoldMs * 0.001f * rate);
  const int32_t c = ch & 1;
  // A level at or under the ceiling (at least 1) allows a gain of 1 exactly:
  // a frame with no level over it and no gain to release leaves at once,
  // without the division a sample below.
  const bool over = !(p.ceiling >= 1.0f) || anyAbove(level, n, p.ceiling);
  if (!over && p.heldGain[c] == 1.0f) {
    p.heldFor[c] = 0;
    return 1.0f;
  }
  bool limits = false;
  for (int32_t i = 0; i < n; ++i) {
    gain[i] = std::min(1.0f, p.ceiling / std::max(level[i], 1.0f));
    limits |= gain[i] < 1.0f;
  }
  float g = p.heldGain[c];
  int32_t since = p.heldFor[c];
  if (!limits && g == 1.0f) {
    // Nothing to limit and nothing to release: the samples keep their bits.
    p.heldFor[c] = 0;
    return 1.0f;
  }
  // Ahead of every sample the allowed gain falls by at most u per sample.
  float next = 1.0f;
  for (int32_t i = n - 1; i >= 0; --i) {
    next = std::min(gain[i], next + u);
    gain[i] = next;
  }
  float least = 1.0f;
  for (int32_t i = 0; i < n; ++i) {
    if (i == restart) {
      p.heldGain[c] = g;
      p.heldFor[c] = since;
    }
    const float allowed = gain[i];
    if (allowed <= g || (allowed < 1.0f && allowed <= g * kHoldBand)) {
      g = std::min(g, allowed);
      since = 0;
    } else if (since < hold || i >= trusted) {
      since = std::min(since + 1, hold);
    } else {
      g = std::min(allowed, g + up);
    }
    least = std::min(least, g);
    gain[i] = g;
    x[i] *= g;
  }
  if (restart >= n) {
    p.heldGain[c] = g;
    p.heldFor[c] = since;
  }
  return least;
}

}  // namespace

void DynamicsEngine::computeBandGains(float* samples, int ch, bool mono, bool) {
  const int n = std::min(blockSize, kMaxFrame);
  if (n <= 0) return;
  // The output gain: make-up times the band's output level.
  const float G = makeupGain * settings->band->outputLevel;
  outputGain = G;
  float* x = samples + ch * kChannelStride;
  // The channel's own curve, or the alternate one when its stage set the
  // channel's byte.
  const float* g = (altGainActive[ch & 1] && altSmoothedGain ? altSmoothedGain : smoothedGain) +
                   ch * kChannelStride;
  PeakLimiter& p = peakLimiter;
  const bool limiting = p.on && p.mode != kLimitNone;
  const bool programDependent = limiting && p.mode == kLimitProgramDependent;
  if (!programDependent) scaleByGains(x, g, G, n);

  float vMin = 1.0f;
  if (limiting) {
    const float rate = sampleRate > 0.0f ? sampleRate : 48000.0f;
    // The next frame starts at this frame's restart index.
    const int restart = frameSize > 0 && frameHop >= 0 ? frameSize - frameHop : n;
    const float* d = x;
    if (p.sideChainHz > 0.0f && lowCutDetector(x, limiterDetector, n, p.sideChainHz, rate,
                                               static_cast<float>(hop), fftWork))
      d = limiterDetector;
    if (p.mode == kLimitLookAhead) {
      int32_t L = static_cast<int32_t>(p.lookAheadMs * rate * 0.001f);
      L = std::clamp((L + 7) / 8 * 8, 0, static_cast<int32_t>(PeakLimiter::kMaxLookAhead));
      if (L != p.tableLookAhead || n != p.tableFrame) {
        buildReleaseTable(p.table, L, n);
        p.tableLookAhead = L;
        p.tableFrame = n;
      }
      if (neonEnabled.load(std::memory_order_relaxed)) {
        limitBackwardVec(n, L, nullptr, d, p.ceiling, p.table, limiterGain);
        limitForwardVec(n, L, nullptr, d, p.ceiling, p.table, limiterGain, x);
      } else {
        limitBackward(n, L, nullptr, d, p.ceiling, p.table, limiterGain);
        limitForward(n, L, nullptr, d, p.ceiling, p.table, limiterGain, x);
      }
    } else if (p.mode == kLimitHoldRelease) {
      // The level of the finished samples: the detector's unwindowed level
      // of the frame times the gains, where the detector kept it; the
      // windowed samples themselves otherwise.
      float* level = limiterDetector;
      int trusted = n;
      if (limiterLevelFresh[ch & 1]) {
        const float* D = limiterLevel[ch & 1];
        std::memcpy(level, D, sizeof(float) * size_t(n));
        rowScaleProduct(level, G, g, n);
        trusted = std::min(limiterTrusted[ch & 1], n);
        limiterLevelFresh[ch & 1] = 0;
      } else {
        for (int i = 0; i < n; ++i) level[i] = std::fabs(d[i]);
      }
      vMin = limitHoldRelease(p, ch, rate, level, limiterGain, x, n, restart, trusted);
    } else if (programDependent) {
      const float F = std::max(rate, 1.0f);
      const float A = std::min(std::pow(10.0f, 300.0f / (p.attackMs * F)) - 1.0f, 0.999f);
      const float B = std::min(std::pow(10.0f, 300.0f / (p.releaseMs * F)) - 1.0f, 0.999f);
      const float K = p.limitLevel * (ownerLimitScale > 0.0f ? ownerLimitScale : 1.0f);
      // The traditional limiter's detection keeps the channel's full-rate
      // level envelope; without it the detector's level stands for it.
      const float* envelope =
          ceilingKind == kLimiterTraditional && altGain ? altGain + ch * kChannelStride : nullptr;
      float v = p.runningGain[ch & 1];
      for (int i = 0; i < n; ++i) {
        if (i == restart) p.runningGain[ch & 1] = v;
        const float e = envelope ? envelope[i] : std::fabs(d[i]);
        const float over = v * e / K;
        if (over > 1.0f) {
          v = std::max(v / (1.0f + std::min(A * (over * 0.5f) * (over * 0.5f), 1.0f)), K / e);
        } else {
          v = std::min(v + B, 1.0f);
        }
        vMin = std::min(vMin, v);
        x[i] = x[i] * G * std::min(g[i], v);
      }
      if (restart >= n) p.runningGain[ch & 1] = v;
    }
  }

  // Readout: the smallest gain of the frame's middle (and of the limiters
  // that keep a running gain).
  const float smallest = smallestGain(g, n);
  gainReadout[ch & 1] = std::min(smallest, vMin);

  gainHistogram.add(ch, g[n / 2], mono);
}

}  // namespace quillon
