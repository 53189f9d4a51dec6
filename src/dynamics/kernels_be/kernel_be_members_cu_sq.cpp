/*
 * Unlimited family C for S and Q; Q tuples differing only in rmsWindow share an instance.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartCU1 = makeKernelBEPart<kFamilyC, false, 1>();

}  // namespace quillon
