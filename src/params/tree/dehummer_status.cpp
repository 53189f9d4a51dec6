#include "params/tree/dehummer_status.h"

#include <cstdio>
#include <initializer_list>

#include "params/tree/tree_rows.h"

const char* dehummerStatusText(bool on, const DehummerState& state, bool continuousLearning) {
  if (!on) return "Off.";
  if (state.training) return "Training...";
  if (!dehummerReady(state)) {
    return "No filter data, please train based on silence with ONLY the disturbing tones present.";
  }
  if (continuousLearning) return "Filtering based on continuous learning.";
  return "Filtering based on previous training.";
}

namespace {

// Whether a training switch of the dehummer registered last reported a
// change; the second switch of the pair reads it.
thread_local bool trainingChanged = false;

DehummerState trainingState(TreeContext& ctx, const DehummerTraining& d) {
  return ctx.services.dehummers().state(d.microphone);
}

}  // namespace

void initialTraining(TreeContext& ctx, TreeItem& item, const DehummerTraining& d) {
  item.initial = trainingState(ctx, d).training ? 1 : 0;
  item.hasInitial = 1;
}

void offerDehummerTraining(TreeContext& ctx, const TreeItem& item, const DehummerTraining& d) {
  bool adding = item.id == d.add;
  ctx.sink.applyPost(item.id, TREE_POST_avail, dehummerReady(trainingState(ctx, d)) == adding ? 1 : 0, 0, 0, nullptr);
  if (!adding) trainingChanged = false;
  if (ctx.sink.takeViewChanged(item.id)) {
    bool on = ctx.sink.value(item.id) != 0;
    ctx.services.dehummers().setTraining(d.microphone, on);
    trainingChanged = true;
  }
  // Both switches show the one flag behind them.
  if (!adding || !trainingChanged) return;
  double training = trainingState(ctx, d).training ? 1 : 0;
  for (int32_t id : {d.train, d.add}) ctx.sink.applyPost(id, TREE_POST_set, training, 0, 0, nullptr);
}

void setBandFrequencyLabel(TreeItem& item, double hz) {
  std::snprintf(item.name, sizeof item.name, "%d Hz", static_cast<int>(hz + 0.5));
}

void phaseInversionStatusText(bool on, double shift, char* out, size_t size) {
  if (!on) {
    std::snprintf(out, size, "Off.");
  } else if (shift < 0.001) {
    std::snprintf(out, size, "Input phase ok.");
  } else if (shift >= 0.999) {
    std::snprintf(out, size, "INPUT IS IN ANTI-PHASE, INVERTING.");
  } else {
    std::snprintf(out, size, "SHIFTING INPUT PHASE BY %d DEGREES.", static_cast<int>(0.5 + shift * 180.0));
  }
}
