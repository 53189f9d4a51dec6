/*
 * Keeps the state of four status displays and writes the records of three of them for remote
 * views. The setters and the resampler update compare incoming figures with the stored ones and
 * mark every view changed only on a difference; appendChangedValue later takes the flag of the
 * requesting view and appends its fields in a fixed order. The azimuth display stores no copy and
 * reads its source while the block worker writes it. The buffer figures are shared between threads
 * and copied as one set under the model's pass lock.
 */
#include "params/displays/status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dsp/chain_stage.h"
#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/remote_request.h"
#include "params/texts/param_translation.h"

namespace quillon {

namespace {

// Every buffer handed to the block and latency writers must hold this many bytes; snprintf cuts
// longer text.
constexpr int32_t kTextLimit = 192;

bool wantsRecord(Parameter& p, RemoteRequest* request, RecordContext* context) {
  // Taken before sendAll is looked at, so a full send also uses up the view's pending change;
  // inside the || below, a short circuit could leave it for a needless second record.
  bool changed = p.valueChanged.take(request->view);
  return changed || (context != nullptr && context->sendAll);
}

const char* bandName(int32_t kind) { return kind == 1 ? "AM" : "FM"; }

}  // namespace

// ---- PAsioBufferInfo ----

PAsioBufferInfo::PAsioBufferInfo(Model* model, uint32_t maskA, uint32_t maskB, int32_t id)
    : Parameter(model, maskA, maskB, id, TYPE_ASIOBUFFERINFO, "") {}

// Takes no lock itself: the caller holds the model's pass lock, otherwise figures() could copy
// half of an update.
void PAsioBufferInfo::setBufferInfo(int32_t rate, int32_t block, int32_t processing,
                                    float seconds) {
  // A device that reports no rate shows no duration rather than its block
  // size read as seconds.
  const bool known = rate > 0;
  // Clamped before the comparison because the stored rate is the clamped one: a repeated report of
  // 0 is compared as 1 and, with the rest unchanged, marks nothing.
  rate = std::max(rate, 1);
  if (rate == sampleRate && block == blockSize && processing == processingSamples &&
      seconds == bufferSeconds) {
    return;
  }
  sampleRate = rate;
  blockSize = block;
  processingSamples = processing;
  bufferSeconds = seconds;
  secondsPerSample = known ? 1.0f / static_cast<float>(rate) : 0.0f;
  // The product is cut to whole samples before the blocks are added. At 48000 Hz, 0.0625 s and a
  // block of 64 this gives 3000 + 192 - 1 = 3191 samples.
  bufferingSamples =
      processing < 0 ? 0.0f
                     : static_cast<float>(static_cast<int32_t>(static_cast<float>(rate) * seconds) +
                                          3 * block - 1);
  markValueChangedAll();
}

PAsioBufferInfo::Figures PAsioBufferInfo::figures() const {
  // Without the lock within its second the figures are copied as they
  // stand: a display must not stop.
  const bool held = model != nullptr && lockWithin(model->passMutex, 1000);
  const Figures f{sampleRate,        secondsPerSample, blockSize,
                  processingSamples, bufferSeconds,    bufferingSamples};
  if (held) model->passMutex.unlock();
  return f;
}

std::optional<PAsioBufferInfo::Figures> PAsioBufferInfo::figuresIfFree() const {
  // Without a model there is no lock to try, and the figures are copied directly.
  if (model != nullptr && !model->passMutex.try_lock()) return std::nullopt;
  const Figures f{sampleRate,        secondsPerSample, blockSize,
                  processingSamples, bufferSeconds,    bufferingSamples};
  if (model != nullptr) model->passMutex.unlock();
  return f;
}

namespace {

void writeBlockText(const PAsioBufferInfo::Figures& f, char* text) {
  std::snprintf(text, kTextLimit, "%d samples", f.blockSize);
}

void writeLatencyText(const PAsioBufferInfo::Figures& f, char* text) {
  // No rate reported: no duration (see setBufferInfo).
  double ms = f.secondsPerSample > 0.0f ? 1000.0 / f.sampleRate : 0.0;
  // With unknown processing latency only the block's duration is shown: 480 samples at 48000 Hz
  // give "10.0 ms". Otherwise 480 processing and 3191 buffering samples give "76.5 ms (10.0
  // processing + 66.5 buffering)".
  if (f.processingSamples < 0) {
    std::snprintf(text, kTextLimit, "%.1f ms", f.blockSize * ms);
    return;
  }
  std::snprintf(text, kTextLimit, "%.1f ms (%.1f processing + %.1f buffering)",
                (f.processingSamples + f.bufferingSamples) * ms, f.processingSamples * ms,
                f.bufferingSamples * ms);
}

}  // namespace

void PAsioBufferInfo::blockText(char* text) const { writeBlockText(figures(), text); }

void PAsioBufferInfo::latencyText(char* text) const { writeLatencyText(figures(), text); }

void PAsioBufferInfo::appendChangedValue(RemoteRequest* request, RecordContext* context,
                                         int16_t* out, int32_t* pos) {
  if (!wantsRecord(*this, request, context)) return;
  // Both texts from one set: an open between them would mix two devices.
  const Figures f = figures();
  // One buffer serves both texts, so the block text must be appended before the latency text
  // overwrites it.
  char* text = viewText(request->view);
  writeBlockText(f, text);
  appendRecordText(out, pos, text, kTextLimit);
  writeLatencyText(f, text);
  appendRecordText(out, pos, text, kTextLimit);
}

// ---- PAzimuth ----

PAzimuth::PAzimuth(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, StereoAnalysis* source)
    : Parameter(model, maskA, maskB, id, TYPE_AZIMUTH, ""), source(source) {}

void PAzimuth::touchView(int32_t) {
  // The exchange lets one touch consume the source's flag, so the news has to go to all views
  // here; the next view touched finds 0.
  if (source == nullptr || source->changed.exchange(0) == 0) return;
  markValueChangedAll();
}

void PAzimuth::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  appendRecordInt32(out, pos, 512);
}

