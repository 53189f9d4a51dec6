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
// the class (group x bits), in two parts: the groups before S (P, R, W) and
// from S on (S, Q). Each part of each class of each family is built in its
// own translation unit: families B and C hold 92 distinct members a class,
// 56 of them in S and Q, which in one unit took the compiler 50 s under the
// sanitizers. The parts end on group bounds, so no member is built twice.
inline constexpr int kKernelBEClassTuples = kKernelBETuples / kReleaseClasses;
inline constexpr int kKernelBEPartStart[2] = {0, int(kGroupS) * (1 << kBitCount)};
inline constexpr int kKernelBEPartTuples[2] = {kKernelBEPartStart[1],
                                               kKernelBEClassTuples - kKernelBEPartStart[1]};
// One type for both parts (the second fills the first 128 of its 192
// entries), so that the look-up's table of parts is a constant.
using KernelBEPart = std::array<DynamicsKernel, kKernelBEPartTuples[0]>;

// Tuples that differ only in bits F never reads share one instance.
template <KernelFamily F, bool Limited, int Part, int... I>
constexpr KernelBEPart makeKernelBEPart(std::integer_sequence<int, I...>) {
  return {&kernelBEMember<canonicalSwitches(
      F, (Limited ? kKernelBEClassTuples : 0) + kKernelBEPartStart[Part] + I)>...};
}

template <KernelFamily F, bool Limited, int Part>
constexpr KernelBEPart makeKernelBEPart() {
  return makeKernelBEPart<F, Limited, Part>(
      std::make_integer_sequence<int, kKernelBEPartTuples[Part]>{});
}

// kernelBEPart<family><class><part>: BU0 is family B, class U, groups P to W.
extern const KernelBEPart kernelBEPartBU0, kernelBEPartBL0, kernelBEPartCU0, kernelBEPartCL0,
    kernelBEPartDU0, kernelBEPartDL0, kernelBEPartEU0, kernelBEPartEL0;
extern const KernelBEPart kernelBEPartBU1, kernelBEPartBL1, kernelBEPartCU1, kernelBEPartCL1,
    kernelBEPartDU1, kernelBEPartDL1, kernelBEPartEU1, kernelBEPartEL1;

}  // namespace quillon
