/*
 * Builds the run table of node 2 with the peak limit off.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN2 = makeMemberRunsA<kTierN2>();

}  // namespace quillon
