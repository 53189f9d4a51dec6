// The job of one channel: generation by full-wave rectification, shape
// correction, shaping against the input (or the exciter's gain curves),
// the final high-pass and the output.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/common/block_common.h"
#include "blocks/restoration/half_spectrum.h"
#include "blocks/restoration/spectral_worker.h"
#include "blocks/restoration/spectral_worker_channel.h"
#include "dsp/fft_block.h"
#include "dsp/ring_sample.h"
#include "dsp/window_ops.h"

namespace quillon {

namespace {

// A half turn is pi radians, so 0.5 shifts every bin by a quarter cycle (cosine 0, sine 1 up to
// rounding) and 1 flips the sign.
void rotate(float* spectrum, int32_t bins, float halfTurns) {
  rotateBins(spectrum, bins, std::cos(halfTurns * static_cast<float>(M_PI)),
             std::sin(halfTurns * static_cast<float>(M_PI)));
}

// Spectra are interleaved, the real part at 2k and the imaginary part at 2k + 1. One real weight
// on both keeps the bin's phase, and adding lets overlapping bands build up in G and H.
void addWeightedBin(float* into, const float* from, int32_t k, float w) {
  into[2 * k] += w * from[2 * k];
  into[2 * k + 1] += w * from[2 * k + 1];
}

// A channelScale outside the usable range restarts at 1; very negative
// values are held at -3.9e27.
float guardScale(float v) {
  // Written as a negated range test so that a NaN, which fails both comparisons, also restarts at
  // 1.
  if (!(v > -4e27f && v < 4e27f)) return 1.0f;
  return std::max(v, -3.9e27f);
}

}  // namespace

// Leaves the generated signal in G, and for an active third harmonic in H, as time signals of n
// samples that jobShape then transforms again. Rectifying a narrow band creates its even
// harmonics, so the source is taken an octave below the wanted content. In the band-wise path each
// band is rectified on its own, which keeps distant partials from mixing with each other.
void SpectralWorker::jobGenerate(Channel& ch, int32_t c) {
  const SpectralWorkerSettings& s = s_;
  const int32_t order = f_.order;
  const int32_t n = f_.n;
  const int32_t h = n / 2;
  const float rate = f_.rate < 1.0f ? 1.0f : f_.rate;
  // Rounds down and caps at Nyquist: 9,200 Hz with n = 2048 at 44,100 Hz gives 427.2, so bin 427.
  // A negative frequency is not held at 0 here, unlike in jobFinish.
  auto bin = [&](float hz) { return std::min(static_cast<int32_t>(hz * n / rate), h); };
  const float* x = f_.in + c * kChannelRowStride;
  float* work = ch.fftWork;
  const bool exciter = s.exciterMode != 0;
  const bool third = exciter && s.harmonicVolume[1] > 0.0f;
  const bool wideband = s.wideband && !exciter;

  // The exciter is left out because it uses Q as scratch for the third harmonic, and a collecting
  // frame returns before any row is written.
  const bool display = displayRow_ >= 0 && !exciter && !f_.collectOnly;
  if (wideband) {
    forwardHalfSpectrum(order, x, ch.S, work);
    if (display) std::memcpy(ch.Q, ch.S, (n + 2) * sizeof(float));
    // The edges are given twice, halved and whole, because rectification doubles frequencies:
    // content wanted from 9,200 Hz up has its source from 4,600 Hz up.
    bandMask(ch.S, n, bin(s.generateAbove / 2), bin(s.slopeUpTo / 2), bin(s.generateAbove),
             bin(s.slopeUpTo));
    backwardHalfSpectrum(order, ch.S, ch.T, work);
    const int32_t m = s.oversample4x ? 4 * n : n;
    if (s.oversample4x) fftLowPass(order, work, ch.T);
    for (int32_t i = 0; i < m; ++i) ch.T[i] = std::fabs(ch.T[i]);
    if (s.oversample4x) {
      forwardHalfSpectrum(order + 2, ch.T, ch.T, work);
      // Index n + 1 is the imaginary part of bin n/2. That bin is an ordinary one in the four
      // times longer transform but the Nyquist bin of the shorter inverse, where a real signal has
      // no imaginary part.
      ch.T[n + 1] = 0.0f;
      backwardHalfSpectrum(order, ch.T, ch.T, work);
    }
    std::memcpy(ch.G, ch.T, n * sizeof(float));
  } else {
    std::fill(ch.G, ch.G + n + 2, 0.0f);
    if (third) std::fill(ch.H, ch.H + n + 2, 0.0f);
    forwardHalfSpectrum(order, x, ch.S, work);
    // The display keeps the input spectrum (the exciter's own Q is free
    // in the other roles).
    if (display) std::memcpy(ch.Q, ch.S, (n + 2) * sizeof(float));
    const int32_t k2 = bandSpan_;  // 2K
    // The 0.9 rounds nearly every fraction up: a span of 30 at distance 0.25 gives 8.4, so 8. At
    // least 1 is needed for the band loop to advance.
    const int32_t step = std::max(1, static_cast<int32_t>(0.9f + k2 * bandDistance_));
    const int32_t orderM = exciter ? order : order + (s.oversample4x ? 2 : 0);
    const int32_t m = 1 << orderM;
    // B is cleared in full just once. Afterwards each pass wipes only the bins the band before it
    // filled, and the initial range 0 to -1 makes the first wipe empty.
    std::fill(ch.B, ch.B + m + 2, 0.0f);
    const float* w0 = bandWindows_[0];
    const float* w1 = bandWindows_[1];
    const float* w2 = bandWindows_[2];
    int32_t prevLo = 0, prevHi = -1;
    // The exciter begins one step early, so b can be negative. The bins are clamped to 0 while the
    // window is still indexed by q - b, so a cut-off band keeps the right part of its window.
    for (int32_t b = exciter ? firstBandBin_ - step : firstBandBin_; b <= lastBandBin_; b += step) {
      for (int32_t q = prevLo; q <= prevHi; ++q) ch.B[2 * q] = ch.B[2 * q + 1] = 0.0f;
      const int32_t lo = std::max(b, 0);
      const int32_t hi = std::min(b + k2, h);
      for (int32_t q = lo; q <= hi; ++q) {
        ch.B[2 * q] = ch.S[2 * q] * w0[q - b];
        ch.B[2 * q + 1] = ch.S[2 * q + 1] * w0[q - b];
      }
      prevLo = lo;
      prevHi = hi;
      // The inverse's 1/m scaling goes with the rectification: one pass.
      backwardHalfSpectrumBandUnscaled(orderM, ch.B, lo, hi, ch.T, work);
      // The wipe at the top of the loop covers bin 0 only when the band reached it, so this float
      // is zeroed on its own.
      ch.B[1] = 0.0f;
      const bool thirdBand = third && b <= thirdBandBin_;
      const float scale = 1.0f / static_cast<float>(m);
      if (thirdBand) {
        // V keeps the signed band signal, since the third harmonic is later formed from it and the
        // sign is lost in T.
        for (int32_t i = 0; i < n; ++i) ch.V[i] = ch.T[i] * scale;
        for (int32_t i = 0; i < n; ++i) ch.T[i] = std::fabs(ch.V[i]);
        for (int32_t i = n; i < m; ++i) ch.T[i] = std::fabs(ch.T[i] * scale);
      } else {
        for (int32_t i = 0; i < m; ++i) ch.T[i] = std::fabs(ch.T[i] * scale);
      }
      // Only the bins the band's harmonics are taken from are read.
      if (!exciter) {
        // The second harmonic of bins b to b + K2 lies at twice those bins; the flat range is
        // wider and has a ramp on both sides. With b = 400, k2 = 32 and h = 1024 the flat range is
        // 736 to 927, the ramps start at 672 and end before 992, and bin 704 gets weight 0.5. Each
        // ramp's divisor is nonzero whenever its loop runs.
        const int32_t rLo = std::max(2 * (b - k2), 0);
        const int32_t rHi = std::min(2 * (b + 2 * k2), h);
        const int32_t up = std::max(rLo - 2 * k2, 0);
        const int32_t down = std::min(rHi + 2 * k2, h);
        forwardHalfSpectrumBins(orderM, ch.T, std::min(up, rHi), std::max({rLo, rHi, down}) - 1,
                                ch.T, work);
        for (int32_t q = up; q < rLo; ++q)
          addWeightedBin(ch.G, ch.T, q, static_cast<float>(q - up) / (rLo - up));
        for (int32_t q = rLo; q < rHi; ++q) addWeightedBin(ch.G, ch.T, q, 1.0f);
        for (int32_t q = rHi; q < down; ++q)
          addWeightedBin(ch.G, ch.T, q, 1.0f - static_cast<float>(q - rHi) / (down - rHi));
        continue;
      }
      // Exciter: the 2nd-harmonic band with the half windows of w1 as tails.
      const int32_t lo2 = std::max(2 * b, 0);
      // With b = 100 and k2 = 32 the flat part is 200 to 264 and the tails reach 168 and 296. The
      // centre of w1 is at index k2, so bin 190 reads entry 22 and bin 274 entry 42.
      const int32_t hi2 = std::min(2 * (b + k2), h);
      auto weight2 = [&](int32_t q) -> float {
        if (q < lo2) return w1[std::clamp(k2 - (lo2 - q), 0, 2 * k2)];
        if (q <= hi2) return 1.0f;
        return w1[std::clamp(k2 + (q - hi2), 0, 2 * k2)];
      };
      const int32_t from2 = std::max(lo2 - k2, 0);
      const int32_t to2 = std::min(hi2 + k2, h);
      forwardHalfSpectrumBins(orderM, ch.T, from2, to2, ch.T, work);
      // The flat third-harmonic range is narrowed by up to 6 bins at each end, leaving that room
      // to the tails. For b = 100, k2 = 32 and e = 6 it runs from 306 to 390.
      const int32_t e = std::min(3 * exciterBaseWidth_, 6);
      const int32_t flatLo = std::max(3 * b, 0) + e;
      const int32_t flatHi = std::min(3 * (b + k2), h) - e;
      const int32_t tail = tripleSpan_;
      const bool thirdHere = thirdBand && flatLo - tail < h;
      if (thirdHere) std::fill(ch.Q, ch.Q + n + 2, 0.0f);
      for (int32_t q = from2; q <= to2; ++q) {
        const float w = weight2(q);
        addWeightedBin(ch.G, ch.T, q, w);
        if (thirdHere) {
          ch.Q[2 * q] = w * ch.T[2 * q];
          ch.Q[2 * q + 1] = w * ch.T[2 * q + 1];
        }
      }
      if (!thirdHere) continue;
      backwardHalfSpectrumBand(order, ch.Q, from2, to2, ch.Q, work);
      // Multiplying the second harmonic by the band itself gives sum frequencies, 2f + f = 3f,
      // besides differences; the window below keeps the neighbourhood of 3f. The signed root
      // restores the level: doubling the input makes the product four times as large and its root
      // twice as large.
      for (int32_t i = 0; i < n; ++i) {
        const float p = ch.Q[i] * ch.V[i];
        ch.Q[i] = std::copysign(std::sqrt(std::fabs(p)), p);
      }
      const int32_t from3 = std::max(flatLo - tail, 0);
      const int32_t to3 = std::min(flatHi + tail, h);
      forwardHalfSpectrumBins(order, ch.Q, from3, to3, ch.Q, work);
      for (int32_t q = from3; q <= to3; ++q) {
        float w = 1.0f;
        if (q < flatLo) w = w2[std::clamp(tail - (flatLo - q), 0, 2 * tail)];
        if (q > flatHi) w = w2[std::clamp(tail + (q - flatHi), 0, 2 * tail)];
        addWeightedBin(ch.H, ch.Q, q, w);
      }
    }
    if (exciter && !f_.collectOnly) {
      const float v2 = s.harmonicVolume[0], v3 = s.harmonicVolume[1];
      if (v2 != 1.0f || v3 != 1.0f || !third) {
        for (int32_t i = 0; i < n + 2; ++i) ch.G[i] *= v2;
        if (third)
          for (int32_t i = 0; i < n + 2; ++i) ch.H[i] *= v3;
      }
    }
    // Volumes and phases are skipped for a collecting frame, so what is collected does not depend
    // on them.
    if (!f_.collectOnly && s.phase[0] != 0.0f && n > 1) rotate(ch.G, h, s.phase[0]);
    backwardHalfSpectrum(order, ch.G, ch.G, work);
    if (third) {
      if (!f_.collectOnly) rotate(ch.H, h, s.phase[1]);
      // Less of the third harmonic where the input already holds it (S
      // still holds the input's spectrum). Where the third harmonic has no
      // content the gain is exactly 1 (d equals p, a is 0), whatever the
      // input: those bins, most of them, are left as they are.
      for (int32_t q = 0; q < h; ++q) {
        if (ch.H[2 * q] == 0.0f && ch.H[2 * q + 1] == 0.0f) continue;
        const double pr = ch.S[2 * q], pi = ch.S[2 * q + 1];
        const double hr = ch.H[2 * q], hi = ch.H[2 * q + 1];
        const double p = std::hypot(pr, pi);
        const double d = std::hypot(pr - hr, pi - hi);
        const double a = std::hypot(hr, hi);
        // p - d is how much taking the harmonic away shortens the input's bin, and it cannot
        // exceed a. Input 10 with harmonic 4 in phase gives d = 6 and gain 0; input 3 gives d = 1
        // and gain 0.5; opposite phases give gain 1. The 1e-9 keeps the divisor above zero.
        const float g = static_cast<float>(1.0 - std::min(1.0, std::max(0.0, p - d) / (a + 1e-9)));
        ch.H[2 * q] *= g;
        ch.H[2 * q + 1] *= g;
      }
      backwardHalfSpectrum(order, ch.H, ch.H, work);
    }
  }

  // A collecting frame hands out the signals before shape correction and ends here. Without a
  // third harmonic the second output is zeroed, so its reader finds silence and not an older
  // frame.
  if (f_.collectOnly) {
    std::memcpy(f_.out + c * kChannelRowStride, ch.G, n * sizeof(float));
    if (f_.out2) {
      if (third) {
        std::memcpy(f_.out2 + c * kChannelRowStride, ch.H, n * sizeof(float));
      } else {
        std::fill(f_.out2 + c * kChannelRowStride, f_.out2 + c * kChannelRowStride + n, 0.0f);
      }
    }
    return;
  }
  // Shape correction.
  forwardHalfSpectrum(order, ch.G, ch.G, work);
  // The curve is indexed per float, not per bin, so both parts of a bin need the same gain in two
  // neighbouring entries to keep its phase.
  for (int32_t i = 0; i < n + 2; ++i) ch.G[i] *= shapeCurveG_[i];
  backwardHalfSpectrum(order, ch.G, ch.G, work);
  if (third) {
    forwardHalfSpectrum(order, ch.H, ch.H, work);
    for (int32_t i = 0; i < n + 2; ++i) ch.H[i] *= shapeCurveH_[i];
    backwardHalfSpectrum(order, ch.H, ch.H, work);
  }
}

// Takes the time signals jobGenerate left in G and H. The exciter, the short frames and the highs
// leave their result in G as a time signal again; long hole filler frames leave it in S. S is
// overwritten on the paths outside the exciter, which is why the display's input spectrum was
// copied to Q.
void SpectralWorker::jobShape(Channel& ch, int32_t c) {
  const SpectralWorkerSettings& s = s_;
  const int32_t order = f_.order;
  const int32_t n = f_.n;
  const int32_t h = n / 2;
  const float* x = f_.in + c * kChannelRowStride;
  float* work = ch.fftWork;
  if (s.exciterMode) {
    const bool third = s.harmonicVolume[1] > 0.0f;
    forwardHalfSpectrum(order, ch.G, ch.G, work);
    exciterGains(ch, ch.G, 0, h);
    backwardHalfSpectrum(order, ch.G, ch.G, work);
    if (third) {
      forwardHalfSpectrum(order, ch.H, ch.H, work);
      exciterGains(ch, ch.H, 1, h);
      backwardHalfSpectrum(order, ch.H, ch.H, work);
      for (int32_t i = 0; i < n; ++i)
        ch.G[i] = s.harmonicVolume[0] * ch.G[i] + s.harmonicVolume[1] * ch.H[i];
    } else if (s.harmonicVolume[0] != 1.0f) {
      for (int32_t i = 0; i < n; ++i) ch.G[i] *= s.harmonicVolume[0];
    }
    return;
  }
  // Negative means that no top was measured yet; shapeHoleFill then lowers the value to the
  // smallest top of the frame.
  ch.lowestTopHz = -1.0f;
  // Frames of up to 1,024 points are shaped in one piece. Longer ones are cut into 1,024-point
  // sub-frames, the size the shaping arrays and the detector are laid out for.
  if (order <= 10) {
    forwardHalfSpectrum(order, ch.G, ch.G, work);
    forwardHalfSpectrum(order, x, ch.S, work);
    ch.det->channelScale = guardScale(ch.det->channelScale);
    if (s.holeFillerMode) {
      int32_t top = 0;
      shapeHoleFill(ch, ch.S, ch.G, h, -1.0f, ch.det->channelScale, ch.holeWeights[0], &top);
    } else {
      shapeHighs(ch, ch.S, ch.G, h);
    }
    backwardHalfSpectrum(order, ch.G, ch.G, work);
    return;
  }
  if (s.holeFillerMode) {
    // Only phase 0 runs here. Phase 1 reads the hole weights of the sub-frames, so it has to wait
    // until all rows exist and smoothHoleRows has spread them.
    holeFillerFrames(ch, x, ch.G, ch.S, 0);
    return;
  }
  float* a = ch.sub;
  float* b = ch.sub + 2112;
  // Sub-frames overlap by half: n = 4096 gives 7 of them, starting at 0 to 3072. The two flags
  // tell the window whether a neighbour exists on each side, as the frame's outer halves have none
  // to overlap with.
  for (int32_t i = 0; i <= n - 1024; i += 512) {
    applyWindow512(a, x + i, i > 0, i < n - 1024, window_);
    applyWindow512(b, ch.G + i, i > 0, i < n - 1024, window_);
    forwardHalfSpectrum(10, a, a, work);
    forwardHalfSpectrum(10, b, b, work);
    ch.det->channelScale = guardScale(ch.det->channelScale);
    shapeHighs(ch, a, b, 512);
    backwardHalfSpectrum(10, b, b, work);
    if (i == 0) {
      std::memcpy(ch.S, b, 512 * sizeof(float));
    } else {
      for (int32_t j = 0; j < 512; ++j) ch.S[i + j] += b[j] * window_[j];
    }
    // The second half is assigned because no sub-frame has written there yet; the next one adds
    // its first half on top. This makes clearing S unnecessary.
    std::memcpy(ch.S + i + 512, b + 512, 512 * sizeof(float));
  }
  std::memcpy(ch.G, ch.S, n * sizeof(float));
}

// Must run after the shaping, with the final content in G as a time signal.
void SpectralWorker::jobFinish(Channel& ch, int32_t c) {
  const SpectralWorkerSettings& s = s_;
  const int32_t order = f_.order;
  const int32_t n = f_.n;
  const int32_t h = n / 2;
  const float rate = f_.rate < 1.0f ? 1.0f : f_.rate;
  auto bin = [&](float hz) { return std::clamp(static_cast<int32_t>(hz * n / rate), 0, h); };
  float* work = ch.fftWork;
  forwardHalfSpectrum(order, ch.G, ch.G, work);
  if (s.wideband && !s.exciterMode) {
    bandMask(ch.G, n, bin(s.generateAbove), bin(s.slopeUpTo), h, h);
  } else {
    const int32_t a = bin(highpassLow_);
    const int32_t b = bin(highpassHigh_);
    for (int32_t q = 0; q < a; ++q) ch.G[2 * q] = ch.G[2 * q + 1] = 0.0f;
    const int32_t count = b - a;
    for (int32_t q = a; q < b; ++q) {
      const float g = static_cast<float>(q - a) / (count + 1);
      ch.G[2 * q] *= g;
      ch.G[2 * q + 1] *= g;
    }
  }
  // A detected voice lowers the amount: strength 1, voice effect 1 and voice level 0.25 give 0.75.
  // During a shape collection the gain is held at 1, so the measurement does not follow the user's
  // strength.
  const float strength = s.strength * (1.0f - s.voiceEffect * voiceLevel_);
  const float g = shapeCollectionStep_ < 0 ? strength : 1.0f;
  // The rows need G as a spectrum, so they are written before the inverse transform.
  if (displayRow_ >= 0 && !s.exciterMode) writeDisplayRows(ch, c, g);
  backwardHalfSpectrum(order, ch.G, ch.G, work);
  const float* x = f_.in + c * kChannelRowStride;
  float* out = f_.out + c * kChannelRowStride;
  if (f_.hearOnly) {
    for (int32_t i = 0; i < n; ++i) out[i] = g * ch.G[i];
  } else {
    for (int32_t i = 0; i < n; ++i) out[i] = x[i] - g * ch.G[i];
  }
}

// The frame's display rows: "before" from the input spectrum kept in Q,
// "after" from the output's spectrum (the input less, or when only the
// difference is heard just, the scaled generated content in G).
void SpectralWorker::writeDisplayRows(Channel& ch, int32_t c, float gain) {
  const int32_t n = f_.n;
  const int32_t h = n / 2;
  const uint8_t sort = s_.holeFillerMode && s_.showHistograms ? 1 : 0;
  float* before = display_->beforeRow(c, displayRow_);
  float* after = display_->afterRow(c, displayRow_);
  // The first row has to be written before Q is changed below, since the second row is computed in
  // the same buffer.
  const float m1 = writeSpectrumRow(display_, ch.Q, before, h, 1.0f, sort);
  if (f_.hearOnly) {
    for (int32_t i = 0; i < n + 2; ++i) ch.Q[i] = gain * ch.G[i];
  } else {
    for (int32_t i = 0; i < n + 2; ++i) ch.Q[i] -= gain * ch.G[i];
  }
  const float m2 = writeSpectrumRow(display_, ch.Q, after, h, 1.0f, sort);
  // Both rows share one maximum. Masking by kRows - 1 wraps the row number and relies on kRows
  // being a power of two.
  storeRingSample(display_->rowMax[c & 1], displayRow_ & (SpectrumHistory::kRows - 1),
                  std::max(m1, m2));
}

}  // namespace quillon
