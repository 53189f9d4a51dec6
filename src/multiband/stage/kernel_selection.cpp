/*
 * Reduces a block's settings to six features; the cell kernelCell makes of them indexes both the
 * member grid and the dispatch array, so both must keep one cell order.
 */
#include "multiband/stage/kernel_selection.h"

#include <array>

#include "multiband/kernels/kernel_dispatch.h"
#include "multiband/kernels/kernel_members.h"

namespace quillon {

namespace {

// Exact comparisons: 0.999 or a NaN gives kGridOther, while -0.0 counts as zero.
int32_t gridValue(float v) {
  if (v == 0.0f) return kGridZero;
  if (v == 1.0f) return kGridOne;
  return kGridOther;
}

}  // namespace

int32_t kernelMemberOf(int32_t cell) {
  return cell >= 0 && cell < kKernelCells ? kKernelGrid[static_cast<size_t>(cell)].number : 0;
}

KernelFeatures kernelFeatures(const CompressorSettings& h, int32_t deferApply) {
  const DynamicsBandSettings& s = *h.bandSettings;
  KernelFeatures f{};
  f.feedback = gridValue(s.feedback);
  f.recovery = gridValue(h.continuousRelease);
  f.lookAhead = deferApply != 0 || h.lookAheadTime > 0.0f || h.gainSlopeLimit != 0;
  f.fast = h.fastAttackEnabled != 0;
  // Either setting alone turns the blend form on.
  f.dynamic = h.dynamicReleaseTo0dB > 0.02f || h.dynamicReleaseSpeed < 0.98f;
  f.limitFirst = s.limitBeforeCompress != 0;
  return f;
}

const std::array<MultibandKernel, kKernelCells> kKernelDispatch = multibandKernelDispatch();

}  // namespace quillon
