#include "dynamics/kernels_be/kernel_members_be.h"

constinit const KernelBETable kernelBETableDL = makeKernelBETable<kFamilyD, true>();
