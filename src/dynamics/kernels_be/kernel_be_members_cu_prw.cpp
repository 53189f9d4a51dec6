/*
 * Unlimited family C for groups P, R and W; only W can keep windowInside.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartCU0 = makeKernelBEPart<kFamilyC, false, 0>();

}  // namespace quillon
