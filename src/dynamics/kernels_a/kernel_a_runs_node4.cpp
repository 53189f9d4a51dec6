/*
 * Builds the run tables of nodes 4 and 5: off and on for node 4, and off, simple count and peak
 * mode for node 5.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN4 = makeMemberRunsA<kTierN4>();
constinit const MemberRunsA kernelARunsN9 = makeMemberRunsA<kTierN9>();
constinit const MemberRunsA kernelARunsN5Peak = makeMemberRunsA<kTierN5Peak>();
constinit const MemberRunsA kernelARunsN5Simple = makeMemberRunsA<kTierN5Simple>();
constinit const MemberRunsA kernelARunsN5Off = makeMemberRunsA<kTierN5Off>();

}  // namespace quillon
