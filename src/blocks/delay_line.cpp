#include "blocks/delay_line.h"

#include <cmath>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"

namespace quillon {

namespace {

// The four per-sample arrays of the frame object, by role.
struct FrameArrays {
  const float* analysis;    // re-windows the delayed signal
  const float* synthesis;   // overlap-add of the incoming frame
  const float* completion;  // provisional ring samples, overlap up to half a frame
  const float* partial;     // ring samples, overlap beyond half a frame
};

bool frameArrays(const FrameGeometry& g, FrameArrays* out) {
  const WindowSet* w = g.windows;
  if (w == nullptr || w->Wo == nullptr || w->Wc == nullptr) return false;
  // Block sets carry the tail table, thread sets the tail input weight:
  // both complete a sample only the current frame covers so far.
  const float* completion = w->tailTable != nullptr ? w->tailTable : w->Wi;
  if (completion == nullptr) return false;
  *out = {w->Wo, w->Wc, completion, w->Wd != nullptr ? w->Wd : completion};
  return true;
}

bool usable(const FrameGeometry& g, int32_t maxFrame) {
  return g.size >= 1 && g.size <= maxFrame && g.overlap >= 0 && g.overlap < g.size &&
         g.advance == g.size - g.overlap;
}

// Step 6 of both delays on one channel's frame.
void delayFrame(const FrameGeometry& g, const FrameArrays& a, float* x, float* ring, int32_t mask,
                float* o, int32_t j0, int32_t f) {
  const int32_t n = g.size, v = g.overlap, adv = g.advance;
  const bool longOverlap = g.longOverlap != 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = (j0 + i) & mask;
    if (longOverlap) {
      float y = x[i] * a.synthesis[i];
      if (i < v) y += o[adv + i];
      o[i] = y;
      ring[j] = y * a.partial[i];
    } else if (i < v) {
      ring[j] = o[adv + i] + x[i] * a.synthesis[i];
    } else {
      o[i] = x[i] * a.synthesis[i];
      ring[j] = x[i] * a.completion[i];
    }
    x[i] = ring[(j - f) & mask] * a.analysis[i];
  }
}

}  // namespace

int32_t delaySamplesFor(float seconds, float rate, int32_t limit) {
  const float f = std::fabs(seconds) * rate;
  if (std::isnan(f)) return 0;
  if (f >= float(limit)) return limit;
  return int32_t(f);
}

DelayLine::DelayLine() {
  ring = static_cast<float*>(alignedAllocOrDie(sizeof(float) * kRing, "delay ring"));
  overlap = static_cast<float*>(alignedAllocOrDie(sizeof(float) * kOverlap, "delay overlap"));
  reset();
}

DelayLine::~DelayLine() {
  alignedFree(ring);
  alignedFree(overlap);
}

void DelayLine::reset() {
  std::memset(ring, 0, sizeof(float) * kRing);
  ringIndex = 0;
  std::memset(overlap, 0, sizeof(float) * kOverlap);
  cachedAdvance[0] = cachedAdvance[1] = -1;
}

void DelayLine::process(StageCall& call) {
  ChainStage::process(call);  // copies when input and output differ
  if (call.geometry == nullptr || call.channels < 2) return;
  processRows(*call.geometry, call.out);
}

void DelayLine::processRows(const FrameGeometry& g, float* rows) {
  const float d = delaySeconds.load(std::memory_order_relaxed);
  const int32_t f = delaySamplesFor(d, g.sampleRate, kMaxDelay);
  if (f == 0) return;
  FrameArrays a;
  if (!usable(g, kMaxFrame) || !frameArrays(g, &a)) return;
  float* x = rows + (d > 0.0f ? kChannelRowStride : 0);
  if (g.advance != cachedAdvance[0] || g.advance != cachedAdvance[1]) {
    cachedAdvance[0] = cachedAdvance[1] = g.advance;
    std::memset(overlap, 0, sizeof(float) * g.size);
  }
  delayFrame(g, a, x, ring, kRing - 1, overlap, ringIndex, f);
  ringIndex = (ringIndex + g.advance) & (kRing - 1);
}

OutputDelay::OutputDelay() {
  if (!deferBuffers()) allocateBuffers();
  reset();
}

void OutputDelay::allocateBuffers() {
  // Zeroed by calloc: the 8 MB of rings become resident only as far as the
  // delay writes them.
  rings = static_cast<float*>(
      alignedZeroedAllocOrDie(sizeof(float) * 2 * size_t{kRing}, "output delay"));
  overlaps =
      static_cast<float*>(alignedZeroedAllocOrDie(sizeof(float) * 2 * kOverlap, "output delay"));
  ringsWritten = false;
}

OutputDelay::~OutputDelay() {
  alignedFree(rings);
  alignedFree(overlaps);
}

void OutputDelay::reset() {
  // Rings nothing has written since they were cleared are still zero;
  // clearing them again would only make their pages resident.
  if (rings && ringsWritten) std::memset(rings, 0, sizeof(float) * 2 * size_t{kRing});
  ringsWritten = false;
  ringIndex = 0;
  if (overlaps) std::memset(overlaps, 0, sizeof(float) * 2 * kOverlap);
  cachedAdvance[0] = cachedAdvance[1] = -1;
}

void OutputDelay::process(StageCall& call) {
  ChainStage::process(call);
  if (call.geometry == nullptr || !ready()) return;
  processRows(*call.geometry, call.out, call.channels);
}

void OutputDelay::processRows(const FrameGeometry& g, float* rows, int32_t channels) {
  FrameArrays a;
  if (!usable(g, kMaxFrame) || !frameArrays(g, &a)) return;
  ringsWritten = true;
  const int32_t f =
      delaySamplesFor(delaySeconds.load(std::memory_order_relaxed), g.sampleRate, kMaxDelay);
  if (g.advance != cachedAdvance[0] || g.advance != cachedAdvance[1]) {
    cachedAdvance[0] = cachedAdvance[1] = g.advance;
    std::memset(overlaps, 0, sizeof(float) * g.size);
    std::memset(overlaps + kOverlap, 0, sizeof(float) * g.size);
  }
  for (int32_t c = 0; c < channels && c < 2; ++c) {
    delayFrame(g, a, rows + c * kChannelRowStride, rings + c * size_t{kRing}, kRing - 1,
               overlaps + c * kOverlap, ringIndex, f);
  }
  ringIndex = (ringIndex + g.advance) & (kRing - 1);
}

}  // namespace quillon
