#include "blocks/output/hard_limit_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/common/bin_lanes.h"
#include "blocks/common/vfp_lanes.h"
#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/neon_compare.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"

namespace quillon {

namespace {

constexpr float kFullScale = 32768.0f;
constexpr float kLowestLimit = 0.5f;
// Rise of the gain per sample at 1 Hz: 0.0004 per sample at 44.1 kHz.
constexpr float kRisePerSecond = 17.64f;
constexpr int32_t kOversampledFloats = 65568;
constexpr int32_t kSecondRegion = 4 * kChannelRowStride;  // 16,896
// The 16x composite of a 4,096-point frame fills the largest row.
constexpr int32_t kLargestCompositeOrder = 12;
constexpr int32_t kRowFloats = (1 << (kLargestCompositeOrder + 4)) + 8;

float* allocFilled(int32_t floats, float value) {
  auto* p =
      static_cast<float*>(alignedAllocOrDie(size_t(floats) * sizeof(float), "HardLimitStage"));
  std::fill(p, p + floats, value);
  return p;
}

// The gain that brings a detected excursion back inside [-neg, pos] x full
// scale: 1 inside the limits.
inline float limitGain(float high, float low) {
  return kFullScale /
         (kFullScale + std::max(high - kFullScale, 0.0f) - std::min(kFullScale + low, 0.0f));
}

#if defined(__ARM_NEON)
// std::max(a, b) and std::min(a, b) of each lane: b where a < b (b < a),
// else a, as the scalar compares decide, NaNs included.
inline float32x4_t laneMax(float32x4_t a, float32x4_t b) {
  return vbslq_f32(neonBelow(a, b), b, a);
}
inline float32x4_t laneMin(float32x4_t a, float32x4_t b) {
  return vbslq_f32(neonBelow(b, a), b, a);
}

// limitGain of each lane, its operations in their order. The excursions
// come from NEON products, which give a subnormal as zero: that small, an
// excursion is lost in the sums with full scale either way.
inline float32x4_t limitGains(float32x4_t high, float32x4_t low) {
  const float32x4_t full = vdupq_n_f32(kFullScale), zero = vdupq_n_f32(0.0f);
  const float32x4_t over = laneMax(vsubq_f32(high, full), zero);
  const float32x4_t under = laneMin(vaddq_f32(full, low), zero);
  return vfp_lanes::quotients(full, vsubq_f32(vaddq_f32(full, over), under));
}
#endif

// Channel order of one loop: last first when the flag is set; the flag is
// inverted for the next loop.
template <class F>
void forChannels(int32_t channels, uint8_t* toggle, F&& f) {
  const bool down = toggle && *toggle;
  if (toggle) *toggle ^= 1;
  for (int32_t k = 0; k < channels; ++k) f(down ? channels - 1 - k : k);
}

}  // namespace

HardLimitStage::HardLimitStage()
    : oversampler_(new FftBlock()),
      oversampled_(allocFilled(kOversampledFloats, -1.0f)),
      riseTable_(allocFilled(kChannelRowStride, -1.0f)),
      // Zeroed pages: written only where the limiter oversamples.
      detectedRows_(static_cast<float*>(alignedZeroedAllocOrDie(
          6 * size_t{kChannelRowStride} * sizeof(float), "HardLimitStage"))) {
  for (int32_t c = 0; c < 2; ++c) {
    float* rows = detectedRows_ + 3 * c * kChannelRowStride;
    detected_[c].frame = rows;
    detected_[c].window = rows + kChannelRowStride;
    detected_[c].gains = rows + 2 * kChannelRowStride;
  }
  oversampler_->rowCount = 2;
  oversampler_->rowFloats = kRowFloats;
  // Zeroed pages too: a stage that never oversamples leaves them unwritten.
  for (int32_t r = 0; r < 2; ++r)
    oversampler_->buffers[1 + r] = static_cast<float*>(
        alignedZeroedAllocOrDie(size_t{kRowFloats} * sizeof(float), "HardLimitStage"));
  reset();
}

HardLimitStage::~HardLimitStage() {
  for (int32_t r = 0; r < 2; ++r) {
    alignedFree(oversampler_->buffers[1 + r]);
    oversampler_->buffers[1 + r] = nullptr;
  }
  delete oversampler_;
  alignedFree(oversampled_);
  alignedFree(riseTable_);
  alignedFree(detectedRows_);
}

void HardLimitStage::reset() {
  positiveLimit = 1.0f;
  negativeLimit = 1.0f;
}

void HardLimitStage::process(StageCall& call) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry) return;
  limit(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out,
        call.channels, call.toggle);
}

