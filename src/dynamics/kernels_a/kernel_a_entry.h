// The engine side of a family-A member: one call of the kernel contract
// prepared from the engine, run by the member's instance, and its results
// handed back to the engine (records, meters, carried channel state).
#pragma once

#include "dynamics/kernel.h"
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

// Runs one member for channel ch over the full-rate range [start, end).
void runKernelAOnEngine(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                        int start, int end, KernelARun run);

// A member as the engine calls it.
template <int tier, int slot>
void kernelAMember(DynamicsEngine* engine, const float* in, int ch, const float* gainIn, float,
                   int start, int end) {
  runKernelAOnEngine(engine, in, ch, gainIn, start, end, (*kernelARuns[tier])[slot]);
}

using MembersA = std::array<DynamicsKernelA, keySlotCount>;

template <int tier, std::size_t... slot>
constexpr MembersA membersA(std::index_sequence<slot...>) {
  return MembersA{&kernelAMember<tier, static_cast<int>(slot)>...};
}

// Every member as the engine calls it, by tier and key slot.
inline constexpr MembersA kernelAMembers[kTierCountA] = {
    membersA<kTierRootOn>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierRootOff>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN1Off>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN1On>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN6>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN2>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN7>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN3>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN8>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN4>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN9>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN5Peak>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN5Simple>(std::make_index_sequence<keySlotCount>()),
    membersA<kTierN5Off>(std::make_index_sequence<keySlotCount>()),
};

}  // namespace quillon
