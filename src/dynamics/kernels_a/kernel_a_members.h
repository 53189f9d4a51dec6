// The family-A member table and dispatch tree, as data.
//
// A tier is one table of 24 key slots that a node (or the root's AGC
// branch) runs for one peak-limit case; every slot is the template
// kernelA<tier switches, slot keys>, either the node's own body or a leaf.
// The nodes pick the tier from the peak-limit keys, then the slot from the
// window shape, progressive release and rise keys.
#pragma once

#include <cstdint>

#include "dynamics/kernels_a/kernel_a_switches.h"

namespace quillon {

enum TierIdA : uint8_t {
  kTierRootOn,
  kTierRootOff,
  kTierN1Off,
  kTierN1On,
  kTierN6,
  kTierN2,
  kTierN7,
  kTierN3,
  kTierN8,
  kTierN4,
  kTierN9,
  kTierN5Peak,
  kTierN5Simple,
  kTierN5Off,
  kTierCountA
};

// Members by key slot. Slots run attack shape 1 (U), 0 (V), other (none);
// within each: release U then V; progressive release on then off; rise on
// then off. A number n names the leaf <prefix>n; 0 is the node's own body;
// -1 a leaf that has no number.
struct TierRowA {
  const char* label;  // member key prefix, "A.<tier>"
  const char* owner;  // the dispatcher whose own body the 0 entries are
  TierA switches;
  const char* prefix;
  int16_t member[keySlotCount];
  uint32_t divideSlots = 0;  // slots whose members divide by the gain although the
                             // tier takes its reciprocal (leaves of another block)
};

// Bits of the key slots first..last, for TierRowA::divideSlots.
constexpr uint32_t slotRangeMask(int first, int last) {
  return ((1u << (last - first + 1)) - 1u) << first;
}

// Node 5's simple count: the leaves without an attack window whose release
// window is V, or that have neither progressive release nor rise (the last
// key slots, from the release-U one with neither on), come from the block
// that divides by the gain.
// clang-format off
inline constexpr TierRowA tierRowsA[kTierCountA] = {
  // slot:                                                                        1U p1r1..p0r0       1V                    0U                  0V                    xU                  xV
  {"A.R.on",      "selectKernelA",         tierRootOn,   "DynamicsKernelA_",   {  0,   0,  41,  52,   22,  48,  37,  50,    2,  35,  21,  42,   12,  32,  16,  33,    8,  31,  17,  30,   13,  29,  18,  34}},
  {"A.R.off",     "selectKernelA",         tierRootOff,  "DynamicsKernelA_",   { 11,  49,  39,  51,   25,  46,  45,  47,    6,  36,  20,  38,   15,  43,  24,  40,    9,  28,  19,  27,   14,  26,  23,  44}},
  {"A.N1.off",    "DynamicsKernelA_Node1", tierN1Off,    "DynamicsKernelA_05_",{  7,  43,  28,  44,   15,  46,  31,  45,    3,  33,  17,  37,   10,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1}},
  {"A.N1.on",     "DynamicsKernelA_Node1", tierN1On,     "DynamicsKernelA_05_",{  0,   0,  21,   0,   11,  41,  22,  42,    1,  29,  12,  30,    8,  25,  13,  23,    4,  32,  14,  26,    6,  24,  16,  27}},
  {"A.N6",        "DynamicsKernelA_Node6", tierN6,       "",                   {  0,   0,   0,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1}},
  {"A.N2",        "DynamicsKernelA_Node2", tierN2,       "DynamicsKernelA_",   {  0,   0,   0, 134,  135, 136, 137, 138,  139, 140, 141, 142,  143, 144, 145, 146,  147, 148, 149, 150,  151, 152, 153, 154}},
  {"A.N7",        "DynamicsKernelA_Node7", tierN7,       "DynamicsKernelA_",   {  0,   0,   0, 113,  114, 115, 116, 117,  118, 119, 120, 121,  122, 123, 124, 125,  126, 127, 128, 129,  130, 131, 132, 133}},
  {"A.N3",        "DynamicsKernelA_Node3", tierN3,       "DynamicsKernelA_",   {  0,   0,   0, 176,  177, 178, 179, 180,  181, 182, 183, 184,  185, 186, 187, 188,  189, 190, 191, 192,  193, 194, 195, 196}},
  {"A.N8",        "DynamicsKernelA_Node8", tierN8,       "DynamicsKernelA_",   {  0,   0,   0, 155,  156, 157, 158, 159,  160, 161, 162, 163,  164, 165, 166, 167,  168, 169, 170, 171,  172, 173, 174, 175}},
  {"A.N4",        "DynamicsKernelA_Node4", tierN4,       "",                   {  0,   0,   0,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1}},
  {"A.N9",        "DynamicsKernelA_Node9", tierN9,       "",                   {  0,   0,   0,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1}},
  {"A.N5.peak",   "DynamicsKernelA_Node5", tierN5Peak,   "",                   {  0,   0,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1}},
  {"A.N5.simple", "DynamicsKernelA_Node5", tierN5Simple, "",                   { -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1}, slotRangeMask(slotOfKeys(-1, true, false, false), keySlotCount - 1)},
  {"A.N5.off",    "DynamicsKernelA_Node5", tierN5Off,    "",                   { -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1,   -1,  -1,  -1,  -1}},
};

// The nodes: the tier each runs with the peak limit off, on with the simple
// count, and on in peak mode. A tier of another node is a forward to it.
struct NodeRowA {
  const char* name;
  TierIdA limitOff, limitSimple, limitPeak;
};

inline constexpr NodeRowA nodeRowsA[] = {
  {"DynamicsKernelA_Node1", kTierN1Off, kTierN1On,     kTierN6},      // peak mode: node 6
  {"DynamicsKernelA_Node2", kTierN2,    kTierN7,       kTierN7},      // limit on: node 7
  {"DynamicsKernelA_Node3", kTierN3,    kTierN8,       kTierN8},      // limit on: node 8
  {"DynamicsKernelA_Node4", kTierN4,    kTierN9,       kTierN9},      // limit on: node 9
  {"DynamicsKernelA_Node5", kTierN5Off, kTierN5Simple, kTierN5Peak},
  {"DynamicsKernelA_Node6", kTierN6,    kTierN6,       kTierN6},
  {"DynamicsKernelA_Node7", kTierN7,    kTierN7,       kTierN7},
  {"DynamicsKernelA_Node8", kTierN8,    kTierN8,       kTierN8},
  {"DynamicsKernelA_Node9", kTierN9,    kTierN9,       kTierN9},
};
// clang-format on

// The switches of the member at a slot of a tier.
constexpr TierA memberSwitchesA(int tier, int slot) {
  TierA t = tierRowsA[tier].switches;
  if ((tierRowsA[tier].divideSlots >> slot) & 1u) t.inverse = GainInverse::divide;
  return t;
}

inline constexpr int nodeCountA = sizeof(nodeRowsA) / sizeof(nodeRowsA[0]);

constexpr TierIdA nodeTierA(int node, bool peakLimitOn, bool adaptivePeakLimitOn) {
  const NodeRowA& row = nodeRowsA[node];
  if (!peakLimitOn) return row.limitOff;
  return adaptivePeakLimitOn ? row.limitPeak : row.limitSimple;
}

// "DynamicsKernelA_41", or for a member without a number its key such as
// "A.N6.a0u1p1r0"; an own body is "<node key> own". Writes at most size
// bytes including the terminator; returns the length.
int kernelAMemberName(int tier, int slot, char* out, int size);

}  // namespace quillon
