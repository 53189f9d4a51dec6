#pragma once

// An 8x8 transpose in AVX registers: lane moves only, so every bit is
// copied. Shared by the transforms' batched loads and the clipper's
// window rows.

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

namespace quillon {

// The 8x8 transpose of eight rows: r[j] lane t becomes r[t] lane j.
[[gnu::always_inline]] inline void transpose8(__m256 r[8]) {
  __m256 u[8];
  for (int32_t t = 0; t < 8; t += 2) {
    u[t] = _mm256_unpacklo_ps(r[t], r[t + 1]);
    u[t + 1] = _mm256_unpackhi_ps(r[t], r[t + 1]);
  }
  for (int32_t t = 0; t < 8; t += 4) {
    r[t] = _mm256_shuffle_ps(u[t], u[t + 2], _MM_SHUFFLE(1, 0, 1, 0));
    r[t + 1] = _mm256_shuffle_ps(u[t], u[t + 2], _MM_SHUFFLE(3, 2, 3, 2));
    r[t + 2] = _mm256_shuffle_ps(u[t + 1], u[t + 3], _MM_SHUFFLE(1, 0, 1, 0));
    r[t + 3] = _mm256_shuffle_ps(u[t + 1], u[t + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  // r[0..3]: samples 0 1 2 3 | 4 5 6 7 of windows 0-3, r[4..7] of 4-7.
  for (int32_t j = 0; j < 4; ++j) {
    u[j] = _mm256_permute2f128_ps(r[j], r[j + 4], 0x20);
    u[j + 4] = _mm256_permute2f128_ps(r[j], r[j + 4], 0x31);
  }
  for (int32_t j = 0; j < 8; ++j) r[j] = u[j];
}

}  // namespace quillon
#endif
