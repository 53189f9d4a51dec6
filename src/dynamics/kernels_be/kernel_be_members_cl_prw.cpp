/*
 * Limited-release family C for groups P, R and W; only W can keep rmsWindow.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartCL0 = makeKernelBEPart<kFamilyC, true, 0>();

}  // namespace quillon
