// Hooks of the state pass for the audio I/O and microphone sections: the
// texts and derived values that the rule table cannot express.
#include <algorithm>
#include <cstdint>

#include "params/model.h"
#include "params/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/switches.h"
#include "params/text_params.h"
#include "params/tree/param_ids.h"

namespace {

void setText(Parameter& p, const char* text) {
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(const_cast<char*>(text));
}

bool live(Model& m, int32_t id) {
  auto* b = dynamic_cast<PBool*>(m.getParam(id));
  return b != nullptr && b->getValue(5) != 0;
}

bool effective(PassContext& ctx, int32_t id) { return ctx.reads.e(id) != 0; }

bool micState(PassContext& ctx, PassState which) { return ctx.services.state(which, 0) != 0; }

// Takes a training button's change; true when it changed, with its value.
bool takeButton(Model& m, int32_t id, bool& value) {
  Parameter* p = m.getParam(id);
  if (p == nullptr || !p->takeViewChanged(kPassView)) return false;
  value = live(m, id);
  return true;
}

}  // namespace

// The microphone dehummer's state in words, the first that applies.
void micDehummerStatus(PassContext& ctx, Parameter& p, int32_t) {
  const char* text = "Filtering based on previous training.";
  if (!effective(ctx, PARAM_pnr_on_MIC)) {
    text = "Off.";
  } else if (micState(ctx, PassState::MicTraining)) {
    text = "Training...";
  } else if (!micState(ctx, PassState::MicFilterData1) || !micState(ctx, PassState::MicFilterData2)) {
    text = "No filter data, please train based on silence with ONLY the disturbing tones present.";
  } else if (live(ctx.model, PARAM_pnr_continuous_learning_MIC)) {
    text = "Filtering based on continuous learning.";
  }
  setText(p, text);
}

// A click on either training button sets the training flag (the second
// button wins when both changed) and both buttons show it. Their own
// marks are taken again after, so the next pass sees no change.
void micTrainingButtons(PassContext& ctx, Parameter&, int32_t) {
  Model& m = ctx.model;
  bool training = micState(ctx, PassState::MicTraining);
  bool changed = takeButton(m, PARAM_analysis_collect_data_MIC, training);
  changed = takeButton(m, PARAM_analysis_collect_data_add_MIC, training) || changed;
  if (!changed) return;
  ctx.services.setState(PassState::MicTraining, 0, training ? 1 : 0);
  for (int32_t id : {PARAM_analysis_collect_data_MIC, PARAM_analysis_collect_data_add_MIC}) {
    if (auto* b = dynamic_cast<PBool*>(m.getParam(id))) {
      b->setValue(training ? 1 : 0);
      b->takeViewChanged(kPassView);
    }
  }
}

// The gate level of noise-gate band i, from the stored level and band
// factor, never below 0.1.
void micNoiseGateLevel(PassContext& ctx, Parameter&, int32_t i) {
  const ProcessingSettings& s = ctx.settings;
  const float bands[7] = {s.PARAM_NoiseGate_Band1_MIC, s.PARAM_NoiseGate_Band2_MIC, s.PARAM_NoiseGate_Band3_MIC,
                          s.PARAM_NoiseGate_Band4_MIC, s.PARAM_NoiseGate_Band5_MIC, s.PARAM_NoiseGate_Band6_MIC,
                          s.PARAM_NoiseGate_Band7_MIC};
  if (i < 0 || i >= 7) return;
  float level = std::max(s.PARAM_NoiseLevel_MIC * 40.96f * bands[i], 0.1f);
  ctx.services.setState(PassState::MicNoiseGateLevel, i, level);
}
