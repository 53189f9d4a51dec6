#include "params/tree/parametric_eq.h"

#include "params/tree/tree_rows.h"

namespace {

constexpr int32_t kParametricBands = 6;

bool parametricChanged(TreeSink& sink, const ParametricEq& eq) {
  bool changed = sink.takeViewChanged(eq.use);
  changed |= sink.takeViewChanged(eq.legacy);
  for (int32_t b = 0; b < kParametricBands; ++b) {
    changed |= sink.takeViewChanged(eq.gain0 + b);
    changed |= sink.takeViewChanged(eq.frequency0 + b);
    changed |= sink.takeViewChanged(eq.q0 + b);
  }
  for (int32_t id : eq.shelves) changed |= sink.takeViewChanged(id);
  return changed;
}

}  // namespace

void parametricEqEditable(TreeSink& sink, const ParametricEq& eq) {
  bool parametric = sink.effective(eq.use) == 1;
  sink.applyPost(eq.drawn, TREE_POST_edit, parametric ? 0 : 1, 0, 0, nullptr);
}

void parametricEqRefresh(TreeSink& sink, const ParametricEq& eq) {
  bool force = parametricChanged(sink, eq);
  sink.applyPost(eq.drawn, TREE_POST_curve, 0, force ? 1 : 0, 0, nullptr);
}
