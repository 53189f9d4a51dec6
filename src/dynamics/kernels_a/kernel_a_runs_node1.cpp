/*
 * Builds the three run tables node 1 chooses between: limit off, simple count and peak mode.
 */
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

constinit const MemberRunsA kernelARunsN1Off = makeMemberRunsA<kTierN1Off>();
constinit const MemberRunsA kernelARunsN1On = makeMemberRunsA<kTierN1On>();
constinit const MemberRunsA kernelARunsN6 = makeMemberRunsA<kTierN6>();

}  // namespace quillon
