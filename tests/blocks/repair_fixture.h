// Runs a stage over a continuous signal the way the chain does: frames of a
// geometry with its windows, each frame the signal times the output window,
// the stage's frames overlap-added into one continuous output.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "dsp/chain_stage.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

namespace quillon {
namespace repair_test {

// Owns all the memory a StageCall points to, so a call must not outlive its fixture. The rows have
// room for two channels at most.
struct RepairFixture {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry geometry{};
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride, 0.0f);
  std::vector<float> work = std::vector<float>(kFftWorkBytes / sizeof(float), 0.0f);
  FftWorkspace workspace{nullptr, nullptr};
  BlockControls controls{};
  uint8_t toggle = 0;

  // order 12 frames; overlap N/2 or, with `longOverlap`, 3N/4.
  explicit RepairFixture(int32_t order = 12, bool longOverlap = false, float rate = 48000.0f) {
    createFftSetups();
    allocThreadBuffers(&windows, order <= 8);
    geometry.windows = &windows;
    geometry.pool = pool.get();
    const int32_t n = 1 << order;
    // The geometry is given its windows and pool before this update. At order 12 the overlap is
    // 2,048 samples, or 3,072 with longOverlap.
    geometry.update(n, longOverlap ? 3 * n / 4 : n / 2, order, rate);
    workspace.work = work.data();
  }
  ~RepairFixture() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  // A copy would free the same windows twice, and its geometry and workspace would still point
  // into the original.
  RepairFixture(const RepairFixture&) = delete;
  RepairFixture& operator=(const RepairFixture&) = delete;

  int32_t size() const { return geometry.size; }
  int32_t advance() const { return geometry.size - geometry.overlap; }

  StageCall call(int32_t channels, uint8_t difference = 0) {
    StageCall c{};
    c.geometry = &geometry;
    c.workspace = &workspace;
    c.plainWorkspace = &workspace;
    c.pool = pool.get();
    // Input and output are the same rows, so the stage works in place and run() reads its result
    // from there.
    c.in = c.out = rows.data();
    c.n = size();
    c.channels = channels;
    c.toggle = &toggle;
    c.controls = &controls;
    c.difference = difference;
    return c;
  }

  // One frame of the continuous signals starting at `start`, windowed.
  void loadFrame(const std::vector<std::vector<float>>& in, int32_t start) {
    const float* wo = windows.Wo;
    for (size_t c = 0; c < in.size(); ++c)
      for (int32_t i = 0; i < size(); ++i) {
        const int32_t p = start + i;
        // Samples outside the signal read as zero, which lets frames start before it and run past
        // its end.
        const float v = p >= 0 && p < static_cast<int32_t>(in[c].size()) ? in[c][p] : 0.0f;
        rows[c * kChannelRowStride + i] = v * wo[i];
      }
  }

  // The whole signal through `stage`, overlap-added; `each` runs after every
  // frame (frame index).
  std::vector<std::vector<float>> run(ChainStage& stage, const std::vector<std::vector<float>>& in,
                                      uint8_t difference = 0,
                                      const std::function<void(int32_t)>& each = nullptr) {
    const int32_t channels = static_cast<int32_t>(in.size());
    // The first channel sets the length for all, so at least one is needed. A stage's delay pushes
    // the tail past the end, where it is dropped.
    const int32_t length = static_cast<int32_t>(in[0].size());
    std::vector<std::vector<float>> out(channels, std::vector<float>(length, 0.0f));
    int32_t frame = 0;
    // Starting one overlap early gives sample 0 its full set of frames: with 3,072 of 4,096
    // overlapping, those at -3072, -2048, -1024 and 0.
    for (int32_t start = -geometry.overlap; start < length; start += advance(), ++frame) {
      loadFrame(in, start);
      StageCall c = call(channels, difference);
      stage.process(c);
      for (int32_t ch = 0; ch < channels; ++ch)
        for (int32_t i = 0; i < size(); ++i) {
          const int32_t p = start + i;
          if (p >= 0 && p < length) out[ch][p] += rows[ch * kChannelRowStride + i];
        }
      // The rows still hold the stage's output here, until the next loadFrame() overwrites them.
      if (each) each(frame);
    }
    return out;
  }

  // Counts the pool's slots not in use; an equal count before and after a stage means it gave back
  // what it took.
  int32_t freeBuffers() const {
    int32_t n = 0;
    for (int32_t k = 0; k < kScratchCount; ++k) n += pool->ss_inuse[k] ? 0 : 1;
    return n;
  }
};

// The same seed repeats the same samples, though the distribution's values may differ between
// standard libraries.
inline std::vector<float> noise(int32_t n, uint32_t seed, float amplitude) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> v(n);
  for (float& x : v) x = u(gen);
  return v;
}

// A sum, not a mean, so compare only ranges of equal length; to is exclusive.
inline double energy(const std::vector<float>& x, int32_t from, int32_t to) {
  double e = 0.0;
  for (int32_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// For energy ratios, not amplitudes: 0.5 gives about -3 dB.
inline double decibels(double ratio) { return 10.0 * std::log10(ratio); }

}  // namespace repair_test
}  // namespace quillon
