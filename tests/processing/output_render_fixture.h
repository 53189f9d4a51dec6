// The FFT set-ups, an FFT block pair with its workspace and the buffers of
// one output-path render, for the output-render tests and benchmark.
#pragma once

#include <vector>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "processing/output/output_render.h"
#include "processing/path_layout.h"

namespace quillon {

inline FrameGeometry outputGeometry(int32_t n, int32_t order, float rate) {
  FrameGeometry g{-1, -1, -1, 0.0f, -1, -1.0f, 0, nullptr, nullptr, 0};
  g.update(n, n / 2, order, rate);
  return g;
}

struct OutputRenderFixture {
  float* workspace;
  float* work;
  FftBlockPair* pair;
  std::vector<float> in = std::vector<float>(kPreparedFloats);
  std::vector<float> out = std::vector<float>(kChannelBufferFloats);
  std::vector<float> out2 = std::vector<float>(kChannelBufferFloats);
  OutputRenderFixture() {
    createFftSetups();
    workspace = static_cast<float*>(alignedAlloc(1052800));
    work = allocWorkBuffer();
    const FftWorkspace ws{workspace, work};
    pair = initFftBlockPair(&ws);
  }
  ~OutputRenderFixture() {
    delete pair;
    alignedFree(workspace);
    alignedFree(work);
    releaseFftSetups();
  }
  OutputRenderFixture(const OutputRenderFixture&) = delete;
  OutputRenderFixture& operator=(const OutputRenderFixture&) = delete;
  // Two channels from `g0` (also the block and composite-rate frame) to
  // `target` at gain 1, from `in` into `out`.
  OutputPathJob job(const FrameGeometry* g0, const FrameGeometry* target) {
    OutputPathJob j{};
    j.pair = pair;
    j.g0 = j.g1 = j.g3 = g0;
    j.target = target;
    j.gain = 1.0f;
    j.input = in.data();
    j.out = out.data();
    j.channels = 2;
    return j;
  }
};

}  // namespace quillon
