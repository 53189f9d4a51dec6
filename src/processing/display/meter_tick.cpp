#include "processing/display/meter_tick.h"

#include <algorithm>
#include <cmath>

#include "blocks/dynamics/mb2_stage.h"
#include "blocks/restoration/spectral_worker.h"
#include "blocks/stereo/fm_hiss_block.h"
#include "blocks/stereo/stereo_boost.h"
#include "blocks/stereo/stereo_delay.h"
#include "fm/bs412/bs412_controller.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/display/display_context.h"
#include "processing/display/long_term_level.h"
#include "processing/display/meter_store.h"
#include "processing/frame_work.h"

namespace quillon {

namespace {

// Tick-state memories: [0] low-input average, [1], [2] input level holds,
// [3] low-input hold, [4], [5] output level holds.
enum : int32_t {
  kLowInputAverage = 0,
  kInputHold0 = 1,
  kInputHold1 = 2,
  kLowInputHold = 3,
  kOutputHold0 = 4
};

// The MPX power controller of a path; null without a path or controller.
const Bs412Controller* normalController(const FrameWork* fw) {
  if (!fw || !fw->chains || !fw->chains->stages) return nullptr;
  return dynamic_cast<const Bs412Controller*>(fw->chains->stages->slots[kSlotBs412]);
}

void writeLoads(MeterStore& store, const LoadStep& l, float s) {
  store.traces[kTraceCpuActual].push(l.maxLoad, l.maxWindowLoad, -1.0f, -1.0f, s);
  for (int32_t k = 0; k < kMaxNormalThreads; ++k) {
    store.traces[kTraceCpuThread0 + k].push(l.threadLoad[k], l.threadWindowLoad[k], -1.0f, -1.0f,
                                            s);
  }
  store.traces[kTraceCpuGui].push(l.guiLoad, l.guiLoad, -1.0f, -1.0f, s);
  store.traces[kTraceCpuLqll].push(l.lqllLoad, l.lqllWindowLoad, -1.0f, -1.0f, s);
}

void writeMpxPower(MeterStore& store, float s) {
  const float level = store.header.longTermLevel, fill = store.header.longTermFill;
  const float mark = std::pow(10.0f, 0.9f * (1.0f - fill) - 1.0f) * 1.2589254f;
  store.traces[kTraceMpxPowerOut].push(level * 0.25f, -1.0f, mark, -1.0f, s);
}

// The loudness readings of the output's meter (linear, 1 = 0 LUFS; the
// 400 ms + 3 s meter shows both in two readings) and the MPX power
// controller's interval levels, weighted (predicted) levels, predicted peak
// and measured output, as ratios to the limit. Without a controller (no
// normal path) the meters read -1.
void writeLoudness(MeterStore& store, const FrameWork* fw, float s) {
  const Bs412Controller* c = normalController(fw);
  auto push = [&](int32_t trace, float value) {
    store.traces[trace].push(value, -1.0f, -1.0f, -1.0f, s);
  };
  if (!c) {
    for (int32_t t = kTraceBs412Band0; t <= kTraceR128Level400m3s; ++t) push(t, -1.0f);
    return;
  }
  const LoudnessMeter& m = c->meter(2);
  push(kTraceR128Level, m.integrated());
  push(kTraceR128Level400ms, m.momentary());
  push(kTraceR128Level3s, m.shortTerm());
  push(kTraceR128Level10s, m.tenSeconds());
  push(kTraceR128Level30s, m.thirtySeconds());
  push(kTraceR128Level400m3s, m.momentary());
  push(kTraceR128Level400m3s, m.shortTerm());
  const Bs412Controller::Readings& r = c->readings();
  for (int32_t k = 0; k < 10; ++k) {
    const bool has = k < PowerWindow::kIntervals;
    push(kTraceBs412Band0 + k, has ? r.interval[k].load(std::memory_order_relaxed) : -1.0f);
    push(kTraceBs412Band0 + 10 + k, has ? r.weighted[k].load(std::memory_order_relaxed) : -1.0f);
  }
  push(kTraceBs412Total, r.predicted.load(std::memory_order_relaxed));
  push(kTraceBs412TotalOut, r.output.load(std::memory_order_relaxed));
}

// Input and output level: per channel two decaying holds of the peaks the
// path merged since the previous reading (lane 0 the hold, lane 1 the
// peak); the reset byte asks the path to start the next merge afresh.
// Returns the sum of the channels' peaks (full scale 1.0 each).
// Without a path (no peaks) the readings are 0.
float writeLevelSet(MeterStore& store, int32_t set, std::atomic<float>* peaks,
                    std::atomic<uint8_t>* reset, int32_t hold0, int32_t channels, float d,
                    float s) {
  float x = 0.0f;
  MeterTraceSet& traces = store.sets[set];
  for (int32_t c = 0; c < channels && c < 2; ++c) {
    const float peak = peaks != nullptr ? peaks[c].load(std::memory_order_relaxed) : 0.0f;
    float& hold = store.tick.memories[hold0 + c];
    hold = std::max(hold * d, peak);
    x += peak * 3.0517578125e-05f;
    MeterTrace* t = traces.traces[c].load(std::memory_order_acquire);
    if (t) t->push(hold * 3.0517578125e-05f, peak * 3.0517578125e-05f, -1.0f, -1.0f, s);
  }
  if (reset != nullptr) reset->store(1, std::memory_order_release);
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

void updateBs412Warning(MeterStore& store, bool switchedOn, float gain, double w) {
  MeterTickState& t = store.tick;
  // The controller acts while it is switched on and holds the programme
  // down; a controller at rest (also the first blocks after a start, before
  // it has measured anything loud) keeps the average at 1, so neither a start
  // nor a quiet passage counts as hard work.
  const bool acting = switchedOn && gain < 1.0f;
  const float v = acting ? gain : 1.0f;
  if (!acting) t.bs412Average = 1.0f;
  t.bs412Average = static_cast<float>((1.0 - w) * t.bs412Average + w * v);
  if (t.bs412Average < 0.85f) t.bs412 = 1;
  if (t.bs412Average > 0.9f) t.bs412 = 0;
}

bool inputSourceDelivers(int32_t code) {
  // 0: not running or in error; -3: no target or device; -5 and -8: an
  // FFmpeg or network input running without samples.
  return code != 0 && code != -3 && code != -5 && code != -8;
}

void updateNoInputWarning(MeterStore& store, float x, float s, bool sourceDelivers) {
  MeterTickState& t = store.tick;
  t.sourceAbsence = sourceDelivers ? 0.0f : t.sourceAbsence + s;
  if (t.sourceAbsence > kSourceAbsenceSeconds) {
    t.silenceTimer = 0.0f;
    t.noInput = 0;
  } else if (!sourceDelivers) {
    // A moment without the source: the count and the warning hold.
  } else if (x <= 0.0f || x < 0.01f) {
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

void updateOutputBufferWarning(MeterStore& store, int32_t k, float fill, int32_t code,
                               float outputLevel, float s) {
  MeterTickState& t = store.tick;
  // Watched: a sound card that runs (the devices whose own clock drifts from
  // the processing's; the others report no fill of their own or follow it).
  const bool watched = code == -1 || code == -2;
  const bool settled = fill >= 0.125f && fill <= 0.875f;
  if (!watched || settled || outputLevel <= 0.25f) {
    t.bufferTimer[k] = 0.0f;
    t.outputBuffer[k] = 0;
    return;
  }
  t.bufferTimer[k] += s;
  t.outputBuffer[k] = t.bufferTimer[k] > 10.0f ? 1 : 0;
}

uint32_t packWarningFlags(const MeterTickState& t) {
  const uint8_t flags[8] = {t.lowInput,      t.agc,     t.noiseGate,       t.bs412,
                            t.processorLoad, t.noInput, t.outputBuffer[0], t.outputBuffer[1]};
  uint32_t word = 0;
  for (int32_t k = 0; k < 8; ++k)
    if (flags[k] != 0) word |= 1u << k;
  return word;
}

SoundCardBufferQuery soundCardBufferQuery = nullptr;

namespace {

// What the buffer query answered for one trace this pass.
struct BufferReading {
  bool answered = false;  // false: the device layer could not answer now
  float fill = -1.0f;
  int32_t code = -3;
};

// Undated readings: lane 0 1.0, lane 1 the status code, lane 2 the fill;
// -3 and -1 for a target that is absent or not running. The readings of
// the HD (normal) and FM outputs' first targets go to `outputs` for their
// buffer warnings.
void writeSoundCardBuffers(MeterStore& store, const CommonBase* owner, BufferReading outputs[2],
                           BufferReading* input) {
  SoundCardBufferQuery query = soundCardBufferQuery;
  // The sound cards, then the eight streams' buffers.
  for (int32_t trace = kTraceScInput; trace < kTraceStreamOutput0 + 8; ++trace) {
    float fill = -1.0f;
    int32_t code = -3;
    if (query != nullptr && owner != nullptr && !query(*owner, trace, &fill, &code)) continue;
    store.traces[trace].push(1.0f, static_cast<float>(code), fill, -1.0f, -1.0f);
    if (trace == kTraceScNormal || trace == kTraceScFm)
      outputs[trace == kTraceScFm ? 1 : 0] = BufferReading{true, fill, code};
    if (trace == kTraceScInput && query != nullptr && owner != nullptr)
      *input = BufferReading{true, fill, code};
  }
}

// The stereo meters the normal path's blocks leave: the stereo delay's
// width ratio (in) and the width it adds with its effect's attenuation (out).
void writeStereoMeters(MeterStore& store, const FrameWork* fw, float s) {
  const ChainStages* stages = fw && fw->chains ? fw->chains->stages.get() : nullptr;
  if (!stages) return;
  if (const auto* delay = dynamic_cast<const StereoDelay*>(stages->slots[kSlotStereoDelay])) {
    const float effect = delay->effectLevel.load(std::memory_order_relaxed);
    store.traces[kTraceStereoDelayIn].push(delay->widthRatio.load(std::memory_order_relaxed), -1.0f,
                                           -1.0f, -1.0f, s);
    store.traces[kTraceStereoDelayOut].push(delay->addedWidth.load(std::memory_order_relaxed),
                                            1.0f - effect, -1.0f, -1.0f, s);
  }
  // The stereo boost: the side/level ratio before (meter) and after (lane 2).
  if (auto* boost = dynamic_cast<StereoBoost*>(stages->slots[kSlotStereoBoost])) {
    float before = 0.0f, after = 0.0f;
    auto* bands = dynamic_cast<Mb2Stage*>(stages->slots[kSlotOldMultiband]);
    boost->readMeters(&before, &after, bands ? &bands->stereo : nullptr);
    store.traces[kTraceStereoBoostOutput].push(before, -1.0f, after, -1.0f, s);
  }
  // The FM hiss remover: the share of the input it removed, and its level.
  if (auto* hiss = dynamic_cast<const FmHissBlock*>(stages->slots[kSlotFmHiss])) {
    const float input = hiss->inputSum.load(std::memory_order_relaxed);
    const float share = hiss->removedSum.load(std::memory_order_relaxed) / (input + 1e-7f);
    store.traces[kTraceFmHiss].push(
        share, -1.0f, hiss->finalLevel.load(std::memory_order_relaxed) / 32768.0f, -1.0f, s);
  }
  // The hole filler's codec detector: how sure it is the input was coded.
  const ChainStage* holes = stages->publishedHoleFiller.load(std::memory_order_acquire);
  if (const auto* filler = dynamic_cast<const SpectralWorker*>(holes)) {
    store.traces[kTraceMpegness].push(filler->mpegness(), -1.0f, -1.0f, -1.0f, s);
  }
}

// The microphone strips: per microphone its hold after level and fader
// (lane 0) and after the fader alone (lane 1), on full scale 1.0, then a
// restart of both holds for the next reading. A hold still waiting for its
// restart had no block mix into it since the last reading (chain off, no
// such microphone) and reads 0.
void writeMicrophoneMeters(MeterStore& store, const FrameWork* fw, float s) {
  ChainStages* stages = fw && fw->chains ? fw->chains->stages.get() : nullptr;
  if (!stages) return;
  MicrophoneMix& m = stages->microphones;
  for (int32_t c = 0; c < 2; ++c) {
    const bool fresh = stageField(m.reset[c]) == 0;
    const float peak = fresh ? stageField(m.peak[c]) : 0.0f;
    const float position = fresh ? stageField(m.positionPeak[c]) : 0.0f;
    setStageField(m.reset[c], uint8_t{1});
    store.traces[kTraceMicVirtual0 + c].push(peak, position, -1.0f, -1.0f, s);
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
  // The traces of a new channel count are made on the settings side; until
  // then the per-channel meters write only the traces that exist.
  store.blockChannels.store(in.channels, std::memory_order_relaxed);
  writeLoads(store, in.loads, s);
  writeMpxPower(store, s);
  writeLoudness(store, in.normalPath, s);
  BufferReading outputs[2], input;
  writeSoundCardBuffers(store, in.owner, outputs, &input);
  // The input's last answer stands while the device layer cannot answer.
  if (input.answered) store.tick.inputDelivers = inputSourceDelivers(input.code) ? 1 : 0;
  writeStereoMeters(store, in.normalPath, s);
  writeMicrophoneMeters(store, in.normalPath, s);
  if (s <= 0.0f) return;  // undated tick: the holds and warnings wait for a rate
  const float d = std::pow(0.03125f, s);
  const double w = 1.0 - std::pow(0.9994999766349792, static_cast<double>(s));
  const float f = std::pow(0.9f, s);
  FrameWork* fw = in.normalPath;
  const float x = writeLevelSet(store, kSetInputLevel, fw ? fw->inputPeaks[0] : nullptr,
                                fw ? &fw->inputPeakReset : nullptr, kInputHold0, in.channels, d, s);
  // The programme output (the first pair: the FM output's peaks when only
  // the FM group runs).
  writeLevelSet(store, kSetOutputLevel, fw ? fw->outputPeaks[0] : nullptr,
                fw ? &fw->outputPeakReset[0] : nullptr, kOutputHold0, in.channels, d, s);
  // The output level meter's reading (its hold, the louder channel; full
  // scale 1.0): a programme this quiet raises no buffer warning.
  float outputLevel = 0.0f;
  for (int32_t c = 0; c < in.channels && c < 2; ++c)
    outputLevel = std::max(outputLevel, store.tick.memories[kOutputHold0 + c] * 3.0517578125e-05f);
  for (int32_t k = 0; k < 2; ++k) {
    if (outputs[k].answered)
      updateOutputBufferWarning(store, k, outputs[k].fill, outputs[k].code, outputLevel, s);
  }
  updateNoInputWarning(store, x, s, store.tick.inputDelivers != 0);
  updateLowInput(store, x, f, w);
  updateLoadWarning(store, in.loads.threadLoad, s);
  writeDynamicsMeters(store, in.normalPath, in.channels, x, w, s, in.medians);
  // The MPX power controller of the normal path; a path without one leaves
  // its warning as it stands.
  if (const Bs412Controller* c = normalController(fw)) {
    const ChainStages& stages = *fw->chains->stages;
    updateBs412Warning(store, stages.publishedBs412On.load(std::memory_order_relaxed) != 0,
                       c->readings().gain.load(std::memory_order_relaxed), w);
  }
  store.warningFlags.store(packWarningFlags(store.tick), std::memory_order_relaxed);
}

}  // namespace quillon
