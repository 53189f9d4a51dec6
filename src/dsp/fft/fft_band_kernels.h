#pragma once

// Band transforms: the real FFT of fft_kernels.h for a spectrum that is +0
// outside a few bins (backward), or when only a few bins of the result are
// read (forward). They run the full transform's operations for every value
// that reaches what the caller gets, and nothing else, so every float they
// give has the bits of the full transform (of any form) at that place.
//
// Backward. The lane step of element e (done with its mirror L - e) reads
// the bins e + jL and M - e - jL, j = 0..3, and nothing else; an element none
// of whose bins is in the band ("dead") has the lane step's values of the
// all +0 spectrum. The first pass's butterfly p reads the elements
// p + k span, k < R; one that reads only dead elements writes what it writes
// for the all +0 spectrum. Those values are signed zeros (a +0 times a
// negative twiddle is -0, and -0 - +0 stays -0), and a signed zero can decide
// the sign of a later exact zero, so they are not taken as +0: the set-up
// keeps both states of the all +0 spectrum (after the lane step and after
// the first pass) and the band transform copies them where it skips the
// work. Every later pass runs whole (after the first pass a butterfly's
// inputs are spread over all of p, so hardly any of them is dead).
//
// Forward. The passes run whole but the last one, whose butterfly q writes
// the elements q + j stride; of those only the butterflies that write an
// element some wanted bin's lane step reads run, and the lane step and real
// pass run only on the element blocks that hold a wanted bin. The other bins
// of the output hold what the passes left there.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dsp/fft/fft_band_form_table.h"
#include "dsp/fft/fft_kernels.h"

namespace quillon::fft {

// Element marks: mark[e] != 0 where element e's lane step reads a bin of
// lo..hi (bin 0 is the DC value, bin M the Nyquist value; both sit in
// element 0).
inline void markBandElements(const Plan& plan, int32_t lo, int32_t hi, uint8_t* mark) {
  const int32_t L = plan.elements, M = plan.half;
  std::memset(mark, 0, size_t(L));
  if (lo < 0) lo = 0;
  if (hi > M) hi = M;
  int32_t e = lo % L;
  for (int32_t k = lo; k <= hi; ++k, e = e + 1 == L ? 0 : e + 1) {
    mark[e] = 1;
    mark[e == 0 ? 0 : L - e] = 1;
  }
}

// The backward band's first two passes and the forward band's last pass of
// one radix. The band transforms reach them through a table per radix, so
// that a form whose passes are much code can compile each radix in a unit
// of its own.
struct BandRadixPasses {
  void (*first)(Split z, Split y, const Plan& plan, const uint8_t* mark, const uint8_t* live,
                const float* laneZeros);
  void (*second)(Split x, Split y, const Plan& plan, const uint8_t* live, const float* passZeros);
  void (*secondToOutput)(Split x, Pairs y, const Plan& plan, const uint8_t* live,
                         const float* passZeros);
  void (*lastBins)(Split x, Split y, const Plan& plan, int i, const uint8_t* wanted);
};
using BandRadixPassesOf = BandRadixPasses (*)(int radix);

template <class Four, class Wide>
struct BandKernels {
  using K = Kernels<Four, Wide>;

  // K::stockham's work for one register of elements: input k from from[k]
  // (the element of a split buffer), the butterfly, R outputs outStep
  // elements apart from yq, outputs j > 0 times w[j] (backward its
  // conjugate) where Twiddled. The same loads, operations and stores as the
  // pass.
  template <class V, int R, bool Forward, bool Twiddled, class Dst>
  [[gnu::always_inline]] static void butterflyOf(const float* const* from, Dst yq,
                                                 ptrdiff_t outStep, const Cx<V>* w) {
    Cx<V> a[R], b[R];
#pragma GCC unroll 16
    for (int k = 0; k < R; ++k) a[k] = loadElement<V>(Split{const_cast<float*>(from[k])}, 0);
    butterfly<V, R, Forward>(a, b);
#pragma GCC unroll 16
    for (int j = 0; j < R; ++j) {
      Cx<V> out = b[j];
      if (Twiddled && j > 0) out = Forward ? times(b[j], w[j]) : timesConj(b[j], w[j]);
      storeElement(yq, j * outStep, out);
    }
  }

