/*
 * Feeds the low-latency path frame by frame and sends off a block each time enough new frames have
 * arrived. Settings are first turned into a pending geometry, which replaces the applied one only
 * between blocks. Each input frame is conditioned, written to the rings and counted; at a full
 * advance the read position and the controls are set before the dispatch.
 */
#include <algorithm>
#include <cstring>

#include "processing/chain_controls.h"
#include "processing/frame_work.h"
#include "processing/path_driver.h"
#include "processing/processing_thread.h"

namespace quillon {

namespace {

void deriveLowLatency(LowLatencyDriver& d, const int32_t channels[4], float rate) {
  CollectThread& p = *d.path;
  const PathSettings& s = *d.settings;
  const LowLatencyFrame f = deriveLowLatencyFrame(s.lqllOrder, s.lqllOverlapMode, rate);
  d.geometry.update(f.size, f.overlap, f.order, f.rate);
  const int32_t threads = s.lqllThreads;
  p.requestedThreads =
      std::clamp(threads, 0, std::min(p.threadLimit.load(std::memory_order_acquire), 3));
  // The geometry waits as pending while a block is partly collected, so the block is counted and
  // cut with one set of values; with no frames counted it applies at once.
  p.pendingGeometry = lowLatencyGeometry(f, rate, channels);
  if (p.framesSinceDispatch == 0) p.appliedGeometry = p.pendingGeometry;
  p.provisionalTail = s.lqllProvisionalTail.load();
  p.lqllVolume = s.lqllUnityVolume ? 1.0f : s.lqllVolume.load();
  p.outputMode = s.lqllOutputCode == 1 ? 1 : 2;
}

void writeFrame(CollectThread& p, const float* main, int32_t mainChannels, const float* second,
                int32_t secondChannels) {
  int32_t at;
  // The exchange clears the request, so one request restarts the ring once. This frame goes to
  // position 0 and already counts as the first.
  if (p.resetRequest.exchange(0, std::memory_order_acq_rel)) {
    at = 0;
    p.framesSinceDispatch = 1;
  } else {
    at = p.writePosition;
    ++p.framesSinceDispatch;
  }
  p.writePosition = (at + 1) % p.ringFrames;
  const int32_t c0 = p.appliedGeometry.channels[0], c2 = p.appliedGeometry.channels[2];
  float* a = p.ringA + 2 * at;
  float* c = p.ringC + 2 * at;
  // The applied geometry can still differ from the incoming channel counts while a new one is
  // pending, so both are checked.
  if (c0 >= 1 && mainChannels >= 1) a[0] = main[0];
  if (c0 >= 2 && mainChannels >= 2) a[1] = main[1];
  if (c2 >= 1) c[0] = secondChannels >= 1 ? second[0] : 0.0f;
  if (c2 >= 2) c[1] = secondChannels >= 2 ? second[1] : 0.0f;
}

}  // namespace

void runLowLatencyEntry(LowLatencyDriver& d, const float* const groups[4],
                        const int32_t channels[4], bool rederive, int32_t frames, float rate) {
  if (rederive) deriveLowLatency(d, channels, rate);
  CollectThread& p = *d.path;
  const int32_t c0 = channels[0] < 2 ? channels[0] : 2;
  const int32_t c2 = groups[2] ? (channels[2] < 2 ? channels[2] : 2) : 0;
  for (int32_t k = 0; k < frames; ++k) {
    float main[2] = {0.0f, 0.0f}, second[2] = {0.0f, 0.0f};
    if (channels[0] >= 1) {
      // One dither value is drawn per frame and shared by its channels.
      const float dither = d.dither.next();
      for (int32_t j = 0; j < c0; ++j)
        main[j] = conditionSample(groups[0][k * channels[0] + j], dither);
    }
    for (int32_t j = 0; j < c2; ++j) second[j] = groups[2][k * channels[2] + j];
    writeFrame(p, main, c0, second, c2);
    if (p.framesSinceDispatch < p.appliedGeometry.advance()) continue;
    // The write position is one past the newest frame, so the block ends there. In a ring of 8192
    // frames, position 100 and a block of 2048 give -1948, which wraps to 6244.
    int32_t start = p.writePosition - p.appliedGeometry.blockFrames;
    while (start < 0) start += p.ringFrames;
    p.readPosition = start;
    FrameWork* fw = p.frameWork.load(std::memory_order_acquire);
    if (fw && p.instance) fillPathControls(*p.instance, *fw, p.blockSequence);
    p.dispatchBlock();
    if (p.driverReleased.load(std::memory_order_acquire)) return;  // the instance is ending
    if (!p.waitForNextSlot()) continue;
    if (p.stopFlag.load(std::memory_order_acquire)) continue;
    p.appliedGeometry = p.pendingGeometry;
  }
}

}  // namespace quillon
