// The switches of the one gain-kernel template behind families B to E.
//
// A family fixes two switches (attack cap, exponential release); the rest
// come from the engine, its settings and the call (the key of kernel.h).
// Every switch is a compile-time constant of an instance, so the sample loop
// of an instance tests no configuration bit; only kernelOptions and
// adaptiveRiseOn stay run-time values.
#pragma once

#include <cstdint>

#include "dynamics/kernel.h"

namespace quillon {

// Detection groups (kernel.h): P peak (types 0, 7), R averaging (1-4, 8, out
// of range), W power (5, 6, and 9 without the symmetric switch), S symmetric
// power through the step table (9 with it), Q symmetric peak through the step
// table (10).

struct KernelBESwitches {
  bool attackCap = false;           // families C and E
  bool exponentialRelease = false;  // families D and E
  bool limitedRelease = false;      // release class L: release-speed limit
  DetectionGroup group = kGroupR;
  bool unitScale = false;     // u: scale is 1.0 and not read
  bool shaping = false;       // s: peak-mode error scaling, attack start, release onset
  bool directForm = false;    // d: ungated, no idle drift
  bool limitFirst = false;    // l: detector input held to the limit level
  bool rmsWindow = false;     // r: level step only when it agrees with the error
  bool windowInside = false;  // w: held-gain smoother, pure feedback, no shaping
};

constexpr bool attackCapOf(KernelFamily f) { return f == kFamilyC || f == kFamilyE; }
constexpr bool exponentialReleaseOf(KernelFamily f) { return f == kFamilyD || f == kFamilyE; }

constexpr bool isPowerGroup(DetectionGroup g) {
  return g == kGroupW || g == kGroupS || g == kGroupQ;
}
constexpr bool isStepTableGroup(DetectionGroup g) { return g == kGroupS || g == kGroupQ; }

// Bits of a full tuple, in key order after the class and group.
enum KernelBEBit : uint8_t { kBitU, kBitS, kBitD, kBitL, kBitR, kBitW, kBitCount };

inline constexpr int kReleaseClasses = kReleaseL + 1;
inline constexpr int kDetectionGroups = kGroupQ + 1;

// Number of full tuples per family: class x group x the six bits.
inline constexpr int kKernelBETuples = kReleaseClasses * kDetectionGroups * (1 << kBitCount);

constexpr int kernelBETupleIndex(bool limited, DetectionGroup g, unsigned bits) {
  return ((limited ? 1 : 0) * kDetectionGroups + int(g)) * (1 << kBitCount) + int(bits);
}

// The instance that serves a full tuple: bits that the family's law never
// reads are cleared, so that equal computations share one instance.
constexpr KernelBESwitches canonicalSwitches(KernelFamily f, int tuple) {
  KernelBESwitches s;
  unsigned bits = unsigned(tuple) & ((1u << kBitCount) - 1);
  int cell = tuple >> kBitCount;
  s.attackCap = attackCapOf(f);
  s.exponentialRelease = exponentialReleaseOf(f);
  s.limitedRelease = cell >= kDetectionGroups;
  s.group = DetectionGroup(cell % kDetectionGroups);
  bool scaleTested = (f == kFamilyB || f == kFamilyC) && isStepTableGroup(s.group);
  bool guarded = s.group == kGroupW || s.group == kGroupS;
  s.unitScale = scaleTested && (bits >> kBitU & 1);
  s.shaping = bits >> kBitS & 1;
  s.directForm = bits >> kBitD & 1;
  s.limitFirst = bits >> kBitL & 1;
  s.rmsWindow = guarded && (bits >> kBitR & 1);
  // The smoothing leaves exist for the power groups of the families
  // without exponential release; a limited input always runs inline.
  s.windowInside =
      (f == kFamilyB || f == kFamilyC) && guarded && !s.limitFirst && (bits >> kBitW & 1);
  if (s.windowInside) s.shaping = false;  // the leaves have no shaping, whatever the test gives
  return s;
}

// Full tuple index of a key (every bit at its actual value). Group S
// without the symmetric switch is group W.
constexpr int kernelBETupleOf(const KernelKey& k) {
  unsigned bits = unsigned(k.unitScale != 0) << kBitU | unsigned(k.shaping != 0) << kBitS |
                  unsigned(k.directForm != 0) << kBitD | unsigned(k.limitFirst != 0) << kBitL |
                  unsigned(k.rmsWindow != 0) << kBitR | unsigned(k.windowInside != 0) << kBitW;
  DetectionGroup g = k.group == kGroupS && !k.symmetric ? kGroupW : k.group;
  return kernelBETupleIndex(k.releaseClass == kReleaseL, g, bits);
}

}  // namespace quillon