void PAzimuth::appendChangedValue(RemoteRequest* request, RecordContext*, int16_t* out,
                                  int32_t* pos) {
  if (source == nullptr) return;
  bool changed = valueChanged.take(request->view);
  // An active view gets the points on every request, changed or not; the flag is taken first so
  // that it does not linger.
  if (!changed && !isActiveInView(request->view)) return;
  // The block worker rewrites the points while this reads them: relaxed
  // loads of each field.
  appendRecordInt32(out, pos, static_cast<int32_t>(stageField(source->rate)));
  // The floor keeps the division finite when the peak is zero.
  float scale = 1.0f / std::max(stageField(source->peak), 1e-12f);
  // Maps -1 .. 1 to 0 .. 65534 with 32767 for zero. The upper half wraps in the signed word (1.0
  // is stored as -2), so a reader has to take the words as unsigned.
  auto word = [scale](float v) {
    float x = std::min(std::max(v * scale, -1.0f), 1.0f);
    return static_cast<int16_t>(static_cast<int32_t>(32767.0f + x * 32767.0f));
  };
  float lastSecond = 0.0f;
  // A value at or below -10000 after scaling repeats the last usable one instead of being drawn.
  // That memory runs across both second values and all points in writing order, and starts at 0.
  auto secondValue = [&](float v) {
    if (v * scale > -10000.0f) lastSecond = v;
    return word(lastSecond);
  };
  // Four words per point, in the order first[0], second[0], first[1], second[1]. An invalid first
  // value is sent as 32767, the same word as zero, so the record keeps its length.
  for (const StereoPoint& p : source->points) {
    out[(*pos)++] =
        stageField(p.firstValid) ? word(stageField(p.first[0])) : static_cast<int16_t>(32767);
    out[(*pos)++] = secondValue(stageField(p.second[0]));
    out[(*pos)++] =
        stageField(p.secondValid) ? word(stageField(p.first[1])) : static_cast<int16_t>(32767);
    out[(*pos)++] = secondValue(stageField(p.second[1]));
  }
}

