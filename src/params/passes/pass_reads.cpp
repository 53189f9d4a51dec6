/*
 * Answers what the pass rules ask about items, log-ins, services and the settings record, and
 * leaves a trace of each read. Item flags, ranges and marks go through note(id); reads the model's
 * change mark does not follow set outside. Pass C uses that split to choose which items to walk
 * again, so a new read must do one or the other.
 */
#include "params/passes/pass_reads.h"

#include "params/displays/status.h"
#include "params/model/ids.h"
#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/parameter.h"
#include "params/tree/param_ids.h"
#include "settings/processing_settings.h"

namespace quillon {

// The id is noted before the lookup, so a read of an unregistered id is still recorded although it
// yields false.
bool PassReads::en(int32_t id) const {
  note(id);
  Parameter* p = model.getParam(id);
  return p != nullptr && p->enabled;
}

bool PassReads::rng(int32_t id) const {
  note(id);
  auto* f = itemAs<PFloat>(model.getParam(id));
  return f != nullptr && f->isInRange();
}

bool PassReads::chg(int32_t id) const {
  note(id);
  Parameter* p = model.getParam(id);
  return p != nullptr && p->takeViewChanged(kPassView);
}

bool PassReads::shown(int32_t id) const {
  note(id);
  Parameter* p = model.getParam(id);
  return p != nullptr && p->isActiveInView(-1);
}

bool PassReads::atDefault(int32_t id) const {
  outside = true;
  Parameter* p = model.getParam(id);
  return p != nullptr && p->matchesVariant(0);
}

bool PassReads::transmitterLimit() const {
  outside = true;
  auto* display = dynamic_cast<PBandpassMini*>(model.getParam(ID_BANDPASSMINI_MiniInfo));
  return display != nullptr && display->transmitterLimits != 0;
}

double PassReads::loggedIn(int32_t view) {
  outside = true;
  return view >= 0 && view < kViewCount && model.loggedIn[view] != 0 ? 1 : 0;
}

// The three microphone names come from the dehummers' state(true) and ignore index; every other
// name goes to the services with its index.
double PassReads::state(PassState which, int32_t index) {
  outside = true;
  switch (which) {
    case PassState::MicFilterData1:
      return services.dehummers().state(true).filterHeld ? 1 : 0;
    case PassState::MicFilterData2:
      return services.dehummers().state(true).filterMatches ? 1 : 0;
    case PassState::MicTraining:
      return services.dehummers().state(true).training ? 1 : 0;
    default:
      return services.state(which, index);
  }
}

// Band 8 reads the last usable entry; band 9, like -1, gives the neutral 1.0.
float PassReads::autoEqOutputStep(int32_t band) const {
  outside = true;
  if (settings == nullptr || band < 0 || band >= 9) return 1.0f;
  return loadSetting(settings->ncmeOutputStep[band]);
}

float PassReads::bassEqBandMix(int32_t band) const {
  outside = true;
  if (settings == nullptr || band < 0 || band >= 9) return 1.0f;
  return loadSetting(settings->bassEqBandMix[band]);
}

}  // namespace quillon
