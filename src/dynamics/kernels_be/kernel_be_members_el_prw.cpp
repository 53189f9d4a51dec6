/*
 * Limited-release family E, groups P, R and W; entry 0 holds tuple 320.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartEL0 = makeKernelBEPart<kFamilyE, true, 0>();

}  // namespace quillon
