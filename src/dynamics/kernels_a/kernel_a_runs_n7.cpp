/*
 * Builds the run table of node 7, which node 2 shares with the limit on.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN7 = makeMemberRunsA<kTierN7>();

}  // namespace quillon