  // Backward first pass (stride 1, along p: every output j > 0 twiddled):
  // only the butterflies with a live input run; their dead inputs are read
  // from the all +0 lane state.
  template <int R>
  [[gnu::flatten]] static void firstPassBand(Split z, Split y, const Plan& plan,
                                             const uint8_t* mark, const uint8_t* live,
                                             const float* laneZeros) {
    using V = Four;
    const Pass& pass = plan.passes[0];
    const int32_t m = pass.span;
    const float* spread = plan.at(pass.laneTwiddleOffset);
    for (int32_t p = 0; p < m; ++p) {
      if (!live[p]) continue;
      Cx<V> w[R];
      const float* from[R];
#pragma GCC unroll 16
      for (int j = 1; j < R; ++j) {
        const float* t = spread + 4 * ((j - 1) * m + p);
        w[j] = {V::load(t), V::load(t + 4 * (R - 1) * m)};
      }
#pragma GCC unroll 16
      for (int k = 0; k < R; ++k) {
        const ptrdiff_t e = p + ptrdiff_t{k} * m;
        from[k] = (mark[e] ? z.p : laneZeros) + 8 * e;
      }
      butterflyOf<V, R, false, true>(from, shifted(y, ptrdiff_t{R} * p), 1, w);
    }
  }

  // Backward second pass (stride s = the first radix): input k of the
  // butterflies at p is output q of the first pass's butterfly p + k span,
  // read from the all +0 state where that one did not run. Two elements
  // side by side where the wide form can, as the full pass.
  template <class V, int R, bool Twiddled, class Dst>
  static void secondPassAt(Split x, Dst y, const Pass& pass, const uint8_t* live,
                           const float* passZeros, int32_t p, const Cx<V>* w) {
    constexpr ptrdiff_t group = V::kLanes / 4;
    const int32_t m = pass.span;
    const ptrdiff_t s = pass.stride;
    const float* base[R];
#pragma GCC unroll 16
    for (int k = 0; k < R; ++k)
      base[k] = (live[p + k * m] ? x.p : passZeros) + 8 * s * (p + ptrdiff_t{k} * m);
    const Dst y0 = shifted(y, s * R * p);
    for (ptrdiff_t q = 0; q < s; q += group) {
      const float* from[R];
#pragma GCC unroll 16
      for (int k = 0; k < R; ++k) from[k] = base[k] + 8 * q;
      butterflyOf<V, R, false, Twiddled>(from, shifted(y0, q), s, w);
    }
  }

  template <class V, int R, class Dst>
  static void secondPassLanes(Split x, Dst y, const Plan& plan, const uint8_t* live,
                              const float* passZeros) {
    const Pass& pass = plan.passes[1];
    const float* pairs = plan.at(pass.twiddleOffset);
    secondPassAt<V, R, false>(x, y, pass, live, passZeros, 0, nullptr);
    for (int32_t p = 1; p < pass.span; ++p) {
      Cx<V> w[R];
#pragma GCC unroll 16
      for (int j = 1; j < R; ++j) {
        const float* t = pairs + 2 * ((R - 1) * p + j - 1);
        w[j] = {V::broadcast(t), V::broadcast(t + 1)};
      }
      secondPassAt<V, R, true>(x, y, pass, live, passZeros, p, w);
    }
  }

  template <int R, class Dst>
  [[gnu::flatten]] static void secondPassBand(Split x, Dst y, const Plan& plan, const uint8_t* live,
                                              const float* passZeros) {
    if constexpr (Wide::kLanes == 8) {
      if (plan.passes[1].stride % 2 == 0) {
        secondPassLanes<Wide, R>(x, y, plan, live, passZeros);
        return;
      }
    }
    secondPassLanes<Four, R>(x, y, plan, live, passZeros);
  }

