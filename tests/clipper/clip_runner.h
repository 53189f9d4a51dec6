#pragma once

// Runs a final clipper over a periodic stereo signal as the chain does:
// frames of N samples every N/2, weighted by a window whose overlapping
// copies add up to 1, clipped, then added back together.

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "blocks/clip/final_clipper.h"
#include "channel_worker.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "runtime/channel_jobs.h"

namespace quillon {
namespace clip_test {

using Worker = ChannelWorker;

struct ClipRunner {
  // `workerPart`: the clipper gets its worker part (as clipper 40 of a
  // chain); `sharedBuffers`: the engines' history buffers as the chains'
  // clippers share them (null: the clipper's own).
  explicit ClipRunner(int32_t order = 12, const ClipperSettings* live = nullptr,
                      int32_t workerPart = 0, float* const* sharedBuffers = nullptr);
  ~ClipRunner();

  // The clipped signal (one or two channels, each periodic over its length).
  // The call is an output pass of clipper 40 (full mode) unless `simple`.
  std::vector<std::vector<double>> run(const std::vector<std::vector<double>>& in,
                                       bool simple = false);

  // Frames cut as the chain cuts them: the processing thread's own window
  // set (its output window Wo, a pow-1.71 ramp falling to 1e-12 at the
  // frame's ends; the block-buffer alias `first` unset), in place of the
  // sin^2 window.
  void useChainWindows();

  std::unique_ptr<FinalClipper> clipper;
  std::unique_ptr<ScratchPool> pool;
  WindowSet windows{};
  WindowSet chainWindows{};
  FrameGeometry geometry{};
  std::vector<float> window;
  std::vector<float> rows;
  ChannelRecord records[2];
  uint8_t useWorkers = 0;
  uint8_t limitSlot42 = 0;
  int32_t maxPasses = 0;      // most passes an engine ran in the last call
  int32_t frames = 0;         // frames run in the last call
  int32_t clippedFrames = 0;  // frames whose engines ran passes
  // With a composite filter every call is a composite pass handing it on.
  CompositeFilter* composite = nullptr;
  // With an order every call is bound to it: the block of `orderThread`,
  // waiting for `waitMark`, done at `signalMark`.
  BlockOrder* order = nullptr;
  int32_t orderThread = -1, waitMark = -1, signalMark = -1;
  // Called before each frame with the frame's first sample.
  std::function<void(size_t)> beforeFrame;
  // Before each frame the composite's 38 kHz subcarrier (both sets) at the
  // frame's own time, periodic over `length` samples as a measurement of
  // the periodic output takes it.
  void followSubcarrier(CompositeFilter* filter, size_t length);
};

}  // namespace clip_test
}  // namespace quillon
