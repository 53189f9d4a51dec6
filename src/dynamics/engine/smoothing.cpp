// Gain smoothing: a centred moving average over about one period of the
// low-pass frequency, then a two-point look-ahead minimum.
#include <cmath>
#include <cstring>

#include "dynamics/engine.h"
#include "dynamics/numeric.h"

namespace quillon {

void DynamicsEngine::applyBandStep(const float* source, float* destination, int ch, int w) {
  const int n = blockSize >> rateShift;
  const float* src = source + ch * kChannelStride;
  float* dst = destination + ch * kChannelStride;
  float sum = 0.0f;
  for (int i = 0; i < w; ++i) sum += src[i];
  for (int i = 0; i < w; ++i) {
    sum += src[i + w];
    dst[i] = sum / float(i + w + 1);
  }
  const float inv = 1.0f / float(2 * w + 1);
  for (int i = w; i < n - w; ++i) {
    sum += src[i + w];
    dst[i] = sum * inv;
    sum -= src[i - w];
  }
  for (int i = n - w; i < n; ++i) {
    dst[i] = sum / float(2 * w - (i - (n - w)));
    sum -= src[i - w];
  }
}

namespace {

// Look-ahead, half width of the moving average and block length, all at the
// processing rate.
struct SmoothingLengths {
  int lookahead, halfWidth, samples;
};

SmoothingLengths smoothingLengths(const DynamicsEngine& e) {
  const DynamicsSettings& s = *e.settings;
  const float perMs = e.sampleRate * 0.001f;
  int la = truncSatI32(std::fma(s.lookaheadMs, perMs, 0.5f));
  la = (la + 4) & ~7;
  int w = truncSatI32((e.sampleRate * 0.5f) / s.lowpassHz);
  if (w > e.blockSize / 4) w = e.blockSize / 4;
  w = (w + 4) & ~7;
  // The rate's shift as a mask, never a shift under a condition (nor a
  // select, which the compiler turns back into one): GCC 12 for ARM pairs
  // la and w into one vector and, for a vector shift that runs on one
  // branch only, emits a shift by zero, so the lengths stayed at the full
  // rate.
  const int shift = e.rateShift & -int(e.reducedRate != 0);
  return {la >> shift, w >> shift, e.blockSize >> shift};
}

}  // namespace

static void smoothPair(DynamicsEngine& e, const float* source, float* destination, int ch,
                       const SmoothingLengths& len) {
  const int n = len.samples;
  if (len.halfWidth > 0) {
    e.applyBandStep(source, destination, ch, len.halfWidth);
  } else {
    const float* src = source + ch * kChannelStride;
    float* dst = destination + ch * kChannelStride;
    // The bits as they are (32-bit ARM's compiler copied them a float at a
    // time, four instructions each).
    if (n > 0) std::memmove(dst, src, sizeof(float) * size_t(n));
  }
  const DynamicsSettings& s = *e.settings;
  const int la = len.lookahead;
  if (la > 0 && (!s.agcStage || s.jumpProtection)) {
    float* d = destination + ch * kChannelStride;
    for (int i = 0; i < n - la; ++i) d[i] = minSelect(d[i], d[i + la]);
    const float last = d[n - 1];
    for (int i = n - la > 0 ? n - la : 0; i < n; ++i) d[i] = minSelect(d[i], last);
  }
}

void DynamicsEngine::bandStep(int ch) {
  const SmoothingLengths len = smoothingLengths(*this);
  if (altGainActive[ch] && altGain && altSmoothedGain)
    smoothPair(*this, altGain, altSmoothedGain, ch, len);
  smoothPair(*this, bandGain[0], smoothedGain, ch, len);
}

void DynamicsEngine::bandStepAlt(int ch, bool secondBand) {
  if (!secondBand) {
    bandStep(ch);
    return;
  }
  smoothPair(*this, bandGain[1], smoothedGain2, ch, smoothingLengths(*this));
}

}  // namespace quillon
