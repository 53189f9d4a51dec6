/*
 * Unlimited family E, groups S and Q; S can keep rmsWindow, Q cannot.
 */
#include "dynamics/kernels_be/kernel_members_be.h"

namespace quillon {

constinit const KernelBEPart kernelBEPartEU1 = makeKernelBEPart<kFamilyE, false, 1>();

}  // namespace quillon
