/*
 * Defines family D's exponential-release table without the release limit.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableDU = makeKernelBETable<kFamilyD, false>();

}  // namespace quillon
