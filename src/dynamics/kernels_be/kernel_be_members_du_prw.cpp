/*
 * Unlimited family D, groups P, R and W; entry index equals the full tuple.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartDU0 = makeKernelBEPart<kFamilyD, false, 0>();

}  // namespace quillon
