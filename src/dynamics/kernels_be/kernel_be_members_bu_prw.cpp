/*
 * Unlimited family B, tuples 0 to 191; canonicalSwitches clears unitScale throughout these groups.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartBU0 = makeKernelBEPart<kFamilyB, false, 0>();

}  // namespace quillon
