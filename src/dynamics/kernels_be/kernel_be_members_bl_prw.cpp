/*
 * Instantiates limited-release family B for groups P, R and W, tuples 320 to 511.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartBL0 = makeKernelBEPart<kFamilyB, true, 0>();

}  // namespace quillon