  // Forward last pass (span 1: p = 0 only, no twiddles; stride > 1): only
  // the butterflies marked, two side by side where the wide form can.
  template <int R>
  [[gnu::flatten]] static void lastPassBins(Split x, Split y, const Plan& plan, int i,
                                            const uint8_t* wanted) {
    const ptrdiff_t s = plan.passes[i].stride;
    if constexpr (Wide::kLanes == 8) {
      if (s % 2 == 0) {
        for (ptrdiff_t q = 0; q < s; q += 2)
          if (wanted[q] | wanted[q + 1]) lastButterfly<Wide, R>(x, y, q, s);
        return;
      }
    }
    for (ptrdiff_t q = 0; q < s; ++q)
      if (wanted[q]) lastButterfly<Four, R>(x, y, q, s);
  }

  template <class V, int R>
  [[gnu::always_inline]] static void lastButterfly(Split x, Split y, ptrdiff_t q, ptrdiff_t s) {
    const float* from[R];
#pragma GCC unroll 16
    for (int k = 0; k < R; ++k) from[k] = x.p + 8 * (q + k * s);
    butterflyOf<V, R, true, false>(from, shifted(y, q), s, nullptr);
  }

  // A whole pass, out of line (inlined into the band transforms, the
  // passes' butterflies were left as calls).
  template <bool Forward, class Src, class Dst>
  [[gnu::noinline]] static void wholePass(Src x, Dst y, const Plan& plan, int i) {
    K::template runPass<Forward>(x, y, plan, i);
  }

  // wanted[q] = OR over j < R of mark[q + j s], q < s.
  static void orColumns(const uint8_t* mark, int32_t s, int32_t radix, uint8_t* wanted) {
    std::memcpy(wanted, mark, size_t(s));
    for (int32_t j = 1; j < radix; ++j) {
      const uint8_t* row = mark + ptrdiff_t{j} * s;
      for (int32_t q = 0; q < s; ++q) wanted[q] |= row[q];
    }
  }

  // f.template operator()<R>() for the pass's radix R.
  template <int... Rs, class F>
  static void byRadixOf(int radix, F&& f) {
    (void)((radix == Rs ? (f.template operator()<Rs>(), true) : false) || ...);
  }
  template <class F>
  static void byRadix(int radix, F&& f) {
    byRadixOf<2, 3, 4, 5, 7, 8>(radix, f);
  }

  template <int R>
  static BandRadixPasses radixPasses() {
    return {&firstPassBand<R>, &secondPassBand<R, Split>, &secondPassBand<R, Pairs>,
            &lastPassBins<R>};
  }

  // The element blocks of the lane step and real pass, as the full pass
  // takes them: blocks of Wide::kLanes elements k0.. with their mirror
  // blocks ..L-k0 while they fit below L/2, then of four, then single
  // elements with their mirrors; element 0 on its own. `f<V>(k0)` for each
  // block (of V::kLanes elements) any of whose elements is marked.
  template <class F>
  static void forMarkedBlocks(const Plan& plan, const uint8_t* mark, F&& f) {
    const ptrdiff_t L = plan.elements;
    auto marked = [&](ptrdiff_t k0, int lanes) {
      uint64_t low = 0, high = 0;
      std::memcpy(&low, mark + k0, size_t(lanes));
      std::memcpy(&high, mark + L - k0 - lanes + 1, size_t(lanes));
      return (low | high) != 0;
    };
    ptrdiff_t k0 = 1;
    for (; Wide::kLanes == 8 && k0 + 7 <= L / 2; k0 += 8)
      if (marked(k0, 8)) f.template operator()<Wide>(k0);
    for (; k0 + 3 <= L / 2; k0 += 4)
      if (marked(k0, 4)) f.template operator()<Four>(k0);
    for (; k0 <= L / 2; ++k0)
      if (mark[k0] | mark[L - k0]) f.template operator()<Lane1>(k0);
  }

