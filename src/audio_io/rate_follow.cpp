#include "audio_io/rate_follow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/aligned.h"

namespace quillon {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kFifoMask = kResamplerFifoFrames - 1;
constexpr int32_t kRingMask = kTrackerRingSize - 1;
// The trimmed mean: the central 206 of the 1024 sorted measurements.
constexpr int32_t kTrimFirst = 409;
constexpr int32_t kTrimCount = 206;

// sin(y) (first = 1) or cos(y) (first = 0) for |y| <= pi/4 by the Taylor
// series up to y^(first + 20) / (first + 20)!, in double precision and one
// fixed order: the tables come out in the same bits on every machine, which
// the libraries' sin and cos (with or without fused steps) do not promise. The
// terms left out are below 1e-22. The factorials are exact in double.
double taylor(double y, int32_t first) {
  constexpr int32_t kTerms = 11;
  double inverse[kTerms];  // 1/n! for n = first, first + 2, ...
  double factorial = 1.0;  // n!
  int32_t n = 0;
  for (int32_t term = 0; term < kTerms; ++term) {
    while (n < first + 2 * term) factorial *= ++n;
    inverse[term] = 1.0 / factorial;
  }
  const double y2 = y * y;
  double sum = 0.0;
  for (int32_t term = kTerms - 1; term >= 0; --term)
    sum = sum * y2 + (term % 2 == 0 ? inverse[term] : -inverse[term]);
  return first == 1 ? sum * y : sum;
}

double taylorSin(double y) { return taylor(y, 1); }
double taylorCos(double y) { return taylor(y, 0); }

// sin(pi t) for |t| <= 1/2, reduced to |pi t'| <= pi/4 (exact steps).
double sinPiHalf(double t) {
  const double a = std::fabs(t);
  const double v = a <= 0.25 ? taylorSin(kPi * a) : taylorCos(kPi * (0.5 - a));
  return t < 0.0 ? -v : v;
}

// sin(pi k / 256) for k = 0..128, the quarter wave of every sinc value.
struct QuarterWave {
  double value[129];
  QuarterWave() {
    for (int32_t k = 0; k <= 128; ++k) value[k] = sinPiHalf(k / 256.0);
  }
};

const float* buildSincTable() {
  auto* table = static_cast<float*>(
      alignedAllocOrDie(sizeof(float) * static_cast<size_t>(kSincTableEntries), "sinc table"));
  const QuarterWave quarter;
  for (int32_t i = -kSincCentre; i < kSincCentre; ++i) {
    if (i == 0) {
      table[kSincCentre] = 1.0f;
      continue;
    }
    // sin(pi i / 256) from the quarter wave: the period is 512 steps, the
    // second half is the first negated, each half is symmetric about 128.
    int32_t r = i % 512;
    if (r < 0) r += 512;
    double sign = 1.0;
    if (r >= 256) {
      r -= 256;
      sign = -1.0;
    }
    if (r > 128) r = 256 - r;
    const double x = i / static_cast<double>(kSincStepsPerUnit);
    table[kSincCentre + i] = static_cast<float>(sign * quarter.value[r] / (kPi * x));
  }
  return table;
}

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

int64_t monotonicNs() {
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

void AlignedDeleter::operator()(ResamplerDesign* design) const {
  if (!design) return;
  design->~ResamplerDesign();
  alignedFree(design);
}

void AlignedDeleter::operator()(RateTracker* tracker) const {
  if (!tracker) return;
  tracker->~RateTracker();
  alignedFree(tracker);
}

const float* sharedSincTable() {
  static const float* const table = buildSincTable();
  return table;
}

ResamplerDesignPtr createResamplerDesign() {
  ResamplerDesignPtr design(createAligned<ResamplerDesign>());
  design->sinc = sharedSincTable();
  return design;
}

RateTrackerPtr createRateTracker() {
  RateTrackerPtr tracker(createAligned<RateTracker>());
  tracker->design.sinc = sharedSincTable();
  return tracker;
}

void setupResampler(ResamplerDesign& d, int32_t n, bool buildTables, double inputRate,
                    double outputRate) {
  const bool valid = inputRate > 0.0 && outputRate > 0.0;
  const double ratio = valid ? outputRate / inputRate : 1.0;
  const float cutoff = valid && ratio <= 1.0 ? static_cast<float>(ratio) : 1.0f;
  const float step = valid ? std::max(static_cast<float>(inputRate / outputRate), 0.001f) : 1.0f;
  const double length = std::floor(n / static_cast<double>(cutoff) + 0.5);
  const int32_t h = static_cast<int32_t>(std::clamp(length, 1.0, double(kResamplerMaxHalfLength)));
  d.cutoff = cutoff;
  d.step = step;
  d.halfLength = h;
  d.writeIndex = 0;
  d.readPosition = 0.0;
  d.sinc = sharedSincTable();
  if (!buildTables) return;
  // Raised-cosine window over 2h + 1 taps: 1 at the centre, reaching 0 at
  // |k| = h + 1, one tap beyond each end.
  for (int32_t k = -h; k <= h; ++k) {
    const double t = 1.0 - std::abs(k) / static_cast<double>(h + 1);
    d.window[k + h] = static_cast<float>((1.0 - sinPiHalf(0.5 - t)) / 2.0);
  }
}

void writeFrames(ResamplerDesign& d, int32_t frames, const float* left, const float* right,
                 ptrdiff_t stride, float gainLeft, float gainRight) {
  frames = std::clamp(frames, 0, kResamplerFifoFrames);
  int32_t w = d.writeIndex & kFifoMask;
  int32_t done = 0;
  while (done < frames) {
    const int32_t run = std::min(frames - done, kResamplerFifoFrames - w);
    float* out = d.fifo + 2 * w;
    const float* l = left + done * stride;
    for (int32_t k = 0; k < run; ++k) out[2 * k] = l[k * stride] * gainLeft;
    if (right) {
      const float* r = right + done * stride;
      for (int32_t k = 0; k < run; ++k) out[2 * k + 1] = r[k * stride] * gainRight;
    }
    done += run;
    w = (w + run) & kFifoMask;
  }
  d.writeIndex = w;
}

void writeFrames(RateTracker& t, int32_t frames, const float* left, const float* right,
                 ptrdiff_t stride, float gainLeft, float gainRight) {
  writeFrames(t.design, frames, left, right, stride, gainLeft, gainRight);
  t.fedSeconds += static_cast<float>(std::clamp(frames, 0, kResamplerFifoFrames)) /
                  std::max(t.scaleValue, 1.0f);
}

int32_t producibleFrames(const ResamplerDesign& d) {
  if (!(d.step > 0.0f)) return 0;
  const int32_t ahead =
      (d.writeIndex - static_cast<int32_t>(d.readPosition) - d.halfLength) & kFifoMask;
  // Read in the same window as framesToTake: more than half the FIFO ahead is
  // the read side ahead of what was written (fewer frames than the taps need,
  // as right after a design), not a FIFO that is nearly full.
  if (ahead >= kResamplerFifoFrames / 2) return 0;
  const int32_t p = static_cast<int32_t>(ahead / static_cast<double>(d.step)) - 1;
  return std::max(p, 0);
}

int32_t framesToTake(const ResamplerDesign& d, int32_t n) {
  double e = d.writeIndex - d.readPosition - d.halfLength;
  if (e < -16384.0) e += kResamplerFifoFrames;
  if (e > 16384.0) e -= kResamplerFifoFrames;
  return static_cast<int32_t>(static_cast<double>(d.step) * n - e + 1.5);
}

void readFrames(ResamplerDesign& d, int32_t count, float* left, float* right, ptrdiff_t stride) {
  const int32_t h = std::clamp(d.halfLength, 0, kResamplerMaxHalfLength);
  const int32_t taps = 2 * h + 1;
  // Whole groups of four taps; the taps past 2h weigh 0, which adds nothing.
  const int32_t padded = (taps + 3) & ~3;
  const double cutoff = d.cutoff;
  const double step = d.step;
  const float* sinc = d.sinc ? d.sinc : sharedSincTable();
  const float* window = d.window;
  // The sinc argument of tap j is (base - h - pos) x c + j x c: the second
  // term is the same for every frame of the call, and adding it rather than
  // stepping by c leaves the taps independent of each other.
  alignas(64) double tapOffset[kResamplerWindowEntries];
  for (int32_t j = 0; j < taps; ++j) tapOffset[j] = j * cutoff;
  alignas(64) float weight[kResamplerWindowEntries];
  // Each weight twice (left, right) so that the accumulation below is one
  // element-wise multiply-add over the interleaved FIFO frames.
  alignas(64) float pairs[2 * kResamplerWindowEntries];
  alignas(64) float wrapped[2 * kResamplerWindowEntries];
  for (int32_t j = taps; j < padded; ++j) weight[j] = 0.0f;
  double pos = d.readPosition;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t base = static_cast<int32_t>(pos);
    const double u = (static_cast<double>(base - h) - pos) * cutoff;
    for (int32_t j = 0; j < taps; ++j) {
      const double f = kSincCentre + kSincStepsPerUnit * (u + tapOffset[j]);
      const int32_t t = static_cast<int32_t>(f);
      const float a = static_cast<float>(f - t);
      weight[j] = (sinc[t] * (1.0f - a) + sinc[t + 1] * a) * window[j];
    }
    for (int32_t j = 0; j < padded; ++j) {
      pairs[2 * j] = weight[j];
      pairs[2 * j + 1] = weight[j];
    }
    const int32_t first = (base - h) & kFifoMask;
    const float* src = d.fifo + 2 * first;
    if (first + padded > kResamplerFifoFrames) {
      const int32_t run = kResamplerFifoFrames - first;
      std::memcpy(wrapped, src, sizeof(float) * 2 * run);
      std::memcpy(wrapped + 2 * run, d.fifo, sizeof(float) * 2 * (padded - run));
      src = wrapped;
    }
    // Lanes: frame j mod 4, channel; summed in one fixed order below.
    float acc[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float norm[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t g = 0; g < 2 * padded; g += 8)
      for (int32_t l = 0; l < 8; ++l) acc[l] += pairs[g + l] * src[g + l];
    for (int32_t g = 0; g < padded; g += 4)
      for (int32_t l = 0; l < 4; ++l) norm[l] += weight[g + l];
    const float sum = (norm[0] + norm[1]) + (norm[2] + norm[3]);
    const float scale = sum != 0.0f ? 1.0f / sum : 0.0f;
    left[k * stride] = ((acc[0] + acc[2]) + (acc[4] + acc[6])) * scale;
    if (right) right[k * stride] = ((acc[1] + acc[3]) + (acc[5] + acc[7])) * scale;
    pos += step;
    if (pos >= kResamplerFifoFrames) pos -= kResamplerFifoFrames;
  }
  d.readPosition = pos;
}

void trackRate(RateTracker& tracker, ConverterParams& params, float v, float y, float z,
               double r0) {
  trackRateAt(tracker, params, v, y, z, r0, monotonicNs());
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
