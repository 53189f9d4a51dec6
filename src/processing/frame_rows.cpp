/*
 * Writes overlapping blocks into an interleaved stereo ring and measures a row's peak. The ring
 * writer splits each block into contiguous runs, so its inner loops carry no wrap test; the peak
 * scan has a plain form and a NEON form that agree on NaNs.
 */
#include "processing/frame_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quillon {

#if defined(__ARM_NEON)
namespace {

constexpr uint32_t kInfinityWord = 0x7F800000u;

// A magnitude's word, 0 for a NaN (which never wins the comparison).
inline uint32_t magnitudeWord(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  u &= 0x7FFFFFFFu;
  return u > kInfinityWord ? 0u : u;
}

}  // namespace
#endif

int32_t overlapAddOntoRing(float* ring, int32_t ringFrames, int32_t p, const float* block,
                           int32_t stride, int32_t n, int32_t o, int32_t channels) {
  const float* second = channels >= 2 ? block + stride : nullptr;
  int32_t j = 0;
  while (j < n) {
    // One subtraction is enough to wrap while p is below ringFrames and n is at most ringFrames.
    // With ringFrames 8, p 6, n 6 and o 4, the runs add at frames 6-7, add at 0-1, then store at
    // 2-3, and 0 is returned.
    int32_t q = p + j;
    if (q >= ringFrames) q -= ringFrames;
    const int32_t end = std::min(j < o ? std::min(o, n) : n, j + (ringFrames - q));
    float* f = ring + 2 * q;
    const int32_t m = end - j;
    const float* a = block + j;
    if (j < o) {
      if (second) {
        const float* b = second + j;
        for (int32_t k = 0; k < m; ++k) {
          f[2 * k] += a[k];
          f[2 * k + 1] += b[k];
        }
      } else {
        // A mono block touches the even floats only; the second channel keeps what the ring held.
        for (int32_t k = 0; k < m; ++k) f[2 * k] += a[k];
      }
    } else if (second) {
      const float* b = second + j;
      for (int32_t k = 0; k < m; ++k) {
        f[2 * k] = a[k];
        f[2 * k + 1] = b[k];
      }
    } else {
      for (int32_t k = 0; k < m; ++k) f[2 * k] = a[k];
    }
    j = end;
  }
  return (p + n - o) % ringFrames;
}

float absolutePeak(const float* x, int32_t n) {
#if !defined(__ARM_NEON)
  // The x86-64 compiler vectorises the plain loop itself.
  float plain = 0.0f;
  // The argument order matters: std::max returns its first argument when the comparison with a NaN
  // is false, so plain survives.
  for (int32_t j = 0; j < n; ++j) plain = std::max(plain, std::fabs(x[j]));
  return plain;
#else
  uint32_t top = 0;
  int32_t j = 0;
  if (n >= 4) {
    const uint32x4_t sign = vdupq_n_u32(0x7FFFFFFFu), infinity = vdupq_n_u32(kInfinityWord);
    uint32x4_t best = vdupq_n_u32(0);
    for (; j + 4 <= n; j += 4) {
      const uint32x4_t u = vandq_u32(vreinterpretq_u32_f32(vld1q_f32(x + j)), sign);
      // NaN lanes (above infinity's word) count as 0.
      best = vmaxq_u32(best, vbicq_u32(u, vcgtq_u32(u, infinity)));
    }
    const uint32x2_t m = vpmax_u32(vget_low_u32(best), vget_high_u32(best));
    top = vget_lane_u32(vpmax_u32(m, m), 0);
  }
  // Takes the zero to three samples left over, or the whole row when n is below 4.
  for (; j < n; ++j) top = std::max(top, magnitudeWord(x[j]));
  float peak;
  std::memcpy(&peak, &top, sizeof peak);
  return peak;
#endif
}

}  // namespace quillon
