#pragma once

// The feature grid of the multiband gain kernels: six switches pick one of
// 144 cells, each cell one member of the kernel family (numbered 1..121; two
// cells run without a number) through a dispatch array of 144 entries.

#include <array>
#include <cstdint>

#include "multiband/kernels/expander_kernel.h"
#include "multiband/kernels/kernel_members.h"
#include "multiband/stage/multiband_gain.h"

namespace quillon {

// Feedback (FB) and recovery (C) rows: a setting exactly 0, exactly 1, or
// anything else (NaN included).
enum GridValue : int32_t { kGridZero = 0, kGridOne = 1, kGridOther = 2 };

struct KernelFeatures {
  int32_t feedback;  // GridValue of "Feedback"
  int32_t recovery;  // GridValue of "Continuous Release"
  bool lookAhead;    // G: look-ahead limit stage
  bool fast;         // F: fast attack follower
  bool dynamic;      // D: blend form of the release step
  bool limitFirst;   // L: limit before compress
};

inline constexpr int32_t kKernelCells = kKernelGridCells;

// Cell of a feature combination: rows FB, then C, then the sixteen columns
// G, F, D, L (true = 1) as binary digits from G down to L.
constexpr int32_t kernelCell(const KernelFeatures& f) {
  return (f.feedback * 3 + f.recovery) * 16 + (f.lookAhead ? 8 : 0) + (f.fast ? 4 : 0) +
         (f.dynamic ? 2 : 0) + (f.limitFirst ? 1 : 0);
}

// The member number of a cell (2..121, from the kernels' grid), 0 for the two
// cells without one.
int32_t kernelMemberOf(int32_t cell);

// The features the settings ask for this block; `deferApply` forces G.
KernelFeatures kernelFeatures(const CompressorSettings& settings, int32_t deferApply);

using MultibandKernel = void (*)(MultibandGain& gain, int32_t channel, int32_t deferApply,
                                 const KernelArgs& args);

extern const std::array<MultibandKernel, kKernelCells> kKernelDispatch;

}  // namespace quillon
