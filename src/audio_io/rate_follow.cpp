#include "audio_io/rate_follow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/aligned.h"

namespace quillon {

namespace {

constexpr int32_t kRingMask = kTrackerRingSize - 1;
// The trimmed mean: the central 206 of the 1024 sorted measurements.
constexpr int32_t kTrimFirst = 409;
constexpr int32_t kTrimCount = 206;

template <typename T>
T* createAligned() {
  void* block = alignedAllocOrDie(sizeof(T), "rate follow");
  return new (block) T();
}

template <typename T>
T clampTo(T value, T low, T high) {
  // NaN goes to the low bound, so a broken input cannot poison the loop.
  return value > low ? (value < high ? value : high) : low;
}

// Four-lane sum in one fixed order, whether the compiler vectorises it or not.
float laneSum(const float* x, int32_t n) {
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const int32_t whole = n & ~3;
  for (int32_t k = 0; k < whole; k += 4)
    for (int32_t l = 0; l < 4; ++l) lane[l] += x[k + l];
  for (int32_t l = 0; l < (n & 3); ++l) lane[l] += x[whole + l];
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

int64_t steadyClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Rebuilds the sorted copy not in use from the one in use with the newest
// measurement in place of the one it replaced.
void updateSorted(RateTracker& t, float newest, float replaced) {
  const float* src = t.sorted[t.sortedInUse];
  float* dst = t.sorted[1 - t.sortedInUse];
  const int32_t n = kTrackerRingSize;
  const int32_t out = static_cast<int32_t>(std::lower_bound(src, src + n, replaced) - src);
  const int32_t in = static_cast<int32_t>(std::upper_bound(src, src + n, newest) - src);
  if (out == n || src[out] != replaced) {
    // The copy no longer holds the ring's values (it cannot happen while
    // only this function writes them); sort the ring afresh.
    std::copy(t.measurements, t.measurements + n, dst);
    std::sort(dst, dst + n);
  } else if (in <= out) {
    std::copy(src, src + in, dst);
    dst[in] = newest;
    std::copy(src + in, src + out, dst + in + 1);
    std::copy(src + out + 1, src + n, dst + out + 1);
  } else {
    std::copy(src, src + out, dst);
    std::copy(src + out + 1, src + in, dst + out);
    dst[in - 1] = newest;
    std::copy(src + in, src + n, dst + in);
  }
  t.sortedInUse = 1 - t.sortedInUse;
}

void resetTracker(RateTracker& t, ConverterParams& p) {
  t.resetRequest.store(false, std::memory_order_relaxed);
  t.lastReference = p.referenceValue;
  t.fedSeconds = 0.0f;
  p.loopGain = 2.0f;
  t.updateCount = 0;
  t.startValue = 2.0f;
  std::fill(t.measurements, t.measurements + kTrackerRingSize, 1.0f);
  std::fill(t.sorted[0], t.sorted[0] + kTrackerRingSize, 1.0f);
  std::fill(t.sorted[1], t.sorted[1] + kTrackerRingSize, 1.0f);
  std::fill(t.fills, t.fills + kTrackerRingSize, 0.5f);
  t.ringFull = false;
  t.firstFill = true;
  // The ring index runs on, so the ring counts as full at its next wrap.
}

}  // namespace

void TrackerDeleter::operator()(RateTracker* tracker) const {
  if (!tracker) return;
  tracker->~RateTracker();
  alignedFree(tracker);
}

RateTrackerPtr createRateTracker() {
  RateTrackerPtr tracker(createAligned<RateTracker>());
  tracker->design.sinc = sharedSincTable();
  tracker->design.sincByPhase = sharedSincPhaseTable();
  return tracker;
}

void writeFrames(RateTracker& t, int32_t frames, const float* left, const float* right,
                 ptrdiff_t stride, float gainLeft, float gainRight) {
  writeFrames(t.design, frames, left, right, stride, gainLeft, gainRight);
  t.fedSeconds += static_cast<float>(std::clamp(frames, 0, kResamplerFifoFrames)) /
                  std::max(t.scaleValue, 1.0f);
}

void trackRate(RateTracker& tracker, ConverterParams& params, float v, float y, float z,
               double r0) {
  trackRateAt(tracker, params, v, y, z, r0, steadyClockNs());
}

void trackRateAt(RateTracker& t, ConverterParams& p, float v, float y, float z, double r0,
                 int64_t nowNs) {
  const float r = r0 >= 0.5 && r0 <= 2.0 ? static_cast<float>(r0) : 1.0f;
  t.scaleValue = v;
  p.fillMeasure = y;

  // Tables at ratio 1; the steps below set the ratio. A tap count below 2 is
  // designed as 2 and compared as 2, so it does not redesign every block.
  const int32_t taps = std::max(p.tapCount, 2);
  if (t.rebuildRequest.load(std::memory_order_relaxed) || t.tapsInUse != taps) {
    t.tapsInUse = taps;
    setupResampler(t.design, taps, true, v, v);
    t.rebuildRequest.store(false, std::memory_order_relaxed);
  }

  const int64_t pause = (nowNs - t.lastUpdateNs) / 1000000000;
  t.lastUpdateNs = nowNs;
  const int32_t i = t.ringIndex & kRingMask;
  float yFill = y;
  if (pause < -1 || pause > 10 || p.referenceValue != t.lastReference ||
      t.resetRequest.load(std::memory_order_relaxed)) {
    resetTracker(t, p);
    t.fills[i] = y;
  } else {
    const float yOld = t.fills[i];
    t.fills[i] = y;
    if (t.ringFull) {
      // The fill's change over the last 1024 steps anticipates where the
      // fill is heading; it enters gradually after a reset and in the
      // proportion by which the correction has shrunk since then.
      float d = y - yOld;
      if (t.firstFill) {
        d *= static_cast<float>(i) / kTrackerRingSize;
        if (i == kTrackerRingSize - 1) t.firstFill = false;
      }
      const float then = t.factors[i];
      const float previous = t.factors[(i - 1) & kRingMask];
      if (std::fabs(then - 1.0f) > 0.000001f)
        d *= clampTo((previous - 1.0f) / (then - 1.0f), 0.0f, 1.0f);
      yFill = y + 0.5f * d;
    }
  }

  // Measurement, 1 at the nominal fill.
  const float m = clampTo(2.0f * yFill - p.referenceValue / std::max(z, 0.000001f), 0.0f, 2.0f);
  const float replaced = t.measurements[i];
  t.measurements[i] = m;
  updateSorted(t, m, replaced);

  const float trimmed = laneSum(t.sorted[t.sortedInUse] + kTrimFirst, kTrimCount) / kTrimCount;
  p.estimate = trimmed;
  t.ringIndex = (i + 1) & kRingMask;
  if (t.ringIndex == 0) t.ringFull = true;

  // The trimmed mean, pulled towards 1 by the plain mean.
  const float mean = laneSum(t.measurements, kTrackerRingSize) / kTrackerRingSize;
  float x = trimmed;
  if (x > 1.0f) x = std::min(x, std::max(mean, 1.0f));
  if (x < 1.0f) x = std::max(x, std::min(mean, 1.0f));

  // No proportional correction while the newest measurement lies on the
  // other side of 1: the fill is already turning.
  float e = 0.0f;
  float w = 0.0f;
  if (!(x == 1.0f || (x > 1.0f && m < 1.0f) || (x < 1.0f && m > 1.0f))) {
    e = x - 1.0f;
    w = std::min(2.0f * std::fabs(x - 1.0f), 1.0f);
  }
  const float aMin = p.minimumGain;
  const float excess = std::max(p.loopGain - 1.0f, 0.0f);
  const float a = std::max(p.gainScale * excess * std::sqrt(std::min(2.0f * excess, 1.0f)), aMin);
  float k = 1.0f + e * w * a;
  if (x > 1.0f) k = std::max(k, 1.0f + aMin * (x - 1.0f));
  if (x < 1.0f) k = std::min(k, 1.0f + aMin * (x - 1.0f));

  const float limit = 1.0f + p.factorLimit;
  const float f = clampTo(k, 1.0f / limit, limit);
  t.factors[i] = f;
  p.correctionFactor = f;
  const float margin = 1.0f + p.factorLimit + p.ratioMargin;
  const float s = clampTo(r * f, 1.0f / margin, margin);
  p.correctedRatio = s;
  p.ratioQuotient = s / f;
  p.clockRatio = r;

  // A step above 1 drains the FIFO faster, so a fill above nominal raises it.
  const float s2 = clampTo(s, 0.5f, 2.0f);
  if (v > 0.0f) {
    t.design.cutoff = std::min(1.0f, 1.0f / s2);
    t.design.step = std::max(s2, 0.001f);
  } else {
    t.design.cutoff = 1.0f;
    t.design.step = 1.0f;
  }

  // After the warm-up the loop gain follows the smallest deviation seen.
  if (t.fedSeconds > 20.0f) {
    ++t.updateCount;
    if (t.updateCount > 2048) {
      const float u = std::max(x, 1.0f / x);
      if (t.startValue > u) {
        p.loopGain = p.loopGain * u / t.startValue;
        t.startValue = u;
      }
    }
  }
}

bool decideTracking(int32_t mode, bool current, bool automatic) {
  switch (mode) {
    case 0:
      return automatic;
    case 1:
      return true;
    case 2:
      return false;
    default:
      return current;
  }
}

FillMeasure inputFillMeasure(int32_t backlogFrames, float v, float baseFill, float fillScale) {
  if (baseFill >= 0.0f && fillScale > 0.0f && v > 0.0f)
    return {(static_cast<float>(std::max(backlogFrames, 0)) / v + baseFill) / fillScale * 0.5f,
            fillScale};
  return {0.5f, fillScale > 0.0f ? fillScale : 1.0f};
}

double clockRatioOf(double referenceRatio, double ownRatio) {
  return referenceRatio > 0.0 && ownRatio > 0.0 ? referenceRatio / ownRatio : 1.0;
}

void stopTracking(ConverterParams& p) {
  p.estimate = 1.0f;
  p.correctionFactor = 1.0f;
  p.clockRatio = 1.0f;
  p.ratioQuotient = 1.0f;
  p.fillMeasure = 1.0f;
  p.tracking = 0;
  p.loopGain = 1.0f;
}

}  // namespace quillon