  // Element 0 of the backward lane step (bins 0, L, M/2, 3L and M).
  static void laneElementZeroBackward(const float* in, Split z, const Plan& plan) {
    const int32_t M = plan.half, L = plan.elements;
    Cx<Lane1> e[4];
    K::template realBackward<Lane1>(in, plan, L, e[1], e[3]);
    const float dc = in[0], nyquist = in[1];
    const float midRe = in[M], midIm = in[M + 1];
    e[0] = {{dc + nyquist}, {dc - nyquist}};
    e[2] = {{midRe + midRe}, {kZero - (midIm + midIm)}};
    K::template laneBackward<Lane1>(e, z, plan, 0);
  }

  // The all +0 spectrum's states: after the lane step (N floats) and after
  // the first pass (N floats). Plans of two passes or more.
  static void zeroStates(const Plan& plan, const float* zeroSpectrum, float* laneZeros,
                         float* passZeros) {
    K::template laneRealPass<false>(Split{laneZeros}, const_cast<float*>(zeroSpectrum), plan);
    laneElementZeroBackward(zeroSpectrum, Split{laneZeros}, plan);
    K::template runPass<false>(Split{laneZeros}, Split{passZeros}, plan, 0);
  }

  // As K::backward for `in` whose floats outside bins lo..hi are +0.
  // zeros: the set-up's laneZeros then passZeros; `mark` room for 2 L bytes.
  static void backwardBand(const Plan& plan, const float* zeros, const float* in, int32_t lo,
                           int32_t hi, float* out, float* work, uint8_t* mark) {
    backwardBandVia<nullptr>(plan, zeros, in, lo, hi, out, work, mark);
  }
  // The same, the first two passes taken from PassesOf, a BandRadixPassesOf
  // (each radix's may come from a unit of its own); with PassesOf nullptr
  // they are called here directly (a table here would compile each pass
  // twice, inlined and out of line: a form's unit took a fifth longer).
  template <auto PassesOf>
  static void backwardBandVia(const Plan& plan, const float* zeros, const float* in, int32_t lo,
                              int32_t hi, float* out, float* work, uint8_t* mark) {
    const int32_t count = plan.passCount;
    const ptrdiff_t L = plan.elements;
    const Split w{work}, o{out};
    bool toOut = K::firstToOutput(plan, in, out, work);
    const Split z = toOut ? o : w;
    markBandElements(plan, lo, hi, mark);
    laneBlocksBackward(in, z, plan, mark);
    // The first pass's butterflies that read a live element.
    const Pass& first = plan.passes[0];
    uint8_t* live = mark + L;
    orColumns(mark, first.span, first.radix, live);
    toOut = !toOut;
    const Split y = toOut ? o : w;
    const float* laneZeros = zeros;
    const float* passZeros = zeros + plan.size;
    const int firstRadix = first.radix, secondRadix = plan.passes[1].radix;
    if constexpr (std::is_null_pointer_v<decltype(PassesOf)>)
      byRadix(firstRadix, [&]<int R>() { firstPassBand<R>(z, y, plan, mark, live, laneZeros); });
    else
      PassesOf(firstRadix).first(z, y, plan, mark, live, laneZeros);
    // The second pass reads the first pass's skipped outputs from the all
    // +0 state; the rest run whole.
    toOut = !toOut;
    if (count == 2) {
      if constexpr (std::is_null_pointer_v<decltype(PassesOf)>)
        byRadix(secondRadix,
                [&]<int R>() { secondPassBand<R>(y, Pairs{out}, plan, live, passZeros); });
      else
        PassesOf(secondRadix).secondToOutput(y, Pairs{out}, plan, live, passZeros);
      return;
    }
    if constexpr (std::is_null_pointer_v<decltype(PassesOf)>)
      byRadix(secondRadix,
              [&]<int R>() { secondPassBand<R>(y, toOut ? o : w, plan, live, passZeros); });
    else
      PassesOf(secondRadix).second(y, toOut ? o : w, plan, live, passZeros);
    for (int i = 2; i + 1 < count; ++i) {
      toOut = !toOut;
      wholePass<false>(toOut ? w : o, toOut ? o : w, plan, i);
    }
    wholePass<false>(w, Pairs{out}, plan, count - 1);
  }