void HardLimitStage::buildRiseTable(const FrameGeometry& g, float step) {
  const float* w = g.windows->Wi;
  const float* blend = g.windows->Wc;
  const int32_t n = g.size;
  if (step == cachedStep_ && n == cachedSize_ && blend[0] == cachedWindow_[0] &&
      blend[1] == cachedWindow_[1] && w[0] == cachedWindow_[2])
    return;
  cachedStep_ = step;
  cachedSize_ = n;
  cachedWindow_[0] = blend[0];
  cachedWindow_[1] = blend[1];
  cachedWindow_[2] = w[0];
  for (int32_t i = 0; i < n; ++i) riseTable_[i] = w[i] / blend[i] * step;
}

// The transform reads 2^order samples of the frame; the gains use n of them
// and of the window. Bits compared, so -0 and NaN payloads count as changes.
bool HardLimitStage::takeDetected(const FrameGeometry& g, int32_t channel, const float* x,
                                  float* gains, float pos, float neg) const {
  const Detected& d = detected_[channel];
  const int32_t n = g.size;
  if (d.order != g.order || d.size != n || !(d.pos == pos) || !(d.neg == neg)) return false;
  const size_t frameBytes = sizeof(float) * (size_t{1} << g.order);
  const size_t bytes = sizeof(float) * size_t(n);
  if (std::memcmp(d.frame, x, frameBytes) != 0 || std::memcmp(d.window, g.windows->Wi, bytes) != 0)
    return false;
  std::memcpy(gains, d.gains, bytes);
  return true;
}

void HardLimitStage::keepDetected(const FrameGeometry& g, int32_t channel, const float* x,
                                  const float* gains, float pos, float neg) {
  Detected& d = detected_[channel];
  d.order = -1;
  // Only a frame the band limit transformed (it refuses sizes its rows or
  // set-ups do not hold, leaving the oversampled row as it was).
  if (g.order < 0 || g.order > 12 || (int32_t{1} << g.order) > kChannelRowStride ||
      (int32_t{4} << g.order) + 2 > kRowFloats || !fftSetupForSize(int32_t{1} << g.order) ||
      !fftSetupForSize(int32_t{4} << g.order))
    return;
  const size_t bytes = sizeof(float) * size_t(g.size);
  std::memcpy(d.frame, x, sizeof(float) * (size_t{1} << g.order));
  std::memcpy(d.window, g.windows->Wi, bytes);
  std::memcpy(d.gains, gains, bytes);
  d.order = g.order;
  d.size = g.size;
  d.pos = pos;
  d.neg = neg;
}

