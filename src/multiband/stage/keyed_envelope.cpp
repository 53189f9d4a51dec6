/*
 * Rectifies and one-pole smooths a channel's windowed frame into a per-sample key, while the
 * caller holds the level and overlap tail between frames.
 */
#include "multiband/stage/keyed_envelope.h"

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

float keyOf(float e, float low, float span) {
  return std::min(std::max(e - low, 0.0f) / span, 1.0f);
}

}  // namespace

void keyedEnvelope(const float* in, int32_t n, int32_t t, const KeyWindows& w, float c, float low,
                   float span, float& envelope, float* tail, float* key) {
  float e = envelope;
  // The negated test also catches NaN, which fails both comparisons.
  if (!(e >= 0.0f && e <= 1.0e13f)) e = 0.0f;
  const float a = 1.0f - c;
  span = std::max(span, 1.0f);
  // With t at most n/2, the first loop has read the whole old tail before the second overwrites
  // it: for n = 8, t = 2, samples 6 and 7 fill tail[0] and tail[1].
  t = std::clamp(t, 0, n / 2);
  for (int32_t i = 0; i < t; ++i) {
    const float x = tail[i] + in[i] * w.fade[i];
    e = a * std::fabs(x) + c * e;
    key[i] = keyOf(e, low, span);
  }
  for (int32_t i = t; i < n; ++i) {
    if (i >= n - t) tail[i - (n - t)] = in[i] * w.fade[i];
    e = a * std::fabs(in[i]) * w.tail[i] + c * e;
    key[i] = keyOf(e, low, span);
  }
  envelope = e;
}

float keyedEnvelopeFactor(const float* rates, int32_t count, float exponent) {
  float sum = 0.0f;
  for (int32_t b = 0; b < count; ++b) sum += rates[b];
  // The divisor of at least 1 avoids 0/0 when no band counts.
  const float t = sum / static_cast<float>(std::max(count, 1));
  return std::pow(1.0f - t, exponent);
}

}  // namespace quillon
