// Runs a stage over a long stereo signal the way the chain does: frames of
// N samples with half overlap, each windowed by the geometry's output window
// before the stage and added into the output after it (the windows of the
// frames covering a sample add up to 1).
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "blocks_helpers.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

namespace quillon {

struct OverlapFixture {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry geometry{};
  std::vector<float> rows = std::vector<float>(2 * kChannelRowStride, 0.0f);
  std::vector<float> work = std::vector<float>(kFftWorkBytes / sizeof(float) + 64, 0.0f);
  std::vector<float> block = std::vector<float>(kWorkspaceBlockBytes / sizeof(float), 0.0f);
  FftWorkspace workspace{};
  uint8_t toggle = 0;

  explicit OverlapFixture(int32_t order = 12, float rate = 48000.0f, int32_t overlap = -1) {
    createFftSetups();
    allocThreadBuffers(&windows, false);
    geometry.windows = &windows;
    geometry.pool = pool.get();
    const int32_t n = 1 << order;
    geometry.update(n, overlap < 0 ? n / 2 : overlap, order, rate);
    workspace = {block.data(), work.data()};
  }
  ~OverlapFixture() {
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  OverlapFixture(const OverlapFixture&) = delete;
  OverlapFixture& operator=(const OverlapFixture&) = delete;

  int32_t size() const { return geometry.size; }
  int32_t hop() const { return geometry.size - geometry.overlap; }
  float rate() const { return geometry.sampleRate; }

  // Output of `stage` (called on the planar rows of each frame) for the
  // channels in `in` (each the same length); the first and last frame's
  // worth of samples are only partly covered.
  std::vector<std::vector<float>> run(
      const std::vector<std::vector<float>>& in,
      const std::function<void(float* rows, int32_t channels)>& stage) {
    const int32_t channels = static_cast<int32_t>(in.size());
    const int32_t length = static_cast<int32_t>(in[0].size());
    std::vector<std::vector<float>> out(channels, std::vector<float>(length, 0.0f));
    const float* wo = windows.Wo;
    for (int32_t start = 0; start + size() <= length; start += hop()) {
      for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < size(); ++i)
          rows[c * kChannelRowStride + i] = wo[i] * in[c][start + i];
      stage(rows.data(), channels);
      for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < size(); ++i) out[c][start + i] += rows[c * kChannelRowStride + i];
    }
    return out;
  }
};

// Amplitude of the hz component of x over [from, to) (whole periods), in double.
inline double amplitudeAt(const std::vector<float>& x, double hz, double rate, int32_t from,
                          int32_t to) {
  double c = 0.0, s = 0.0;
  for (int32_t i = from; i < to; ++i) {
    c += x[i] * std::cos(2.0 * M_PI * hz * i / rate);
    s += x[i] * std::sin(2.0 * M_PI * hz * i / rate);
  }
  return 2.0 * std::hypot(c, s) / (to - from);
}

// Gaussian noise of RMS `level`.
inline std::vector<float> gaussianNoise(int32_t length, uint32_t seed, float level) {
  std::mt19937 random(seed);
  std::normal_distribution<float> n(0.0f, level);
  std::vector<float> x(length);
  for (float& v : x) v = n(random);
  return x;
}

}  // namespace quillon
