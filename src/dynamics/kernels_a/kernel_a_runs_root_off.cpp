/*
 * Builds the run table of the root tier with the peak limit off.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsRootOff = makeMemberRunsA<kTierRootOff>();

}  // namespace quillon
