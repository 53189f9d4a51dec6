#pragma once

// What every block of the chain does the same way: the channel order of its
// per-channel loops, the restart of recursive state over overlapping frames,
// and its allocation at construction.

#include <cstdint>

#include "dsp/aligned.h"

namespace quillon {

// Channel loop in the order the direction toggle gives: 0 runs channels
// 0 .. count - 1, 1 runs them backwards. The toggle is flipped before the
// loop, so the next per-channel loop of the frame starts where this one
// ended (the data touched last is touched first).
template <class Body>
void forEachChannel(uint8_t* toggle, int32_t count, Body body) {
  uint8_t local = 0;
  uint8_t* t = toggle ? toggle : &local;
  const bool reverse = *t != 0;
  *t ^= 1;
  if (!reverse) {
    for (int32_t c = 0; c < count; ++c) body(c);
  } else {
    for (int32_t c = count - 1; c >= 0; --c) body(c);
  }
}

// Limits of restored state: a filter memory outside +-4e20 and a gain
// outside +-4e27 (either one not a number) means the state blew up.
constexpr double kFilterStateLimit = 4e20;
constexpr float kGainStateLimit = 4e27f;
constexpr float kGainStateFloor = -3.9e27f;

// A restored filter memory: kept when strictly inside (-limit, limit), else
// `replacement` (not-a-number fails the test and is replaced too).
inline double restoreOrReset(double x, double limit, double replacement) {
  return (x > -limit && x < limit) ? x : replacement;
}

// A gain state before a compressor runs: outside (-4e27, 4e27) or not a
// number becomes 1.0; a value inside is raised to at least -3.9e27.
inline float restoreGainOrUnity(float x) {
  if (!(x > -kGainStateLimit && x < kGainStateLimit)) return 1.0f;
  return x < kGainStateFloor ? kGainStateFloor : x;
}

}  // namespace quillon
