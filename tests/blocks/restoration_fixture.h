// A frame geometry with its windows, a scratch pool, an FFT work area and
// the FFT set-ups: what a restoration stage needs to run frames outside the
// chain, and the frames of a continuous signal cut the way the chain cuts
// them (each frame starts `advance` samples after the previous one).
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/aligned.h"
#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

namespace quillon {

struct RestorationFixture {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry geometry{};
  float* work = nullptr;
  FftWorkspace workspace{};
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride, 0.0f);
  std::vector<float> output = std::vector<float>(2 * kChannelRowStride, 0.0f);
  uint8_t toggle = 0;
  int32_t channels = 2;

  RestorationFixture(int32_t order, int32_t overlap, float rate) {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    geometry.windows = &windows;
    geometry.pool = pool.get();
    geometry.update(1 << order, overlap, order, rate);
    work = allocWorkBuffer();
    workspace = {nullptr, work};
  }
  ~RestorationFixture() {
    alignedFree(work);
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  RestorationFixture(const RestorationFixture&) = delete;
  RestorationFixture& operator=(const RestorationFixture&) = delete;

  int32_t size() const { return geometry.size; }
  int32_t advance() const { return geometry.size - geometry.overlap; }

  // A call on the rows in place (out = nullptr) or into `output`.
  StageCall call(bool intoOutput = false) {
    StageCall c{};
    c.geometry = &geometry;
    c.workspace = &workspace;
    c.plainWorkspace = &workspace;
    c.pool = pool.get();
    c.in = rows.data();
    c.out = intoOutput ? output.data() : rows.data();
    c.n = geometry.size;
    c.channels = channels;
    c.toggle = &toggle;
    return c;
  }

  // Frame `f` of a signal given sample by sample (channel, absolute index),
  // weighted by the output window as the framework prepares its frames.
  void loadFrame(int32_t f, const std::function<double(int32_t, int64_t)>& signal) {
    const int64_t start = static_cast<int64_t>(f) * advance();
    const float* wo = geometry.windows->Wo;
    for (int32_t c = 0; c < channels; ++c)
      for (int32_t i = 0; i < size(); ++i)
        rows[c * kChannelRowStride + i] = static_cast<float>(signal(c, start + i) * wo[i]);
  }

  int32_t freeBuffers() const {
    int32_t n = 0;
    for (int32_t k = 0; k < kScratchCount; ++k) n += pool->ss_inuse[k] ? 0 : 1;
    return n;
  }
};

// Amplitude of frequency `hz` in x[0 .. n) measured with a Hann window in
// double precision (a sine of amplitude A reads A).
inline double toneAmplitude(const float* x, int32_t n, double hz, double rate) {
  double re = 0.0, im = 0.0, wsum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n);
    const double phase = 2.0 * M_PI * hz * i / rate;
    re += w * x[i] * std::cos(phase);
    im -= w * x[i] * std::sin(phase);
    wsum += w;
  }
  return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

// Value `i` of a display row of x[0 .. n) as the displays expect it,
// from a plain DFT in double precision: |X_i| for up to 513 bins, else the
// sum of |X_k| over the (n / 2) / 512 bins of group i.
inline double displayValue(const float* x, int32_t n, int32_t i) {
  const int32_t step = n / 2 > 512 ? (n / 2) >> 9 : 1;
  double sum = 0.0;
  for (int32_t k = i * step; k < i * step + step; ++k) {
    double re = 0.0, im = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const double phase = 2.0 * M_PI * static_cast<double>(k) * j / n;
      re += x[j] * std::cos(phase);
      im -= x[j] * std::sin(phase);
    }
    sum += std::sqrt(re * re + im * im);
  }
  return sum;
}

}  // namespace quillon
