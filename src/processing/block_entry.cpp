#include "processing/block_entry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>

#include "fm/rds/rds_control.h"
#include "fm/rds/rds_sync.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"
#include "processing/frame_work.h"
#include "processing/processing_instance.h"
#include "runtime/crash_guard.h"
#include "runtime/instance.h"
#include "runtime/services.h"

namespace quillon {

void copySamples(int32_t count, int32_t sourceOffset, int32_t& writeIndex, const float* source,
                 float* ring) {
  for (int32_t i = 0; i < count; ++i) ring[writeIndex + i] = source[sourceOffset + i];
  if (count > 0) writeIndex += count;
}

void copySamplesVector(int32_t count, int32_t sourceOffset, int32_t& writeIndex,
                       const float* source, float* ring) {
  const bool aligned = (reinterpret_cast<uintptr_t>(source) & 15) == 0 &&
                       (reinterpret_cast<uintptr_t>(ring) & 15) == 0;
  if (count <= 0 || (count & 3) || (sourceOffset & 3) || (writeIndex & 3) || !aligned) {
    copySamples(count, sourceOffset, writeIndex, source, ring);
    return;
  }
  const float* from = source + sourceOffset;
  float* to = ring + writeIndex;
  for (int32_t i = 0; i < count; i += 4) std::memcpy(to + i, from + i, 4 * sizeof(float));
  writeIndex += count;
}

void noteChunk(InstanceRuntime& rt, int32_t frames, int32_t rate, bool instanceRequest,
               StallCheck stall, int32_t now) {
  bool request = false;
  const float timer = rt.rederiveTimer + static_cast<float>(frames) / static_cast<float>(rate);
  if (static_cast<double>(timer) > 0.022857142857142857) {
    rt.rederiveTimer = 0.0f;
    request = true;
  } else {
    rt.rederiveTimer = timer;
  }
  if (rate != rt.lastInputRate) {
    rt.lastInputRate = rate;
    request = true;
  }
  request |= instanceRequest;
  const float gap = now > rt.lastProcessClock
                        ? static_cast<float>(static_cast<double>(now - rt.lastProcessClock) * 1e-6)
                        : 0.0f;
  rt.lastProcessClock = now;
  if (stall.on && stall.thresholdSeconds < gap) {
    request = true;
    rt.muteRate = -1;
  }
  if (request) {
    rt.rederiveNormal.store(1, std::memory_order_release);
    rt.rederiveLowLatency.store(1, std::memory_order_release);
  }
}

void applyOutputMute(InstanceRuntime& rt, float* output, int32_t outCount, int32_t rate,
                     float trigger, int32_t muteLength) {
  if (rate != rt.muteRate || trigger != rt.muteTrigger) {
    rt.muteRate = rate;
    rt.muteTrigger = trigger;
    rt.muteRemaining = muteLength;
  }
  if (rt.muteRemaining > 0 && outCount > 0) {
    const int32_t n = outCount < rt.muteRemaining ? outCount : rt.muteRemaining;
    std::memset(output, 0, sizeof(float) * n);
    rt.muteRemaining -= n;
  }
}

namespace {

int32_t processClock() { return static_cast<int32_t>(clock()); }

void refreshRuntimeThreadAffinity(InstanceRuntime& rt) {
  QL_Thread& t = rt.embeddedThread;
  if (t.stopFlag.load() || t.cancelled || !t.handle || !t.affinitySetting) return;
  applyCpuAffinity(t.handle, t.affinitySetting, &t.affinityRestricted);
}

// Output latencies of the display taps the instance's display reads.
void publishTapLatencies(ProcessingInstance& p) {
  DisplayContext* c = p.display;
  if (!c) return;
  const FrameGeometry& g0 = p.normalGeometry[0];
  const FrameGeometry& g1 = p.normalGeometry[1];
  const int32_t d = p.normalPath ? p.normalPath->extraOutputLatency(p.order) : 0;
  const float a = static_cast<float>(g1.overlap + d) / std::max(1.0f, g1.sampleRate);
  const float b = static_cast<float>(d + g0.overlap / 2) / std::max(1.0f, g0.sampleRate);
  for (OldSamples* tap : {c->taps[0], c->taps[1]})
    tap->outputLatency.store(a, std::memory_order_relaxed);
  for (OldSamples* tap : {c->taps[12], c->bank->taps[20]})
    tap->outputLatency.store(b, std::memory_order_relaxed);
}

}  // namespace

void callModifySamplesInternal(InstanceRuntime& rt, ProcessingInstance& p, float* groupSources[4],
                               float* output, int frames, const int channels[4], int rate) {
  // Handed to the guard by reference: a std::function holding the lambda
  // itself (more references than its small buffer holds) would allocate on
  // every block.
  auto body = [&] {
    if (frames >= 0) rt.framesProcessed.fetch_add(frames, std::memory_order_relaxed);
    // The RDS timing follows the reference input (group 3) at composite rates.
    int32_t rdsSynced = 0;
    if (rate > 120000 && channels[3] > 0 && p.rdsSync && groupSources[3]) {
      p.rdsSync->process(&p, groupSources[3], frames, channels[3], static_cast<float>(rate));
      rdsSynced = 1;
    }
    const float* sources[4] = {groupSources[0], groupSources[1], groupSources[2], groupSources[3]};
    if (!p.groups.load(sources, frames, channels) && !p.groups.buffer[0]) {
      return;  // no buffer for the main group: the chunk passes unprocessed
    }
    runNormalDriver(p.driver, p.groups, rt.rederiveNormal.load() != 0, frames,
                    static_cast<float>(rate));
    rt.rederiveNormal.store(0, std::memory_order_release);
    const int32_t outCount = frames * channels[0];
    if (outCount > 0) std::memcpy(output, p.groups.buffer[0], sizeof(float) * outCount);
    refreshRuntimeThreadAffinity(rt);
    if (serviceHooks.postWebViews) serviceHooks.postWebViews();
    if (p.rds) p.rds->externalSync.store(rdsSynced, std::memory_order_relaxed);
    applyOutputMute(rt, output, outCount, rate, p.muteTrigger, p.muteLength);
  };
  runGuarded("Modify_samples call internal", std::ref(body), CrashLevel::BlockCrash);
}

void Modify_samples(InstanceRuntime& rt, float* groupSources[4], float* output, int frames,
                    const int channels[4], int rate) {
  ProcessingInstance* p = static_cast<ProcessingInstance*>(rt.common);
  if (!p) {
    const int n = frames * channels[0];
    if (n > 0 && groupSources[0] != output) std::memcpy(output, groupSources[0], sizeof(float) * n);
    return;
  }
  // The services follow their settings from the supervisor's round
  // (superviseServices): a block never makes or joins their threads.
  p->driver.mpxInputActive = false;
  if (rate > 120000) p->runFmAnalysers(groupSources, channels, frames, static_cast<float>(rate));
  if (rt.instanceStopping.load()) return;
  const bool request = p->rederiveRequest.exchange(0) != 0;
  noteChunk(rt, frames, rate, request, {p->stallCheck != 0, p->stallThreshold}, processClock());
  // A wait that gave up inside the path counts as a stall: re-arm the mute.
  if (p->normalCollect) {
    const int32_t stalls = p->normalCollect->stallCount.load(std::memory_order_relaxed);
    if (stalls != p->lastStallCount) {
      p->lastStallCount = stalls;
      rt.muteRate = -1;
    }
  }
  callModifySamplesInternal(rt, *p, groupSources, output, frames, channels, rate);
  rt.lastProcessClock = processClock();
  publishTapLatencies(*p);
}

void lowLatencySamples(InstanceRuntime& rt, const float* const groups[4], const int channels[4],
                       int frames, int rate, uint8_t lowLatencyByte) {
  ProcessingInstance* p = static_cast<ProcessingInstance*>(rt.common);
  if (!p || !p->lowLatencyCollect || rt.instanceStopping.load()) return;
  // The sound-card loop marks a chunk for this path only while its output
  // group is active: with the output off the path processes nothing. Its
  // rings and stages keep where they stopped, so it resumes at its own
  // latency (the output fades in as it starts). The re-derive request stays
  // for the first chunk taken.
  if (lowLatencyByte == 0) {
    if (frames > 0) p->lowLatencyCollect->takePendingSamples(frames);
    return;
  }
  const bool rederive = rt.rederiveLowLatency.exchange(0) != 0;
  runLowLatencyEntry(p->lowLatencyDriver, groups, channels, rederive, frames,
                     static_cast<float>(rate));
}

namespace {

// The workers are ending: the drivers inside a block entry leave their
// waits for the path's threads at the next slice instead of after a stall.
void releaseDrivers(InstanceRuntime& rt) {
  ProcessingInstance* p = static_cast<ProcessingInstance*>(rt.common);
  if (!p) return;
  for (CollectThread* c : {p->normalCollect, p->lowLatencyCollect})
    if (c) c->releaseDriver();
}

}  // namespace

void installProcessingEntries() {
  blockEntries.normal = Modify_samples;
  blockEntries.lowLatency = lowLatencySamples;
  blockEntries.release = releaseDrivers;
}

}  // namespace quillon
