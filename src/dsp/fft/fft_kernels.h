#pragma once

// The real FFT, written once over the lane types of fft_lanes.h. A form is
// Kernels<Four, Wide>: Four is its four-lane type, Wide its widest one (the
// same type, or two four-lane groups per register). Which lanes run side by
// side never changes what a lane computes, so every form gives the same bits
// (docs: "Why the forms agree").
//
// Buffers: `Pairs` holds complex values as (re, im) float pairs (the
// caller's input and output), `Split` holds them element by element, an
// element's four real parts followed by its four imaginary parts (floats
// 8e..8e+7). Keeping an element's two halves in one 32-byte block (rather
// than a block of all real parts and one of all imaginary parts) puts the
// two elements a wide register takes in one cache line: the large sizes'
// butterflies read elements a power of two apart, and with separate blocks
// each read took two lines of one cache set, twice as many as the set's
// ways at 16,384 points and up, so that every line was fetched twice.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dsp/fft/fft_lanes.h"
#include "dsp/fft/fft_neon_steps.h"
#include "dsp/fft/fft_plan.h"

// The loops over a butterfly's R points (`#pragma GCC unroll`) have fixed
// lengths: unrolled, their values stay in registers. GCC unrolls them on its
// own at -O3 (the x86-64 builds) but not at -O2 (the ARM build), where the
// arrays went to the stack and every butterfly stored and reloaded them.
// Unrolling changes no operation and no order.

