/*
 * Builds the run tables that nodes 2 and 3 choose between, each with the peak limit off and on.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN2 = makeMemberRunsA<kTierN2>();
constinit const MemberRunsA kernelARunsN7 = makeMemberRunsA<kTierN7>();
constinit const MemberRunsA kernelARunsN3 = makeMemberRunsA<kTierN3>();
constinit const MemberRunsA kernelARunsN8 = makeMemberRunsA<kTierN8>();

}  // namespace quillon
