#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "params/objects/parameter.h"
#include "processing/display/meter_store.h"

namespace quillon {

// The meters read the processing side's meter traces without a lock: every
// read is a plain load, and a torn entry shows for one frame only.
using MeterFeed = MeterTrace;
using MeterFeedSet = MeterTraceSet;

// Six readings of one meter channel for one view.
struct MeterValues {
  float median = -1.0f, main = -1.0f, second = -1.0f, limit = -1.0f, gate = -1.0f, hold = -1.0f;
  bool operator==(const MeterValues&) const = default;
};

// Reduces the entries of `feed` that view `view` has not consumed to one set
// of values, running `delaySeconds` behind the newest entry, with a hold
// over the last second; advances the view's read position.
MeterValues reduceMeterFeed(MeterFeed& feed, int32_t view, float delaySeconds, bool maxMode);

// A meter value as a record word: 0..1 as 0..16384, -1 when below 0.
int16_t meterWord(float v);

// The scale a meter (or a bare scale) shows.
struct MeterScale {
  MeterScale(int32_t kind, int32_t range, int32_t start, int32_t step, int32_t extra);
  void append(int16_t* out, int32_t* pos) const;
  // x >= 0 as a position on a dB scale of `range` dB.
  float levelOf(float x) const;
  float empty() const { return range < 0 ? 1.0f : 0.0f; }

  int32_t scaleKind, range, scaleStart, scaleStep, scaleExtra;
  float dbFactor;
};

// A one-bar meter, indicator or percentage read-out (kind 11).
class PDisplayOne final : public Parameter {
 public:
  // The device layer's status text of a device slot: false when the slot
  // has no device record.
  using DeviceStatus = std::function<bool(int32_t slot, char* text, size_t size)>;

  PDisplayOne(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t scaleKind,
              int32_t range, int32_t scaleStart, int32_t scaleStep, int32_t scaleExtra,
              MeterFeed* feed, uint8_t styleFlag, uint8_t maxMode, int16_t colour,
              int32_t deviceSlot, uint8_t flag2, const char* name, const char* displayFormat);

  void updateViewMembership(int32_t view = kAllViews) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  void applyTranslation() override;
  void exportTranslation(FILE* file, ExportedKeys& exported) override;
  bool editableInView(int32_t view) override;
  Parameter* setRemoteEditable(bool on) override;
  void markEditableChanged(int32_t view) override { markEditFlags(editRightChanged, view); }
  bool takeEditableChanged(int32_t view) override { return editRightChanged.take(view); }
  void writeJson(RemoteRequest* request, std::string& reply) override;
  void touchView(int32_t view) override;

  // The committed values of a view in meter units (0 empty .. 1 full).
  MeterValues levelValues(int32_t view);

  // The reading a view's readout prints with the display format, empty
  // when there is none (a negative value). A buffer meter (status-coded)
  // keeps 1.0 as its main value, its bar lit in the status's colour, and
  // carries the buffer's fill as its limit value: its readout prints the
  // fill, not a constant 100 %.
  void readingText(int32_t view, char* out, size_t size) const;

  // A right press on the window's meter: whether it may reset what the
  // meter measures, and the reset itself (the loudness meters: the
  // integrated reading clears the short-term histories, the sliding
  // readings the long-term ones too). False when nothing was reset.
  bool acceptsClick() const { return clickReset != 0; }
  bool resetOnClick();

  MeterScale scale;
  int32_t deviceSlot;
  bool statusCoded;
  uint8_t flag2;
  // Set for the meters whose measurement a right press resets.
  uint8_t clickReset = 0;
  // The instance's loudness meter reset (longTerm: its long-term histories
  // too); empty without a processing instance.
  std::function<void(bool longTerm)> resetLoudness;
  char displayFormat[48] = {};
  char displayFormatSource[48] = {};
  MeterFeed* feed;
  uint8_t styleFlag;
  bool maxMode;
  int16_t colour;
  StateValue<int16_t> lastColour;
  // The device's last status line. The window's and the web views'
  // refreshes rewrite it on their own threads, and both show it: it is
  // written and copied under `statusMutex` (never in per-block code).
  char statusText[128] = {};
  mutable std::mutex statusMutex;
  MeterValues current[kViewCount];
  MeterValues committed[kViewCount];
  bool remoteEditable = true;
  ViewFlags textChanged{0};
  DeviceStatus deviceStatus;

  // Copies the status line whole into `out` (empty without a device).
  void copyStatusText(char* out, size_t size) const;

 private:
  int16_t statusColour(MeterValues& v) const;
  bool refreshStatusText();
};

template <typename T>
struct Tracked {
  T sent;
  T current;
  bool changed() const { return sent != current; }
};

// A meter of up to two channels with an alert colour per channel (kind 13).
class PDisplayTwo final : public Parameter {
 public:
  static constexpr int32_t kChannels = 2;

  PDisplayTwo(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t scaleKind,
              int32_t range, int32_t scaleStart, int32_t scaleStep, int32_t scaleExtra,
              MeterFeedSet* feedSet, uint8_t styleFlag, uint8_t maxMode, int16_t colour,
              const char* name);

  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  void touchView(int32_t view) override;

  // Times the view's record (monotonic clock) and answers the committed
  // channel count; channels beyond it are reset.
  int32_t channelCount(int32_t view);
  void setAlertMode(int32_t mode, int16_t alertColour);
  void setOverThreshold(bool strict) { overThreshold = strict ? 1.0005f : 1.025f; }
  // The menu's set-up of a dual meter: its alert pair (mode, alert colour,
  // as setAlertMode), the mode word the clients draw it with, and fast
  // ballistics. Each notifies the views only when it changes something.
  void setChannels(int32_t first, int32_t second) {
    setAlertMode(first, static_cast<int16_t>(second));
  }
  void setMode(int32_t mode);
  void setFast(bool on);
  // A right press on the window's meter: the multiband output bars (and a
  // meter without an id, -1, for all of them) clear their stage's band
  // histories through the model's hook. False when nothing was asked.
  bool acceptsClick() const;
  bool resetOnClick();
  // Meter-unit values of one channel for the web record; runs its timer down.
  MeterValues channelValues(int32_t view, int32_t channel, int16_t* colourOut);

  // Clock of the record timing (ns); tests replace it.
  int64_t (*clock)() = nullptr;

  MeterScale scale;
  MeterFeedSet* feedSet;
  uint8_t styleFlag;
  bool maxMode;
  int16_t colour;
  // The input meters: whether the backup input has taken over the input
  // (the device layer sets it from its chunk reading; shown in every view).
  std::atomic<bool> backupEngaged{false};
  Tracked<int32_t> count[kViewCount];
  Tracked<MeterValues> values[kViewCount][kChannels];
  uint8_t needsSend[kViewCount];
  int32_t alertMode = 0;
  int16_t alertColour = 16;
  int64_t lastRecordTime[kViewCount] = {};
  int64_t elapsedMs[kViewCount] = {};
  float alertTimer[kViewCount][kChannels] = {};
  bool alertActive[kViewCount][kChannels] = {};
  bool limitIsReduction = false;
  float overThreshold = 1.0005f;
  int32_t displayMode = 0;
  bool fast = false;

 private:
  void raiseAlerts(int32_t view);
};

// A bare scale (kind 10).
class PDisplayDbs final : public Parameter {
 public:
  PDisplayDbs(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t range,
              int32_t scaleStart, int32_t scaleStep, int32_t scaleExtra, int32_t rulerMode);
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t) override { scale.append(out, pos); }

  MeterScale scale;
  int32_t rulerMode;
};

}  // namespace quillon
