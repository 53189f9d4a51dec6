/*
 * Builds the run table of node 8, which node 3 shares with the limit on.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN8 = makeMemberRunsA<kTierN8>();

}  // namespace quillon
