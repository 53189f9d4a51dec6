#pragma once

// The gain kernel of runCompressorStage: a block-rate gain computer (block
// level against the target, attack and release with an accelerating
// release and transient-driven boosts) and a sample-rate gain curve inside
// the block (a ramp placed where the energy sits, bounded by a look-ahead
// peak limit from the 256-sample sub-blocks, then a hold band). The three
// members differ only in how the mix amount g enters the per-sample gain.

#include <cstdint>

#include "blocks/compressor/history_block.h"

namespace quillon {

enum class CompressorMix : uint8_t {
  kDirect,   // t' = t
  kLinear,   // t' = g + (1 - g) t: mixes gains
  kInverse,  // t' = 1 / (g + (1 - g) / t): mixes attenuations
};

// Mix amounts below this select the direct member.
constexpr float kCompressorMixFloor = 0.0010015023f;

// One kernel call over the block of n pairs at kernel-block index j:
// `energies` holds max(n / 256, 1) sub-block energy pairs and is changed in
// place. source or output may be null (then only the state advances).
template <CompressorMix kMix>
void runCompressorKernel(HistoryBlock* s, int32_t j, const float* source, float* output, float g,
                         int32_t n, float (*energies)[2]);

void runCompressorKernelDirect(HistoryBlock* s, int32_t j, const float* source, float* output,
                               float g, int32_t n, float (*energies)[2]);
void runCompressorKernelLinearMix(HistoryBlock* s, int32_t j, const float* source, float* output,
                                  float g, int32_t n, float (*energies)[2]);
void runCompressorKernelInverseMix(HistoryBlock* s, int32_t j, const float* source, float* output,
                                   float g, int32_t n, float (*energies)[2]);

}  // namespace quillon
