// Channel gain linking: mid/side coupling, middle-point values, channel
// separation, difference limit and sum compensation.
#include <cmath>
#include <cstring>

#include "dynamics/engine.h"
#include "dynamics/numeric.h"
#include "dynamics/numeric_lanes.h"

namespace quillon {

namespace {

float recip(float x) { return recipNewton2(x); }

// Sum compensation: writes (h0, h1), scaled back towards the sum the point
// had before the step when keepChannelSum is set.
void compensate(float k, float& g0, float& g1, float h0, float h1) {
  if (k == 0.0f) {
    g0 = h0;
    g1 = h1;
    return;
  }
  const float R = (h0 + h1) / (g0 + g1);
  const float F = 2.0f + R / ((1.0f - k) * (1.0f - R) - 1.0f);
  g0 = F * h0;
  g1 = F * h1;
}

template <class F>
F loadLanes(const float* p) {
  F v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class F>
void storeLanes(float* p, F v) {
  std::memcpy(p, &v, sizeof v);
}

// compensate on a vector of points.
template <class F>
void compensateLanes(float k, float* g0, float* g1, F h0, F h1) {
  if (k != 0.0f) {
    const F R = (h0 + h1) / (loadLanes<F>(g0) + loadLanes<F>(g1));
    const F scale = 2.0f + R / ((1.0f - k) * (1.0f - R) - 1.0f);
    h0 = scale * h0;
    h1 = scale * h1;
  }
  storeLanes(g0, h0);
  storeLanes(g1, h1);
}

// The channel separation on points [i, n) a vector at a time (the
// reciprocal model is most of the work); returns where it stopped. Every
// lane computes what the one-point form computes, so the width never
// changes a bit.
template <class F>
int separateLanes(int i, int n, float k, float l, float* g0, float* g1) {
  constexpr int kWidth = sizeof(F) / sizeof(float);
  for (; i + kWidth <= n; i += kWidth) {
    const F a0 = recipNewton2Lanes(loadLanes<F>(g0 + i));
    const F a1 = recipNewton2Lanes(loadLanes<F>(g1 + i));
    const F m = maxSelectLanes(a0, a1);
    const F h0 = recipNewton2Lanes(maxSelectLanes((1.0f - l) * m + l * a0, a0));
    const F h1 = recipNewton2Lanes(maxSelectLanes((1.0f - l) * m + l * a1, a1));
    compensateLanes(k, g0 + i, g1 + i, h0, h1);
  }
  return i;
}

}  // namespace

void DynamicsEngine::postBandStage(float* gain, int channels, bool linkCentre, bool fullRate) {
  const DynamicsSettings& s = *settings;
  const DynamicsBandSettings& band = *s.band;
  float* g0 = gain;
  float* g1 = gain + kChannelStride;
  const int n = (reducedRate && !fullRate) ? blockSize >> rateShift : blockSize;
  const int H = halfSize;
  const bool link = extraBand && linkCentre && !s.secondBandOutput;

  if (s.matrixMode && s.matrixNeverReduceSide && channels == 2) {
    const float u =
        s.matrixRelativeRatio < 1000.0f ? 1.0f / maxSelect(s.matrixRelativeRatio, 1.0f) : 0.0f;
    const float rho = s.matrixSideBoost / s.matrixSideThreshold;
    const float c0 = 1.4142135f * rho;
    const float c1 = u + (1.0f - u) * rho;
    const float c2 = u + (1.0f - u) / s.matrixSideBoost;
    for (int i = 0; i < n; ++i) {
      const float gm = g0[i], gs = g1[i];
      const float a = minSelect(c0 * gs, gm);
      const float sv = gs + u * a;
      const float m2 = minSelect(c1 * sv, a);
      g0[i] = m2;
      g1[i] = maxSelect(c2 * m2, sv);
    }
  }
  for (int c = 0; c < channels && c < 2; ++c)
    postGain[c] = gain[c * kChannelStride + H] / midGainRatio[c];
  if (channels < 2) return;

  const float k = s.keepChannelSum;
  const float l = band.channelSeparation;
  if (l < 1.0f) {
    if (link) {
      const float mc = maxSelect(maxSelect(recip(postGain[0]), recip(postGain[1])), 1.0f);
      for (int c = 0; c < 2; ++c)
        postGain[c] = recip(maxSelect((1.0f - l) * mc + l / postGain[c], recip(postGain[c])));
    }
#if defined(__ARM_NEON)
    // ARM computes float vector lanes on VFP one by one, moving each lane
    // between the NEON and core registers: the one-point loop below costs
    // less there than either vector form.
    int i = 0;
#else
    int i = separateLanes<Floats8>(0, n, k, l, g0, g1);
    i = separateLanes<Floats4>(i, n, k, l, g0, g1);
#endif
    for (; i < n; ++i) {
      const float a0 = recip(g0[i]), a1 = recip(g1[i]);
      const float m = maxSelect(a0, a1);
      const float h0 = recip(maxSelect((1.0f - l) * m + l * a0, a0));
      const float h1 = recip(maxSelect((1.0f - l) * m + l * a1, a1));
      compensate(k, g0[i], g1[i], h0, h1);
    }
  }
  const float L = s.channelLinking;
  if (L < 32.0f) {
    const float q = std::pow(10.0f, 0.05f * L);
    if (link) {
      const float mc = minSelect(minSelect(postGain[0], postGain[1]), 1.0f);
      for (int c = 0; c < 2; ++c) postGain[c] = minSelect(postGain[c], q * mc);
    }
    for (int i = 0; i < n; ++i) {
      const float h0 = minSelect(g0[i], q * g1[i]);
      const float h1 = minSelect(g1[i], q * g0[i]);
      compensate(k, g0[i], g1[i], h0, h1);
    }
  }
}

}  // namespace quillon
