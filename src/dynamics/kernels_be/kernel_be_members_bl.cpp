/*
 * Defines family B's limited-release table, which constinit requires to be initialised statically.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableBL = makeKernelBETable<kFamilyB, true>();

}  // namespace quillon
