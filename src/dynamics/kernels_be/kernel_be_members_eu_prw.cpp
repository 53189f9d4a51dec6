/*
 * Unlimited family E, groups P, R and W; tuples differing only in unitScale share an instance.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartEU0 = makeKernelBEPart<kFamilyE, false, 0>();

}  // namespace quillon
