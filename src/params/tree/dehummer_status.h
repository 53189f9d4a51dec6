#pragma once
// What the repair page and the microphone page show of their dehummers:
// one status line, the two training switches offered by turns, and the
// noise gate's band labels.
#include <cstdint>

#include "params/tree/tree_context.h"

const char* dehummerStatusText(bool on, const TreeServices::DehummerState& state, bool continuousLearning);

// Training starts while there is nothing to filter with; adding to the
// training only once there is. `addId` is the switch that adds.
void offerDehummerTraining(TreeContext& ctx, const TreeItem& item, const TreeServices::DehummerState& state,
                           int32_t addId);

// The label above a band's controls is its centre frequency.
void setBandFrequencyLabel(TreeItem& item, double hz);
