/*
 * Converts between two separate channel rows and one row of interleaved pairs. The overloads
 * without a flag read the process-wide switch and pass it on; the others turn it into a template
 * argument, which picks the kernel. A vector kernel runs its widest steps first, then narrower
 * ones, and ends with single pairs, with one index carried through all the loops.
 */
#include "dsp/stereo.h"

#include <cstring>

#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "runtime/process_flags.h"

namespace quillon {

namespace {

// Four floats as one vector register (SSE on x86-64, NEON on ARM), and
// eight as one AVX register (x86-64).
typedef float Quad __attribute__((vector_size(16)));
#if defined(__AVX2__)
typedef float Oct __attribute__((vector_size(32)));
#endif

// Copying through memcpy lets p have any float alignment; dereferencing a vector pointer would
// require 16 or 32 bytes.
template <class V>
V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
void store(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// The output must not overlap either input row, as __restrict promises the compiler. With AVX2, n
// = 13 is done as 8 + 4 + 1 pairs; an n of 0 or less writes nothing.
template <bool Vector>
void mergeKernel(const float* __restrict left, const float* __restrict right, float* __restrict out,
                 int32_t n) {
  int32_t i = 0;
  if constexpr (Vector) {
#if defined(__AVX2__)
    for (; i + 8 <= n; i += 8) {
      const Oct l = load<Oct>(left + i), r = load<Oct>(right + i);
      // Indexes 0 to 7 pick from l and 8 to 15 from r, so this stores l0 r0 l1 r1 l2 r2 l3 r3, and
      // the next line the upper four pairs.
      store(out + 2 * i, __builtin_shufflevector(l, r, 0, 8, 1, 9, 2, 10, 3, 11));
      store(out + 2 * i + 8, __builtin_shufflevector(l, r, 4, 12, 5, 13, 6, 14, 7, 15));
    }
#endif
#if defined(__arm__) && defined(__ARM_NEON)
    // VST2 interleaves the two rows as it stores them: three instructions
    // for four pairs where the loads, a zip and two stores were five.
    for (; i + 4 <= n; i += 4) vst2q_f32(out + 2 * i, {vld1q_f32(left + i), vld1q_f32(right + i)});
#endif
    for (; i + 4 <= n; i += 4) {
      const Quad l = load<Quad>(left + i), r = load<Quad>(right + i);
      store(out + 2 * i, __builtin_shufflevector(l, r, 0, 4, 1, 5));
      store(out + 2 * i + 4, __builtin_shufflevector(l, r, 2, 6, 3, 7));
    }
  }
  // Takes the last pairs, at most three after the vector loops, or all n in the plain form.
  for (; i < n; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

template <bool Vector>
void splitKernel(float* __restrict left, float* __restrict right, const float* __restrict in,
                 int32_t n) {
  int32_t i = 0;
  if constexpr (Vector) {
#if defined(__AVX2__)
    for (; i + 8 <= n; i += 8) {
      const Oct a = load<Oct>(in + 2 * i), b = load<Oct>(in + 2 * i + 8);
      // Even positions hold left values: a gives l0 to l3 and b gives l4 to l7, already in order.
      store(left + i, __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14));
      store(right + i, __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15));
    }
#endif
#if defined(__arm__) && defined(__ARM_NEON)
    // VLD2 takes the pairs apart as it loads them.
    for (; i + 4 <= n; i += 4) {
      const float32x4x2_t v = vld2q_f32(in + 2 * i);
      vst1q_f32(left + i, v.val[0]);
      vst1q_f32(right + i, v.val[1]);
    }
#endif
    for (; i + 4 <= n; i += 4) {
      const Quad a = load<Quad>(in + 2 * i), b = load<Quad>(in + 2 * i + 4);
      store(left + i, __builtin_shufflevector(a, b, 0, 2, 4, 6));
      store(right + i, __builtin_shufflevector(a, b, 1, 3, 5, 7));
    }
  }
  for (; i < n; ++i) {
    left[i] = in[2 * i];
    right[i] = in[2 * i + 1];
  }
}

}  // namespace

void mergeStereo(const float* left, const float* right, float* interleaved, int32_t n,
                 bool vectorForm) {
  if (vectorForm)
    mergeKernel<true>(left, right, interleaved, n);
  else
    mergeKernel<false>(left, right, interleaved, n);
}

void splitStereo(float* left, float* right, const float* interleaved, int32_t n, bool vectorForm) {
  if (vectorForm)
    splitKernel<true>(left, right, interleaved, n);
  else
    splitKernel<false>(left, right, interleaved, n);
}

// A relaxed load is enough, as both forms write the same values and the switch is read once per
// call.
void mergeStereo(const float* left, const float* right, float* interleaved, int32_t n) {
  mergeStereo(left, right, interleaved, n, vectorCopyEnabled.load(std::memory_order_relaxed) != 0);
}

void splitStereo(float* left, float* right, const float* interleaved, int32_t n) {
  splitStereo(left, right, interleaved, n, vectorCopyEnabled.load(std::memory_order_relaxed) != 0);
}

}  // namespace quillon
