/*
 * Builds the run table of node 5 in peak mode.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN5Peak = makeMemberRunsA<kTierN5Peak>();

}  // namespace quillon
