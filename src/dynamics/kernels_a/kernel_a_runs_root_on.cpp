/*
 * Builds the run table of the root tier with the peak limit on.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsRootOn = makeMemberRunsA<kTierRootOn>();

}  // namespace quillon
