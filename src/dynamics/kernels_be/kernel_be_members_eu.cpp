/*
 * Defines family E's table without the release limit, constant from program start.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableEU = makeKernelBETable<kFamilyE, false>();

}  // namespace quillon
