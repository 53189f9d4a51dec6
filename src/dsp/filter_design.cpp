/*
 * Turns a dB curve stored on a logarithmic frequency axis into values at the linear frequencies of
 * transforms, displays and a fixed design grid. The request functions read the curve through
 * valueAt and compare a stamp, the sum of the two change counters, with the one designData
 * remembers. Design ids, display and grid have separate stamps, so a request of one kind does not
 * hide a change from the others.
 */
#include "dsp/filter_design.h"

#include <algorithm>
#include <cmath>

#include "runtime/messages.h"

namespace quillon {

namespace {

constexpr float kLowestHz = 10.0f;
constexpr float kSpan = 2400.0f;  // 24 kHz / 10 Hz
constexpr float kLimitDb = 100.0f;
constexpr int32_t kGridSize = 16384;
constexpr int32_t kGridLast = kGridSize / 2;
constexpr float kGridHoldHz = 48000.0f;
// Largest step between neighbouring grid values: a delay or gain curve that
// jumps faster than this makes a filter with long pre- and post-ringing.
constexpr float kGridMaxStep = 1.8125f;

// Three-point [1 2 1] / 4 smoothing in place; the end values are kept.
void smoothNeighbours(float* v, int32_t n) {
  // v[k - 1] is already overwritten when bin k is computed, so its old value is carried along: 0,
  // 0, 4, 0, 0 becomes 0, 1, 2, 1, 0.
  float previous = v[0];
  for (int32_t k = 1; k + 1 < n; ++k) {
    const float current = v[k];
    v[k] = 0.25f * previous + 0.5f * current + 0.25f * v[k + 1];
    previous = current;
  }
}

// Each value kept within kGridMaxStep of the one before it.
void limitSteps(float* v, int32_t n) {
  // The limit runs forward from v[0] against already limited values, so a jump from 0 to 10 dB
  // takes six steps: 1.8125, 3.625, 5.4375, 7.25, 9.0625, 10.
  for (int32_t k = 1; k < n; ++k)
    v[k] = std::clamp(v[k], v[k - 1] - kGridMaxStep, v[k - 1] + kGridMaxStep);
}

}  // namespace

FilterDesign::FilterDesign()
    : points{},
      changeCounter(0),
      sourceCounter(0),
      displayRange(9),
      optionFlag(0),
      count(kPoints),
      responseFloor(0.0f),
      spare(0),
      designData(&tracking),
      tracking{} {
  std::fill(tracking.counter, tracking.counter + kTrackedDesigns, -1);
  tracking.displayCounter = -1;
  tracking.gridCounter = -1;
  tracking.gridRate = -1.0f;
}

void FilterDesign::setParameter(float value) {
  if (value == responseFloor) return;
  responseFloor = value;
  ++changeCounter;
}

float FilterDesign::valueAt(float hz) const {
  const int32_t n = std::clamp(count, int32_t{2}, int32_t{kPoints});
  // About 490 Hz lies half way along the axis and gives position 128 of 256. 24 kHz gives 256, is
  // clamped to 255 and reads the last point through i = 254 and fraction 1.
  float position = hz > kLowestHz ? std::log(hz / kLowestHz) / std::log(kSpan) * n : 0.0f;
  position = std::clamp(position, 0.0f, float(n - 1));
  const int32_t i = std::min(static_cast<int32_t>(position), n - 2);
  const float fraction = position - float(i);
  const float v = points[i] + fraction * (points[i + 1] - points[i]);
  return std::clamp(v, -kLimitDb, kLimitDb);
}

bool FilterDesign::update(int32_t n, float* out, int32_t designId, bool force, float rate) {
  if (designId < 0 || designId >= kTrackedDesigns) {
    reportAssertion("FilterDesign::update: designId < 256");
    return false;
  }
  const int32_t stamp = changeCounter + sourceCounter;
  Tracking& t = *designData;
  // Callers sharing an id share this memory: after one has taken a change, the other gets false
  // for the same n and rate.
  if (!force && t.counter[designId] == stamp && t.size[designId] == n && t.rate[designId] == rate)
    return false;
  t.counter[designId] = stamp;
  t.size[designId] = n;
  t.rate[designId] = rate;
  for (int32_t k = 0; k <= n / 2; ++k) out[k] = valueAt(float(k) * rate / float(n));
  return true;
}

bool FilterDesign::computeResponse(float* out, uint8_t kind, float rate) {
  const int32_t stamp = changeCounter + sourceCounter;
  Tracking& t = *designData;
  const bool changed = t.displayCounter != stamp || t.displayRate != rate || t.displayKind != kind;
  t.displayCounter = stamp;
  t.displayRate = rate;
  t.displayKind = kind;
  for (int32_t i = 0; i < kDisplayValues; ++i) {
    // 4,094 is twice the last index, so value 2,047 falls on rate / 2.
    float v = valueAt(float(i) * rate / 4094.0f);
    out[i] = kind ? std::max(v, responseFloor) : v;
  }
  return changed;
}

bool FilterDesign::updateVariant(float* out, float rate) {
  const int32_t stamp = changeCounter + sourceCounter;
  Tracking& t = *designData;
  if (t.gridCounter == stamp && t.gridRate == rate) return false;
  t.gridCounter = stamp;
  t.gridRate = rate;
  for (int32_t k = 0; k < kGridLast; ++k) out[k] = valueAt(float(k) * rate / float(kGridSize));
  smoothNeighbours(out, kGridLast);
  limitSteps(out, kGridLast);
  // At 192 kHz bin 4,096 is the first to repeat its neighbour; at 96 kHz the loop holds nothing.
  for (int32_t k = 1; k < kGridLast; ++k)
    if (float(k) * rate / float(kGridSize) >= kGridHoldHz) out[k] = out[k - 1];
  out[kGridLast] = out[kGridLast - 1];
  return true;
}

}  // namespace quillon
