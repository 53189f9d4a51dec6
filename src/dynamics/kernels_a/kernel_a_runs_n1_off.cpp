/*
 * Builds the run table of node 1 with the peak limit off.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN1Off = makeMemberRunsA<kTierN1Off>();

}  // namespace quillon
