#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <functional>
#include <memory>
#include <string>

#include "params/displays/canvas.h"
#include "params/objects/parameter.h"
#include "processing/display/display_sources.h"

namespace quillon {

// The scrolling audio spectrogram (kind 36).
class PSpectrum final : public Parameter {
 public:
  PSpectrum(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, SpectrumSource* source,
            int32_t channel);
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void touchView(int32_t view) override;
  void appendRecord(int32_t view, const CanvasList& list, int16_t* out, int32_t* pos);
  // One canvas: per column the word H - 1 and the packed intensity bytes.
  void appendColumns(int32_t view, int32_t width, int32_t height, int16_t* out, int32_t* pos);

  SpectrumSource* source;
  // Points `source` at its stage's history again: a stage that makes its
  // history on first switch-on has shown an empty one until then.
  std::function<void()> refreshSource;
  int32_t channel;
  int32_t lastCount[kViewCount] = {};
  CanvasList canvasRequests[kViewCount];

 private:
  // One view at a time refreshes the source; the others read it as it is.
  std::mutex refreshing_;
};

// The RF spectrum with its limit mask and a peak hold per view (kind 35).
class PRf final : public Parameter {
 public:
  PRf(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, RfSource* source);
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  void touchView(int32_t view) override;
  void appendRecord(int32_t view, const CanvasList& list, int16_t* out, int32_t* pos);
  // Mask attenuation (dB) at `u` mask units from the centre.
  static float maskDb(float u);
  // Row of a linear value on the 50 dB scale of a canvas `height` rows high.
  static int32_t rowOf(float v, int32_t height);
  // Clears the current and peak spectra; every view reads them again at
  // its next refresh.
  void resetPeaks();

  RfSource* source;
  int32_t lastCount[kViewCount];
  std::unique_ptr<float[]> peakHold[kViewCount];
  CanvasList canvasRequests[kViewCount];
};

// Displays that refresh all views when their source says so: the phase
// rotator's curve (kind 29) and the pre-clip display (kind 30).
class PCurveDisplay final : public Parameter {
 public:
  PCurveDisplay(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t kind,
                CurveSource* source);
  void touchView(int32_t view) override;
  CurveSource* source;
};
using PPhaseRotator = PCurveDisplay;
using PPreclip = PCurveDisplay;

// The multiband band display (kind 26): follows the band settings, and
// sends the band levels and gains of its two taps with the response
// curves of every band.
class PMbBands final : public Parameter {
 public:
  static constexpr int32_t kBandValues = 33;

  PMbBands(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, BandSource* source,
           ScopeTap* levelTap = nullptr, ScopeTap* gainTap = nullptr);
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void touchView(int32_t view) override;
  // Takes the view's tap flag and moves its last write counts up to the
  // taps' current ones.
  bool pendingWidgetUpdate(int32_t view) override;
  bool peekWidgetUpdate(int32_t view) override { return pendingTaps.test(view); }

  void appendRecord(int32_t view, bool sendAll, const CanvasList& list, DisplayAnalyser* analyser,
                    int16_t* out, int32_t* pos);
  // The row of each of `width` columns for one band's response curve on a
  // canvas `height` rows high (48 dB down to the bottom row).
  void curveRows(const float* response, int32_t width, int32_t height, int16_t* out,
                 int32_t* pos) const;
  // Dark curves on a light reference colour, light ones on a dark one.
  static bool darkCurves(uint32_t referenceColour);

  BandSource* source;
  // Reads the stage's band settings into `source` again: the stage learns
  // its sample rate and makes its curves only after the model is built.
  std::function<void()> refreshSource;
  uint8_t bandFlags[9] = {};
  int32_t bandCount = -1;
  ScopeTap* levelTap;
  ScopeTap* gainTap;
  int32_t lastLevelCount[kViewCount] = {};
  int32_t lastGainCount[kViewCount] = {};
  ViewFlags pendingTaps{0};
  CanvasList canvasRequests[kViewCount];

 private:
  void appendBandValues(int32_t view, ScopeTap* tap, DisplayAnalyser* analyser, int16_t* out,
                        int32_t* pos);
  // One view at a time refreshes the source; the others read it as it is.
  std::mutex refreshing_;
};

// The band analyser of the calling web worker (one per thread, made on
// first use; null while the processing side offers none).
DisplayAnalyser* workerAnalyser();

// The RDS status display (kind 33): PS, RadioText and clock time.
class PRds final : public Parameter {
 public:
  PRds(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, RdsTexts* source, int32_t rdsMode);
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void touchView(int32_t view) override;

  RdsTexts* source;
  int32_t rdsMode;
  int32_t lastCount = -1;
};

}  // namespace quillon
