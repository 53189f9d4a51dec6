#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableEL = makeKernelBETable<kFamilyE, true>();
constinit const KernelBEPairTable kernelBEPairTableEL = makeKernelBEPairTable<kFamilyE, true>();

}  // namespace quillon
