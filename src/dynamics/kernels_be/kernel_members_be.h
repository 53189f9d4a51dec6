// Members of families B to E: every one an instance of the one template
// (kernel_be_law.h) run inside the kernel frame (kernel_frame.h, through
// runKernelBE), found by
// kernelMemberBE (kernel.h) from a full key.
#pragma once

#include <array>
#include <utility>

#include "dynamics/kernel.h"
#include "dynamics/kernel_frame.h"
#include "dynamics/kernels_be/kernel_be_law.h"
#include "dynamics/kernels_be/kernel_be_switches.h"

namespace quillon {

// Samples [from, to) of the law of the member with switches S (kept out of
// line: one copy of the law per member keeps the 592 members quick to
// build; the loop inside it keeps the call and the parameter loads out of
// every sample).
template <KernelBESwitches S>
void kernelBERunOf(const KernelBEParams& p, float* words, float& level, float* out, int from,
                   int to) {
  kernelBERun<S>(p, words, level, out, from, to);
}

using KernelBERunFn = void (*)(const KernelBEParams& p, float* words, float& level, float* out,
                               int from, int to);

// Per-call constants of the member with switches s (the frame's gain row
// not among them).
void loadKernelBEParams(const KernelCall& call, const KernelBESwitches& s, KernelBEParams& p);

// Runs one call of the member with switches s inside the kernel frame.
void runKernelBE(const KernelCall& call, const KernelBESwitches& s, KernelBERunFn run);

template <KernelBESwitches S>
void kernelBEMember(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                    float scale, int start, int end, int band, int paramBand) {
  runKernelBE(KernelCall{engine, in, ch, gainIn, scale, start, end, band, paramBand}, S,
              &kernelBERunOf<S>);
}

// Members of one release class of one family, indexed by the tuple within
// the class (group x bits); each class of each family is built in its own
// translation unit.
inline constexpr int kKernelBEClassTuples = kKernelBETuples / kReleaseClasses;
using KernelBETable = std::array<DynamicsKernel, kKernelBEClassTuples>;

// Tuples that differ only in bits F never reads share one instance.
template <KernelFamily F, bool Limited, int... I>
constexpr KernelBETable makeKernelBETable(std::integer_sequence<int, I...>) {
  return {&kernelBEMember<canonicalSwitches(F, (Limited ? kKernelBEClassTuples : 0) + I)>...};
}

template <KernelFamily F, bool Limited>
constexpr KernelBETable makeKernelBETable() {
  return makeKernelBETable<F, Limited>(std::make_integer_sequence<int, kKernelBEClassTuples>{});
}

extern const KernelBETable kernelBETableBU, kernelBETableBL, kernelBETableCU, kernelBETableCL,
    kernelBETableDU, kernelBETableDL, kernelBETableEU, kernelBETableEL;

}  // namespace quillon
