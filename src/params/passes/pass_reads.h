#pragma once
#include <cstdint>

#include "params/tree/model_sink.h"

class Model;
class Parameter;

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
  bool inRange(int32_t id) override { return rng(id); }

  double v(int32_t id) { return value(id); }          // live value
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

 private:
  ModelTreeSink sink;
};
