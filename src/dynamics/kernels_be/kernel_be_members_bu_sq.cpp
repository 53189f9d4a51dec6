/*
 * Unlimited family B, tuples 192 to 319; entries 128 to 191 stay null.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartBU1 = makeKernelBEPart<kFamilyB, false, 1>();

}  // namespace quillon
