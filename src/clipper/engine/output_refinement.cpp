/*
 * Runs several limiting passes over two channels of finished output, each pass measuring the
 * output against a band-limited copy of what it was at the start. refineOutput checks its input,
 * claims scratch, prepares the shared frame window and keeps the copy; bandLimitedReference then
 * rebuilds the reference in the engine's first frame buffer before each limitToReference call. The
 * output row is changed in place from pass to pass while the copy stays as it was.
 */
#include "clipper/engine/output_refinement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/clip/final_clipper.h"
#include "blocks/spectrum_layout.h"
#include "dsp/fft_block.h"
#include "dsp/scratch.h"
#include "dsp/window_design.h"

namespace quillon {

namespace {

float* fftWorkOf(ClipEngineBase* e) {
  return e->fftWork != nullptr ? e->fftWork : e->secondAccumulator;
}

// The reference of one pass: the copy taken at the start, its bins from
// `top` on cleared (the limit step overwrites the reference with its
// spectrum, so every pass needs a fresh one).
void bandLimitedReference(ClipEngine& e, const float* copy, float* reference, int32_t order,
                          int32_t top) {
  const FftSetup* setup = fftSetupTable[order];
  const int32_t n = 1 << order;
  float* work = fftWorkOf(&e);
  // With top at n / 2 + 1 there is no bin to clear, so a plain copy replaces the two transforms
  // and adds no rounding.
  if (top > n / 2) {
    std::memcpy(reference, copy, sizeof(float) * n);
    return;
  }
  forwardUnpacked(setup, copy, reference, work);
  std::fill(reference + 2 * top, reference + n + 2, 0.0f);
  inverseUnpacked(setup, reference, reference, work, 1.0f / float(n));
}

}  // namespace

bool refineOutput(FinalClipper& f, ScratchPool* pool, const RefinementCall& call) {
  ClipEngine* engines[2] = {f.channelEngine[0], f.channelEngine[1]};
  const int32_t n = call.n;
  // n must be a power of two because the transforms are chosen by order, and a row must keep room
  // for the extra bin of its spectrum.
  if (engines[0] == nullptr || engines[1] == nullptr || call.output == nullptr || n < 1 ||
      n > kChannelRowStride - 4 || (n & (n - 1)) != 0)
    return false;
  int32_t order = 0;
  while ((1 << order) < n) ++order;
  const int32_t length = call.softer ? 128 : 256;
  const int32_t frameOrder = call.softer ? 7 : 8;
  // Checked before anything is written, so a refusal leaves the output, the window and the copy
  // areas untouched.
  if (!fftReady(order) || !fftReady(frameOrder)) return false;
  ScratchClaim claim(pool);
  if (!claim) return false;
  float* copy = claim.get();
  // The frame window: square roots of the analysis window, the same on both
  // engines (designed again only when the frame size changes).
  if (f.windowDesign[0] != length || f.windowDesign[1] != length / 2) {
    f.windowDesign[0] = length;
    f.windowDesign[1] = length / 2;
    designWindowPow171(engines[0]->window, length, length / 2);
    for (int32_t i = 0; i < length; ++i) engines[0]->window[i] = std::sqrt(engines[0]->window[i]);
    std::memcpy(engines[1]->window, engines[0]->window, sizeof(float) * length);
  }
  for (int32_t c = 0; c < 2; ++c) {
    std::memcpy(copy + c * kChannelRowStride, call.output + c * kChannelRowStride,
                sizeof(float) * n);
    std::memcpy(f.copyAreas[c], call.output + c * kChannelRowStride, sizeof(float) * n);
  }
  // First bin to clear, rounded up: 15,000 Hz at 48,000 Hz and n = 4,096 gives 1,280. The lower
  // bound of 1 keeps bin 0 even for a tiny cutoff.
  const int32_t top =
      call.cutoffHz > 0.0f && call.rate > 0.0f
          ? std::clamp(int32_t(std::ceil(double(call.cutoffHz) * n / call.rate)), 1, n / 2 + 1)
          : n / 2 + 1;
  float work[258 + 6];
  for (int32_t pass = 0; pass < kRefinementPasses; ++pass) {
    for (int32_t c = 0; c < 2; ++c) {
      ClipEngine& e = *engines[c];
      if (e.sizeLog2 != order) setClipOrder(&e, order);
      float* reference = e.frames[0];
      bandLimitedReference(e, copy + c * kChannelRowStride, reference, order, top);
      e.limitToReference(work, frameOrder, length, 1.0f, call.level, 1.0f, length / 2, false,
                         call.output + c * kChannelRowStride, reference, pass == 0);
    }
  }
  return true;
}

}  // namespace quillon
