/*
 * Defines family B's table without the release limit, initialised statically.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableBU = makeKernelBETable<kFamilyB, false>();

}  // namespace quillon
