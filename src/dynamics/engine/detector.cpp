// Detector preparation of one channel: band tracking, drive, overlap-add and
// rectification of the frame, peak excess cap, control-step reduction,
// running RMS and the sudden drop protection.
#include <cmath>
#include <cstring>

#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>

#include "dsp/neon_compare.h"
#endif

#include "dsp/fft.h"
#include "dsp/vfp_rows.h"
#include "dynamics/engine.h"
#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"

namespace quillon {

namespace {

float absf(float x) { return std::fabs(x); }

// The largest factor the hold-release limiter's level takes from the tail
// window (about the inverse of the frame's window there).
constexpr float kTrustedTailGain = 2.0f;

void overlapAdd(DynamicsEngine& e, const float* y, float* D, int ch) {
  const int N = e.frameSize, t = e.frameHop;
  float* O = e.detectorOverlap[ch];
  const float* w = e.synthesisWindow;
  if (!e.hopOverHalf) {
    // D = |O[N - t + i] + y w| for the hop, then the rest windowed into O
    // and through the tail window into D, each step a row pass (y may be D:
    // every pass reads a sample before it writes it; the first passes read
    // O's tail before the last ones write over it).
    rowProduct(D, y, w, t);
    rowAdd(D, O + N - t, t);
    rowMagnitude(D, t);
    rowProduct(O + t, y + t, w + t, N - t);
    rowProduct(D + t, y + t, e.tailWindow + t, N - t);
    rowMagnitude(D + t, N - t);
    return;
  }
  const int v = t > N - t ? t : N - t;
  const float* w4 = e.overHalfWindow;
  for (int i = 0; i < v; ++i) {
    float s = O[N - t + i] + y[i] * w[i];
    O[i] = s;
    D[i] = absf(s * w4[i]);
  }
  for (int i = v; i < N; ++i) {
    float s = y[i] * w[i];
    O[i] = s;
    D[i] = absf(s * w4[i]);
  }
}

void capPeakExcess(const DynamicsEngine& e, float* D) {
  const float T = e.peakExcessLimit;
  if (!(T > 1.25f)) return;
  const int N = e.frameSize, t = e.frameHop;
  float carry = 0.0f;
  for (int i = 0; i < N; ++i) {
    const float x = D[i];
    const float L = i < t ? T : T * e.excessWindow[i];
    D[i] = minSelect(x + carry, L);
    carry = maxSelect(carry - maxSelect(T - x, 0.0f), maxSelect(x - L, 0.0f));
  }
}

// One value per control step: mean for the averaging types, RMS for the RMS
// types, peak for the peak types (the plain peak types 0 and 10 too).
void reduceControlSteps(DynamicsEngine& e, float* D, int) {
  const int N = e.frameSize, B = e.rateFactor, S = e.rateShift;
  const int m = e.mode;
  for (int j = 0; j < N; j += B) {
    float v;
    if (m == 1 || m == 2 || m == 3 || m == 4 || m == 8) {
      float sum = 0.0f;
      for (int k = 0; k < B; ++k) sum += D[j + k];
      v = e.rateFactorInverse * sum;
    } else if (m == 5 || m == 6 || m == 9) {
      float sum = 0.0f;
      for (int k = 0; k < B; ++k) sum += D[j + k] * D[j + k];
      v = std::sqrt(e.rateFactorInverse * sum);
    } else {
      v = 0.0f;
      for (int k = 0; k < B; ++k) v = maxSelect(D[j + k], v);
    }
    D[j >> S] = v;
  }
}

void runningRms(const DynamicsEngine& e, const float* D, float* out, int n) {
  const int K = e.rmsHalfWidth;
  int P = K / 64 + 1;
  if (P > 24) P = 24;
  for (int i = 0; i < n; i += P) {
    const int lo = i < K ? i : K;
    const int hi = (n - 1 - i) < K ? (n - 1 - i) : K;
    float s = 0.0f;
    for (int d = -lo; d <= hi; ++d)
      s += e.rmsKernel[K + d] * e.rmsTimeWeights[i + d] * D[i + d] * D[i + d];
    const float v = std::sqrt(s * e.rmsNorm[i]);
    out[i] = v;
    out[i + P] = v;
  }
  if (P <= 1) return;
  const float inv = 1.0f / float(P);
  for (int i = 0; i < n; i += P) {
    const int m = n - i < P ? n - i : P;
    for (int k = 1; k < m; ++k)
      out[i + k] = out[i] * (1.0f - float(k) * inv) + out[i + P] * (float(k) * inv);
  }
}

// Low cut of the spectrum below F Hz: the corner bin keeps its level up to
// a fraction of 1/9, every lower bin loses a further factor r.
void lowCut(const DynamicsEngine& e, float* D) {
  const int M = e.blockSize;
  float kf = e.sidechainLowCutHz * float(M) / e.sampleRate - 0.5f;
  if (!(kf > 0.0f)) kf = 0.0f;
  const int k0 = truncSatI32(kf);
  const float frac = kf - float(k0);
  const int kc = k0 < M / 2 ? k0 : M / 2;
  const float r = minSelect(102.4f / float(e.hop), 0.5f);
  float a = minSelect(1.1f + frac * (r - 1.0f), 1.0f);
  for (int k = kc; k >= 0; --k) {
    D[2 * k] *= a;
    D[2 * k + 1] *= a;
    a *= r;
  }
}

// The first i in [from, n) whose tail window stands above the trusted gain,
// else n. On ARM four at a time by VCGT: against 2 a subnormal, which it
// reads as zero, and a NaN compare false as in the scalar test.
int firstBeyondTrust(const float* w2, int from, int n) {
  int i = from;
#if defined(__arm__) && defined(__ARM_NEON)
  const float32x4_t k = vdupq_n_f32(kTrustedTailGain);
  while (i + 4 <= n && !neonAnyLane(neonAbove(vld1q_f32(w2 + i), k))) i += 4;
#endif
  while (i < n && !(w2[i] > kTrustedTailGain)) ++i;
  return i;
}

// The end of [from, n) less its last samples whose window exceeds
// kTrustedTailGain: four at a time on NEON (the compare reads a subnormal
// as zero and a NaN as not above, as the scalar compare decides them).
int endBeforeUntrustedTail(const float* w2, int from, int n) {
  int end = n;
#if defined(__arm__) && defined(__ARM_NEON)
  const float32x4_t k = vdupq_n_f32(kTrustedTailGain);
  while (end - 4 >= from && !neonAnyLane(vmvnq_u32(neonAbove(vld1q_f32(w2 + end - 4), k))))
    end -= 4;
#endif
  while (end > from && w2[end - 1] > kTrustedTailGain) --end;
  return end;
}

// Rebuilds the driven frame through the spectrum into D: side-chain
// weighting and low cut. False when no transform is available.
bool weightedFrame(DynamicsEngine& e, const float* x, float* D, float g, bool weighting, int ch) {
  const int M = e.blockSize;
  const FftSetup* setup = (e.sizeLog2 >= kFftMinOrder && e.sizeLog2 <= kFftMaxOrder)
                              ? fftSetupTable[e.sizeLog2]
                              : nullptr;
  float* work = e.channelWork[ch];
  if (!setup || !work || M + 2 > kMaxFrame) return false;
  realFftForward(setup, x, D, work);
  D[M] = D[1];
  D[1] = 0.0f;
  D[M + 1] = 0.0f;
  const int H = e.halfSize;
  if (weighting) {
    for (int k = 0; k <= H; ++k) {
      const float w = e.sidechainWeights[k] * g;
      D[2 * k] *= w;
      D[2 * k + 1] *= w;
    }
  } else if (g != 1.0f) {
    for (int k = 0; k < 2 * H + 2; ++k) D[k] *= g;
  }
  if (e.sidechainLowCutHz > 0.0f) lowCut(e, D);
  D[1] = D[M];
  realFftBackward(setup, D, D, work);
  const float inv = 1.0f / float(M);
  rowScale(D, D, inv, M);
  return true;
}

}  // namespace

void DynamicsEngine::preBandStage(float* samples, float* detectorOut, int ch) {
  if (!familyA) trackBandParameters(ch);
  const int N = frameSize, t = frameHop;
  if (detectorOverlapLen[ch] != N - t || detectorOverlapLenCopy[ch] != N - t) {
    detectorOverlapLen[ch] = detectorOverlapLenCopy[ch] = N - t;
    for (int i = 0; i < N; ++i) detectorOverlap[ch][i] = 0.0f;
  }
  const DynamicsBandSettings& band = *settings->band;
  const float g = settings->fixedDrive ? 1.0f : band.drive;
  float* x = samples + ch * kChannelStride;
  float* out = detectorOut + ch * kChannelStride;
  float* D = rmsOn ? detector2 + ch * kChannelStride : out;

  const bool weighting = band.bs1770 || band.bs1770Head || band.bs1770Bass || band.sidechainEqOn;
  const bool spectral =
      (weighting || sidechainLowCutHz > 0.0f) && weightedFrame(*this, x, D, g, weighting, ch);
  rowScale(x, x, g, N);
  overlapAdd(*this, spectral ? D : x, D, ch);
  // The hold-release limiter of the finishing step limits this level (the
  // frame's samples are windowed, their own magnitude is not the signal's).
  // Past the overlap the level is the frame's own sample over its window,
  // trusted while the window is at least about a half: where it falls
  // towards the frame's end, whatever the band's filtering spread there
  // would read as a level many times the signal's; there it is taken with
  // that factor as a lower bound, and the next frame limits those samples
  // from its overlapped part.
  if (peakLimiter.on && peakLimiter.mode == kLimitHoldRelease) {
    float* L = limiterLevel[ch & 1];
    const int exact = hopOverHalf ? N : t;
    const int trusted = firstBeyondTrust(tailWindow, exact, N);
    std::memcpy(L, D, sizeof(float) * size_t(trusted));
    // The window falls towards the frame's end, so the untrusted samples
    // are its last ones: there as two row passes, D (2 / w2).
    const int end = endBeforeUntrustedTail(tailWindow, trusted, N);
    rowQuotient(L + end, kTrustedTailGain, tailWindow + end, N - end);
    rowProduct(L + end, D + end, L + end, N - end);
    for (int i = trusted; i < end; ++i) {
      const bool beyond = tailWindow[i] > kTrustedTailGain;
      L[i] = beyond ? D[i] * (kTrustedTailGain / tailWindow[i]) : D[i];
    }
    limiterTrusted[ch & 1] = trusted;
    limiterLevelFresh[ch & 1] = 1;
  }
  capPeakExcess(*this, D);
  // The traditional limiter of the finishing step reads the full-rate level.
  if (ceilingKind == 3 && altGain) {
    float* full = altGain + ch * kChannelStride;
    std::memcpy(full, D, sizeof(float) * size_t(N));
  }
  if (reducedRate) reduceControlSteps(*this, D, ch);
  const int n = N >> rateShift;
  if (rmsOn)
    runningRms(*this, D, out, n);
  else if (familyA && detector2)
    // The adaptive kernels' peak detector is the working detector itself.
    std::memmove(detector2 + ch * kChannelStride, D, sizeof(float) * size_t(n));
  if (!familyA) updateDropProtection(D, n, ch);
}

void DynamicsEngine::trackBandParameters(int ch) {
  const int e = bandCountA + bandCountB;
  const int bands = e + extraBand;
  for (int b = 0; b < kDynamicsBands; ++b) {
    const int k = bandChannelIndex(b, ch);
    if (b > 0 && b < bands && !bandActive[k])
      bandLevelRef[k] = bandLevelRef[bandChannelIndex(b - 1, ch)];
    const int paramBand = (extraBand && b == e) ? e - 2 : b;
    const float p = bandLevelParam[paramBand < 0 ? 0 : paramBand];
    if (bandLevelParamSeen[k] != p) {
      const float old = bandLevelParamSeen[k];
      bandLevelParamSeen[k] = p;
      if (old != 0.0f) {
        const float r = p / maxSelect(old, 0.0001f);
        bandLevelRef[k] *= r;
        if (r < 0.9f || r > 1.1f) bandSettle[k] *= 0.01f;
      }
    }
    bandActive[k] = b < bands ? 1 : 0;
  }
}

void DynamicsEngine::updateDropProtection(const float* in, int n, int ch) {
  const DynamicsSettings& s = *settings;
  // Both sums in order, eight samples a block on ARM's VFP (dsp/vfp_rows.h).
  const float sum = weightedSquaresInOrder(0.0f, rmsTimeWeights, in, n);
  const float weights = sumInOrder(0.0f, rmsTimeWeights, n);
  const float meanSquare = n > 0 ? sum / weights : std::nanf("");
  const int e = bandCountA + bandCountB;
  float depth = 0.0f;
  if (s.dropProtection && e > 0) {
    const float ut = s.dropThreshold, le = s.dropThresholdEnd, F = s.dropSpeedup;
    const bool agcForm = s.agcStage || s.fixedDrive;
    for (int b = 0; b < e; ++b) {
      const int k = bandChannelIndex(b, ch);
      const BandState& st = bandState[k];
      const float level = std::sqrt(st.heldGain * meanSquare) / bandLevelRef[k];
      if (!(level < ut)) continue;
      const float f = le >= ut ? 1.0f : 1.0f - maxSelect((level - le) / (ut - le), 0.0f);
      if (agcForm) {
        gateReleaseFactor[k] = 1.0f + f * (F - 1.0f);
        bandLevelRef[k] /= maxSelect(st.heldGain / st.curveGain, 1.0f);
        gateHoldA[k] = gateHoldB[k] = 1.0f;
      } else if (b >= bandCountA / 2) {
        gateReleaseFactor[k] = 1.0f;
      } else {
        gateReleaseFactor[k] = b == 1 ? 1.0f + f * (F - 1.0f) / 2.0f : 1.0f + f * (F - 1.0f);
      }
      if (b == 0) depth = f;
    }
  }
  if (gateStateReset[ch]) {
    gateState[ch] = depth;
    gateStateCopy[ch] = depth;
  } else {
    gateState[ch] = maxSelect(gateState[ch], depth);
    gateStateCopy[ch] = maxSelect(gateStateCopy[ch], depth);
  }
}

}  // namespace quillon
