/*
 * Unlimited family D, groups S and Q; entry 0 holds tuple 192.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartDU1 = makeKernelBEPart<kFamilyD, false, 1>();

}  // namespace quillon
