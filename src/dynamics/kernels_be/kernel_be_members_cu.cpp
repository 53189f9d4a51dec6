/*
 * Defines family C's table without the release limit, attack cap on.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableCU = makeKernelBETable<kFamilyC, false>();

}  // namespace quillon