namespace quillon::fft {

template <class V>
struct Cx {
  V re, im;
};

// The complex helpers are forced inline: left to itself GCC kept them out of
// line for the plain four-lane type (each a call passing eight floats through
// memory), which made the portable form two to three times slower. Inlining
// moves no operation and changes no order.
template <class V>
[[gnu::always_inline]] inline Cx<V> operator+(Cx<V> a, Cx<V> b) {
  return {a.re + b.re, a.im + b.im};
}
template <class V>
[[gnu::always_inline]] inline Cx<V> operator-(Cx<V> a, Cx<V> b) {
  return {a.re - b.re, a.im - b.im};
}
// a * w
template <class V>
[[gnu::always_inline]] inline Cx<V> times(Cx<V> a, Cx<V> w) {
  return {a.re * w.re - a.im * w.im, a.re * w.im + a.im * w.re};
}
// a * conj(w)
template <class V>
[[gnu::always_inline]] inline Cx<V> timesConj(Cx<V> a, Cx<V> w) {
  return {a.re * w.re + a.im * w.im, a.im * w.re - a.re * w.im};
}
// a * (-i) forward, a * (+i) backward: a data move with one sign change.
template <bool Forward, class V>
[[gnu::always_inline]] inline Cx<V> rotate(Cx<V> a, V zero) {
  if constexpr (Forward)
    return {a.im, zero - a.re};
  else
    return {zero - a.im, a.re};
}

inline constexpr float kZero = 0.0f;
inline constexpr float kHalfSqrt2 = 0.70710678118654752f;

struct Split {
  float* p;
};
struct Pairs {
  float* p;
};

template <class V>
inline Cx<V> loadElement(Split b, ptrdiff_t e) {
  Cx<V> c;
  Moves<V>::loadSplit(b.p + 8 * e, c.re, c.im);
  return c;
}
template <class V>
inline Cx<V> loadElement(Pairs b, ptrdiff_t e) {
  Cx<V> c;
  V::loadPairs(b.p + 8 * e, c.re, c.im);
  return c;
}
template <class V>
inline void storeElement(Split b, ptrdiff_t e, Cx<V> c) {
  Moves<V>::storeSplit(b.p + 8 * e, c.re, c.im);
}
template <class V>
inline void storeElement(Pairs b, ptrdiff_t e, Cx<V> c) {
  V::storePairs(b.p + 8 * e, c.re, c.im);
}
// A two-element register to two elements apart (the first half to e0).
template <class V>
inline void storeElements(Split b, ptrdiff_t e0, ptrdiff_t e1, Cx<V> c) {
  Moves<V>::storeSplitHalves(b.p + 8 * e0, b.p + 8 * e1, c.re, c.im);
}
template <class V>
inline void storeElements(Pairs, ptrdiff_t, ptrdiff_t, Cx<V>) {}  // never wide

// The buffer seen from element e on.
inline Split shifted(Split b, ptrdiff_t e) { return {b.p + 8 * e}; }
inline Pairs shifted(Pairs b, ptrdiff_t e) { return {b.p + 8 * e}; }

// Constants of the odd radices: cos and sin of 2 pi j / R, j = 1..(R-1)/2,
// rounded from the same double values the twiddles use.
template <int R>
struct OddRoots {
  float c[R / 2] = {}, s[R / 2] = {};
  OddRoots() {
    for (int j = 1; j <= R / 2; ++j) {
      double cd = 0, sd = 0;
      unitRoot(j, R, &cd, &sd);
      c[j - 1] = float(cd);
      s[j - 1] = float(sd);
    }
  }
};

template <int R>
inline const OddRoots<R> kOddRoots{};

// One DFT of R points, b[j] = sum_k a[k] w^(jk), w = exp(-+2 pi i / R).
// Forced inline on ARM: its build (-O2) otherwise calls it out of line from
// every pass, the points going through memory both ways. The x86-64 builds
// inline it at -O3 on their own; forced there, the sanitizer build's FFT
// units take twice as long to compile.
#if defined(__ARM_NEON)
#define QL_BUTTERFLY_INLINE [[gnu::always_inline]] inline
#else
#define QL_BUTTERFLY_INLINE inline
#endif
#if defined(__ARM_NEON)
#define QL_FFT_OWN_FUNCTION
#else
#define QL_FFT_OWN_FUNCTION [[gnu::noinline]]
#endif

template <class V, int R, bool Forward>
QL_BUTTERFLY_INLINE void butterfly(const Cx<V>* a, Cx<V>* b) {
  const V zero = V::broadcast(&kZero);
  if constexpr (R == 2) {
    b[0] = a[0] + a[1];
    b[1] = a[0] - a[1];
  } else if constexpr (R == 4) {
    const Cx<V> t0 = a[0] + a[2], t1 = a[0] - a[2];
    const Cx<V> t2 = a[1] + a[3], t3 = rotate<Forward>(a[1] - a[3], zero);
    b[0] = t0 + t2;
    b[2] = t0 - t2;
    b[1] = t1 + t3;
    b[3] = t1 - t3;
  } else if constexpr (R == 8) {
    // Two radix-4 steps: even outputs from a[k] + a[k+4], odd ones from
    // (a[k] - a[k+4]) w8^k, w8 = exp(-+i pi/4).
    const V c = V::broadcast(&kHalfSqrt2);
    Cx<V> t[4], u[4], even[4], odd[4];
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
      t[k] = a[k] + a[k + 4];
      u[k] = a[k] - a[k + 4];
    }
    const V s1 = u[1].re + u[1].im, d1 = u[1].im - u[1].re;
    const V s3 = u[3].re + u[3].im, d3 = u[3].im - u[3].re;
    if constexpr (Forward) {
      u[1] = {s1 * c, d1 * c};         // (1 - i) / sqrt 2
      u[3] = {d3 * c, zero - s3 * c};  // (-1 - i) / sqrt 2
    } else {
      u[1] = {zero - d1 * c, s1 * c};         // (1 + i) / sqrt 2
      u[3] = {zero - s3 * c, zero - d3 * c};  // (-1 + i) / sqrt 2
    }
    u[2] = rotate<Forward>(u[2], zero);
    butterfly<V, 4, Forward>(t, even);
    butterfly<V, 4, Forward>(u, odd);
#pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) {
      b[2 * j] = even[j];
      b[2 * j + 1] = odd[j];
    }
  } else {
    constexpr int H = R / 2;
    const OddRoots<R>& roots = kOddRoots<R>;
    Cx<V> sum[H], dif[H];
#pragma GCC unroll 16
    for (int k = 1; k <= H; ++k) {
      sum[k - 1] = a[k] + a[R - k];
      dif[k - 1] = a[k] - a[R - k];
    }
    Cx<V> dc = a[0];
#pragma GCC unroll 16
    for (int k = 0; k < H; ++k) dc = dc + sum[k];
    b[0] = dc;
#pragma GCC unroll 16
    for (int j = 1; j <= H; ++j) {
      Cx<V> even = a[0], odd;
#pragma GCC unroll 16
      for (int k = 1; k <= H; ++k) {
        const int r = (j * k) % R;  // w^(jk): cos is even in r, sin odd
        const V c = V::broadcast(&roots.c[(r <= H ? r : R - r) - 1]);
        const V s = V::broadcast(&roots.s[(r <= H ? r : R - r) - 1]);
        even = even + Cx<V>{sum[k - 1].re * c, sum[k - 1].im * c};
        const Cx<V> term{dif[k - 1].re * s, dif[k - 1].im * s};
        if (k == 1)
          odd = r <= H ? term : Cx<V>{zero - term.re, zero - term.im};
        else
          odd = r <= H ? odd + term : odd - term;
      }
      // b[j] = even - i odd, b[R-j] = even + i odd (forward)
      const Cx<V> turned = rotate<Forward>(odd, zero);
      b[j] = even + turned;
      b[R - j] = even - turned;
    }
  }
}

// The addresses of a butterfly's R elements, `step` elements apart, formed
// from two bases and the step (three times the step for the fourth) as x86
// address modes take them. Left to itself GCC kept a pointer of its own for
// each of the sixteen elements a radix-8 butterfly reads and writes, more
// than the registers, and spilled and reloaded them every butterfly.
template <class B>
struct StepAddress {
  char* base;
  char* base4;
  ptrdiff_t step, step3;
  [[gnu::always_inline]] StepAddress(B b, ptrdiff_t elements) {
    base = reinterpret_cast<char*>(b.p);
    step = elements * ptrdiff_t(8 * sizeof(float));
    asm("" : "+r"(base), "+r"(step));
    step3 = 3 * step;
    base4 = base + 4 * step;
  }
  [[gnu::always_inline]] B at(int k) const {
    char* from = k < 4 ? base : base4;
    const int r = k & 3;
    char* e = r == 0 ? from : r == 1 ? from + step : r == 2 ? from + 2 * step : from + step3;
    return {reinterpret_cast<float*>(e)};
  }
};

