#include "params/tree/dehummer_status.h"

#include <cstdio>

#include "params/tree/tree_rows.h"

namespace {

bool readyToFilter(const TreeServices::DehummerState& d) {
  return d.filterHeld && d.filterMatches && !d.training;
}

}  // namespace

const char* dehummerStatusText(bool on, const TreeServices::DehummerState& state, bool continuousLearning) {
  if (!on) return "Off.";
  if (state.training) return "Training...";
  if (!readyToFilter(state)) {
    return "No filter data, please train based on silence with ONLY the disturbing tones present.";
  }
  if (continuousLearning) return "Filtering based on continuous learning.";
  return "Filtering based on previous training.";
}

void offerDehummerTraining(TreeContext& ctx, const TreeItem& item, const TreeServices::DehummerState& state,
                           int32_t addId) {
  bool adding = item.id == addId;
  ctx.sink.applyPost(item.id, TREE_POST_avail, readyToFilter(state) == adding ? 1 : 0, 0, 0, nullptr);
}

void setBandFrequencyLabel(TreeItem& item, double hz) {
  std::snprintf(item.name, sizeof item.name, "%d Hz", static_cast<int>(hz + 0.5));
}
