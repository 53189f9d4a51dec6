#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "params/objects/parameter.h"
#include "processing/display/display_sources.h"

namespace quillon {

// Sound-card buffer information (kind 0): block size and latency texts.
class PAsioBufferInfo final : public Parameter {
 public:
  PAsioBufferInfo(Model* model, uint32_t maskA, uint32_t maskB, int32_t id);
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  // Called by the device layer when a device (re)opens; a rate of 0 or
  // less is stored as 1. A negative processing latency means unknown.
  void setBufferInfo(int32_t rate, int32_t block, int32_t processing, float seconds);
  // The two texts of the record, into `text` (at most 192 bytes).
  void blockText(char* text) const;
  void latencyText(char* text) const;

  // The figures of one open as one set. The device layer (the overseer, at
  // an open) and the value passes write them under the model's pass lock,
  // so the window and the remote copy them under it.
  struct Figures {
    int32_t sampleRate;
    float secondsPerSample;
    int32_t blockSize;
    int32_t processingSamples;
    float bufferSeconds;
    float bufferingSamples;
  };
  Figures figures() const;
  // The window's copy: the lock only tried, never waited for (a load holds
  // it while it writes the values); nothing while it is busy.
  std::optional<Figures> figuresIfFree() const;

  int32_t sampleRate = 1;
  float secondsPerSample = 1.0f;
  int32_t blockSize = 1;
  int32_t processingSamples = 0;
  float bufferSeconds = 0.0f;
  float bufferingSamples = 0.0f;
};

// The stereo azimuth display (kind 1).
class PAzimuth final : public Parameter {
 public:
  PAzimuth(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, StereoAnalysis* source);
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  void touchView(int32_t view) override;

  StereoAnalysis* source;
};

// The compact band-pass display (kind 2).
class PBandpassMini final : public Parameter {
 public:
  PBandpassMini(Model* model, uint32_t maskA, uint32_t maskB, int32_t id);
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void setFilters(int32_t highPass, int32_t lowPass, int32_t transmitterLowPass);
  void setTransmitterLimit(int32_t limits, int32_t kind);
  const char* transmitterText();

  int32_t highPass = 0;
  int32_t lowPass = 0;
  int32_t transmitterLowPass = 0;
  int32_t transmitterLimits = 0;
  int32_t transmitterKind = 0;
  char transmitterTextBuffer[64] = {};
};

// The resampler status read-out (kind 34): the mode and eight values of a
// resampler's status record, for the GUI.
class PResampleStatus final : public Parameter {
 public:
  PResampleStatus(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, const char* name);

  uint8_t resampleMode = 0;
  float values[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ViewFlags textChanged{0};
};

// Copies a resampler's status record (32-bit words; the mode byte at
// offset 52) into the read-out when anything differs.
void updateResampleStatus(PResampleStatus* readout, const uint8_t* record);

}  // namespace quillon
