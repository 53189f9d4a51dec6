#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableCL = makeKernelBETable<kFamilyC, true>();
constinit const KernelBEPairTable kernelBEPairTableCL = makeKernelBEPairTable<kFamilyC, true>();

}  // namespace quillon
