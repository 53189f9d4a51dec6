#include "mpx_ip/codec/predictor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/turn_sine.h"

namespace quillon {

namespace {

constexpr double kErrorFloor = 2.2250738585072014e-308;

}  // namespace

WindowTable::WindowTable() {
  for (int32_t s = 0; s <= 16; ++s) {
    for (int32_t i = 0; i < 32; ++i) rows[s][i] = 1.0;
    for (int32_t i = 0; i < s; ++i) {
      double sine, cosine;
      sinCosTurns(static_cast<double>(i) / static_cast<double>(2 * s - 1), &sine, &cosine);
      const double w = 0.54 - 0.46 * cosine;
      rows[s][i] = w;
      rows[s][31 - i] = w;
    }
    for (int32_t i = 0; i < 32; ++i) rowsFloat[s][i] = static_cast<float>(rows[s][i]);
  }
}

template <class T>
void durbinRecursion(const T* r, int32_t order, T floor, T* c, bool regularised) {
  if (regularised) floor = std::max(T(1e-4), T(2e-4) * r[0]);
  auto limit = [regularised](T k) {
    return regularised ? std::min(T(0.9995), std::max(T(-0.9995), k)) : k;
  };
  const T k1 = limit((T(1) / std::max(r[0], floor)) * r[1]);
  T e = (T(1) - k1 * k1) * r[0];
  c[1] = k1;
  for (int32_t i = 2; i <= order; ++i) {
    T acc = 0;
    for (int32_t j = 1; j < i; ++j) acc += c[j] * r[i - j];
    const T inverse = T(1) / std::max(e, floor);
    const T ki = limit((r[i] - acc) * inverse);
    T next[16];
    for (int32_t j = 1; j < i; ++j) next[j] = c[j] - ki * c[i - j];
    for (int32_t j = 1; j < i; ++j) c[j] = next[j];
    c[i] = ki;
    e = e * (T(1) - ki * ki);
  }
}
template void durbinRecursion<double>(const double*, int32_t, double, double*, bool);
template void durbinRecursion<float>(const float*, int32_t, float, float*, bool);

const WindowTable& windowTable() {
  static const WindowTable table;
  return table;
}

DoublePredictor::DoublePredictor(int32_t ringLength, int32_t order, int32_t baseRow,
                                 int32_t rowOffset)
    : length(ringLength), order(order), baseRow(baseRow), rowOffset(rowOffset) {}

void DoublePredictor::push(double value) {
  samples[position] = value;
  position = (position + 1) & (length - 1);
  ++pushed;
}

void DoublePredictor::restart(int32_t count) {
  std::memset(samples, 0, sizeof samples);
  std::memset(window, 0, sizeof window);
  std::memset(a, 0, sizeof a);
  pushed = count;
  position = count & (length - 1);
}

void DoublePredictor::reload(const double* values, int32_t count) {
  restart(count);
  for (int32_t i = 0; i < count; ++i) samples[i] = values[i];
}

void DoublePredictor::analyse() {
  const int32_t n = std::min(pushed, length);
  const int32_t first = length - n;
  std::fill(window, window + length + 16, 0.0);
  // Oldest first into the last n positions.
  for (int32_t i = 0; i < n; ++i) {
    window[first + i] = samples[(position - n + i) & (length - 1)];
  }
  // The row grows with the history: base + min(n - offset, 16) / 2, the
  // difference taken unsigned, so that a history shorter than the offset
  // takes the last row.
  const uint32_t grown = std::min(static_cast<uint32_t>(n - rowOffset), 16u);
  const double* w = windowTable().rows[baseRow + static_cast<int32_t>(grown / 2)];
  for (int32_t j = 0; j < 16; ++j) window[first + j] *= w[j];
  for (int32_t j = 0; j < 16; ++j) window[length - 16 + j] *= w[16 + j];

  // Each lag sums its products in four lanes by position modulo 4 (the
  // lanes counted from the frame's end), added as (0 + 1) + (2 + 3): four
  // independent chains instead of one long one, the same order everywhere.
  for (int32_t k = 0; k <= order; ++k) {
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t m = length - 1;
    const int32_t stop = first + k;
    for (; m - 3 >= stop; m -= 4) {
      lane[0] += window[m] * window[m - k];
      lane[1] += window[m - 1] * window[m - 1 - k];
      lane[2] += window[m - 2] * window[m - 2 - k];
      lane[3] += window[m - 3] * window[m - 3 - k];
    }
    for (int32_t j = 0; m >= stop; --m, ++j) lane[j] += window[m] * window[m - k];
    r[k] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
  durbinRecursion(r, order, kErrorFloor, a);
}

double DoublePredictor::predict() {
  analyse();
  double prediction = 0.0;
  for (int32_t j = 1; j <= order; ++j) {
    prediction += a[j] * samples[(position - j) & (length - 1)];
  }
  return clampPrediction(prediction);
}

// ---------------------------------------------------------------------------

namespace {

constexpr float kFloatErrorFloor = 4.814825e-35f;

}  // namespace

FloatPredictor::FloatPredictor(const FloatPredictorShape& shape) : shape(shape) {}

void FloatPredictor::push(float value) {
  samples[position] = value;
  position = position + 1 == shape.length ? 0 : position + 1;
  ++pushed;
}

void FloatPredictor::restart(int32_t count) {
  std::memset(samples, 0, sizeof samples);
  std::memset(frame, 0, sizeof frame);
  std::memset(sums, 0, sizeof sums);
  std::memset(partial, 0, sizeof partial);
  std::memset(partialBuilt, 0, sizeof partialBuilt);
  std::memset(a, 0, sizeof a);
  std::memset(r, 0, sizeof r);
  pushed = count;
  position = count % shape.length;
  filling = false;
  last = previous = 0.0f;
}

void FloatPredictor::reload(const float* values, int32_t count) {
  restart(count);
  for (int32_t i = 0; i < count; ++i) samples[i] = values[i];
  last = count >= 1 ? values[count - 1] : 0.0f;
  previous = count >= 2 ? values[count - 2] : 0.0f;
}

// Frame positions [from, to) from the ring: position f holds the sample
// pushed length - f pushes ago (the newest at the frame's end).
void FloatPredictor::fillFrame(int32_t from, int32_t to) {
  float* const window = frame + kFront;
  int32_t slot = (position + from) % shape.length;
  for (int32_t f = from; f < to; ++f) {
    window[f] = samples[slot];
    slot = slot + 1 == shape.length ? 0 : slot + 1;
  }
}

// The leading taper from the first valid position (as far as there are
// samples), the trailing one over the frame's last positions.
void FloatPredictor::taperFrame(int32_t n) {
  float* const window = frame + kFront;
  const int32_t t = shape.taper, length = shape.length;
  const float* w = windowTable().rowsFloat[shape.growingRow ? std::min(n / 2, t) : t];
  const int32_t first = length - n;
  const int32_t lead = std::min(t, n);
  for (int32_t j = 0; j < lead; ++j) window[first + j] *= w[j];
  for (int32_t j = 0; j < t; ++j) window[length - t + j] *= w[32 - t + j];
}

// Products w[m] w[m - k] summed in float for m in [from, to).
static float edgeSum(const float* w, int32_t k, int32_t from, int32_t to) {
  float sum = 0.0f;
  for (int32_t m = from; m < to; ++m) sum += w[m] * w[m - k];
  return sum;
}

void FloatPredictor::directAutocorrelation(int32_t first) {
  const float* window = frame + kFront;
  for (int32_t k = 0; k <= shape.order; ++k) r[k] = edgeSum(window, k, first + k, shape.length);
}

// A filling main ring from 40 samples on: per alignment class of the first
// valid position, sums over the frame's middle carried four samples on.
void FloatPredictor::fillingAutocorrelation(int32_t n) {
  float* const window = frame + kFront;
  const int32_t length = shape.length, trailing = shape.sumsEnd + 1;
  const int32_t first = length - n;
  const int32_t a0 = first / 4 * 4;
  // Positions in front of the samples (down to 12 before a0) read as zero.
  for (int32_t f = a0 - kFront; f < first; ++f) window[f] = 0.0f;
  const int32_t c = first % 4;
  for (int32_t g = 0; g * 4 <= shape.order; ++g) {
    const int32_t lags = std::min(shape.order + 1, 4 * g + 4);
    for (int32_t k = 4 * g; k < lags; ++k) {
      if (!partialBuilt[c][g]) {
        partial[c][k] = edgeSum(window, k, a0 + 12, trailing);
      } else {
        partial[c][k] += edgeSum(window, k, trailing - 4, trailing);
      }
      r[k] =
          (partial[c][k] + edgeSum(window, k, a0, a0 + 12)) + edgeSum(window, k, trailing, length);
    }
    partialBuilt[c][g] = true;
  }
}

// A full ring: the sums of the middle plus both tapered edges, then the
// sums moved on by one position for the next sample.
void FloatPredictor::runningAutocorrelation(int32_t n) {
  float* const window = frame + kFront;
  const int32_t length = shape.length, order = shape.order, trailing = shape.sumsEnd + 1;
  if (filling) {
    fillFrame(0, length);
    taperFrame(n);
    for (int32_t k = 0; k <= order; ++k) {
      if (shape.doubleSums) {
        double sum = 0.0;
        for (int32_t m = sumStart(k); m <= shape.sumsEnd; ++m) {
          sum += static_cast<double>(window[m]) * static_cast<double>(window[m - k]);
        }
        sums[k] = sum;
      } else {
        sums[k] = edgeSum(window, k, sumStart(k), trailing);
      }
    }
    filling = false;
  } else {
    // Only the edges change beyond what the sums carry.
    fillFrame(0, sumStart(order) + 1);
    fillFrame(trailing - order - 1, length);
    taperFrame(n);
  }
  for (int32_t k = 0; k <= order; ++k) {
    const float lead = edgeSum(window, k, k, sumStart(k));
    const float trail = edgeSum(window, k, trailing, length);
    r[k] = (static_cast<float>(sums[k]) + lead) + trail;
  }
  for (int32_t k = 0; k <= order; ++k) {
    const int32_t g = sumStart(k);
    const float entering = window[trailing] * window[trailing - k];
    const float leaving = window[g] * window[g - k];
    if (shape.doubleSums) {
      sums[k] = sums[k] + static_cast<double>(entering) - static_cast<double>(leaving);
    } else {
      sums[k] = (static_cast<float>(sums[k]) + entering) - leaving;
    }
  }
}

void FloatPredictor::analyse() {
  const int32_t length = shape.length;
  const int32_t n = std::min(pushed, length);
  const int32_t first = length - n;
  if (shape.sumsBase > 0 && n == length) {
    runningAutocorrelation(n);
  } else {
    filling = true;
    fillFrame(first, length);
    taperFrame(n);
    if (shape.fillingSums && n >= 40) {
      fillingAutocorrelation(n);
    } else {
      directAutocorrelation(first);
    }
  }
  durbinRecursion(r, shape.order, kFloatErrorFloor, a, shape.regularised);
}

float FloatPredictor::predict() {
  analyse();
  float prediction = 0.0f;
  for (int32_t j = 1; j <= shape.order; ++j) prediction += a[j] * recent(j);
  if (std::fabs(prediction) > 3.0f) {
    // A runaway filter: continue the last two predictions instead, but
    // never past the last one nor across zero.
    const float c = last;
    const float e = (c - previous) + c;
    prediction = e * c < 0.0f ? 0.0f : (std::fabs(e) > std::fabs(c) ? c : e);
  }
  previous = last;
  last = clampPrediction(prediction);
  return last;
}

}  // namespace quillon
