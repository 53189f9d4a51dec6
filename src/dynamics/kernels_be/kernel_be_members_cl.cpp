/*
 * Defines the limited-release table of family C, which adds the attack cap.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableCL = makeKernelBETable<kFamilyC, true>();

}  // namespace quillon
