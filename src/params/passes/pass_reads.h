#pragma once
#include <cstdint>

#include "params/tree/model_sink.h"

class Model;
class Parameter;

// Instance-wide flags the rules of the passes read.
struct PassFlags {
  bool showDeprecated = false;    // DEP
  bool legacyProcessing = false;  // with gate(N)
  int32_t processingVersion = 0;  // with gate(N)
  bool hear = false;              // HEAR
};

// What the passes read from outside the model.
class PassServices {
 public:
  virtual ~PassServices() = default;
  // Set by the normal-latency processing frame on each block while a
  // separately processed output path runs.
  virtual bool separatePathRunning() { return false; }
};

// The read kinds of the pass rules. An id that is not registered reads 0.
class PassReads {
 public:
  PassReads(Model& model, const PassFlags& flags)
      : model(model), flags(flags), sink(model, TreeFlags{}) {}

  double v(int32_t id) { return sink.value(id); }   // live value
  bool en(int32_t id) const;                          // enabled flag
  double e(int32_t id) { return en(id) ? v(id) : 0; } // value while enabled
  bool rng(int32_t id) const;                         // float value in range
  bool act(int32_t id) const { return en(id) && rng(id); }
  bool chg(int32_t id) const;                         // takes the view-11 change mark
  bool dep() const { return flags.showDeprecated; }
  bool gate(int32_t version) const {
    return !flags.legacyProcessing || flags.processingVersion > version;
  }
  bool hear() const { return flags.hear; }

  Model& model;
  const PassFlags& flags;

 private:
  ModelTreeSink sink;
};
