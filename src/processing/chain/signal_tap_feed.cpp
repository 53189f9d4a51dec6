#include "processing/chain/signal_tap_feed.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "dsp/frame_geometry.h"
#include "dsp/ring_sample.h"
#include "processing/chain/chain_stages.h"
#include "processing/display/display_context.h"
#include "processing/display/old_samples.h"

namespace quillon {

namespace {

struct TapRing {
  float* ring;
  int32_t size;
  int32_t position;
  int32_t wraps;

  // Moves past a run written from the position, wrapping at the end.
  void advance(int32_t run) {
    position += run;
    if (position == size) {
      position = 0;
      ++wraps;
    }
  }
};

#if defined(__ARM_NEON)
// The x86-64 build stores the loops below a sample at a time (each whole,
// for the display's lock-free reader); a NEON store below writes each
// aligned lane whole too, which that reader's relaxed loads take. ARM's compiler keeps
// float arithmetic off NEON, which flushes subnormal operands and results
// to zero and returns the default NaN. So four samples go through NEON only
// when every operand lies between 2^-40 and 2^40 in magnitude: then the
// weights (at least 2^-16, the blend being at most 32,768 samples), every
// product and the sum of two such terms are 0 or normal floats, and NEON
// gives the VFP's bits. Any other group (zeros among them), or the chunk
// of eight groups it lies in, takes the loop's own steps. The test: the magnitude's bits less
// 2^-40's, unsigned, are at most 2^40's less 2^-40's (a zero wraps round to far above).
constexpr uint32_t kNeonLow = 0x2B800000u << 1, kNeonSpan = (0x53800000u << 1) - kNeonLow;
inline uint32x4_t neonOffset(float32x4_t v) {
  return vsubq_u32(vshlq_n_u32(vreinterpretq_u32_f32(v), 1), vdupq_n_u32(kNeonLow));
}
inline bool inNeonRange(uint32x4_t largestOffset) {
  uint32x2_t m = vmax_u32(vget_low_u32(largestOffset), vget_high_u32(largestOffset));
  m = vpmax_u32(m, m);
  return vget_lane_u32(m, 0) <= kNeonSpan;
}
#endif

// Samples [k, run) of one run of the blend. The window's band display
// reads the ring beside this writer without a lock, so each sample is
// stored whole (storeRingSample); the old value read back is this thread's
// own.
inline void blendSamples(float* out, const float* xs, const float* ws, float first, float step,
                         int32_t k, int32_t run) {
  if (ws) {
    for (; k < run; ++k) {
      const float r = (first + static_cast<float>(k)) * step;
      storeRingSample(out, k, r * (ws[k] * xs[k]) + (1.0f - r) * out[k]);
    }
  } else {
    for (; k < run; ++k) {
      const float r = (first + static_cast<float>(k)) * step;
      storeRingSample(out, k, r * xs[k] + (1.0f - r) * out[k]);
    }
  }
}

#if defined(__ARM_NEON)
// The blend four samples at a time, for a run of one at most 32,768 long;
// returns how far it went. A chunk of eight groups is written at once and
// its operands' range judged at its end (one horizontal test for eight
// groups): a chunk out of range is put back from its saved ring values and
// takes the loop's own steps. The groups after the last whole chunk are
// judged one by one.
template <bool kWindowed>
int32_t blendNeon(float* out, const float* xs, const float* ws, float first, float step,
                  int32_t run) {
  const float32x4_t one = vdupq_n_f32(1.0f), start = vdupq_n_f32(first), steps = vdupq_n_f32(step),
                    four = vdupq_n_f32(4.0f);
  float32x4_t index = {0.0f, 1.0f, 2.0f, 3.0f};
  // Four lanes: r (w x) + (1 - r) o, the weight r from the lanes' indexes.
  auto blend = [&](int32_t k, float32x4_t at, uint32x4_t* offsets) {
    const float32x4_t xv = vld1q_f32(xs + k), ov = vld1q_f32(out + k);
    uint32x4_t o = vmaxq_u32(neonOffset(xv), neonOffset(ov));
    const float32x4_t r = vmulq_f32(vaddq_f32(start, at), steps);
    float32x4_t a;
    if constexpr (kWindowed) {
      const float32x4_t wv = vld1q_f32(ws + k);
      o = vmaxq_u32(o, neonOffset(wv));
      a = vmulq_f32(r, vmulq_f32(wv, xv));
    } else {
      // Without a window the sample is its own term (no product by 1).
      a = vmulq_f32(r, xv);
    }
    *offsets = o;
    return std::pair{ov, vaddq_f32(a, vmulq_f32(vsubq_f32(one, r), ov))};
  };
  constexpr int32_t kChunk = 32;
  int32_t k = 0;
  for (; k + kChunk <= run; k += kChunk) {
    float saved[kChunk];
    uint32x4_t worst = vdupq_n_u32(0);
    for (int32_t j = 0; j < kChunk; j += 4, index = vaddq_f32(index, four)) {
      uint32x4_t offsets;
      const auto [old, value] = blend(k + j, index, &offsets);
      worst = vmaxq_u32(worst, offsets);
      vst1q_f32(saved + j, old);
      vst1q_f32(out + k + j, value);
    }
    if (!inNeonRange(worst)) {
      std::memcpy(out + k, saved, sizeof saved);
      blendSamples(out, xs, ws, first, step, k, k + kChunk);
    }
  }
  for (; k + 4 <= run; k += 4, index = vaddq_f32(index, four)) {
    uint32x4_t offsets;
    const float32x4_t value = blend(k, index, &offsets).second;
    if (inNeonRange(offsets)) {
      vst1q_f32(out + k, value);
    } else {
      blendSamples(out, xs, ws, first, step, k, k + 4);
    }
  }
  return k;
}

// The windowed tail's products four at a time, judged by chunks as the
// blend's (a chunk out of range is written again by the loop's steps);
// returns how far it went.
int32_t productNeon(float* out, const float* w, const float* x, int32_t run) {
  constexpr int32_t kChunk = 32;
  int32_t k = 0;
  for (; k + kChunk <= run; k += kChunk) {
    uint32x4_t worst = vdupq_n_u32(0);
    for (int32_t j = k; j < k + kChunk; j += 4) {
      const float32x4_t wv = vld1q_f32(w + j), xv = vld1q_f32(x + j);
      worst = vmaxq_u32(worst, vmaxq_u32(neonOffset(wv), neonOffset(xv)));
      vst1q_f32(out + j, vmulq_f32(wv, xv));
    }
    if (!inNeonRange(worst))
      for (int32_t j = k; j < k + kChunk; ++j) storeRingSample(out, j, w[j] * x[j]);
  }
  for (; k + 4 <= run; k += 4) {
    const float32x4_t wv = vld1q_f32(w + k), xv = vld1q_f32(x + k);
    if (!inNeonRange(vmaxq_u32(neonOffset(wv), neonOffset(xv)))) {
      for (int32_t j = k; j < k + 4; ++j) storeRingSample(out, j, w[j] * x[j]);
      continue;
    }
    vst1q_f32(out + k, vmulq_f32(wv, xv));
  }
  return k;
}
#endif

// Cross-fade of the first n samples over the previous block's tail: sample
// i weighs (i + 1/2) / n against the ring's old value. The weight comes
// from the index, not from a running sum, so each run of the ring is one
// loop (NEON's four lanes at a time on ARM).
void blendPart(TapRing& t, const float* x, const float* w, int32_t n) {
  const float step = 1.0f / static_cast<float>(n);
  int32_t i = 0;
  while (i < n) {
    const int32_t run = std::min(n - i, t.size - t.position);
    float* out = t.ring + t.position;
    const float* xs = x + i;
    const float* ws = w ? w + i : nullptr;
    const float first = static_cast<float>(i) + 0.5f;
    int32_t k = 0;
#if defined(__ARM_NEON)
    if (n <= 32768) {
      k = ws ? blendNeon<true>(out, xs, ws, first, step, run)
             : blendNeon<false>(out, xs, ws, first, step, run);
    }
#endif
    blendSamples(out, xs, ws, first, step, k, run);
    i += run;
    t.advance(run);
  }
}

void plainPart(TapRing& t, const float* x, int32_t from, int32_t to) {
  int32_t i = from;
  while (i < to) {
    const int32_t run = std::min(to - i, t.size - t.position);
    float* out = t.ring + t.position;
    for (int32_t k = 0; k < run; ++k) storeRingSample(out, k, x[i + k]);
    i += run;
    t.advance(run);
  }
}

// The windowed tail, ahead of the write position, which stays where it is.
void tailPart(const TapRing& t, const float* x, const float* w, int32_t from, int32_t to) {
  int32_t q = t.position;
  int32_t i = from;
  while (i < to) {
    const int32_t run = std::min(to - i, t.size - q);
    float* out = t.ring + q;
    if (w) {
      int32_t k = 0;
#if defined(__ARM_NEON)
      k = productNeon(out, w + i, x + i, run);
#endif
      for (; k < run; ++k) storeRingSample(out, k, w[i + k] * x[i + k]);
    } else {
      for (int32_t k = 0; k < run; ++k) storeRingSample(out, k, x[i + k]);
    }
    i += run;
    q += run;
    if (q == t.size) q = 0;
  }
}

}  // namespace

void feedSignalTap(OldSamples* tap, const float* x, const FrameGeometry& g, int32_t slot) {
  tap->inFlight.fetch_add(1, std::memory_order_seq_cst);
  const TapSlotTable* table = tap->writerTable();
  const int32_t size = tap->length.load(std::memory_order_acquire);
  const int32_t n = g.size, k = g.size - g.overlap;
  if (!tap->growing.load(std::memory_order_acquire) && table && table->ring && size > 0 && k >= 0) {
    const float* w = g.windows ? g.windows->Wi : nullptr;
    TapRing t{table->ring, size, tap->writeIndex % size, tap->wrapCount};
    const int32_t blend = std::min(k, g.overlap);
    if (blend > 0) blendPart(t, x, w, blend);
    plainPart(t, x, std::max(blend, 0), k);
    tailPart(t, x, w, k, n);
    tap->writeIndex = t.position;
    tap->wrapCount = t.wraps;
  }
  tap->inFlight.fetch_sub(1, std::memory_order_seq_cst);
  if (slot >= 0 && slot < kTapSlotIndexes) tap->slotWriteIndex[slot] = tap->writeIndex;
}

void feedClipMarkers(OldSamples* tap, const uint8_t* detection, const FrameGeometry& g,
                     int32_t slot) {
  const int32_t size = tap->length.load(std::memory_order_acquire);
  const int32_t t = g.overlap, k = g.size - g.overlap;
  if (size <= 0 || k <= 0) return;
  if (detection) {
    float marks[256];
    int32_t i = t / 2;
    const int32_t end = g.size - t / 2;
    while (i < end) {
      const int32_t run = std::min(end - i, 256);
      for (int32_t j = 0; j < run; ++j) marks[j] = static_cast<float>((detection[i + j] ^ 1) * 4);
      tap->writeSamples(marks, run);
      i += run;
    }
  } else {
    tap->inFlight.fetch_add(1, std::memory_order_seq_cst);
    const TapSlotTable* table = tap->writerTable();
    if (!tap->growing.load(std::memory_order_seq_cst) && table && table->ring) {
      TapRing r{table->ring, size, tap->writeIndex % size, tap->wrapCount};
      int32_t left = k;
      while (left > 0) {
        const int32_t run = std::min(left, r.size - r.position);
        std::memset(r.ring + r.position, 0, sizeof(float) * static_cast<size_t>(run));
        left -= run;
        r.advance(run);
      }
      tap->writeIndex = r.position;
      tap->wrapCount = r.wraps;
    }
    tap->inFlight.fetch_sub(1, std::memory_order_seq_cst);
  }
  if (slot >= 0) {
    if (slot < kTapSlotIndexes) tap->slotWriteIndex[slot] = tap->writeIndex;
    return;
  }
  for (int32_t s = 0; s <= 8; ++s) tap->slotWriteIndex[s] = tap->writeIndex;
}

void attachDisplayTaps(ChainStages& stages, DisplayContext& display) {
  if (display.bank) {
    for (int32_t k = 0; k < kFirstStereoTap; ++k) stages.taps[k] = display.bank->taps[k];
  }
  for (int32_t k = 0; k < 6; ++k) stages.taps[kFirstStereoTap + k] = display.taps[17 + k];
  if (!stages.lowLatency) stages.taps[kTapClipMarker] = display.taps[12];
}

}  // namespace quillon