void HardLimitStage::detectPlain(const FrameGeometry& g, const FftWorkspace* ws, int32_t channel,
                                 const float* x, float* gains, float pos, float neg) {
  const float* w = g.windows->Wi;
  const int32_t n = g.size;
  if (!oversample) {
    int32_t i = 0;
#if QL_BIN_LANES
    // Eight samples at a time, each lane with limitGain's operations in
    // their order.
    using namespace bin_lanes;
    const F8 full = splat(kFullScale), zero = F8{}, p8 = splat(pos), n8 = splat(neg);
    for (; i + kLanes <= n; i += kLanes) {
      const F8 v = load(w + i) * load(x + i);
      const F8 high = v / p8, low = v / n8;
      store(gains + i, full / (full + max(high - full, zero) - min(full + low, zero)));
    }
#elif defined(__ARM_NEON)
    const float32x4_t p4 = vdupq_n_f32(pos), n4 = vdupq_n_f32(neg);
    for (; i + 4 <= n; i += 4) {
      const float32x4_t v = vmulq_f32(vld1q_f32(w + i), vld1q_f32(x + i));
      vst1q_f32(gains + i, limitGains(vfp_lanes::quotients(v, p4), vfp_lanes::quotients(v, n4)));
    }
#endif
    for (; i < n; ++i) {
      const float v = w[i] * x[i];
      gains[i] = limitGain(v / pos, v / neg);
    }
    return;
  }
  if (takeDetected(g, channel, x, gains, pos, neg)) return;
  // Four values per sample at a quarter of the amplitude.
  fftBandLimit(oversampler_, ws, x, g.order, oversampled_, g.order + 2, 0);
  int32_t i = 0;
#if QL_BIN_LANES
  // Eight samples at a time: the four values of each taken apart into four
  // rows, then each lane with the scalar loop's operations in their order.
  {
    using namespace bin_lanes;
    const F8 full = splat(kFullScale), zero = F8{}, four = splat(4.0f), p8 = splat(pos),
             n8 = splat(neg);
    for (; i + kLanes <= n; i += kLanes) {
      const float* q = oversampled_ + 4 * i;
      const F8 a = load(q), b = load(q + 8), c = load(q + 16), d = load(q + 24);
      // Samples 0-3 then 4-7 of values 0 and 1, and of values 2 and 3.
      const F8 ab01 = __builtin_shufflevector(a, b, 0, 4, 8, 12, 1, 5, 9, 13);
      const F8 cd01 = __builtin_shufflevector(c, d, 0, 4, 8, 12, 1, 5, 9, 13);
      const F8 ab23 = __builtin_shufflevector(a, b, 2, 6, 10, 14, 3, 7, 11, 15);
      const F8 cd23 = __builtin_shufflevector(c, d, 2, 6, 10, 14, 3, 7, 11, 15);
      const F8 q0 = __builtin_shufflevector(ab01, cd01, 0, 1, 2, 3, 8, 9, 10, 11);
      const F8 q1 = __builtin_shufflevector(ab01, cd01, 4, 5, 6, 7, 12, 13, 14, 15);
      const F8 q2 = __builtin_shufflevector(ab23, cd23, 0, 1, 2, 3, 8, 9, 10, 11);
      const F8 q3 = __builtin_shufflevector(ab23, cd23, 4, 5, 6, 7, 12, 13, 14, 15);
      const F8 hi = max(max(q0, q1), max(q2, q3));
      const F8 lo = min(min(q0, q1), min(q2, q3));
      const F8 w4 = four * load(w + i);
      const F8 high = w4 * hi / p8, low = w4 * lo / n8;
      store(gains + i, full / (full + max(high - full, zero) - min(full + low, zero)));
    }
  }
#elif defined(__ARM_NEON)
  // Four samples at a time, their four values taken apart by vld4.
  const float32x4_t four = vdupq_n_f32(4.0f), p4 = vdupq_n_f32(pos), n4 = vdupq_n_f32(neg);
  for (; i + 4 <= n; i += 4) {
    const float32x4x4_t q = vld4q_f32(oversampled_ + 4 * i);
    const float32x4_t hi = laneMax(laneMax(q.val[0], q.val[1]), laneMax(q.val[2], q.val[3]));
    const float32x4_t lo = laneMin(laneMin(q.val[0], q.val[1]), laneMin(q.val[2], q.val[3]));
    const float32x4_t w4 = vmulq_f32(four, vld1q_f32(w + i));
    vst1q_f32(gains + i, limitGains(vfp_lanes::quotients(vmulq_f32(w4, hi), p4),
                                    vfp_lanes::quotients(vmulq_f32(w4, lo), n4)));
  }
#endif
  for (; i < n; ++i) {
    const float* q = oversampled_ + 4 * i;
    const float hi = std::max(std::max(q[0], q[1]), std::max(q[2], q[3]));
    const float lo = std::min(std::min(q[0], q[1]), std::min(q[2], q[3]));
    gains[i] = limitGain(4.0f * w[i] * hi / pos, 4.0f * w[i] * lo / neg);
  }
  keepDetected(g, channel, x, gains, pos, neg);
}

