#include "dsp/chain_stage.h"

#include <cstring>

#include "dsp/fft_block.h"

namespace quillon {

void ChainStage::process(StageCall& call) {
  if (!call.in || !call.out || call.in == call.out) return;
  if (call.pairs) {
    std::memmove(call.out, call.in, sizeof(float) * 2 * static_cast<size_t>(call.n));
    return;
  }
  for (int32_t c = 0; c < call.channels; ++c) {
    std::memmove(call.out + c * kChannelRowStride, call.in + c * kChannelRowStride,
                 sizeof(float) * static_cast<size_t>(call.n));
  }
}

void clearRows(float* rows, int32_t channels, int32_t n) {
  for (int32_t c = 0; c < channels; ++c) {
    std::memset(rows + c * kChannelRowStride, 0, sizeof(float) * static_cast<size_t>(n));
  }
}

}  // namespace quillon
