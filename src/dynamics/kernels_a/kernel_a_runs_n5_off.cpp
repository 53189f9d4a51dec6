/*
 * Builds the run table of node 5 with the peak limit off.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN5Off = makeMemberRunsA<kTierN5Off>();

}  // namespace quillon
