/*
 * Multiplies the spectrum of each frame by a table of real gains and transforms it back in place.
 * The frame-level process() checks the frame, has refreshGains() bring the table up to date once,
 * then filters the rows one after another, so all channels of a frame share one table.
 * refreshGains() copies the bound curve when its counter has moved, hands it to the design and
 * turns the resulting response into linear gains.
 */
#include "blocks/restoration/equalizer.h"

#include <algorithm>
#include <cmath>

#include "blocks/common/block_pattern.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

Equalizer::Equalizer(uint8_t lowLatency, int32_t mode) : lowLatency_(lowLatency), mode_(mode) {
  // Unity until the first design arrives: a block that never gets a curve
  // passes the signal through.
  std::fill(gains_, gains_ + kGainFloats, 1.0f);
  std::fill(response_, response_ + kResponseFloats, 0.0f);
}

int32_t Equalizer::designId(int32_t mode, bool lowLatency) {
  // The second column is the low-latency path: mode 3 gives 141 normally and 120 with lowLatency
  // set.
  static constexpr int32_t kIds[8][2] = {{43, 50},   {57, 64},   {99, 106}, {141, 120},
                                         {148, 127}, {155, 134}, {71, 78},  {85, 92}};
  if (mode < 0 || mode > 7) return -1;
  return kIds[mode][lowLatency ? 1 : 0];
}

void Equalizer::refreshGains(float rate) {
  const int32_t id = designId(mode_, lowLatency_ != 0);
  const uint8_t forced = redesignRequest;
  // Consumed before the id test, so one request forces at most one design attempt.
  redesignRequest = 0;
  if (id < 0) return;
  if (const CurveBlock* curve = curve_.load(std::memory_order_relaxed)) {
    // The counter is compared first, so an unchanged curve costs one load instead of a copy of the
    // points. curveCount_ starts at -1, so a first count of 0 already loads them.
    const int32_t count = curve->loadCount();
    if (count != curveCount_) {
      for (int32_t i = 0; i < FilterDesign::kPoints; ++i)
        design_.points[i] = loadSetting(curve->points[i]);
      design_.sourceCounter = count;
      curveCount_ = count;
    }
  }
  if (!design_.update(size_, response_, id, forced != 0, rate)) return;
  float largest = 0.0f;
  for (int32_t k = 0; k <= size_ / 2; ++k) {
    // The response is in decibels: 0 gives a gain of 1 and 6 gives 10^0.3, about 2.
    gains_[k] = std::pow(10.0f, 0.05f * response_[k]);
    largest = std::max(largest, gains_[k]);
  }
  peakGain.store(largest, std::memory_order_relaxed);
  peakTarget_.load(std::memory_order_relaxed)->store(largest, std::memory_order_release);
}

void Equalizer::process(const FftWorkspace* workspace, const FrameGeometry* geometry,
                        float* samples, int32_t channels, uint8_t* toggle) {
  if (!geometry || !samples) return;
  rate_ = geometry->sampleRate;
  if (geometry->order != order_) {
    order_ = geometry->order;
    size_ = 1 << std::clamp(order_, 0, 30);
  }
  // Frames beyond the gain table and orders without an FFT pass through.
  if (order_ > kMaxOrder || order_ < kFftMinOrder || !workspace || !workspace->work) {
    // A request that meets an unsupported frame is dropped, not kept for the next one.
    redesignRequest = 0;
    return;
  }
  refreshGains(rate_);
  const FftSetup* setup = fftSetupTable[order_];
  if (!setup) return;
  const int32_t N = size_;
  const float scale = 1.0f / static_cast<float>(N);
  forEachChannel(toggle, channels, [&](int32_t c) {
    float* x = samples + c * kChannelRowStride;
    realFftForward(setup, x, x, workspace->work);
    // The transform packs the Nyquist value into slot 1. Moved to slot N, it gets a pair of its
    // own and the gain loop needs no special case; this takes N + 2 floats, 4,098 of a row's 4,224
    // at order 12.
    x[N] = x[1];
    x[1] = 0.0f;
    x[N + 1] = 0.0f;
    for (int32_t k = 0; k <= N / 2; ++k) {
      x[2 * k] *= gains_[k];
      x[2 * k + 1] *= gains_[k];
    }
    x[1] = x[N];
    realFftBackward(setup, x, x, workspace->work);
    rowScale(x, x, scale, N);
  });
}

void Equalizer::process(StageCall& call) {
  if (call.pairs || call.in != call.out) {
    ChainStage::process(call);
    if (call.pairs) return;
  }
  const FftWorkspace* ws = call.plainWorkspace ? call.plainWorkspace : call.workspace;
  process(ws, call.geometry, call.out, call.channels, call.toggle);
}

void Equalizer::equalize(StageCall& call, bool redesign) {
  if (redesign) redesignRequest = 1;
  process(call);
}

}  // namespace quillon
