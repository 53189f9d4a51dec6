/*
 * Wraps another DisplaySources and passes its calls on, except for the preset store, which it
 * answers from its own pointer.
 */
#pragma once

#include "processing/display/display_sources.h"

namespace quillon {

class PresetStore;

// The display sources of the processing side with the instance's preset
// store added, so the preset browser lists the store's entries.
class PresetDisplaySources final : public DisplaySources {
 public:
  // Neither object is copied or deleted here, so both must outlive this wrapper; store may be
  // null.
  PresetDisplaySources(DisplaySources& inner, PresetStore* store) : inner_(inner), store_(store) {}

  // Indices go through unchecked, leaving their ranges to inner_.
  MeterTrace* meter(int32_t i) override { return inner_.meter(i); }
  MeterTraceSet* meterSet(int32_t i) override { return inner_.meterSet(i); }
  ScopeTap* scopeTap(int32_t a, int32_t b) override { return inner_.scopeTap(a, b); }
  Bs412History* bs412History(int32_t i) override { return inner_.bs412History(i); }
  StereoAnalysis* stereoAnalysis(int32_t i) override { return inner_.stereoAnalysis(i); }
  SpectrumSource* spectrum(int32_t i) override { return inner_.spectrum(i); }
  RfSource* rf(int32_t i) override { return inner_.rf(i); }
  CurveSource* curve(int32_t i) override { return inner_.curve(i); }
  BandSource* bands(int32_t i) override { return inner_.bands(i); }
  RdsTexts* rdsTexts(int32_t i) override { return inner_.rdsTexts(i); }
  // Returns the store's access object, or nullptr without a store, and doesn't ask inner_. The
  // body is defined elsewhere because PresetStore is only forward-declared here.
  PresetStoreAccess* presetStore() override;
  CurveAnalyser* curveAnalyser(int32_t a, int32_t b) override { return inner_.curveAnalyser(a, b); }
  const FilterDesign* peqDefaults(int32_t i) override { return inner_.peqDefaults(i); }
  SlowWaveSource slowWave(int32_t i) override { return inner_.slowWave(i); }
  uint8_t* newDataFlag(int32_t i) override { return inner_.newDataFlag(i); }
  Tilt* tilt(int32_t i) override { return inner_.tilt(i); }
  int32_t spectrumChannel(int32_t i) override { return inner_.spectrumChannel(i); }

 private:
  DisplaySources& inner_;
  PresetStore* store_;
};

}  // namespace quillon