template <class Four, class Wide>
struct Kernels {
  // One Stockham pass over elements: for every p < span and q < stride,
  // y[q + s (R p + j)] = w_n^(jp) * DFT_R(x[q + s (p + k span)])_j.
  // A register of two elements takes q and q + 1, or in the first pass
  // (stride 1, AlongP) p and p + 1. Passes after the first skip the unit
  // twiddles of p = 0; the first pass multiplies by them, in every form
  // alike. Element indices are pointer-wide and their steps formed once per
  // pass, so the loop's addresses need no widening or multiplying.
  template <class V, int R, bool Forward, bool AlongP, class Src, class Dst>
  static void stockham(Src x, Dst y, const Pass& pass, const Plan& plan) {
    constexpr int32_t group = V::kLanes / 4;
    const int32_t m = pass.span;
    const ptrdiff_t s = pass.stride, inStep = s * m;
    const float* pairs = plan.at(pass.twiddleOffset);
    const float* spread = plan.at(pass.laneTwiddleOffset);
    const int32_t spreadIm = 4 * (R - 1) * m;
    // Along p every butterfly has twiddles of its own: the eight-lane form
    // loads each where it turns its output. Loaded before the butterfly, the
    // fourteen vectors of radix 8 were stored to the stack and loaded again
    // (the butterfly alone fills its sixteen registers).
    constexpr bool atUse = AlongP && V::kLanes == 8;
    auto spreadTwiddle = [&](int32_t p, int j) {
      const float* t = spread + 4 * ((j - 1) * m + p);
      return Cx<V>{V::load(t), V::load(t + spreadIm)};
    };
    for (int32_t p = 0; p < m; p += AlongP ? group : 1) {
      Cx<V> w[R];
#pragma GCC unroll 16
      for (int j = 1; j < R && !atUse; ++j) {
        if constexpr (AlongP) {
          w[j] = spreadTwiddle(p, j);
        } else {
          const float* t = pairs + 2 * ((R - 1) * p + j - 1);
          w[j] = {V::broadcast(t), V::broadcast(t + 1)};
        }
      }
      const ptrdiff_t in0 = s * p, out0 = s * R * p;
      for (ptrdiff_t q = 0; q < s; q += AlongP ? 1 : group) {
        const Src xq = shifted(x, in0 + q);
        const Dst yq = shifted(y, out0 + q);
        Cx<V> a[R], b[R];
        if constexpr (!AlongP) {
          const StepAddress<Src> in(xq, inStep);
#pragma GCC unroll 16
          for (int k = 0; k < R; ++k) a[k] = loadElement<V>(in.at(k), 0);
        } else {
#pragma GCC unroll 16
          for (int k = 0; k < R; ++k) a[k] = loadElement<V>(xq, k * inStep);
        }
        butterfly<V, R, Forward>(a, b);
        const StepAddress<Dst> outAt(yq, s);
#pragma GCC unroll 16
        for (int j = 0; j < R; ++j) {
          Cx<V> out = b[j];
          if (j > 0 && (AlongP || p != 0)) {
            Cx<V> wj;
            if constexpr (atUse)
              wj = spreadTwiddle(p, j);
            else
              wj = w[j];
            out = Forward ? times(b[j], wj) : timesConj(b[j], wj);
          }
          if constexpr (AlongP && group > 1)
            storeElements(yq, j, R + j, out);
          else if constexpr (AlongP)
            storeElement(yq, j * s, out);
          else
            storeElement(outAt.at(j), 0, out);
        }
      }
    }
  }

  // The wide form's pass along p, kept a function of its own on x86-64:
  // with its twiddles loaded where they are used, GCC inlined the backward
  // one into the transform and then called its butterfly out of line.
  template <int R, bool Forward, class Src, class Dst>
  QL_FFT_OWN_FUNCTION static void wideFirstPass(Src x, Dst y, const Pass& pass, const Plan& plan) {
    stockham<Wide, R, Forward, true>(x, y, pass, plan);
  }

  template <int R, bool Forward, class Src, class Dst>
  static void stockhamEither(Src x, Dst y, const Pass& pass, const Plan& plan) {
#if defined(__ARM_NEON)
    if constexpr (R == 8 && std::is_same_v<Four, Neon4> && std::is_same_v<Wide, Neon4>) {
      constexpr bool srcPairs = std::is_same_v<Src, Pairs>, dstPairs = std::is_same_v<Dst, Pairs>;
      const float* pairs = plan.at(pass.neonTwiddleOffset);
      if (pass.stride == 1)
        neon::stockham8<Forward, true, srcPairs, dstPairs>(x.p, y.p, pass.span, 1, pairs);
      else
        neon::stockham8<Forward, false, srcPairs, dstPairs>(x.p, y.p, pass.span, pass.stride,
                                                            pairs);
      return;
    }
#endif
    constexpr int32_t group = Wide::kLanes / 4;
    if (pass.stride == 1) {
      if (pass.span % group == 0 && std::is_same_v<Dst, Split>)
        wideFirstPass<R, Forward>(x, y, pass, plan);
      else
        stockham<Four, R, Forward, true>(x, y, pass, plan);
    } else if (pass.stride % group == 0) {
      stockham<Wide, R, Forward, false>(x, y, pass, plan);
    } else {
      stockham<Four, R, Forward, false>(x, y, pass, plan);
    }
  }

