/*
 * Builds the run tables of both root tiers, peak limit on and off.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

constinit const MemberRunsA kernelARunsRootOn = makeMemberRunsA<kTierRootOn>();
constinit const MemberRunsA kernelARunsRootOff = makeMemberRunsA<kTierRootOff>();
