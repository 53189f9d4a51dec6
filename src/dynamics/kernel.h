// The gain-kernel call of the dynamics engine and how its members are found.
//
// Call (families B to E, their dispatchers and every member):
//   kernel(engine, in, ch, gainIn, scale, start, end, band, paramBand)
//   in       detector, two channel areas (channel ch at float ch * kChannelStride)
//   gainIn   per-sample gain input indexed by processing-rate sample (never
//            null: the unity gain buffer when the caller gave none)
//   scale    the caller's scale factor (1.0 from the block process)
//   start, end  processing-rate sample range [start, end)
//   band     records, levels and bandGain entry; paramBand: parameter arrays
// Family A: kernelA(engine, in, ch, gainIn, scale, start, end) with start and
// end at full rate; it runs on band 0's records; scale is not read. Every
// family-A node, own body and leaf takes this same call.
//
// What a B-E kernel does (see kernel_frame.h, which implements it):
//   start state  start == 0: live record bandState[band][ch] and
//                bandLevelRef; start != 0: bandStateRestart and
//                bandLevelRefRestart. The level is raised to at least
//                bandLevelFloor[paramBand] (live only, NaN -> floor); a level
//                outside (-4e27, 4e27) restarts at max(bandLevelFloor, kBandLevelStart),
//                one inside is raised to at least -3.9e27.
//   output       bandGain[band][ch * kChannelStride + i] for i in [start, end).
//   hop save     the shared words, level and bandHopGain into the live bank when
//                start < hopIndex <= end, or when the range is empty and
//                end == hopIndex.
//   restart save the shared words into the restart bank at the end of every call
//                with end > 0 (also when it ends exactly at hopIndex); the
//                restart level on every call.
// Family A: live save (the family-A words and the channel's meters) when
// start < hopIndex and the run reaches hopIndex; restart save at the end of
// every call, empty or not.
//
// Who provides what:
//   dynamics/engine: selectKernelA .. selectKernelE (the dispatchers:
//     start-record checks and key computation), the key helpers below, the
//     frame of kernel_frame.h and the unity-gain kernels.
//   dynamics/kernels_be: the header "dynamics/kernels_be/kernel_members_be.h"
//     and, in a .cpp of that folder, the definition of
//       DynamicsKernel kernelMemberBE(const KernelKey& key);
//     returning the member for a full key (every field set; a bit the
//     dispatch tree does not test for that cell is still given its actual
//     value, so a member that serves both values can be resolved directly).
//   dynamics/kernels_a: the header "dynamics/kernels_a/kernel_targets_a.h"
//     and the definition of
//       DynamicsKernelA kernelTargetA(KernelARoute route, const KernelAKeys& keys);
//     returning the node kernel for the node routes (the node then chooses
//     further itself) and, for the two root routes, the root's own body or
//     leaf of the key table row given by keys.
//   A route that must leave the gain alone runs a unity-gain kernel that
//   keeps the save rules (kernel_frame.h).
#pragma once

#include <cstdint>

namespace quillon {

struct DynamicsEngine;

using DynamicsKernel = void (*)(DynamicsEngine* engine, const float* in, int ch,
                                const float* gainIn, float scale, int start, int end, int band,
                                int paramBand);
using DynamicsKernelA = void (*)(DynamicsEngine* engine, const float* in, int ch,
                                 const float* gainIn, float scale, int start, int end);

// Dispatchers.
void selectKernelA(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end);
void selectKernelB(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand);
void selectKernelC(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand);
void selectKernelD(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand);
void selectKernelE(DynamicsEngine* engine, const float* in, int ch, const float* gainIn,
                   float scale, int start, int end, int band, int paramBand);

// Families B to E: B plain; C attack cap; D exponential release; E both.
enum KernelFamily : uint8_t { kFamilyB, kFamilyC, kFamilyD, kFamilyE };
// Release class: U unlimited (maxReleaseSpeed >= 49), L limited (NaN too).
enum ReleaseClass : uint8_t { kReleaseU, kReleaseL };
// Detection group from the engine's mode.
enum DetectionGroup : uint8_t { kGroupP, kGroupR, kGroupW, kGroupS, kGroupQ };

struct KernelKey {
  KernelFamily family;
  ReleaseClass releaseClass;
  DetectionGroup group;  // S only when symmetric; mode 9 without it is W
  uint8_t symmetric;     // y
  uint8_t unitScale;     // u: scale == 1.0 exactly
  uint8_t shaping;       // s
  uint8_t directForm;    // d
  uint8_t limitFirst;    // l
  uint8_t rmsWindow;     // r
  uint8_t windowInside;  // w
};

inline bool operator==(const KernelKey& a, const KernelKey& b) {
  return a.family == b.family && a.releaseClass == b.releaseClass && a.group == b.group &&
         a.symmetric == b.symmetric && a.unitScale == b.unitScale && a.shaping == b.shaping &&
         a.directForm == b.directForm && a.limitFirst == b.limitFirst &&
         a.rmsWindow == b.rmsWindow && a.windowInside == b.windowInside;
}

// The full key of a call (every bit at its actual value).
KernelKey kernelKeyBE(const DynamicsEngine* engine, KernelFamily family, int ch, float scale,
                      int band, int paramBand);

// The member name of a key: family, class, group and only the bits the
// dispatch tree tests for that cell, e.g. "B.U.W.s1d0l0r1w1". Writes at most
// size bytes including the terminator; returns the length.
int kernelMemberName(const KernelKey& key, char* out, int size);

// Family-A routes of the root dispatch.
enum KernelARoute : uint8_t {
  kRouteNode1,
  kRouteNode2,
  kRouteNode3,
  kRouteNode4,
  kRouteNode5,
  kRouteNode6,
  kRouteRootLimitOn,   // AGC stage, peak limit on, peak-mode count off
  kRouteRootLimitOff,  // AGC stage, peak limit off
  kRouteNone,          // no node for the node choice: see selectKernelA
};

struct KernelAKeys {
  int32_t windowShapeSign;  // 1, 0 or other
  uint8_t windowShapeU;
  uint8_t progressiveReleaseOn;
  uint8_t adaptiveRiseOn;
};

// Route of a family-A call (root dispatch, reads the live settings).
KernelARoute kernelARoute(const DynamicsEngine* engine);
KernelAKeys kernelAKeys(const DynamicsEngine* engine);

// Provided by the kernel families (see above).
DynamicsKernel kernelMemberBE(const KernelKey& key);
DynamicsKernelA kernelTargetA(KernelARoute route, const KernelAKeys& keys);

// Save rules, shared by the frame and its tests.
inline bool kernelMakesHopSave(int start, int end, int hopIndex) {
  return (start < hopIndex && hopIndex <= end) || (start >= end && end == hopIndex);
}
inline bool kernelMakesRestartSave(int end) { return end > 0; }
inline bool kernelAMakesHopSave(int start, int end, int hopIndex) {
  return start < hopIndex && hopIndex <= end;
}

}  // namespace quillon