  template <bool Forward, class Src, class Dst>
  static void runPass(Src x, Dst y, const Plan& plan, int i) {
    const Pass& pass = plan.passes[i];
    switch (pass.radix) {
      case 2:
        stockhamEither<2, Forward>(x, y, pass, plan);
        break;
      case 3:
        stockhamEither<3, Forward>(x, y, pass, plan);
        break;
      case 4:
        stockhamEither<4, Forward>(x, y, pass, plan);
        break;
      case 5:
        stockhamEither<5, Forward>(x, y, pass, plan);
        break;
      case 8:
        stockhamEither<8, Forward>(x, y, pass, plan);
        break;
      default:
        stockhamEither<7, Forward>(x, y, pass, plan);
        break;
    }
  }

  // The last two passes in one sweep, where the last is a radix 2 or 4 of
  // span 1 after a radix-8 pass of stride s > 1: the last pass's butterfly
  // at q + s j takes output j of the first pass's butterflies p = 0..m-1 at
  // q (m its radix), so each q runs those m butterflies, keeps their outputs
  // and runs the last pass's R butterflies on them: every operation as the
  // two passes compute it, in the same order, one sweep over the buffers
  // fewer. Each q reads and writes the same R m elements (q + s t), all of
  // them read before any is written, so it may run in place.
  // Flattened: GCC otherwise called the radix-8 butterfly out of line.
  template <class V, int M2, bool Forward, class Src, class Dst>
  [[gnu::flatten]] static void stockhamPair(Src x, Dst y, const Plan& plan, int i) {
    constexpr int R = 8;
    constexpr int32_t group = V::kLanes / 4;
    const Pass& pass = plan.passes[i];
    const ptrdiff_t s = pass.stride, inStep = s * M2;
    const float* pairs = plan.at(pass.twiddleOffset);
    for (ptrdiff_t q = 0; q < s; q += group) {
      Cx<V> c[M2][R];
#pragma GCC unroll 4
      for (int p = 0; p < M2; ++p) {
        const StepAddress<Src> in(shifted(x, s * p + q), inStep);
        Cx<V> a[R];
#pragma GCC unroll 16
        for (int k = 0; k < R; ++k) a[k] = loadElement<V>(in.at(k), 0);
        butterfly<V, R, Forward>(a, c[p]);
        if (p != 0) {
#pragma GCC unroll 16
          for (int j = 1; j < R; ++j) {
            const float* t = pairs + 2 * ((R - 1) * p + j - 1);
            const Cx<V> w{V::broadcast(t), V::broadcast(t + 1)};
            c[p][j] = Forward ? times(c[p][j], w) : timesConj(c[p][j], w);
          }
        }
      }
      lastButterflies<V, M2, Forward>(c, shifted(y, q), s);
    }
  }

  // The last pass's butterflies of a joined sweep: butterfly j takes output
  // j of the first pass's m butterflies and writes the m elements s j +
  // 8 s k (its stride is 8 s).
  template <class V, int M2, bool Forward, class Dst>
  [[gnu::always_inline]] static void lastButterflies(const Cx<V> (&c)[M2][8], Dst y, ptrdiff_t s) {
#pragma GCC unroll 16
    for (int j = 0; j < 8; ++j) {
      Cx<V> a[M2], b[M2];
#pragma GCC unroll 4
      for (int p = 0; p < M2; ++p) a[p] = c[p][j];
      butterfly<V, M2, Forward>(a, b);
      const StepAddress<Dst> out(shifted(y, s * j), 8 * s);
#pragma GCC unroll 4
      for (int k = 0; k < M2; ++k) storeElement(out.at(k), 0, b[k]);
    }
  }

  // The same where the radix-8 pass is the first one (stride 1, along p:
  // 128 and 256 points, two passes in all): its butterflies at p = 0..m-1
  // run as the first pass runs them (twiddles at every p, unit ones too),
  // the eight-lane form two p to a register, whose halves then feed the
  // last pass's butterflies in the four-lane type.
  [[gnu::always_inline]] static Four half(Wide v, int h) {
    if constexpr (std::is_same_v<Wide, Four>) {
      (void)h;
      return v;
    } else {
      return h == 0 ? v.lowHalf() : v.highHalf();
    }
  }

  template <int M2, bool Forward, class Src, class Dst>
  [[gnu::flatten]] static void stockhamPairFirst(Src x, Dst y, const Plan& plan) {
    constexpr int R = 8;
    constexpr int group = Wide::kLanes / 4;
    const Pass& pass = plan.passes[0];
    const float* spread = plan.at(pass.laneTwiddleOffset);
    constexpr ptrdiff_t spreadIm = 4 * (R - 1) * M2;
    Cx<Four> c[M2][R];
#pragma GCC unroll 4
    for (int p = 0; p < M2; p += group) {
      Cx<Wide> a[R], b[R];
#pragma GCC unroll 16
      for (int k = 0; k < R; ++k) a[k] = loadElement<Wide>(shifted(x, p), k * M2);
      butterfly<Wide, R, Forward>(a, b);
#pragma GCC unroll 16
      for (int j = 0; j < R; ++j) {
        Cx<Wide> out = b[j];
        if (j > 0) {
          const float* t = spread + 4 * ((j - 1) * M2 + p);
          const Cx<Wide> w{Wide::load(t), Wide::load(t + spreadIm)};
          out = Forward ? times(b[j], w) : timesConj(b[j], w);
        }
#pragma GCC unroll 2
        for (int h = 0; h < group; ++h) c[p + h][j] = {half(out.re, h), half(out.im, h)};
      }
    }
    lastButterflies<Four, M2, Forward>(c, y, 1);
  }

