#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBETable kernelBETableEU = makeKernelBETable<kFamilyE, false>();
constinit const KernelBEPairTable kernelBEPairTableEU = makeKernelBEPairTable<kFamilyE, false>();

}  // namespace quillon
