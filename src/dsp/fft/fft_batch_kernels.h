#pragma once

// The forward real FFT of several windows at once, one window per lane of B
// (a lane type of fft_lanes.h: Plain4, Sse4, Neon4 or Avx8). It is the
// algorithm of fft_kernels.h with each float of the single transform's
// buffers widened to B::kLanes floats, one per window: what the single
// transform keeps in lane l of element e (z[4e + l]), the batch keeps in
// complex slot 4e + l, and its moves across lanes (transposes, reversals,
// interleaving) become a choice of slot. Every butterfly, twiddle product
// and real-pass step is the single transform's own function over B, on the
// same operands in the same order, so window w of the batch gets the bits of
// the single transform of window w.
//
// Buffers: complex slot c is floats 2cW..2cW+W-1 (real parts of the W
// windows) and (2c+1)W..(2c+2)W-1 (imaginary parts), W = B::kLanes. The
// input holds z[n] = x[2n] + i x[2n+1] in slot n, that is sample i of window
// w at float iW + w; the output holds float j of the ordered layout (DC,
// Nyquist, then (re, im) of bins 1 to N/2-1) of window w at float jW + w.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "dsp/fft/fft_kernels.h"

namespace quillon::fft {

template <class B>
struct BatchKernels {
  static constexpr ptrdiff_t W = B::kLanes;
  static constexpr float kHalf = 0.5f;

  [[gnu::always_inline]] static Cx<B> get(const float* buffer, ptrdiff_t c) {
    return {B::load(buffer + 2 * c * W), B::load(buffer + (2 * c + 1) * W)};
  }
  [[gnu::always_inline]] static void put(float* buffer, ptrdiff_t c, Cx<B> v) {
    B::store(buffer + 2 * c * W, v.re);
    B::store(buffer + (2 * c + 1) * W, v.im);
  }
  // One twiddle (re, im) for every window.
  [[gnu::always_inline]] static Cx<B> root(const float* re, const float* im) {
    return {B::broadcast(re), B::broadcast(im)};
  }

  // The Stockham pass of Kernels::stockham for each of the four lanes: the
  // first pass (stride 1) multiplies by the unit twiddles of p = 0 as the
  // single transform's first pass does, the later ones skip them.
  //
  // UnitFree leaves out the first pass's products by the unit twiddles of
  // p = 0 (x 1 + 0i): they give their operand again, save a zero's sign
  // (and a subnormal the flush makes zero in the next step), so every later
  // value is the same but for the signs of zeros. Only for a caller that
  // reads the bins' powers, never a bin itself. (The NEON radix-8 form,
  // with butterflies of its own, keeps them.)
  template <int R, bool Forward, bool UnitFree = false>
  static void stockham(const float* x, float* y, const Pass& pass, const Plan& plan) {
    const ptrdiff_t m = pass.span, s = pass.stride;
    const float* pairs = plan.at(pass.twiddleOffset);
#if defined(__ARM_NEON)
    if constexpr (R == 8 && std::is_same_v<B, Neon4>) {
      const float* neonPairs = plan.at(pass.neonTwiddleOffset);
      // A slot of the four-window batch is eight floats, four real parts
      // then four imaginary parts, as an element of the single transform
      // is: so each (p, q, l) butterfly is the single transform's NEON
      // radix-8 butterfly (its even half then its odd half, each twiddle
      // pair multiplied by lane) on the slots in0 + l + 4 k s m to
      // out0 + l + 4 j s, the same expressions as the generic butterfly
      // below. The generic one, with its sixteen inputs and seven broadcast
      // twiddles, spilled about fifty vectors a butterfly on ARMv7.
      for (ptrdiff_t p = 0; p < m; ++p) {
        const bool twiddled = s == 1 || p != 0;
        for (ptrdiff_t q = 0; q < s; ++q) {
          const ptrdiff_t in0 = 4 * (q + s * p), out0 = 4 * (q + s * R * p);
          for (ptrdiff_t l = 0; l < 4; ++l) {
            const float* xq = x + 2 * W * (in0 + l);
            float* yq = y + 2 * W * (out0 + l);
            if (twiddled) {
              // Formed again for every butterfly (as in neon::stockham8):
              // left to follow p, the compiler kept a pointer per twiddle
              // pair, more than the core registers hold.
              const float* tw = neonPairs + 2 * (R - 1) * p;
              asm volatile("" : "+r"(tw));
              neon::butterfly8<Forward, false, false, true>(xq, 4 * s * m, yq, 4 * s, tw);
            } else {
              neon::butterfly8<Forward, false, false, false>(xq, 4 * s * m, yq, 4 * s, nullptr);
            }
          }
        }
      }
      return;
    }
#endif
    for (ptrdiff_t p = 0; p < m; ++p) {
      Cx<B> w[R];
#pragma GCC unroll 16
      for (int j = 1; j < R; ++j) {
        const float* t = pairs + 2 * ((R - 1) * p + j - 1);
        w[j] = root(t, t + 1);
      }
      const bool twiddled = (s == 1 && !UnitFree) || p != 0;
      for (ptrdiff_t q = 0; q < s; ++q) {
        const ptrdiff_t in0 = 4 * (q + s * p), out0 = 4 * (q + s * R * p);
        for (ptrdiff_t l = 0; l < 4; ++l) {
          Cx<B> a[R], b[R];
#pragma GCC unroll 16
          for (int k = 0; k < R; ++k) a[k] = get(x, in0 + 4 * k * s * m + l);
          butterfly<B, R, Forward>(a, b);
#pragma GCC unroll 16
          for (int j = 0; j < R; ++j) {
            Cx<B> out = b[j];
            if (j > 0 && twiddled) out = Forward ? times(b[j], w[j]) : timesConj(b[j], w[j]);
            put(y, out0 + 4 * j * s + l, out);
          }
        }
      }
    }
  }

