/*
 * Builds the run table of node 6, which node 1 shares in peak mode.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN6 = makeMemberRunsA<kTierN6>();

}  // namespace quillon
