/*
 * Builds the run table of node 4 with the peak limit off.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN4 = makeMemberRunsA<kTierN4>();

}  // namespace quillon