  static bool pairsFirst(const Plan& plan) {
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<Four, Neon4>) return false;
#endif
    constexpr int32_t group = Wide::kLanes / 4;
    if (plan.passCount != 2) return false;
    const Pass& first = plan.passes[0];
    const Pass& last = plan.passes[1];
    return first.radix == 8 && (last.radix == 2 || last.radix == 4) && last.span == 1 &&
           first.span % group == 0;
  }

  // Whether the last two passes run as one (stockhamPair): on the x86-64
  // and plain forms (the NEON form keeps its own radix-8 pass), up to
  // 16,384 points: at 65,536 the joined sweep was slower than the two (its
  // sixteen element streams 16 KB apart meet in few of the cache's sets).
  static bool pairsLast(const Plan& plan) {
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<Four, Neon4>) return false;
#endif
    constexpr int32_t group = Wide::kLanes / 4;
    const int n = plan.passCount;
    if (n < 2 || plan.size > 16384) return false;
    const Pass& last = plan.passes[n - 1];
    const Pass& before = plan.passes[n - 2];
    return (last.radix == 2 || last.radix == 4) && last.span == 1 && before.radix == 8 &&
           before.stride > 1 && before.stride % group == 0;
  }
  // The sweeps over the buffers: the passes, the last two counted once
  // where they run as one.
  static int sweeps(const Plan& plan) {
    return plan.passCount - (pairsLast(plan) || pairsFirst(plan) ? 1 : 0);
  }

  // Sweep i of sweeps(plan): a pass, or the last two together.
  template <bool Forward, class Src, class Dst>
  static void runSweep(Src x, Dst y, const Plan& plan, int i) {
    if (pairsFirst(plan)) {
      if (plan.passes[1].radix == 2)
        stockhamPairFirst<2, Forward>(x, y, plan);
      else
        stockhamPairFirst<4, Forward>(x, y, plan);
      return;
    }
    if (i + 1 == sweeps(plan) && pairsLast(plan)) {
      if (plan.passes[i + 1].radix == 2)
        stockhamPair<Wide, 2, Forward>(x, y, plan, i);
      else
        stockhamPair<Wide, 4, Forward>(x, y, plan, i);
      return;
    }
    runPass<Forward>(x, y, plan, i);
  }

  // k as a value the compiler cannot follow from one call to the next
  // (laneRealBlocks).
  [[gnu::always_inline]] static ptrdiff_t laneIndex(ptrdiff_t k) {
    asm("" : "+r"(k));
    return k;
  }

  // What the lane step and the real pass read of the plan, formed once a
  // pass. The vector stores may alias any object, so a step reading them
  // through the plan had each of its four real steps load the plan's sizes,
  // offsets and table again and form the addresses anew after every store
  // (about a sixth of the eight-lane form's instructions there).
  struct LaneView {
    ptrdiff_t L, half, count;
    const float* twiddles;  // the lane twiddles
    const float* weights;   // the real pass's, of this direction
    LaneView(const Plan& plan, bool forward)
        : L(plan.elements),
          half(plan.half),
          count(plan.half / 2 + 1),
          twiddles(plan.at(plan.laneTwiddleOffset)),
          weights(plan.at(forward ? plan.forwardWeightOffset : plan.backwardWeightOffset)) {}
  };

  // The radix-4 step across lanes, for the n = V::kLanes elements from k0:
  // v[j] lane i = Z[k0 + i + jL]. Forward: Z[k + jL] = sum_l (-i)^(lj)
  // w_M^(lk) Z_l[k]; backward mirrors it.
  template <class V>
  [[gnu::always_inline]] static void laneForward(Split elements, const LaneView& r, ptrdiff_t k0,
                                                 Cx<V>* v) {
    const ptrdiff_t L = r.L;
    const float* tw = r.twiddles;
    Cx<V> u[4];
    V re[4], im[4];
    Moves<V>::gatherLanes(elements.p + 8 * k0, re);
    Moves<V>::gatherLanes(elements.p + 8 * k0 + 4, im);
    u[0] = {re[0], im[0]};
#pragma GCC unroll 16
    for (int l = 1; l < 4; ++l) {
      const Cx<V> w{V::load(tw + (l - 1) * 2 * L + k0), V::load(tw + (l - 1) * 2 * L + L + k0)};
      u[l] = times(Cx<V>{re[l], im[l]}, w);
    }
    butterfly<V, 4, true>(u, v);
  }
  template <class V>
  [[gnu::always_inline]] static void laneForward(Split elements, const Plan& plan, ptrdiff_t k0,
                                                 Cx<V>* v) {
    laneForward<V>(elements, LaneView(plan, true), k0, v);
  }

  template <class V>
  [[gnu::always_inline]] static void laneBackward(const Cx<V>* v, Split elements, const LaneView& r,
                                                  ptrdiff_t k0) {
    const ptrdiff_t L = r.L;
    const float* tw = r.twiddles;
    Cx<V> u[4];
    butterfly<V, 4, false>(v, u);
    V re[4], im[4];
    re[0] = u[0].re;
    im[0] = u[0].im;
#pragma GCC unroll 16
    for (int l = 1; l < 4; ++l) {
      const Cx<V> w{V::load(tw + (l - 1) * 2 * L + k0), V::load(tw + (l - 1) * 2 * L + L + k0)};
      const Cx<V> t = timesConj(u[l], w);
      re[l] = t.re;
      im[l] = t.im;
    }
    Moves<V>::scatterLanes(elements.p + 8 * k0, re);
    Moves<V>::scatterLanes(elements.p + 8 * k0 + 4, im);
  }
  template <class V>
  [[gnu::always_inline]] static void laneBackward(const Cx<V>* v, Split elements, const Plan& plan,
                                                  ptrdiff_t k0) {
    laneBackward<V>(v, elements, LaneView(plan, false), k0);
  }

  // The real pass on bins k..k+n-1 (a) and M-k-n+1..M-k (b, in ascending
  // order). Forward (spectrum of z in, the caller's pairs out):
  //   E = (Z[k] + conj Z[M-k]) / 2, D = Z[k] - conj Z[M-k], T = D * weight,
  //   X[k] = E + T, X[M-k] = conj(E - T).
  // Backward (the caller's spectrum in, 2 Z out) computes the same way
  // without the halving.
  // `b` comes in descending order here (the lanes' mirror bins M-k-i).
  template <class V, bool Forward>
  [[gnu::always_inline]] static void realStep(Cx<V> a, Cx<V> b, const LaneView& r, ptrdiff_t k,
                                              Cx<V>& low, Cx<V>& high) {
    const Cx<V> w{V::load(r.weights + k), V::load(r.weights + r.count + k)};
    Cx<V> e{a.re + b.re, a.im - b.im};
    if constexpr (Forward) {
      const V half = V::broadcast(&kHalf);
      e = {half * e.re, half * e.im};
    }
    const Cx<V> d{a.re - b.re, a.im + b.im};
    const Cx<V> t = times(d, w);
    low = e + t;
    high = {V::reverse(e.re - t.re), V::reverse(t.im - e.im)};
  }

  template <class V>
  [[gnu::always_inline]] static void realForward(Cx<V> a, Cx<V> b, float* out, const LaneView& r,
                                                 ptrdiff_t k) {
    Cx<V> low, high;
    realStep<V, true>(a, {V::reverse(b.re), V::reverse(b.im)}, r, k, low, high);
    V::storePairs(out + 2 * k, low.re, low.im);
    V::storePairs(out + 2 * (r.half - k - V::kLanes + 1), high.re, high.im);
  }
  template <class V>
  [[gnu::always_inline]] static void realForward(Cx<V> a, Cx<V> b, float* out, const Plan& plan,
                                                 ptrdiff_t k) {
    realForward<V>(a, b, out, LaneView(plan, true), k);
  }

  template <class V>
  [[gnu::always_inline]] static void realBackward(const float* in, const LaneView& r, ptrdiff_t k,
                                                  Cx<V>& low, Cx<V>& high) {
    Cx<V> a, b;
    V::loadPairs(in + 2 * k, a.re, a.im);
    V::loadPairsReversed(in + 2 * (r.half - k - V::kLanes + 1), b.re, b.im);
    realStep<V, false>(a, b, r, k, low, high);
  }
  template <class V>
  [[gnu::always_inline]] static void realBackward(const float* in, const Plan& plan, ptrdiff_t k,
                                                  Cx<V>& low, Cx<V>& high) {
    realBackward<V>(in, LaneView(plan, false), k, low, high);
  }

  // The lane step and the real pass together, on the elements k0..k0+n-1
  // and their mirrors m0 = L-k0-n+1..L-k0: bin k0 + jL pairs with bin
  // M-k0-jL = (L-k0) + (3-j)L, so the two blocks' lane steps hold both bins
  // of every real step they need. Element L/2 is its own mirror; where the
  // blocks meet there it is computed twice, the same bits both times.
  template <class V>
  [[gnu::always_inline]] static void laneRealForward(Split elements, float* out, const LaneView& r,
                                                     ptrdiff_t k0) {
    const ptrdiff_t L = r.L, m0 = L - k0 - V::kLanes + 1;
    Cx<V> v[4], m[4];
    laneForward<V>(elements, r, k0, v);
    laneForward<V>(elements, r, m0, m);
    realForward<V>(v[0], m[3], out, r, k0);
    realForward<V>(v[1], m[2], out, r, k0 + L);
    realForward<V>(m[0], v[3], out, r, m0);
    realForward<V>(m[1], v[2], out, r, m0 + L);
  }
  template <class V>
  [[gnu::always_inline]] static void laneRealForward(Split elements, float* out, const Plan& plan,
                                                     ptrdiff_t k0) {
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<V, Neon4>)
      return neon::laneRealForward(elements.p, out, neon::RealPass(plan, true), k0);
