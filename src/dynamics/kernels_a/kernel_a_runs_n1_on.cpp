/*
 * Builds the run table of node 1 for the simple count.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN1On = makeMemberRunsA<kTierN1On>();

}  // namespace quillon