  template <bool Forward, bool UnitFree = false>
  static void runPass(const float* x, float* y, const Plan& plan, int i) {
    const Pass& pass = plan.passes[i];
    switch (pass.radix) {
      case 2:
        stockham<2, Forward, UnitFree>(x, y, pass, plan);
        break;
      case 3:
        stockham<3, Forward, UnitFree>(x, y, pass, plan);
        break;
      case 4:
        stockham<4, Forward, UnitFree>(x, y, pass, plan);
        break;
      case 5:
        stockham<5, Forward, UnitFree>(x, y, pass, plan);
        break;
      case 8:
        stockham<8, Forward, UnitFree>(x, y, pass, plan);
        break;
      default:
        stockham<7, Forward, UnitFree>(x, y, pass, plan);
        break;
    }
  }

  // Kernels::laneForward for element k: v[j] = Z[k + jL].
  [[gnu::always_inline]] static void lane(const float* z, const Plan& plan, ptrdiff_t k, Cx<B>* v) {
    const ptrdiff_t L = plan.elements;
    const float* tw = plan.at(plan.laneTwiddleOffset);
    Cx<B> u[4];
    u[0] = get(z, 4 * k);
#pragma GCC unroll 4
    for (int l = 1; l < 4; ++l) {
      const float* t = tw + (l - 1) * 2 * L + k;
      u[l] = times(get(z, 4 * k + l), root(t, t + L));
    }
    butterfly<B, 4, true>(u, v);
  }

  // Kernels::laneBackward for element k: Z[k + jL] = v[j] in, the element's
  // four lanes out.
  [[gnu::always_inline]] static void laneBack(const Cx<B>* v, float* z, const Plan& plan,
                                              ptrdiff_t k) {
    const ptrdiff_t L = plan.elements;
    const float* tw = plan.at(plan.laneTwiddleOffset);
    Cx<B> u[4];
    butterfly<B, 4, false>(v, u);
    put(z, 4 * k, u[0]);
#pragma GCC unroll 4
    for (int l = 1; l < 4; ++l) {
      const float* t = tw + (l - 1) * 2 * L + k;
      put(z, 4 * k + l, timesConj(u[l], root(t, t + L)));
    }
  }

