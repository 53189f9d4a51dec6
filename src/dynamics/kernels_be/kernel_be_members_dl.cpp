/*
 * Defines the limited-release table of family D, which uses exponential release.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableDL = makeKernelBETable<kFamilyD, true>();

}  // namespace quillon
