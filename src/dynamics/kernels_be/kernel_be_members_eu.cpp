#include "dynamics/kernels_be/kernel_members_be.h"

constinit const KernelBETable kernelBETableEU = makeKernelBETable<kFamilyE, false>();