#endif
    laneRealForward<V>(elements, out, LaneView(plan, true), k0);
  }

  template <class V>
  [[gnu::always_inline]] static void laneRealBackward(const float* in, Split elements,
                                                      const LaneView& r, ptrdiff_t k0) {
    const ptrdiff_t L = r.L, m0 = L - k0 - V::kLanes + 1;
    Cx<V> v[4], m[4];
    realBackward<V>(in, r, k0, v[0], m[3]);
    realBackward<V>(in, r, k0 + L, v[1], m[2]);
    realBackward<V>(in, r, m0, m[0], v[3]);
    realBackward<V>(in, r, m0 + L, m[1], v[2]);
    laneBackward<V>(v, elements, r, k0);
    laneBackward<V>(m, elements, r, m0);
  }
  template <class V>
  [[gnu::always_inline]] static void laneRealBackward(const float* in, Split elements,
                                                      const Plan& plan, ptrdiff_t k0) {
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<V, Neon4>)
      return neon::laneRealBackward(in, elements.p, neon::RealPass(plan, false), k0);
#endif
    laneRealBackward<V>(in, elements, LaneView(plan, false), k0);
  }

  // The same for the low quarter of the bins (forwardLowQuarter,
  // backwardLowQuarter). Of the block's lane step outputs v[j] (bins
  // k0 + jL) and its mirror's m[j], v[0], m[0] hold bins below L and v[3],
  // m[3] their mirrors above 3L; v[1], v[2], m[1], m[2] hold the bins
  // between, L+1 .. 3L-1.
  // Forward: their real steps are left out (only bins up to L are wanted),
  // and with them the lane butterfly's sums that only they read (the
  // compiler drops the unused outputs; every kept value is computed as
  // laneRealForward computes it).
  template <class V>
  [[gnu::always_inline]] static void laneRealForwardLow(Split elements, float* out,
                                                        const LaneView& r, ptrdiff_t k0) {
    const ptrdiff_t L = r.L, m0 = L - k0 - V::kLanes + 1;
    Cx<V> v[4], m[4];
    laneForward<V>(elements, r, k0, v);
    laneForward<V>(elements, r, m0, m);
    realForward<V>(v[0], m[3], out, r, k0);
    realForward<V>(m[0], v[3], out, r, m0);
  }
  // Backward: the input is +0 in bins L+1 .. 3L-1, and the real step of two
  // +0 bins gives +0 in all four of its outputs: E = (+0 + +0, +0 - +0) =
  // (+0, +0), D = (+0, +0), T = D w is a pair of signed zeros, E + T = +0
  // whatever T's signs, E.re - T.re = +0 - (+-0) = +0, and T.im - E.im =
  // T.im = (+0) w.im + (+0) w.re is -0 only where both parts of w are
  // negative; the backward weight of bin k is i exp(2 pi i k/N) = (-sin,
  // cos), whose cos is positive for the bins left out (k < N/4). So the
  // lane step takes +0 for v[1], v[2], m[1], m[2], what the real steps
  // would give, and runs whole: the sums with those zeros are kept (x + +0
  // is not x for x = -0).
  template <class V>
  [[gnu::always_inline]] static void laneRealBackwardLow(const float* in, Split elements,
                                                         const LaneView& r, ptrdiff_t k0) {
    const ptrdiff_t L = r.L, m0 = L - k0 - V::kLanes + 1;
    const V zero = V::broadcast(&kZero);
    const Cx<V> zeros{zero, zero};
    Cx<V> v[4], m[4];
    realBackward<V>(in, r, k0, v[0], m[3]);
    realBackward<V>(in, r, m0, m[0], v[3]);
    v[1] = v[2] = m[1] = m[2] = zeros;
    laneBackward<V>(v, elements, r, k0);
    laneBackward<V>(m, elements, r, m0);
  }

  template <class V, bool Forward, bool Low = false>
  static ptrdiff_t laneRealBlocks(Split elements, float* pairs, const Plan& plan, ptrdiff_t k0) {
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<V, Neon4>) {
      if constexpr (Forward)
        return neon::laneRealBlocksForward<Low>(elements.p, pairs, plan, k0);
      else
        return neon::laneRealBlocksBackward<Low>(pairs, elements.p, plan, k0);
    }
