#pragma once

#include <cstdint>

namespace quillon {

// Interleaving of two channel rows into (left, right) pairs and back. Two
// forms of equal effect: the vector form shuffles four pairs per step in
// vector registers, the plain form moves one pair at a time; the process-wide vector switch chooses
// (the caller passes it).
void mergeStereo(const float* left, const float* right, float* interleaved, int32_t n,
                 bool vectorForm);
void splitStereo(float* left, float* right, const float* interleaved, int32_t n, bool vectorForm);

// The form the process-wide vector switch (vectorCopyEnabled) selects.
void mergeStereo(const float* left, const float* right, float* interleaved, int32_t n);
void splitStereo(float* left, float* right, const float* interleaved, int32_t n);

}  // namespace quillon
