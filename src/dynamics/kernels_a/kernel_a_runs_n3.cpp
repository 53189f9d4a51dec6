/*
 * Builds the run table of node 3 with the peak limit off.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN3 = makeMemberRunsA<kTierN3>();

}  // namespace quillon
