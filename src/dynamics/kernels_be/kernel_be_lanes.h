// Several B-E kernel calls of one member run side by side, one call a lane.
//
// The envelope law is a recurrence from sample to sample, so one call has
// no parallel work; the bands of a multiband stage, each an engine of its
// own, are independent calls of the same member over the same samples.
// Their laws run here in the lanes of one vector, each lane the scalar
// law's operations in its order (IEEE products, sums, fused steps and
// quotients; every min, max and clamp as the compare-select the law
// writes), so every lane has kernelBERun's bits.
//
// x86-64 runs eight lanes with AVX. 32-bit ARM runs four to a NEON vector,
// which flushes subnormals and has no IEEE division: there the quotient is
// the scalar unit's, lane by lane, and a stretch where a value leaves the
// range in which no flush can happen runs again one call at a time
// (kernel_be_lanes.cpp). Elsewhere no member has lanes (kernelLanesBE
// gives nullptr).
//
// Lane forms exist for the members without release limit, attack cap,
// exponential release, shaping, input limit or step table (family B, class
// U, groups P and R, gated or direct), run with the run-time options off
// (no release by depth, no idle drift): the forms the multiband stages
// run. Any other call runs its own member.
#pragma once

#include "dynamics/kernel.h"
#include "dynamics/kernel_frame.h"
#include "dynamics/kernels_be/kernel_be_law.h"
#include "dynamics/kernels_be/kernel_be_switches.h"

namespace quillon {

inline constexpr int kKernelBELanes = 8;

// Calls of one member, all on the same channel and samples [start, end) of
// band 0 (paramBand 0) of engines with the same hop index; each call's own
// frame (start record, hop and restart saves) as runKernelFrame makes it.
using KernelBELanesFn = void (*)(const KernelCall* calls, int count);

// The lane form of the member a key finds, nullptr when it has none (or
// on a machine without lanes). The caller checks the run-time options.
KernelBELanesFn kernelLanesBE(const KernelKey& key);

// The two gain tables (kGainTableSize each) into quads (kGainQuadFloats:
// each position's two neighbours of both, one load for a lane), and whether
// every entry is a zero or of at least 2^-30 in magnitude: then 32-bit
// ARM's lanes read the quads without watching each value they take (the
// settings update keeps both for the engine's tables,
// KernelBEParams::gainQuads).
bool gainQuadsInLaneRange(const float* gainTable, const float* gainTableFb, float* quads);

// Whether a call with these run-time values may take a lane form.
inline bool kernelBELanesOptionsOff(int32_t kernelOptions, bool adaptiveRiseOn, bool directForm) {
  return !(kernelOptions & kReleaseByDepth) && (directForm || !adaptiveRiseOn);
}

// Samples [from, to) of up to kKernelBELanes laws at once: lane l runs
// kernelBERun<S>(*p[l], words[l], levels[l], outs[l], from, to). Defined for
// the switches kernelBELanesServe accepts, where QL_KERNEL_BE_LANES is 1.
template <KernelBESwitches S>
void kernelBELanesRun(const KernelBEParams* const* p, float* const* words, float* levels,
                      float* const* outs, int count, int from, int to);

constexpr bool kernelBELanesServe(const KernelBESwitches& s) {
  return !s.attackCap && !s.exponentialRelease && !s.limitedRelease &&
         (s.group == kGroupP || s.group == kGroupR) && !s.shaping && !s.limitFirst &&
         !s.rmsWindow && !s.windowInside;
}

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#define QL_KERNEL_BE_LANES 1
#elif defined(__arm__) && defined(__ARM_NEON) && defined(__ARM_FEATURE_FMA)
#define QL_KERNEL_BE_LANES 1
#else
#define QL_KERNEL_BE_LANES 0
#endif

}  // namespace quillon
