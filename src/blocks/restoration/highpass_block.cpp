#include "blocks/restoration/highpass_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/common/block_pattern.h"
#include "dsp/frame_geometry.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// Orders 2, 4, 6, 8, 45 corners each.
const HighpassBlock::Coefficients kTable[4 * HighpassBlock::kGridSize] = {
#include "blocks/restoration/highpass_table.inc"
};

constexpr float kDenormalGuard = 1e-10f;

// round() of the design grid: the integer part of x + 0.5 in single
// precision.
inline int32_t roundHalfUp(float x) { return static_cast<int32_t>(x + 0.5f); }

}  // namespace

HighpassBlock::HighpassBlock() {
  std::memset(restart_, 0, sizeof restart_);
  reset();
}

void HighpassBlock::reset() {
  orderInUse_ = 1;
  std::memset(live_, 0, sizeof live_);
  std::memset(carry_, 0, sizeof carry_);
}

int32_t HighpassBlock::nearestOrder(int32_t order) {
  // Odd orders go up to the steeper neighbour.
  const int32_t o = std::clamp(order, 2, 8);
  return (o + 1) / 2 * 2;
}

int32_t HighpassBlock::gridIndex(float g) {
  if (!(g > 0.0f)) g = 0.0f;
  int32_t f;
  if (g < 100.0f) {
    f = std::max(5 * roundHalfUp(0.2f * g), 5);
  } else if (g < 200.0f) {
    f = 10 * roundHalfUp(0.1f * g);
  } else if (g < 400.0f) {
    f = 20 * roundHalfUp(0.05f * g);
  } else {
    f = g > 1e6f ? 600 : 40 * roundHalfUp(0.025f * g);
  }
  if (f < 100) return f / 5 - 1;
  if (f < 200) return 19 + (f - 100) / 10;
  if (f < 400) return 29 + (f - 200) / 20;
  return 39 + std::min((f - 400) / 40, 5);
}

const HighpassBlock::Coefficients& HighpassBlock::row(int32_t order, int32_t index) {
  const int32_t o = nearestOrder(order) / 2 - 1;
  return kTable[o * kGridSize + std::clamp(index, 0, kGridSize - 1)];
}

void HighpassBlock::lookUp(int32_t order, float cornerHz, float rate) {
  const int32_t m = nearestOrder(order);
  const float g = rate > 0.0f ? cornerHz * 44100.0f / rate : 0.0f;
  coefficients_ = row(m, gridIndex(g));
  orderInUse_ = m;
}

float HighpassBlock::runSample(double* u, float x) const {
  double in = coefficients_.gain * static_cast<double>(x);
  float out = 0.0f;
  for (int32_t k = 0; k < orderInUse_ / 2; ++k) {
    const double a2 = coefficients_.sections[k][0];
    const double a1 = coefficients_.sections[k][1];
    const double u1 = u[2 * k], u2 = u[2 * k + 1];
    const double v = in - a1 * u2 - a2 * u1;
    out = static_cast<float>(v - 2.0 * u2 + u1);
    u[2 * k] = u2;
    u[2 * k + 1] = v;
    in = static_cast<double>(out);
  }
  return out;
}

#if defined(__SSE2__)
namespace {

typedef double Doubles2 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));

// runSample on two channels at once: lane c holds channel c's sample and
// memories, with runSample's operations in their order.
inline Floats2 runPair(const HighpassBlock::Coefficients& co, int32_t sections, Doubles2* u,
                       Floats2 x) {
  Doubles2 in = co.gain * __builtin_convertvector(x, Doubles2);
  Floats2 out = {0.0f, 0.0f};
  for (int32_t k = 0; k < sections; ++k) {
    const double a2 = co.sections[k][0];
    const double a1 = co.sections[k][1];
    const Doubles2 u1 = u[2 * k], u2 = u[2 * k + 1];
    const Doubles2 v = in - a1 * u2 - a2 * u1;
    out = __builtin_convertvector(v - 2.0 * u2 + u1, Floats2);
    u[2 * k] = u2;
    u[2 * k + 1] = v;
    in = __builtin_convertvector(out, Doubles2);
  }
  return out;
}

}  // namespace

