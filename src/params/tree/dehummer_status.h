#pragma once
// What the repair page and the microphone page show of their dehummers:
// one status line, the two training switches offered by turns, and the
// noise gate's band labels.
#include <cstddef>
#include <cstdint>

#include "params/tree/tree_context.h"

namespace quillon {

const char* dehummerStatusText(bool on, const DehummerState& state, bool continuousLearning);

// The two training switches of a dehummer: the one that starts training
// and the one that adds to the training data; both stand for one flag.
struct DehummerTraining {
  int32_t train;
  int32_t add;
  bool microphone;
};
extern const DehummerTraining kDehummerTraining;     // the repair page's
extern const DehummerTraining kMicDehummerTraining;  // the microphone page's

// A training switch starts from the flag.
void initialTraining(TreeContext& ctx, TreeItem& item, const DehummerTraining& d);

// Training starts while there is nothing to filter with; adding to the
// training only once there is. The second switch synchronises both.
void offerDehummerTraining(TreeContext& ctx, const TreeItem& item, const DehummerTraining& d);

// A switch changed in view 11 since the last look writes the flag (the
// adding switch last, so it wins); then both switches show the flag, their
// view-11 marks taken again so that the next look sees no change. The
// registration, the state pass and the value pass all synchronise through
// it. True when either switch had changed.
bool syncDehummerTraining(TreeSink& sink, Dehummers& dehummers, const DehummerTraining& d);

// Both switches show the flag as the dehummer holds it.
void showDehummerTraining(TreeSink& sink, Dehummers& dehummers, const DehummerTraining& d);

// The stereo phase fix's status line for the shift it applies (0..1 of
// half a turn); `out` holds at least 64 bytes.
void phaseInversionStatusText(bool on, double shift, char* out, size_t size);

// The label above a band's controls is its centre frequency.
void setBandFrequencyLabel(TreeItem& item, double hz);

}  // namespace quillon
