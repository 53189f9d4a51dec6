/*
 * Builds node 5's simple-count run table, whose last slots divide by the gain.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN5Simple = makeMemberRunsA<kTierN5Simple>();

}  // namespace quillon
