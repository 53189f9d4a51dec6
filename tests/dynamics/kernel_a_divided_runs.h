// The divided twins of the family-A tiers that take the reciprocal of the
// gain: every member instantiated once more, so each tier's set is a unit of
// its own (kernel_a_divided_*.cpp) instead of a third of one test's compile.
#pragma once

#include <utility>

#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

// A tier's members with true divisions by the gain: the twin of a tier that
// takes the reciprocal of the gain.
constexpr TierA divided(TierA t) {
  t.inverse = GainInverse::divide;
  return t;
}

template <TierA tier, std::size_t... slot>
MemberRunsA runsOf(std::index_sequence<slot...>) {
  return MemberRunsA{&runKernelA<tier, keysOfSlot(static_cast<int>(slot))>...};
}

template <TierA tier>
MemberRunsA runsOf() {
  return runsOf<tier>(std::make_index_sequence<keySlotCount>());
}

const MemberRunsA& dividedRunsN1On();
const MemberRunsA& dividedRunsN9();
const MemberRunsA& dividedRunsN5Simple();

}  // namespace quillon