  // As K::forward for the bins lo..hi of `out` (the bins of the lane blocks
  // that hold them get the full transform's bits, the rest of `out` what
  // the passes left). `mark` room for 2 L bytes.
  static void forwardBins(const Plan& plan, const float* in, int32_t lo, int32_t hi, float* out,
                          float* work, uint8_t* mark) {
    forwardBinsVia<nullptr>(plan, in, lo, hi, out, work, mark);
  }
  // The same, the last pass taken from PassesOf (nullptr: called here).
  template <auto PassesOf>
  static void forwardBinsVia(const Plan& plan, const float* in, int32_t lo, int32_t hi, float* out,
                             float* work, uint8_t* mark) {
    const int32_t L = plan.elements, count = plan.passCount;
    const Split w{work}, o{out};
    bool toOut = K::firstToOutput(plan, in, out, work);
    wholePass<true>(Pairs{const_cast<float*>(in)}, toOut ? o : w, plan, 0);
    for (int i = 1; i + 1 < count; ++i) {
      toOut = !toOut;
      wholePass<true>(toOut ? w : o, toOut ? o : w, plan, i);
    }
    // Every element a marked block's lane step reads is wanted.
    markBandElements(plan, lo, hi, mark);
    forMarkedBlocks(plan, mark, [&]<class V>(ptrdiff_t k0) {
      std::memset(mark + k0, 1, size_t{V::kLanes});
      std::memset(mark + L - k0 - V::kLanes + 1, 1, size_t{V::kLanes});
    });
    const Pass& last = plan.passes[count - 1];
    uint8_t* wanted = mark + L;
    orColumns(mark, last.stride, last.radix, wanted);
    if constexpr (std::is_null_pointer_v<decltype(PassesOf)>)
      byRadix(last.radix, [&]<int R>() { lastPassBins<R>(o, w, plan, count - 1, wanted); });
    else
      PassesOf(last.radix).lastBins(o, w, plan, count - 1, wanted);
    laneBlocksForward(w, out, plan, mark);
  }

  // The lane step and real pass of the marked blocks (and element 0).
  [[gnu::flatten]] static void laneBlocksBackward(const float* in, Split z, const Plan& plan,
                                                  const uint8_t* mark) {
    float* pairs = const_cast<float*>(in);
    forMarkedBlocks(plan, mark, [&]<class V>(ptrdiff_t k0) {
      K::template laneRealBackward<V>(pairs, z, plan, k0);
    });
    if (mark[0]) laneElementZeroBackward(in, z, plan);
  }

  [[gnu::flatten]] static void laneBlocksForward(Split w, float* out, const Plan& plan,
                                                 const uint8_t* mark) {
    const int32_t M = plan.half, L = plan.elements;
    forMarkedBlocks(plan, mark, [&]<class V>(ptrdiff_t k0) {
      K::template laneRealForward<V>(w, out, plan, k0);
    });
    if (!mark[0]) return;
    Cx<Lane1> z[4];
    K::template laneForward<Lane1>(w, plan, 0, z);
    K::template realForward<Lane1>(z[1], z[3], out, plan, L);
    const float r0 = z[0].re.v, i0 = z[0].im.v;
    out[0] = r0 + i0;
    out[1] = r0 - i0;
    out[M] = z[2].re.v;
    out[M + 1] = kZero - z[2].im.v;
  }
};

}  // namespace quillon::fft