  // Kernels::realStep backward for bins k (low) and M - k (high) of the
  // caller's spectrum: no halving.
  [[gnu::always_inline]] static void realBack(const float* in, const Plan& plan, ptrdiff_t k,
                                              Cx<B>& low, Cx<B>& high) {
    const float* weights = plan.at(plan.backwardWeightOffset);
    const ptrdiff_t count = plan.half / 2 + 1;
    const Cx<B> w = root(weights + k, weights + count + k);
    const Cx<B> a = get(in, k), b = get(in, plan.half - k);
    const Cx<B> e{a.re + b.re, a.im - b.im};
    const Cx<B> d{a.re - b.re, a.im + b.im};
    const Cx<B> t = times(d, w);
    low = e + t;
    high = {e.re - t.re, t.im - e.im};
  }

  // Kernels::realStep forward for bins k (a) and M - k (b).
  [[gnu::always_inline]] static void realBins(Cx<B> a, Cx<B> b, const Plan& plan, ptrdiff_t k,
                                              Cx<B>& low, Cx<B>& high) {
    const float* weights = plan.at(plan.forwardWeightOffset);
    const ptrdiff_t count = plan.half / 2 + 1;
    const Cx<B> w = root(weights + k, weights + count + k);
    Cx<B> e{a.re + b.re, a.im - b.im};
    const B half = B::broadcast(&kHalf);
    e = {half * e.re, half * e.im};
    const Cx<B> d{a.re - b.re, a.im + b.im};
    const Cx<B> t = times(d, w);
    low = e + t;
    high = {e.re - t.re, t.im - e.im};
  }
  [[gnu::always_inline]] static void real(Cx<B> a, Cx<B> b, const Plan& plan, ptrdiff_t k,
                                          float* out) {
    Cx<B> low, high;
    realBins(a, b, plan, k, low, high);
    put(out, k, low);
    put(out, plan.half - k, high);
  }

#if defined(__x86_64__) || defined(__ARM_NEON)
  // The running peak of the bins' weighted powers, (re re + im im) x
  // weight, lane by lane: peak < p ? p : peak, which MAXPS with p first
  // is (it gives its second operand unless the first is larger, also
  // where either is a NaN); on NEON, whose VMAX carries a NaN on (and
  // whose float comparisons the compiler does lane by lane on the scalar
  // unit, which keeps denormals), raisePeak's integer form.
  [[gnu::always_inline]] static void peakOf(Cx<B> v, const float* weight, B& peak) {
    const B p = (v.re * v.re + v.im * v.im) * B::broadcast(weight);
#if defined(__x86_64__)
    if constexpr (std::is_same_v<B, Avx8>)
      peak.v = _mm256_max_ps(p.v, peak.v);
    else
      peak.v = _mm_max_ps(p.v, peak.v);
#else
    peak.v = raisePeak(peak.v, p.v);
#endif
  }
  [[gnu::always_inline]] static void realPeak(Cx<B> a, Cx<B> b, const Plan& plan, ptrdiff_t k,
                                              const float* weights, B& peak) {
    Cx<B> low, high;
    realBins(a, b, plan, k, low, high);
    peakOf(low, weights + k, peak);
    peakOf(high, weights + plan.half - k, peak);
  }
#endif

#if defined(__ARM_NEON)
  // The element pairs k, L - k (k < L - k) of forward's loop for the NEON
  // form, on plain NEON registers (the generic lane types left about six
  // hundred instructions a pair, most of them moves to and from the stack):
  // lane and real above, the same operations on the same operands, each
  // twiddle and weight pair multiplied by lane (the same products as by its
  // broadcast), the first element's lane step parked on the stack while the
  // mirror's runs (neon::park: the two need all sixteen q registers).
  // Returns the k the generic loop goes on from.
  [[gnu::always_inline]] static float32x2_t pairNeon(const float* re, const float* im) {
    return vld1_lane_f32(im, vld1_dup_f32(re), 1);
  }
  [[gnu::always_inline]] static void laneNeon(const float* z, const float* tw, ptrdiff_t L,
                                              ptrdiff_t k, neon::Cx4& u0, neon::Cx4& u1,
                                              neon::Cx4& u2, neon::Cx4& u3) {
    const float* p = z + 2 * W * 4 * k;
    u0 = {vld1q_f32(p), vld1q_f32(p + 4)};
    u1 = neon::twiddled<true>({vld1q_f32(p + 8), vld1q_f32(p + 12)}, pairNeon(tw + k, tw + L + k));
    u2 = neon::twiddled<true>({vld1q_f32(p + 16), vld1q_f32(p + 20)},
                              pairNeon(tw + 2 * L + k, tw + 3 * L + k));
    u3 = neon::twiddled<true>({vld1q_f32(p + 24), vld1q_f32(p + 28)},
                              pairNeon(tw + 4 * L + k, tw + 5 * L + k));
    neon::butterfly4<true>(u0, u1, u2, u3, vdupq_n_f32(0.0f));
  }
  [[gnu::always_inline]] static void realNeon(neon::Cx4 a, neon::Cx4 b, const float* weights,
                                              ptrdiff_t count, ptrdiff_t M, ptrdiff_t k,
                                              float* out) {
    const float32x2_t w = pairNeon(weights + k, weights + count + k);
    const float32x4_t half = vdupq_n_f32(kHalf);
    const neon::Cx4 e{vmulq_f32(half, vaddq_f32(a.re, b.re)),
                      vmulq_f32(half, vsubq_f32(a.im, b.im))};
    const neon::Cx4 t = neon::twiddled<true>({vsubq_f32(a.re, b.re), vaddq_f32(a.im, b.im)}, w);
    float* low = out + 2 * W * k;
    vst1q_f32(low, vaddq_f32(e.re, t.re));
    vst1q_f32(low + 4, vaddq_f32(e.im, t.im));
    float* high = out + 2 * W * (M - k);
    vst1q_f32(high, vsubq_f32(e.re, t.re));
    vst1q_f32(high + 4, vsubq_f32(t.im, e.im));
  }
  static ptrdiff_t laneRealForwardNeon(const float* z, const Plan& plan, float* out) {
    const ptrdiff_t L = plan.elements, M = plan.half, count = plan.half / 2 + 1;
    const float* tw = plan.at(plan.laneTwiddleOffset);
    const float* weights = plan.at(plan.forwardWeightOffset);
    ptrdiff_t k = 1;
    for (; k < L - k; ++k) {
      const ptrdiff_t mk = neon::opaque(L - k);
      neon::Parked parked;
      {
        neon::Cx4 v0, v1, v2, v3;
        laneNeon(z, tw, L, k, v0, v1, v2, v3);
        neon::park(parked, v0.re, v0.im, v1.re, v1.im, v3.re, v3.im, v2.re, v2.im);
      }
      neon::Cx4 m0, m1, m2, m3;
      laneNeon(z, tw, L, mk, m0, m1, m2, m3);
      const float* q = parked.f;
      realNeon(neon::unpark(q, parked), m3, weights, count, M, k, out);
      realNeon(neon::unpark(q, parked), m2, weights, count, M, k + L, out);
      realNeon(m0, neon::unpark(q, parked), weights, count, M, mk, out);
      realNeon(m1, neon::unpark(q, parked), weights, count, M, mk + L, out);
    }
    return k;
  }

