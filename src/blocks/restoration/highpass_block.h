#pragma once

// The recursive (non-phase-linear) high-pass of the input stage (II) and of
// the generated bass of the KORB stages: a Chebyshev type I high-pass with
// 0.1 dB ripple of order 2, 4, 6 or 8, its coefficients looked up per frame
// from a table designed at 44,100 Hz on a grid of corners from 5 to 600 Hz.
// It runs over the chain's overlapping frames with a restart copy of its
// memories taken where the next frame repeats from.

#include <atomic>
#include <cstdint>

#include "blocks/filter_stages.h"
#include "dsp/fft_block.h"

namespace quillon {

struct FrameGeometry;
struct ProcessingSettings;
struct WindowSet;

class HighpassBlock : public FramedFilterStage {
 public:
  enum : int32_t { kMaxSections = 4, kStateDoubles = 9, kGridSize = 45 };

  // One table row: the grid corner, the overall gain and (a2, a1) per
  // section.
  struct Coefficients {
    int32_t corner;
    double gain;
    double sections[kMaxSections][2];
  };

  HighpassBlock();

  // Memories and carries cleared; the coefficients are looked up again on
  // the next frame.
  void reset();
  // The order is read from "BpPlOrd" of the record on every frame (null:
  // the order last set with setOrder).
  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_relaxed);
  }
  void setOrder(int32_t order) { order_ = order; }

  // The corner in Hz at the current rate, written before every frame.
  float corner = 0.0f;

  // Every channel of `samples` (rows 4,224 floats apart) in place, in the
  // toggle's order.
  void process(const FrameGeometry* geometry, float* samples, int32_t channels, uint8_t* toggle);
  void process(StageCall& call) override;
  // The corner of the request, then the frame as above.
  void filter(StageCall& call, const FilterRequest& request) override;

  // The cascade over n samples of one channel as one continuous run, with
  // the coefficients of the last lookup (no frame handling).
  void filterContinuous(int32_t channel, float* x, int32_t n);
  // Looks up the coefficients for `order` and a corner at `rate`.
  void lookUp(int32_t order, float cornerHz, float rate);

  // The grid position of a corner already scaled to 44,100 Hz; the order
  // offered nearest to `order`.
  static int32_t gridIndex(float hz44100);
  static int32_t nearestOrder(int32_t order);
  // The table row of (order 2, 4, 6 or 8, grid index).
  static const Coefficients& row(int32_t order, int32_t index);

  int32_t orderInUse() const { return orderInUse_; }
  const Coefficients& coefficients() const { return coefficients_; }

 private:
  float runSample(double* state, float x) const;
  // Both channels of a frame at once (x86-64; highpass_block.cpp).
  void processPair(float* samples, int32_t n, int32_t t, const WindowSet& w);

  std::atomic<const ProcessingSettings*> record_{nullptr};
  int32_t order_ = 2;

  int32_t orderInUse_ = 1;
  Coefficients coefficients_{};
  double live_[2][kStateDoubles];
  double restart_[2][kStateDoubles];
  float carry_[2][kChannelRowStride];
};

}  // namespace quillon
