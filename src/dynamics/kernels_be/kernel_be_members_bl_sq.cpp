/*
 * Limited-release family B for groups S and Q: tuples 512 to 639 fill entries 0 to 127.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartBL1 = makeKernelBEPart<kFamilyB, true, 1>();

}  // namespace quillon
