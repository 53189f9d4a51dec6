/*
 * Limited-release family C for S and Q, where unitScale can stay set.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartCL1 = makeKernelBEPart<kFamilyC, true, 1>();

}  // namespace quillon