#endif
    const LaneView r(plan, Forward);
    const ptrdiff_t last = r.L / 2;
    for (; k0 + V::kLanes - 1 <= last; k0 += V::kLanes) {
      // Each address from k0 itself: followed from one iteration to the
      // next, every one of the block's two dozen addresses became a variable
      // of its own, stepped every iteration and kept on the stack.
      const ptrdiff_t k = laneIndex(k0);
      if constexpr (Forward && Low)
        laneRealForwardLow<V>(elements, pairs, r, k);
      else if constexpr (Forward)
        laneRealForward<V>(elements, pairs, r, k);
      else if constexpr (Low)
        laneRealBackwardLow<V>(pairs, elements, r, k);
      else
        laneRealBackward<V>(pairs, elements, r, k);
    }
    return k0;
  }

  // Elements 1..L-1 (element 0 holds bins 0, L, M/2 and 3L: the callers).
  template <bool Forward, bool Low = false>
  static void laneRealPass(Split elements, float* pairs, const Plan& plan) {
    ptrdiff_t k0 = 1;
    k0 = laneRealBlocks<Wide, Forward, Low>(elements, pairs, plan, k0);
    k0 = laneRealBlocks<Four, Forward, Low>(elements, pairs, plan, k0);
    laneRealBlocks<Lane1, Forward, Low>(elements, pairs, plan, k0);
  }

  // The work area holds one split buffer of N floats; the caller's output is
  // the other. The passes alternate between the two, so that the last
  // forward pass (and the first backward one) meets the lane step in the
  // work area, where the lane step and the caller's pairs cannot overlap;
  // only when the input is the output and the count sends the first forward
  // pass there (the lane step backward) is the input first copied into the
  // work area.
  static bool firstToOutput(const Plan& plan, const float*& in, float* out, float* work) {
    const bool toOut = plan.passCount % 2 == 0;
    if (toOut && in == out) {
      std::memcpy(work, in, sizeof(float) * size_t(plan.size));
      in = work;
    }
    return toOut;
  }

  // The last pass has span 1: each butterfly writes the R elements it reads
  // (elements q + s j), with no twiddle, so it may run on one buffer where
  // the butterfly loads all its inputs before it stores an output, as the
  // generic one does. The NEON radix-8 butterfly loads its inputs twice,
  // once per half, and stores the even half in between: not in place.
  static bool lastPassInPlace(const Plan& plan) {
#if defined(__ARM_NEON)
    if constexpr (std::is_same_v<Four, Neon4>)
      if (plan.passes[plan.passCount - 1].radix == 8) return false;
#endif
    (void)plan;
    return true;
  }
  // The input is the output and the count sends the first forward pass (the
  // lane step backward) there: where the last pass can run in place, it
  // does, in the work area, and the passes before it alternate from the
  // work area on (no copy of the input: at 256 points the copy was about a
  // fifth of the transform's loads and stores); elsewhere the input is
  // copied into the work area.
  static bool passInPlace(const Plan& plan, const float*& in, float* out, float* work) {
    if (sweeps(plan) % 2 != 0 || in != out) return false;
    if (lastPassInPlace(plan)) return true;
    std::memcpy(work, in, sizeof(float) * size_t(plan.size));
    in = work;
    return false;
  }

  // Low: bins 0..L (and the Nyquist value) only, laneRealPass's Low form;
  // element 0 runs whole.
  template <bool Low>
  static void forwardOf(const Plan& plan, const float* in, float* out, float* work) {
    const int32_t M = plan.half, L = plan.elements, count = sweeps(plan);
    const Split w{work}, o{out};
    const bool inPlace = passInPlace(plan, in, out, work);
    bool toOut = !inPlace && count % 2 == 0;
    runSweep<true>(Pairs{const_cast<float*>(in)}, toOut ? o : w, plan, 0);
    for (int i = 1; i < count; ++i) {
      if (inPlace && i == count - 1) {
        runSweep<true>(w, w, plan, i);
        break;
      }
      toOut = !toOut;
      runSweep<true>(toOut ? w : o, toOut ? o : w, plan, i);
    }
    laneRealPass<true, Low>(w, out, plan);
    // Element 0: bins 0 and M/2 (the Nyquist bin goes to element 1), and
    // bin L with its mirror 3L.
    Cx<Lane1> z[4];
    laneForward<Lane1>(w, plan, 0, z);
    realForward<Lane1>(z[1], z[3], out, plan, L);
    const float r0 = z[0].re.v, i0 = z[0].im.v;
    out[0] = r0 + i0;
    out[1] = r0 - i0;
    out[M] = z[2].re.v;
    out[M + 1] = kZero - z[2].im.v;
  }

  // Low: `in` is +0 in bins L+1 .. 3L-1 (laneRealBackwardLow).
  template <bool Low>
  static void backwardOf(const Plan& plan, const float* in, float* out, float* work) {
    const int32_t M = plan.half, L = plan.elements, count = sweeps(plan);
    const Split w{work}, o{out};
    const bool inPlace = passInPlace(plan, in, out, work);
    bool toOut = !inPlace && count % 2 == 0;
    const Split z = toOut ? o : w;
    laneRealPass<false, Low>(z, const_cast<float*>(in), plan);
    Cx<Lane1> e[4];
    realBackward<Lane1>(in, plan, L, e[1], e[3]);
    const float dc = in[0], nyquist = in[1];
    const float midRe = in[M], midIm = in[M + 1];
    e[0] = {{dc + nyquist}, {dc - nyquist}};
    e[2] = {{midRe + midRe}, {kZero - (midIm + midIm)}};
    laneBackward<Lane1>(e, z, plan, 0);
    for (int i = 0; i + 1 < count; ++i) {
      toOut = !toOut;
      runSweep<false>(toOut ? w : o, toOut ? o : w, plan, i);
    }
    // In place, the passes before the last (an odd count) end in the output,
    // and the last one turns it into the caller's pairs where it lies.
    runSweep<false>(inPlace ? o : w, Pairs{out}, plan, count - 1);
  }

  static void forward(const Plan& plan, const float* in, float* out, float* work) {
    forwardOf<false>(plan, in, out, work);
  }
  static void backward(const Plan& plan, const float* in, float* out, float* work) {
    backwardOf<false>(plan, in, out, work);
  }
  static void forwardLowQuarter(const Plan& plan, const float* in, float* out, float* work) {
    forwardOf<true>(plan, in, out, work);
  }
  static void backwardLowQuarter(const Plan& plan, const float* in, float* out, float* work) {
    backwardOf<true>(plan, in, out, work);
  }

  static constexpr float kHalf = 0.5f;
};

}  // namespace quillon::fft