  // top < p ? p : top on the bits, for a top that is +0 or positive (from
  // +0 on, it only ever takes a larger value): a positive float that is not
  // a NaN orders as its integer, everything with the sign bit set (below
  // zero, -0, NaNs of that sign) is a negative integer and never larger,
  // and a positive NaN (above the infinity's bits) counts as +0.
  [[gnu::always_inline]] static float32x4_t raisePeak(float32x4_t top, float32x4_t p) {
    int32x4_t bits = vreinterpretq_s32_f32(p);
    bits = vandq_s32(bits, vreinterpretq_s32_u32(vcleq_s32(bits, vdupq_n_s32(0x7F800000))));
    return vreinterpretq_f32_s32(vmaxq_s32(vreinterpretq_s32_f32(top), bits));
  }
  [[gnu::always_inline]] static void peakNeon(float32x4_t re, float32x4_t im, float weight,
                                              float32x4_t& top) {
    const float32x4_t p = vmulq_n_f32(vaddq_f32(vmulq_f32(re, re), vmulq_f32(im, im)), weight);
    top = raisePeak(top, p);
  }
  [[gnu::always_inline]] static void realPeakNeon(neon::Cx4 a, neon::Cx4 b, const float* weights,
                                                  ptrdiff_t count, ptrdiff_t M, ptrdiff_t k,
                                                  const float* binWeights, float32x4_t& top) {
    const float32x2_t w = pairNeon(weights + k, weights + count + k);
    const float32x4_t half = vdupq_n_f32(kHalf);
    const neon::Cx4 e{vmulq_f32(half, vaddq_f32(a.re, b.re)),
                      vmulq_f32(half, vsubq_f32(a.im, b.im))};
    const neon::Cx4 t = neon::twiddled<true>({vsubq_f32(a.re, b.re), vaddq_f32(a.im, b.im)}, w);
    peakNeon(vaddq_f32(e.re, t.re), vaddq_f32(e.im, t.im), binWeights[k], top);
    peakNeon(vsubq_f32(e.re, t.re), vsubq_f32(t.im, e.im), binWeights[M - k], top);
  }
  // The peak form's element pairs on NEON: laneNeon and realNeon's steps,
  // each real step's two bins reduced into the running peak as peakOf does
  // (only the outer bins: the real steps of k + L and L - k + L are left
  // out; the first element's two vectors the peak needs are parked on the
  // stack while the mirror's lane step runs). Returns the k the generic
  // loop goes on from.
  static ptrdiff_t lanePeakNeon(const float* z, const Plan& plan, const float* binWeights,
                                float32x4_t& top) {
    const ptrdiff_t L = plan.elements, M = plan.half, count = plan.half / 2 + 1;
    const float* tw = plan.at(plan.laneTwiddleOffset);
    const float* weights = plan.at(plan.forwardWeightOffset);
    ptrdiff_t k = 1;
    for (; k < L - k; ++k) {
      const ptrdiff_t mk = neon::opaque(L - k);
      neon::Parked parked;
      {
        neon::Cx4 v0, v1, v2, v3;
        laneNeon(z, tw, L, k, v0, v1, v2, v3);
        float* q = parked.f;
        neon::parkPair(q, parked, v0);
        neon::parkPair(q, parked, v3);
      }
      neon::Cx4 m0, m1, m2, m3;
      laneNeon(z, tw, L, mk, m0, m1, m2, m3);
      const float* q = parked.f;
      realPeakNeon(neon::unpark(q, parked), m3, weights, count, M, k, binWeights, top);
      realPeakNeon(m0, neon::unpark(q, parked), weights, count, M, mk, binWeights, top);
    }
    return k;
  }

