// Every family-A member as a plain function over a prepared call, by tier
// and key slot (kernel_a_members.h). The engine entries and the tests both
// run the members through these instances.
#pragma once

#include <array>
#include <utility>

#include "dynamics/kernels_a/kernel_a.h"
#include "dynamics/kernels_a/kernel_a_members.h"

namespace quillon {

using KernelARun = bool (*)(const KernelAConstants& k, KernelAChannelState& channel,
                            const KernelAIo& io, int first, int stop, KernelAHopReport& report);
using MemberRunsA = std::array<KernelARun, keySlotCount>;

template <int tier, std::size_t... slot>
constexpr MemberRunsA memberRunsA(std::index_sequence<slot...>) {
  return MemberRunsA{&runKernelA<memberSwitchesA(tier, static_cast<int>(slot)),
                                 keysOfSlot(static_cast<int>(slot))>...};
}

template <int tier>
constexpr MemberRunsA makeMemberRunsA() {
  return memberRunsA<tier>(std::make_index_sequence<keySlotCount>());
}

// Defined in the kernel_a_runs_<tier>.cpp files, one tier a file: a tier's
// members are a unit's worth of compiling, and the tiers compile in parallel.
extern const MemberRunsA kernelARunsRootOn, kernelARunsRootOff, kernelARunsN1Off, kernelARunsN1On,
    kernelARunsN6, kernelARunsN2, kernelARunsN7, kernelARunsN3, kernelARunsN8, kernelARunsN4,
    kernelARunsN9, kernelARunsN5Peak, kernelARunsN5Simple, kernelARunsN5Off;

inline constexpr const MemberRunsA* kernelARuns[kTierCountA] = {
    &kernelARunsRootOn, &kernelARunsRootOff, &kernelARunsN1Off,    &kernelARunsN1On, &kernelARunsN6,
    &kernelARunsN2,     &kernelARunsN7,      &kernelARunsN3,       &kernelARunsN8,   &kernelARunsN4,
    &kernelARunsN9,     &kernelARunsN5Peak,  &kernelARunsN5Simple, &kernelARunsN5Off};

}  // namespace quillon
