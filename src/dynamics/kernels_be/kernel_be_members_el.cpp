#include "dynamics/kernels_be/kernel_members_be.h"

constinit const KernelBETable kernelBETableEL = makeKernelBETable<kFamilyE, true>();
