/*
 * Turns a dehummer's state into status text and keeps its two training switches in step with one
 * training flag. The `microphone` field of a DehummerTraining picks the dehummer, so the same
 * functions serve both. A switch takes its start value from the flag; later changes go from the
 * sink to the flag in syncDehummerTraining and back to both switches through showDehummerTraining.
 */
#include "params/tree/dehummer_status.h"

#include <cstdio>
#include <initializer_list>

#include "params/tree/tree_rows.h"

namespace quillon {

const char* dehummerStatusText(bool on, const DehummerState& state, bool continuousLearning) {
  if (!on) return "Off.";
  // Tested before readiness, so a first run with no filter data yet reads as training, not as a
  // request to train.
  if (state.training) return "Training...";
  if (!dehummerReady(state)) {
    return "No filter data, please train based on silence with ONLY the disturbing tones present.";
  }
  if (continuousLearning) return "Filtering based on continuous learning.";
  return "Filtering based on previous training.";
}

const DehummerTraining kDehummerTraining{PARAM_analysis_collect_data,
                                         PARAM_analysis_collect_data_add, false};
const DehummerTraining kMicDehummerTraining{PARAM_analysis_collect_data_MIC,
                                            PARAM_analysis_collect_data_add_MIC, true};

void initialTraining(TreeContext& ctx, TreeItem& item, const DehummerTraining& d) {
  item.initial = ctx.services.dehummers().state(d.microphone).training ? 1 : 0;
  item.hasInitial = 1;
}

void offerDehummerTraining(TreeContext& ctx, const TreeItem& item, const DehummerTraining& d) {
  Dehummers& dehummers = ctx.services.dehummers();
  bool adding = item.id == d.add;
  bool ready = dehummerReady(dehummers.state(d.microphone));
  // Equality covers both switches: when not ready, the training switch gives false == false and is
  // offered, while the adding switch gives false == true and is not.
  ctx.sink.applyPost(item.id, TREE_POST_avail, ready == adding ? 1 : 0, 0, 0, nullptr);
  if (adding) syncDehummerTraining(ctx.sink, dehummers, d);
}

bool syncDehummerTraining(TreeSink& sink, Dehummers& dehummers, const DehummerTraining& d) {
  bool changed = false;
  for (int32_t id : {d.train, d.add}) {
    if (!sink.takeViewChanged(id)) continue;
    dehummers.setTraining(d.microphone, sink.value(id) != 0);
    changed = true;
  }
  if (changed) showDehummerTraining(sink, dehummers, d);
  return changed;
}

void showDehummerTraining(TreeSink& sink, Dehummers& dehummers, const DehummerTraining& d) {
  double training = dehummers.state(d.microphone).training ? 1 : 0;
  for (int32_t id : {d.train, d.add}) {
    sink.applyPost(id, TREE_POST_set, training, 0, 0, nullptr);
    sink.takeViewChanged(id);
  }
}

void setBandFrequencyLabel(TreeItem& item, double hz) {
  // Adding 0.5 before the cast rounds a non-negative frequency to the nearest integer: 62.5 gives
  // 63, 62.4 gives 62.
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
    // Half a turn is 180 degrees, so a shift of 0.25 gives 45.5, cut to 45.
    std::snprintf(out, size, "SHIFTING INPUT PHASE BY %d DEGREES.",
                  static_cast<int>(0.5 + shift * 180.0));
  }
}

}  // namespace quillon
