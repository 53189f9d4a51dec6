#pragma once
#include <cstdint>

#include "params/tree/model_sink.h"

class Model;
class Parameter;
struct ProcessingSettings;

// The value of X's own field of the settings record (0 when X has none),
// widened as pass A reads it.
double settingsFieldValue(const ProcessingSettings& settings, int32_t id);

// Instance-wide flags the rules of the passes read.
// The first two are refreshed from the settings record at the start of each
// pass; the processing version comes with the loaded settings.
struct PassFlags {
  bool showDeprecated = false;    // DEP
  bool legacyProcessing = false;  // with gate(N)
  int32_t processingVersion = 0;  // with gate(N)
  bool hear = false;              // HEAR
  // Set while a settings file or preset loads: pass D then runs only when
  // forced.
  bool settingsLoading = false;
};

// What the passes read from outside the model.
class PassServices {
 public:
  virtual ~PassServices() = default;
  // Set by the normal-latency processing frame on each block while a
  // separately processed output path runs.
  virtual bool separatePathRunning() { return false; }
  // Set by the normal-latency frame while the high-pass filter's automatic
  // mode runs it without phase linearity.
  virtual bool highpassAutoNonLinear() { return false; }
  // Set while the AGC runs a wideband part.
  virtual bool agcWidebandActive() { return false; }
  // The main dehummer: filter data flag 1 or 2, and training.
  virtual bool dehummerFilterData(int32_t flag) { (void)flag; return false; }
  virtual bool dehummerTraining() { return false; }
  // A figure the normal-latency frame keeps for the Deepcore high-pass;
  // 0 until the frame has set it.
  virtual float frameHighpassFigure() { return 0.0f; }
  // The output amplification the Bass EQ and the Auto EQ publish per band
  // (0..8), shown as the display multiplier of the band's mix.
  virtual float bassEqBandMix(int32_t band) { (void)band; return 1.0f; }
  virtual float autoEqBandMix(int32_t band) { (void)band; return 1.0f; }
  // The highs stage's seven gates: each gate's weight, and the level the
  // processing opens it at.
  virtual float highsGateWeight(int32_t gate) { (void)gate; return 1.0f; }
  virtual void setHighsGateLevel(int32_t gate, float level) { (void)gate; (void)level; }
  // The level of the per-frequency distortion curve in the processing
  // settings (the curve block of the processing instance).
  virtual void setDistortionCurveLevel(float levelDb) { (void)levelDb; }
  // The main dehummer's training flag, set by its two training switches.
  virtual void setDehummerTraining(bool on) { (void)on; }
  // The shift the stereo phase fix applies, 0..1 of half a turn.
  virtual float phaseInversionShift() { return 0.0f; }
  // The noise gate's level of band 0..6 in the processing settings.
  virtual void setNoiseGateBandLevel(int32_t band, float level) { (void)band; (void)level; }
  // Recomputes both quick-adjust blocks and their Deepcore and bass boost
  // copies from the quick-adjust fields; `bothMultibands` when both
  // multiband compressors are on.
  virtual void applyQuickAdjust(bool bothMultibands) { (void)bothMultibands; }
  // Whether the loudness measurement runs on the FM RF output.
  virtual void setLoudnessMeasurement(bool onRfOutput) { (void)onRfOutput; }
};

// The read kinds of the pass rules. An id that is not registered reads 0.
// The generated rule expressions read through the TreeReader interface,
// whose `enabled` is here the item's enabled flag.
class PassReads : public TreeReader {
 public:
  // `edition` answers the edition and instance tokens of the rules.
  PassReads(Model& model, const PassFlags& flags, PassServices& services, const TreeFlags& edition = TreeFlags{})
      : TreeReader(edition), model(model), flags(flags), services(services), sink(model, edition) {}

  double value(int32_t id) override { return sink.value(id); }
  double enabled(int32_t id) override { return en(id) ? 1 : 0; }

  double v(int32_t id) { return value(id); }          // live value
  double field(int32_t id) const {                     // the settings field
    return settings != nullptr ? settingsFieldValue(*settings, id) : 0.0;
  }
  bool en(int32_t id) const;                          // enabled flag
  double e(int32_t id) { return effective(id); }      // value while enabled
  bool rng(int32_t id) const;                         // float value in range
  bool act(int32_t id) const { return en(id) && rng(id); }
  bool chg(int32_t id) const;                         // takes the view-11 change mark
  bool dep() const { return flags.showDeprecated; }
  bool gate(int32_t version) const {
    return !flags.legacyProcessing || flags.processingVersion > version;
  }
  bool hear() const { return flags.hear; }
  // The transmitter limit the compact band-pass display shows.
  bool transmitterLimit() const;
  bool highpassAutoNonLinear() const { return services.highpassAutoNonLinear(); }
  bool agcWidebandActive() const { return services.agcWidebandActive(); }
  bool dehummerFilterReady() const {
    return services.dehummerFilterData(1) && services.dehummerFilterData(2) && !services.dehummerTraining();
  }

  Model& model;
  const PassFlags& flags;
  PassServices& services;
  const ProcessingSettings* settings = nullptr;
  // Values a hook latches for the rules after it in the same pass (a
  // chunk's reads at its start); see held(N) in the rules.
  double held[8] = {};

 private:
  ModelTreeSink sink;
};