// Both channels of a frame whose fades do not overlap (2 t <= N) at once:
// the same values as one channel after the other, since the channels share
// nothing.
void HighpassBlock::processPair(float* samples, int32_t n, int32_t t, const WindowSet& w) {
  constexpr int32_t kPairDoubles = 2 * kMaxSections;
  Doubles2 u[kPairDoubles];
  for (int32_t k = 0; k < kPairDoubles; ++k) u[k] = Doubles2{live_[0][k], live_[1][k]};
  const int32_t sections = orderInUse_ / 2;
  float* s0 = samples;
  float* s1 = samples + kChannelRowStride;
  float* c0 = carry_[0];
  float* c1 = carry_[1];
  for (int32_t i = 0; i < t; ++i) {
    const Floats2 x = {s0[i] * w.Wc[i] + c0[n - t + i], s1[i] * w.Wc[i] + c1[n - t + i]};
    const Floats2 y = runPair(coefficients_, sections, u, x);
    s0[i] = w.Wo[i] * y[0] + kDenormalGuard;
    s1[i] = w.Wo[i] * y[1] + kDenormalGuard;
  }
  for (int32_t i = t; i < n - t; ++i) {
    const Floats2 y = runPair(coefficients_, sections, u, Floats2{s0[i], s1[i]});
    s0[i] = y[0] + kDenormalGuard;
    s1[i] = y[1] + kDenormalGuard;
  }
  std::memcpy(restart_[0], live_[0], sizeof restart_[0]);
  std::memcpy(restart_[1], live_[1], sizeof restart_[1]);
  for (int32_t k = 0; k < kPairDoubles; ++k) {
    restart_[0][k] = u[k][0];
    restart_[1][k] = u[k][1];
  }
  // The tail is the programme times Wo: the exact inverse gives the filter
  // the programme itself, so the tail's output is what the next frame's
  // start computes again and the two add up to the filtered programme.
  // The blended inverse (Wa) left a dip of up to a thousandth at every
  // frame's end: sidebands at the block rate, -73 dB on a steady tone.
  // Wo falls monotonically there, so an error in the frame reaches the
  // later samples scaled down, never up.
  for (int32_t i = n - t; i < n; ++i) {
    c0[i] = s0[i] * w.Wc[i];
    c1[i] = s1[i] * w.Wc[i];
    const Floats2 y =
        runPair(coefficients_, sections, u, Floats2{s0[i] * w.inverse[i], s1[i] * w.inverse[i]});
    s0[i] = w.Wt[i] * y[0] + kDenormalGuard;
    s1[i] = w.Wt[i] * y[1] + kDenormalGuard;
  }
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t k = 0; k < kStateDoubles; ++k)
      live_[c][k] = restoreOrReset(restart_[c][k], kFilterStateLimit, 0.0);
}
#endif

void HighpassBlock::filterContinuous(int32_t channel, float* x, int32_t n) {
  double* u = live_[std::clamp(channel, 0, 1)];
  for (int32_t i = 0; i < n; ++i) x[i] = runSample(u, x[i]);
}

void HighpassBlock::process(const FrameGeometry* geometry, float* samples, int32_t channels,
                            uint8_t* toggle) {
  if (!geometry || !samples || !geometry->windows) return;
  const ProcessingSettings* record = record_.load(std::memory_order_relaxed);
  const int32_t order =
      record ? loadSetting(record->PARAM_HighpassFilter_non_phase_linear_order) : order_;
  lookUp(order, corner, geometry->sampleRate);
  const int32_t N = std::min(geometry->size, static_cast<int32_t>(kChannelRowStride));
  const int32_t t = std::clamp(geometry->overlap2, 0, N);
  const WindowSet& w = *geometry->windows;
  const float* Wc = w.Wc;
  const float* Wo = w.Wo;
  const float* inverse = w.inverse;
  const float* Wt = w.Wt;
  const float* Wn = w.Wn;
#if defined(__SSE2__)
  if (channels >= 2 && 2 * t <= N) {
    if (toggle) *toggle ^= 1;  // as the channel loop below leaves it
    processPair(samples, N, t, w);
    return;
  }
#endif
  forEachChannel(toggle, std::min(channels, 2), [&](int32_t c) {
    float* s = samples + c * kChannelRowStride;
    float* carry = carry_[c];
    double* u = live_[c];
    if (2 * t <= N) {
      for (int32_t i = 0; i < t; ++i)
        s[i] = Wo[i] * runSample(u, s[i] * Wc[i] + carry[N - t + i]) + kDenormalGuard;
      for (int32_t i = t; i < N - t; ++i) s[i] = runSample(u, s[i]) + kDenormalGuard;
      std::memcpy(restart_[c], u, sizeof restart_[c]);
      for (int32_t i = N - t; i < N; ++i) {  // the exact inverse: processPair says why
        carry[i] = s[i] * Wc[i];
        s[i] = Wt[i] * runSample(u, s[i] * inverse[i]) + kDenormalGuard;
      }
    } else {
      const int32_t a = N - t;
      for (int32_t i = 0; i < t; ++i) {
        if (i == a) std::memcpy(restart_[c], u, sizeof restart_[c]);
        carry[i] = s[i] * Wc[i] + carry[i + a];
        s[i] = Wo[i] * runSample(u, carry[i] * Wn[i]) + kDenormalGuard;
      }
      if (a >= t) std::memcpy(restart_[c], u, sizeof restart_[c]);
      for (int32_t i = t; i < N; ++i) {
        carry[i] = s[i] * Wc[i];
        s[i] = Wo[i] * runSample(u, carry[i] * Wn[i]) + kDenormalGuard;
      }
    }
    for (int32_t k = 0; k < kStateDoubles; ++k)
      u[k] = restoreOrReset(restart_[c][k], kFilterStateLimit, 0.0);
  });
}

void HighpassBlock::process(StageCall& call) {
  if (call.pairs) return ChainStage::process(call);
  if (call.in != call.out) ChainStage::process(call);
  process(call.geometry, call.out, call.channels, call.toggle);
}

void HighpassBlock::filter(StageCall& call, const FilterRequest& request) {
  if (!request.highPass) return ChainStage::process(call);
  if (request.highPassHz > 0.0f) corner = request.highPassHz;
  process(call);
}

}  // namespace quillon
