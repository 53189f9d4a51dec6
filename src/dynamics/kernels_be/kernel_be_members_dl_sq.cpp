/*
 * Limited-release family D, groups S and Q; unitScale is cleared even here.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartDL1 = makeKernelBEPart<kFamilyD, true, 1>();

}  // namespace quillon