bool HardLimitStage::detectComposite(const FrameGeometry& g, const FftWorkspace* ws,
                                     const float* rows, int32_t channels, float* gains, float pos,
                                     float neg) {
  const int32_t n = g.size;
  float* first = oversampled_;
  float* second = oversampled_ + kSecondRegion;
  fftBandLimit(oversampler_, ws, rows, g.order, first, g.order + 2, 0);
  if (channels > 1) {
    fftBandLimit(oversampler_, ws, rows + kChannelRowStride, g.order, second, g.order + 2, 0);
  } else {
    std::memcpy(second, first, sizeof(float) * 4 * size_t(n));
  }
  composite->buildComposite(first, second, n, pilotSwitch ? composite->pilotFlag() : 0);
  // Sixteen values per sample at 1/16 of the amplitude.
  fftBandLimit(oversampler_, ws, first, g.order + 2, first, g.order + 4, 1);
  const float margin =
      static_cast<float>(std::pow(0.9993, std::sqrt(std::max(13.0 - g.order, 1.0))));
  const float* w = g.windows->Wi;
  for (int32_t i = 0; i < n; ++i) {
    const float* q = first + 16 * i;
    float hi = 0.0f, lo = 0.0f;
    for (int32_t k = 0; k < 16; ++k) {
      hi = std::max(hi, q[k]);
      lo = std::min(lo, q[k]);
    }
    const float v = margin * limitGain(8.0f * w[i] * hi / pos, 8.0f * w[i] * lo / neg);
    gains[i] = v;
    gains[kChannelRowStride + i] = v;
  }
  return true;
}

void HardLimitStage::limit(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                           float* rows, int32_t channels, uint8_t* toggle) {
  const int32_t n = g.size;
  channels = std::clamp(channels, 0, 2);
  if (!pool || !g.windows || n < 2 || n > kChannelRowStride || channels == 0) return;
  const bool useComposite = compositeMode && composite && g.order <= kLargestCompositeOrder;
  if ((oversample || useComposite) && (!ws || !ws->work)) return;
  const float pos = std::max(positiveLimit, kLowestLimit);
  const float neg = std::max(negativeLimit, kLowestLimit);
  ScratchClaim claim(pool);
  float* gains = claim.get();
  if (!gains) return;  // no scratch: the frame passes unlimited

  float step = kRisePerSecond / std::max(g.sampleRate, 1.0f);
  if (useComposite) step *= g.order == 10 ? 0.5f : (g.order > 10 ? 0.25f : 1.0f);

  if (useComposite) {
    detectComposite(g, ws, rows, channels, gains, pos, neg);
  } else {
    if (composite && composite->ready()) composite->clearReady();
    forChannels(channels, toggle, [&](int32_t c) {
      detectPlain(g, ws, c, rows + c * kChannelRowStride, gains + c * kChannelRowStride, pos, neg);
    });
  }
  buildRiseTable(g, step);
  const float* t = riseTable_;
  const bool scaleComposite = useComposite && composite->ready() && composite->multipliers();
  bool compositeScaled = false;

  forChannels(channels, toggle, [&](int32_t c) {
    float* gain = gains + c * kChannelRowStride;
    float* x = rows + c * kChannelRowStride;
    // Forward: falls at once, rises by at most T per sample; the result is
    // the lower of two neighbours so the dip covers the sample after.
    float previous = 1.0f;
    for (int32_t i = 0; i < n; ++i) {
      const float r = std::min(gain[i], previous + t[i]);
      gain[i] = std::min(previous, r);
      previous = r;
    }
    // Backward: the same from the end, so the gain also falls ahead of a peak.
    float next = previous;
    float nextOut = 1.0f;
    for (int32_t i = n - 1; i >= 0; --i) {
      const float q = std::min(gain[i], next + t[i]);
      gain[i] = std::min(q, nextOut);
      next = q;
      nextOut = q;
    }
    rowProduct(x, x, gain, n);
    // The composite builder takes the gain at its own rate, once: both
    // channels carry the same gains, and scaling per channel would square it.
    if (scaleComposite && !compositeScaled) {
      compositeScaled = true;
      float* m = composite->multipliers();
      for (int32_t i = 0; i < n; ++i) {
        const float a = gain[i];
        const float b = i + 1 < n ? gain[i + 1] : a;
        m[4 * i] *= a;
        m[4 * i + 1] *= 0.75f * a + 0.25f * b;
        m[4 * i + 2] *= 0.5f * (a + b);
        m[4 * i + 3] *= 0.25f * a + 0.75f * b;
      }
    }
  });
  staticGain.store(1.0f, std::memory_order_relaxed);
}

}  // namespace quillon
