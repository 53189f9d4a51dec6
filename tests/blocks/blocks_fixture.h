#pragma once

// Frames as the chain makes them: a continuous signal cut into overlapping
// frames of N samples (advance N - t), each multiplied by the output window
// Wo on the way in, and the processed frames overlap-added on the way out
// (the first t samples of a frame added to the previous frame's tail).

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "blocks_helpers.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"

namespace quillon::test {

struct Frames {
  WindowSet windows{};
  std::unique_ptr<ScratchPool> pool = std::make_unique<ScratchPool>();
  FrameGeometry g{};
  FftWorkspace workspace{nullptr, nullptr};

  Frames(int32_t n, int32_t t, float rate) {
    createFftSetups();
    allocThreadBuffers(&windows, n <= 256);
    g.windows = &windows;
    g.pool = pool.get();
    g.update(n, t, static_cast<int32_t>(std::lround(std::log2(n))), rate);
    workspace.work = allocWorkBuffer();
  }
  ~Frames() {
    alignedFree(workspace.work);
    freeWindowSet(&windows);
    releaseFftSetups();
  }
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  // Runs `channels` signals through frames; `body` gets each frame's rows
  // (kChannelRowStride apart) in place. Returns the overlap-added output.
  std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& in,
                                      const std::function<void(float*)>& body) const {
    const int32_t n = g.size, t = g.overlap, a = g.advance;
    const size_t len = in[0].size();
    const int32_t channels = static_cast<int32_t>(in.size());
    std::vector<std::vector<float>> out(channels, std::vector<float>(len, 0.0f));
    std::vector<float> rows(static_cast<size_t>(kChannelRowStride) * 2 + 64, 0.0f);
    for (size_t start = 0; start + n <= len; start += a) {
      for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < n; ++i)
          rows[c * kChannelRowStride + i] = in[c][start + i] * windows.Wo[i];
      body(rows.data());
      for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < n; ++i) {
          float& o = out[c][start + i];
          o = i < t ? o + rows[c * kChannelRowStride + i] : rows[c * kChannelRowStride + i];
        }
    }
    return out;
  }
};

}  // namespace quillon::test
