/*
 * Feeds a periodic signal through a FinalClipper in half-overlapping windowed frames and adds the
 * results back together. The constructor sets up the clipper, a default window and the geometry;
 * run() then passes them, with the public option fields, into a fresh call for each frame.
 * useChainWindows() and followSubcarrier() are optional and belong before run(), which reads the
 * window and the beforeFrame hook they set.
 */
#include "clip_runner.h"

#include <algorithm>
#include <cmath>

#include "blocks/composite_filter.h"
#include "clip_signals.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"

namespace quillon {
namespace clip_test {

ClipRunner::ClipRunner(int32_t order, const ClipperSettings* live, int32_t workerPart,
                       float* const* sharedBuffers) {
  createFftSetups();
  clipper = std::make_unique<FinalClipper>(live, kJobFinalClipper, workerPart, 0, sharedBuffers, 0);
  pool = std::make_unique<ScratchPool>();
  const int32_t n = 1 << order;
  window.resize(n);
  // sin^2 over the frame: copies N/2 apart add up to exactly 1.
  for (int32_t i = 0; i < n; ++i) window[i] = float(std::pow(std::sin(kPi * i / n), 2.0));
  windows.first = window.data();
  windows.size = n;
  windows.overlap = n / 2;
  geometry.size = n;
  geometry.overlap = geometry.overlap2 = n / 2;
  geometry.overlapFactor = 1.0f;
  geometry.order = order;
  geometry.sampleRate = float(kRate);
  geometry.windows = &windows;
  geometry.pool = pool.get();
  geometry.advance = n / 2;
  rows.assign(2 * kChannelRowStride + 64, 0.0f);
}

// The hook keeps the filter pointer and the current frame size, so the filter must outlive the
// runs that use it.
void ClipRunner::followSubcarrier(CompositeFilter* filter, size_t length) {
  const int32_t n = geometry.size;
  beforeFrame = [filter, length, n](size_t start) {
    for (int32_t set = 0; set < 2; ++set) {
      float* s = filter->subcarrier(set);
      for (int32_t i = 0; i < 4 * n; ++i) {
        // Positions count quarter samples and wrap at 4 * length. With n = 4096, a frame starting
        // 2048 samples before the end reaches position 0 again at i = 8192.
        const int64_t at = (int64_t(4 * start) + i) % int64_t(4 * length);
        s[i] = float(std::sin(2.0 * kPi * 38000.0 * (double(at) / 4.0) / kRate));
      }
    }
  };
}

void ClipRunner::useChainWindows() {
  const int32_t n = geometry.size;
  allocThreadBuffers(&chainWindows, false);
  geometry.windows = &chainWindows;
  geometry.update(n, n / 2, geometry.order, geometry.sampleRate);
  window.assign(chainWindows.Wo, chainWindows.Wo + n);
}

ClipRunner::~ClipRunner() {
  if (chainWindows.storage != nullptr) freeWindowSet(&chainWindows);
  // Members are destroyed only after this body, so without the explicit reset the clipper would
  // outlive the FFT setups created before it.
  clipper.reset();
  releaseFftSetups();
}

// Takes one or two channels of equal length, as rows has space for two. The length should be a
// multiple of n / 2: the last frame then wraps onto the start and each sample is covered by
// exactly two window halves.
std::vector<std::vector<double>> ClipRunner::run(const std::vector<std::vector<double>>& in,
                                                 bool simple) {
  const int32_t channels = int32_t(in.size());
  const size_t length = in[0].size();
  const int32_t n = geometry.size, hop = n / 2;
  std::vector<std::vector<double>> out(channels, std::vector<double>(length, 0.0));
  frames = 0;
  clippedFrames = 0;
  maxPasses = 0;
  for (size_t s = 0; s < length; s += hop) {
    if (beforeFrame) beforeFrame(s);
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t i = 0; i < n; ++i)
        rows[c * kChannelRowStride + i] = float(in[c][(s + i) % length]) * window[i];
    }
    FinalClipperCall call;
    call.records = records;
    call.geometry = &geometry;
    // The clipper works in place: input and output share rows, which is refilled for each frame.
    call.inA = rows.data();
    call.inB = rows.data();
    call.out = rows.data();
    call.channelCount = channels;
    call.simpleMode = simple ? 1 : 0;
    call.lossyEnable = simple ? 1 : 0;
    call.useWorkers = useWorkers;
    call.limitSlot42 = limitSlot42;
    call.order = order;
    call.threadIndex = orderThread;
    call.waitMark = waitMark;
    call.signalMark = signalMark;
    if (composite != nullptr) {
      call.compositePass = 1;
      call.composite = composite;
    }
    clipper->process(call);
    ++frames;
    // A frame counts once, even when both engines ran passes.
    if (clipper->lastPasses[0] > 0 || clipper->lastPasses[1] > 0) ++clippedFrames;
    maxPasses = std::max({maxPasses, clipper->lastPasses[0], clipper->lastPasses[1]});
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t i = 0; i < n; ++i) out[c][(s + i) % length] += rows[c * kChannelRowStride + i];
    }
  }
  return out;
}

}  // namespace clip_test
}  // namespace quillon