  // The same for backward's loop: realBack and laneBack above, the mirror
  // element's vectors parked as the real steps make them.
  [[gnu::always_inline]] static void realBackNeon(const float* in, const float* weights,
                                                  ptrdiff_t count, ptrdiff_t M, ptrdiff_t k,
                                                  neon::Cx4& low, neon::Cx4& high) {
    const float32x2_t w = pairNeon(weights + k, weights + count + k);
    const float* pa = in + 2 * W * k;
    const float* pb = in + 2 * W * (M - k);
    const neon::Cx4 a{vld1q_f32(pa), vld1q_f32(pa + 4)}, b{vld1q_f32(pb), vld1q_f32(pb + 4)};
    const neon::Cx4 e{vaddq_f32(a.re, b.re), vsubq_f32(a.im, b.im)};
    const neon::Cx4 t = neon::twiddled<true>({vsubq_f32(a.re, b.re), vaddq_f32(a.im, b.im)}, w);
    low = {vaddq_f32(e.re, t.re), vaddq_f32(e.im, t.im)};
    high = {vsubq_f32(e.re, t.re), vsubq_f32(t.im, e.im)};
  }
  [[gnu::always_inline]] static void laneBackNeon(neon::Cx4 u0, neon::Cx4 u1, neon::Cx4 u2,
                                                  neon::Cx4 u3, float* z, const float* tw,
                                                  ptrdiff_t L, ptrdiff_t k) {
    neon::butterfly4<false>(u0, u1, u2, u3, vdupq_n_f32(0.0f));
    float* p = z + 2 * W * 4 * k;
    u1 = neon::twiddled<false>(u1, pairNeon(tw + k, tw + L + k));
    u2 = neon::twiddled<false>(u2, pairNeon(tw + 2 * L + k, tw + 3 * L + k));
    u3 = neon::twiddled<false>(u3, pairNeon(tw + 4 * L + k, tw + 5 * L + k));
    vst1q_f32(p, u0.re);
    vst1q_f32(p + 4, u0.im);
    vst1q_f32(p + 8, u1.re);
    vst1q_f32(p + 12, u1.im);
    vst1q_f32(p + 16, u2.re);
    vst1q_f32(p + 20, u2.im);
    vst1q_f32(p + 24, u3.re);
    vst1q_f32(p + 28, u3.im);
  }
  static ptrdiff_t laneRealBackwardNeon(const float* in, const Plan& plan, float* z) {
    const ptrdiff_t L = plan.elements, M = plan.half, count = plan.half / 2 + 1;
    const float* tw = plan.at(plan.laneTwiddleOffset);
    const float* weights = plan.at(plan.backwardWeightOffset);
    ptrdiff_t k = 1;
    for (; k < L - k; ++k) {
      const ptrdiff_t mk = neon::opaque(L - k);
      neon::Parked parked;
      float* q = parked.f;
      neon::Cx4 v0, v1, v2, v3, m0, m1, m2, m3;
      realBackNeon(in, weights, count, M, k, v0, m3);
      neon::parkPair(q, parked, m3);
      realBackNeon(in, weights, count, M, k + L, v1, m2);
      neon::parkPair(q, parked, m2);
      realBackNeon(in, weights, count, M, mk, m0, v3);
      neon::parkPair(q, parked, m0);
      realBackNeon(in, weights, count, M, mk + L, m1, v2);
      neon::parkPair(q, parked, m1);
      laneBackNeon(v0, v1, v2, v3, z, tw, L, k);
      const float* p = parked.f;
      m3 = neon::unpark(p, parked);
      m2 = neon::unpark(p, parked);
      m0 = neon::unpark(p, parked);
      m1 = neon::unpark(p, parked);
      laneBackNeon(m0, m1, m2, m3, z, tw, L, mk);
    }
    return k;
  }
#endif

