/*
 * Limited-release family D, groups P, R and W; windowInside is cleared in every tuple.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartDL0 = makeKernelBEPart<kFamilyD, true, 0>();

}  // namespace quillon
