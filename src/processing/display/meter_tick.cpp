#include "processing/display/meter_tick.h"

#include <algorithm>
#include <cmath>

#include "processing/display/display_context.h"
#include "processing/display/long_term_level.h"
#include "processing/display/meter_store.h"
#include "processing/frame_work.h"

namespace quillon {

namespace {

// Tick-state memories: [0] low-input average, [1], [2] input level holds,
// [3] low-input hold, [4], [5] output level holds.
enum : int32_t { kLowInputAverage = 0, kInputHold0 = 1, kInputHold1 = 2, kLowInputHold = 3 };

void writeLoads(MeterStore& store, const LoadStep& l, float s) {
  store.traces[kTraceCpuActual].push(l.maxLoad, l.maxWindowLoad, -1.0f, -1.0f, s);
  for (int32_t k = 0; k < kMaxNormalThreads; ++k) {
    store.traces[kTraceCpuThread0 + k].push(l.threadLoad[k], l.threadWindowLoad[k], -1.0f, -1.0f,
                                            s);
  }
  store.traces[kTraceCpuLqll].push(l.lqllLoad, l.lqllWindowLoad, -1.0f, -1.0f, s);
}

void writeMpxPower(MeterStore& store, float s) {
  const float level = store.header.longTermLevel, fill = store.header.longTermFill;
  const float mark = std::pow(10.0f, 0.9f * (1.0f - fill) - 1.0f) * 1.2589254f;
  store.traces[kTraceMpxPowerOut].push(level * 0.25f, -1.0f, mark, -1.0f, s);
}

// Input level: per channel two decaying holds of the block's input peaks.
float writeInputLevel(MeterStore& store, const FrameWork* fw, int32_t channels, float d, float s) {
  float x = 0.0f;
  MeterTraceSet& set = store.sets[kSetInputLevel];
  for (int32_t c = 0; c < channels && c < 2; ++c) {
    const float peak = fw ? fw->inputPeaks[0][c].load(std::memory_order_relaxed) : 0.0f;
    float& hold = store.tick.memories[kInputHold0 + c];
    hold = std::max(hold * d, peak);
    x += peak * 3.0517578125e-05f;
    MeterTrace* t = set.traces[c].load(std::memory_order_acquire);
    if (t) t->push(hold * 3.0517578125e-05f, peak * 3.0517578125e-05f, -1.0f, -1.0f, s);
  }
  return x;
}

void updateLowInput(MeterStore& store, float x, float f, double w) {
  if (x <= 0.0f) return;
  MeterTickState& t = store.tick;
  float& hold = t.memories[kLowInputHold];
  hold = std::max(hold * f, x);
  float& a = t.memories[kLowInputAverage];
  a = static_cast<float>((1.0 - w) * a + w * hold);
  if (a < 0.45f) t.lowInput = 1;
  if (a > 0.5f) t.lowInput = 0;
}

}  // namespace

void updateLoadWarning(MeterStore& store, const float threadLoad[kMaxNormalThreads], float s) {
  MeterTickState& t = store.tick;
  float highest = 0.0f;
  for (int32_t k = 0; k < kMaxNormalThreads; ++k) highest = std::max(highest, threadLoad[k]);
  if (highest > 0.9f)
    t.loadWarningLoaded = 1;
  else if (highest <= 0.8f)
    t.loadWarningLoaded = 0;
  if (t.loadWarningLoaded) {
    t.loadTimer += s;
    if (t.loadTimer >= 5.0f) {
      t.loadTimer = 5.0f;
      t.processorLoad = 1;
    }
  } else {
    t.loadTimer -= 4.0f * s;
    if (t.loadTimer <= 0.0f) {
      t.loadTimer = 0.0f;
      t.processorLoad = 0;
    }
  }
}

void updateNoInputWarning(MeterStore& store, float x, float s) {
  MeterTickState& t = store.tick;
  if (x <= 0.0f || x < 0.01f) {
    t.silenceTimer += s;
    t.noInput = t.silenceTimer > 60.0f;
  } else if (x > 0.1f) {
    t.silenceTimer = -240.0f;
    t.noInput = 0;
  } else {
    t.silenceTimer = std::min(t.silenceTimer, 0.0f);
    t.noInput = 0;
  }
}

SoundCardBufferQuery soundCardBufferQuery = nullptr;

namespace {

// Undated readings: lane 0 1.0, lane 1 the status code, lane 2 the fill;
// -3 and -1 for a target that is absent or not running.
void writeSoundCardBuffers(MeterStore& store, const CommonBase* owner) {
  SoundCardBufferQuery query = soundCardBufferQuery;
  for (int32_t trace = kTraceScInput; trace <= kTraceScLqll; ++trace) {
    float fill = -1.0f;
    int32_t code = -3;
    if (query != nullptr && owner != nullptr) query(*owner, trace, &fill, &code);
    store.traces[trace].push(1.0f, static_cast<float>(code), fill, -1.0f, -1.0f);
  }
}

}  // namespace

void meterTick(MeterStore& store, const MeterTickInputs& in, int32_t q) {
  MeterStoreHeader& h = store.header;
  h.oversampling = in.ioFactor;
  if (in.longTermLevel) h.longTermLevel = in.longTermLevel->read(&h.longTermFill);
  if (in.display) {
    // The live displays' input and output taps, as the collect loop feeds them.
    static constexpr int32_t kHeaderTaps[6] = {0, 1, 6, 7, 8, 9};
    for (int32_t k = 0; k < 6; ++k) h.taps[k] = in.display->taps[kHeaderTaps[k]];
  }
  const int32_t frames = (in.ioFactor > 0 ? q / in.ioFactor : 0) + store.tick.frames;
  if (frames < 512) {
    store.tick.frames = frames;
    return;
  }
  store.tick.frames = 0;
  const float s =
      h.sampleRate > 0.0f ? static_cast<float>(frames) / std::max(h.sampleRate, 1.0f) : -1.0f;
  store.ensureChannels(&in.channels);
  writeLoads(store, in.loads, s);
  writeMpxPower(store, s);
  writeSoundCardBuffers(store, in.owner);
  if (s <= 0.0f) return;  // undated tick: the holds and warnings wait for a rate
  const float d = std::pow(0.03125f, s);
  const double w = 1.0 - std::pow(0.9994999766349792, static_cast<double>(s));
  const float f = std::pow(0.9f, s);
  const float x = writeInputLevel(store, in.normalPath, in.channels, d, s);
  updateNoInputWarning(store, x, s);
  updateLowInput(store, x, f, w);
  updateLoadWarning(store, in.loads.threadLoad, s);
  writeDynamicsMeters(store, in.normalPath, in.channels, x, w, s);
}

}  // namespace quillon