  // The forward passes into work (2 N W floats): returns the half that
  // holds their result.
  template <bool UnitFree = false>
  [[gnu::always_inline]] static float* forwardPasses(const Plan& plan, const float* in,
                                                     float* work) {
    float* a = work;
    float* b = work + ptrdiff_t(plan.size) * W;
    runPass<true, UnitFree>(in, a, plan, 0);
    for (int i = 1; i < plan.passCount; ++i) {
      runPass<true>(a, b, plan, i);
      std::swap(a, b);
    }
    return a;
  }

  // work: 2 N W floats; out may be in, not work. With Outer only the bins
  // up to N/8 and from 3N/8 on are certain to be written (the real-pass
  // steps of the others are left out; the NEON form's own steps write them
  // anyway), with the same bits.
  template <bool Outer = false>
  static void forward(const Plan& plan, const float* in, float* out, float* work) {
    const ptrdiff_t L = plan.elements, M = plan.half;
    const float* a = forwardPasses(plan, in, work);
    // Element k's bins k + jL pair with element L - k's: Kernels::laneRealForward.
    ptrdiff_t k = 1;
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<B, Neon4>) k = laneRealForwardNeon(a, plan, out);
#endif
    for (; k <= L / 2; ++k) {
      const ptrdiff_t mk = L - k;
      Cx<B> v[4], m[4];
      lane(a, plan, k, v);
      lane(a, plan, mk, m);
      real(v[0], m[3], plan, k, out);
      if constexpr (!Outer) real(v[1], m[2], plan, k + L, out);
      if (mk == k) continue;  // its own mirror: the same bins again
      real(m[0], v[3], plan, mk, out);
      if constexpr (!Outer) real(m[1], v[2], plan, mk + L, out);
    }
    // Element 0 as Kernels::forward takes it.
    Cx<B> z[4];
    lane(a, plan, 0, z);
    real(z[1], z[3], plan, L, out);
    const B zero = B::broadcast(&kZero);
    B::store(out, z[0].re + z[0].im);
    B::store(out + W, z[0].re - z[0].im);
    B::store(out + M * W, z[2].re);
    B::store(out + (M + 1) * W, zero - z[2].im);
  }

