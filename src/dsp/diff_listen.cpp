/*
 * Holds a stage's input in a borrowed buffer from begin to end, where the output rows are
 * subtracted from it. A non-null saved pointer marks a block under way, so an end without a
 * successful begin changes nothing.
 */
#include "dsp/diff_listen.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dsp/fft_block.h"
#include "dsp/scratch.h"

namespace quillon {

DiffListen::~DiffListen() {
  // Returns a buffer still held when the object dies between begin and end.
  if (saved) release_ss(pool, &saved);
}

DiffListen* initScratchBlock(void* block) { return new (block) DiffListen(); }

void beginDiffListen(DiffListen* dl, const float* rows, uint8_t stageSwitch) {
  // A second begin before the end keeps the first copy, as another claim would overwrite its
  // pointer.
  if (!stageSwitch || !dl->enabled || dl->saved || !dl->pool) return;
  dl->saved = claim_ss(dl->pool);
  if (!dl->saved) return;
  const int32_t channels = std::clamp(dl->channels, 0, 2);
  // A negative count would turn into a huge size_t in the memcpy below; -1 becomes 0 here.
  const int32_t count = std::clamp(dl->perChannel, 0, int32_t{kChannelRowStride});
  for (int32_t c = 0; c < channels; ++c)
    std::memcpy(dl->saved + c * kChannelRowStride, rows + c * kChannelRowStride,
                sizeof(float) * static_cast<size_t>(count));
}

void endDiffListenScaled(DiffListen* dl, float* rows, float gain) {
  if (!dl->saved) return;
  const int32_t channels = std::clamp(dl->channels, 0, 2);
  const int32_t count = std::clamp(dl->perChannel, 0, int32_t{kChannelRowStride});
  for (int32_t c = 0; c < channels; ++c) {
    const float* in = dl->saved + c * kChannelRowStride;
    float* out = rows + c * kChannelRowStride;
    for (int32_t i = 0; i < count; ++i) out[i] = gain * in[i] - out[i];
  }
  release_ss(dl->pool, &dl->saved);
}

void endDiffListen(DiffListen* dl, float* rows) { endDiffListenScaled(dl, rows, 1.0f); }

}  // namespace quillon
