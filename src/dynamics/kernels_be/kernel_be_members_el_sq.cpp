/*
 * Limited-release family E, groups S and Q; entry 0 holds tuple 512.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartEL1 = makeKernelBEPart<kFamilyE, true, 1>();

}  // namespace quillon
