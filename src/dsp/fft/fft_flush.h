#pragma once

// The transforms' one denormal policy: inputs and results below the smallest
// normal float count as zero (keeping their sign), rounding to nearest. ARMv7
// NEON always works so; the scope sets the same mode for the scalar unit
// (ARM: FPSCR flush-to-zero and default NaN) and for SSE/AVX (x86-64: MXCSR
// flush-to-zero and denormals-are-zero) for the length of one transform and
// restores the caller's mode after it, so the code around the transforms
// keeps IEEE denormals.

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillon::fft {

class DenormalFlushScope {
 public:
#if defined(__x86_64__)
  // FTZ (bit 15), DAZ (bit 6); rounding control bits 13-14 clear = nearest.
  static constexpr uint32_t kMask = 0x8040u | 0x6000u;
  static constexpr uint32_t kMode = 0x8040u;
  DenormalFlushScope() : saved_(_mm_getcsr()) {
    if ((saved_ & kMask) != kMode) _mm_setcsr((saved_ & ~kMask) | kMode);
  }
  ~DenormalFlushScope() {
    if ((saved_ & kMask) != kMode) _mm_setcsr(saved_);
  }
#elif defined(__arm__)
  // FZ (bit 24), DN (bit 25); RMode bits 22-23 clear = nearest.
  static constexpr uint32_t kMask = (3u << 24) | (3u << 22);
  static constexpr uint32_t kMode = 3u << 24;
  DenormalFlushScope() {
    asm volatile("vmrs %0, fpscr" : "=r"(saved_) : : "memory");
    if ((saved_ & kMask) != kMode) {
      const uint32_t mode = (saved_ & ~kMask) | kMode;
      asm volatile("vmsr fpscr, %0" : : "r"(mode) : "memory");
    }
  }
  ~DenormalFlushScope() {
    if ((saved_ & kMask) != kMode) asm volatile("vmsr fpscr, %0" : : "r"(saved_) : "memory");
  }
#else
#error "the FFT's denormal policy needs the flush mode of this processor"
#endif
  DenormalFlushScope(const DenormalFlushScope&) = delete;
  DenormalFlushScope& operator=(const DenormalFlushScope&) = delete;

 private:
  uint32_t saved_;
};

}  // namespace quillon::fft
