#include "mpx_ip/codec/predictor.h"

#include <algorithm>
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
  }
}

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
  double r[kMaxOrder + 1];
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
  double c[kMaxOrder + 1] = {};
  double k1 = (1.0 / std::max(r[0], kErrorFloor)) * r[1];
  double e = (1.0 - k1 * k1) * r[0];
  c[1] = k1;
  for (int32_t i = 2; i <= order; ++i) {
    double acc = 0.0;
    for (int32_t j = 1; j < i; ++j) acc += c[j] * r[i - j];
    const double inverse = 1.0 / std::max(e, kErrorFloor);
    const double ki = (r[i] - acc) * inverse;
    double next[kMaxOrder + 1];
    for (int32_t j = 1; j < i; ++j) next[j] = c[j] - ki * c[i - j];
    for (int32_t j = 1; j < i; ++j) c[j] = next[j];
    c[i] = ki;
    e = e * (1.0 - ki * ki);
  }
  std::memcpy(a, c, sizeof a);
}

double DoublePredictor::predict() {
  analyse();
  double prediction = 0.0;
  for (int32_t j = 1; j <= order; ++j) {
    prediction += a[j] * samples[(position - j) & (length - 1)];
  }
  prediction = prediction > 1.5 ? 1.5 : prediction;
  prediction = prediction >= -1.5 ? prediction : -1.5;
  return prediction;
}

}  // namespace quillon