// ---- PBandpassMini ----

PBandpassMini::PBandpassMini(Model* model, uint32_t maskA, uint32_t maskB, int32_t id)
    : Parameter(model, maskA, maskB, id, TYPE_BANDPASSMINI, "") {}

void PBandpassMini::setFilters(int32_t high, int32_t low, int32_t transmitter) {
  if (high == highPass && low == lowPass && transmitter == transmitterLowPass) return;
  highPass = high;
  lowPass = low;
  transmitterLowPass = transmitter;
  markValueChangedAll();
}

void PBandpassMini::setTransmitterLimit(int32_t limits, int32_t kindCode) {
  if (limits == transmitterLimits && kindCode == transmitterKind) return;
  transmitterLimits = limits;
  transmitterKind = kindCode;
  markValueChangedAll();
  // Unlike setFilters, a new limit also marks the session modified.
  if (session != nullptr) session->modified = true;
}

const char* PBandpassMini::transmitterText() {
  if (transmitterLimits != 1) return transmitterTextBuffer;
  if (transmitterKind == 0) {
    std::snprintf(transmitterTextBuffer, sizeof transmitterTextBuffer, "%s",
                  "Error: the lowpass frequency comes from an unknown transmitter");
  } else {
    std::snprintf(transmitterTextBuffer, sizeof transmitterTextBuffer,
                  "%s transmitter is removing audio above %d Hz", bandName(transmitterKind),
                  transmitterLowPass);
  }
  return transmitterTextBuffer;
}

void PBandpassMini::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                       int32_t* pos) {
  if (!wantsRecord(*this, request, context)) return;
  // While the transmitter limits, its frequency replaces the own lowpass and the text stays empty.
  // Otherwise a known transmitter is only mentioned: lowPass 16000 with an FM transmitter at 15000
  // sends 16000 and "(FM: 15000 Hz)".
  appendRecordInt32(out, pos, transmitterLimits != 0 ? transmitterLowPass : lowPass);
  appendRecordInt32(out, pos, highPass);
  // Holds "(FM: 15000 Hz)" exactly, 14 characters and the terminator; a six-digit frequency would
  // be cut.
  char text[15] = {};
  if (transmitterLimits == 0 && transmitterKind != 0) {
    std::snprintf(text, sizeof text, "(%s: %d Hz)", bandName(transmitterKind), transmitterLowPass);
  }
  appendRecordText(out, pos, text, sizeof text);
}

// ---- resampler read-out ----

PResampleStatus::PResampleStatus(Model* model, uint32_t maskA, uint32_t maskB, int32_t id,
                                 const char* name)
    : Parameter(model, maskA, maskB, id, TYPE_RESAMPLE, name) {}

void updateResampleStatus(PResampleStatus* readout, const uint8_t* record) {
  // Word indexes into the record in the order of the read-out's values: values[2] comes from word
  // 1, bytes 4 to 7. The record must reach at least byte 52, the mode.
  static constexpr int32_t kWords[8] = {3, 4, 1, 8, 9, 10, 11, 12};
  float values[8];
  for (int32_t i = 0; i < 8; ++i) std::memcpy(&values[i], record + 4 * kWords[i], 4);
  uint8_t mode = record[52];
  // Compares bits, not numbers, so an unchanged NaN counts as equal and does not mark the views on
  // each update.
  if (mode == readout->resampleMode && std::memcmp(values, readout->values, sizeof values) == 0) {
    return;
  }
  // The text flags are raised only for a new mode; changed values alone mark just the value.
  if (mode != readout->resampleMode) {
    readout->textChanged.putAll(1);
    readout->queueIfBound();
  }
  readout->resampleMode = mode;
  std::memcpy(readout->values, values, sizeof values);
  readout->markValueChangedAll();
}

}  // namespace quillon
