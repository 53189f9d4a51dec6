/*
 * Builds the run table of node 9, which node 4 shares with the limit on.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN9 = makeMemberRunsA<kTierN9>();

}  // namespace quillon
