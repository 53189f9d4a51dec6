/*
 * Defines family E's limited-release table, combining attack cap and exponential release.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableEL = makeKernelBETable<kFamilyE, true>();

}  // namespace quillon
