#pragma once
// What the repair page and the microphone page show of their dehummers:
// one status line, the two training switches offered by turns, and the
// noise gate's band labels.
#include <cstddef>
#include <cstdint>

#include "params/tree/tree_context.h"

const char* dehummerStatusText(bool on, const DehummerState& state, bool continuousLearning);

// The two training switches of a dehummer: the one that starts training
// and the one that adds to the training data; both share one flag.
struct DehummerTraining {
  int32_t train;
  int32_t add;
  bool microphone;
};

// A training switch starts from the shared flag.
void initialTraining(TreeContext& ctx, TreeItem& item, const DehummerTraining& d);

// Training starts while there is nothing to filter with; adding to the
// training only once there is. A switch changed in view 11 writes the
// shared flag; after the second switch, both show it again.
void offerDehummerTraining(TreeContext& ctx, const TreeItem& item, const DehummerTraining& d);

// The stereo phase fix's status line for the shift it applies (0..1 of
// half a turn); `out` holds at least 64 bytes.
void phaseInversionStatusText(bool on, double shift, char* out, size_t size);

// The label above a band's controls is its centre frequency.
void setBandFrequencyLabel(TreeItem& item, double hz);
