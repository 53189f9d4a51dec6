#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "blocks/restoration/spectrum_history.h"
#include "processing/display/display_sources.h"

namespace quillon {

class CommonBase;
class OldSamples;
class ProcessingInstance;
class SpectrumAnalyzer;
struct DisplayContext;
struct MeterStore;

// A live-display tap as the scopes read it. The tap keeps full-scale
// samples (no decimation: step 1); a view reads up to its own read
// position, which the tap's refresh moves with the display delay. Every
// read announces itself on the tap's in-flight counter and backs out while
// a growth completes, so no lock is taken.
class OldSamplesTap final : public ScopeTap {
 public:
  explicit OldSamplesTap(OldSamples* tap) : tap(tap) {}

  float rate() const override;
  int32_t step() const override { return 1; }
  int32_t length() const override;
  int32_t writeCount(int32_t view, int32_t slot) const override;
  int32_t available() const override { return length(); }
  void request(int32_t samples) override;
  int32_t takePending(int32_t view, int32_t slot) override;
  void restart(int32_t view, int32_t slot) override;
  bool copy(int32_t view, int32_t slot, float* dest, int32_t count, int32_t delay) override;
  float ringSample(int32_t index) const override;
  int32_t writePosition() const override;
  int32_t secondPosition() const override;
  int32_t clampLimit() const override;

  OldSamples* tap;
};

// The band analysis of a tap for a curve display: a view's write counter
// is its read position on the tap. The bands are read by the window's
// thread (view 0) and the web workers (the other views), each with an
// analyser and a work buffer of its own, made at its first read.
class TapCurveAnalyser final : public CurveAnalyser {
 public:
  explicit TapCurveAnalyser(OldSamplesTap* tap) : tap(tap) {}
  int32_t writeCounter(int32_t view) override { return tap->writeCount(view, 0); }
  int32_t ringLength() override { return tap->length(); }
  void readBands(int32_t view, float delaySeconds, float reference, float levels[33]) override;

  OldSamplesTap* tap;
};

// The processing instance's answers to the displays: the meter traces and
// sets of its meter store and the scopes' taps of its display context, by
// parameter id. Sources the processing side does not have yet stay null.
class ProcessingDisplaySources final : public DisplaySources {
 public:
  ProcessingDisplaySources(MeterStore* meters, DisplayContext* display, Tilt* inputTilt = nullptr);
  explicit ProcessingDisplaySources(ProcessingInstance& instance);
  ~ProcessingDisplaySources() override;

  MeterTrace* meter(int32_t id) override;
  MeterTraceSet* meterSet(int32_t id) override;
  ScopeTap* scopeTap(int32_t id, int32_t which) override;
  // The input's tilt filter for the two input tilt settings.
  Tilt* tilt(int32_t id) override;
  // The band shapes of the normal path's multiband stages.
  BandSource* bands(int32_t id) override;
  // The texts the instance's RDS encoder has on air.
  RdsTexts* rdsTexts(int32_t id) override;
  // The RF display: the first RF spectrum model's spectra; asking for it
  // switches the normal path's feed of the model on.
  RfSource* rf(int32_t id) override;
  // The stereo repair's azimuth history (two entries per point).
  StereoAnalysis* stereoAnalysis(int32_t id) override;
  // The MPX power controller's history (the normal path's).
  Bs412History* bs412History(int32_t id) override;
  // The phase rotator's curve: its display rotator designed on request; the
  // pre-limiter display: changed when clipper 40's pre-limiter values change.
  CurveSource* curve(int32_t id) override;
  // The FM hiss remover's frame-done byte for its display.
  uint8_t* newDataFlag(int32_t id) override;
  // The declipper's scope arrays of the normal path, per channel and trace.
  SlowWaveSource slowWave(int32_t id) override;
  // The equaliser curve's two analyses: of its input (0) and its output
  // (1), over the chain's taps around the equaliser.
  CurveAnalyser* curveAnalyser(int32_t id, int32_t which) override;
  // The restoration and bass blocks' spectrum displays (dehummers, hole
  // filler, highs generator, bass exciter, KORB places) over the normal
  // path's histories: an input display shows the "before" rows, an output
  // display the "after" rows.
  SpectrumSource* spectrum(int32_t id) override;

  MeterStore* meters;
  DisplayContext* display;
  Tilt* inputTilt;
  ProcessingInstance* instance = nullptr;

 private:
  BandSource bandSources_[7];  // one per band display (bandDisplayIndex)
  std::unique_ptr<RdsTexts> rdsTexts_;
  CurveSource rotatorCurve_;
  CurveSource preclipCurve_;  // the normal path's clipper 40's pre-limiter record
  SpectrumSource spectrumSources_[18];
  // The empty history shown for a stage that has none yet (made on first use).
  SpectrumHistory* idleHistory();
  std::once_flag idleHistoryMade_;
  std::unique_ptr<SpectrumHistory> idleHistory_;
  std::unique_ptr<OldSamplesTap> taps[23];
  std::unique_ptr<OldSamplesTap> bankTaps_[24];  // the chain stages' taps
  std::unique_ptr<TapCurveAnalyser> equaliserAnalysers_[2];
};

// The spectrum analyser of a display host over the processing side's
// analyser class (order 11). Taps that are not live-display taps of this
// processing side read as silence.
class ProcessingDisplayAnalyser final : public DisplayAnalyser {
 public:
  ProcessingDisplayAnalyser();
  ~ProcessingDisplayAnalyser() override;
  void readBands(int32_t view, ScopeTap& tap, float delaySeconds, float reference,
                 float bands[33]) override;

  SpectrumAnalyzer* analyser;
  float* fftWork;
  float* work;
};

// The maker of this processing side's display analysers, for the program
// start to install as the display hosts' maker (a failed allocation ends
// the program after the allocation message).
DisplayAnalyser* makeProcessingDisplayAnalyser();

}  // namespace quillon