  // forward<true>'s bins' weighted powers reduced to their peak from +0,
  // lane by lane (weights: one per bin up to N/2 - 1, zero where the caller
  // reads no bin and from N/8 + 1 to 3N/8 - 1; bin 0 is the DC term
  // alone), no spectrum stored. Every weighted power is +0, positive or a
  // NaN (passed over), so the peak's bits are those of the same reduction
  // over forward<true>'s spectrum in any order of the bins, and a zero
  // weight leaves it as a bin left out does. The reduction runs under the
  // transforms' flush (NEON's own), so a product below the smallest normal
  // counts as zero here: the bits are the reduction's wherever no square
  // and no weighted power falls below it, as at every bin whose weighted
  // power exceeds 1 with weights of at most 2^100 (FftBatch::
  // forwardOuterPeak). The first pass leaves out its unit twiddles' products
  // (stockham's UnitFree), which for a finite input moves only the signs of
  // zeros, and no square.
#if defined(__x86_64__) || defined(__ARM_NEON)
  static void forwardPeak(const Plan& plan, const float* in, const float* weights, float* peak,
                          float* work) {
    const ptrdiff_t L = plan.elements;
    const float* a = forwardPasses<true>(plan, in, work);
    const B zero = B::broadcast(&kZero);
    B top = zero;
    ptrdiff_t k = 1;
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<B, Neon4>) k = lanePeakNeon(a, plan, weights, top.v);
#endif
    for (; k <= L / 2; ++k) {
      const ptrdiff_t mk = L - k;
      Cx<B> v[4], m[4];
      lane(a, plan, k, v);
      lane(a, plan, mk, m);
      realPeak(v[0], m[3], plan, k, weights, top);
      if (mk == k) continue;
      realPeak(m[0], v[3], plan, mk, weights, top);
    }
    Cx<B> z[4];
    lane(a, plan, 0, z);
    realPeak(z[1], z[3], plan, L, weights, top);
    peakOf({z[0].re + z[0].im, zero}, weights, top);
    B::store(peak, top);
  }
#endif

  // Kernels::backward: the ordered spectrum in, N samples (unscaled) out.
  // work: 2 N W floats; out may be in, not work.
  static void backward(const Plan& plan, const float* in, float* out, float* work) {
    const ptrdiff_t L = plan.elements, M = plan.half;
    float* a = work;
    float* b = work + ptrdiff_t(plan.size) * W;
    ptrdiff_t k = 1;
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<B, Neon4>) k = laneRealBackwardNeon(in, plan, a);
#endif
    for (; k <= L / 2; ++k) {
      const ptrdiff_t mk = L - k;
      Cx<B> v[4], m[4];
      realBack(in, plan, k, v[0], m[3]);
      realBack(in, plan, k + L, v[1], m[2]);
      realBack(in, plan, mk, m[0], v[3]);
      realBack(in, plan, mk + L, m[1], v[2]);
      laneBack(v, a, plan, k);
      if (mk != k) laneBack(m, a, plan, mk);  // its own mirror: the same lanes again
    }
    // Element 0 as Kernels::backward takes it.
    Cx<B> e[4];
    realBack(in, plan, L, e[1], e[3]);
    const B dc = B::load(in), nyquist = B::load(in + W);
    const B midRe = B::load(in + M * W), midIm = B::load(in + (M + 1) * W);
    const B zero = B::broadcast(&kZero);
    e[0] = {dc + nyquist, dc - nyquist};
    e[2] = {midRe + midRe, zero - (midIm + midIm)};
    laneBack(e, a, plan, 0);
    if (plan.passCount == 1) {
      runPass<false>(a, out, plan, 0);
      return;
    }
    for (int i = 0; i + 1 < plan.passCount; ++i) {
      runPass<false>(a, b, plan, i);
      std::swap(a, b);
    }
    runPass<false>(a, out, plan, plan.passCount - 1);
  }
};

}  // namespace quillon::fft
