#pragma once

#include <cstdint>

namespace quillon {

// Sorts n floats ascending in place: a top-down merge sort through a scratch
// buffer of at least n floats. Stable (equal values keep their order), so the
// result does not depend on anything but the input. Nothing for n < 2.
void sortFloats(float* values, float* scratch, int32_t n);

// The recursive step of sortFloats over values[first .. last] (inclusive):
// sorts both halves, then merges them taking the smaller value first and the
// left half's value on a tie.
void mergeSortFloats(float* values, float* scratch, int32_t first, int32_t last);

}  // namespace quillon
