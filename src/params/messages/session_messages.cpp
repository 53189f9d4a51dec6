// The session's pop-ups, error messages and status flags: they reach the
// notice and error-list items, so they are defined with the messages.
#include "params/model/instance_session.h"

#include <cstdio>
#include <ctime>

#include "params/messages/error_list.h"
#include "params/messages/warnings.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"

namespace quillon {

void InstanceSession::showPopup(int32_t id, const char* text) {
  Parameter* popup = model != nullptr ? model->getParam(id) : nullptr;
  if (popup == nullptr) {
    std::printf("Popup %s does not exist\n", paramIdName(id));
    return;
  }
  // The text is set before the pop-up is made visible, so that it does not come up with its
  // earlier message.
  if (auto* notice = dynamic_cast<PWarningBase*>(popup)) {
    notice->setMessage(text);
  } else if (auto* textParam = dynamic_cast<TextParameter*>(popup)) {
    textParam->setValue(const_cast<char*>(text));
  }
  popup->setVisibleInView(-1, true);
}

void InstanceSession::addErrorMessage(const char* text, int32_t code) {
  Parameter* param = model != nullptr ? model->getParam(kErrorListId) : nullptr;
  // A cast across to an interface the item also implements. A null param gives a null owner, so
  // the one check below covers a missing model, a missing item and an item of another type.
  auto* owner = dynamic_cast<ErrorListOwner*>(param);
  if (owner == nullptr) {
    std::printf("Could not find PCorvaneKoekError parameter\n");
    return;
  }
  // An unused slot has an empty text, so ErrorList::post would take an empty message for a repeat
  // and show a blank entry.
  if (text[0] == '\0') return;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  postErrorMessage(*param, owner->errorList(), text, code, ns);
}

void InstanceSession::withdrawErrorMessage(int32_t code) {
  Parameter* param = model != nullptr ? model->getParam(kErrorListId) : nullptr;
  auto* owner = dynamic_cast<ErrorListOwner*>(param);
  // Views are marked only when a shown message was dismissed; withdrawing a code that is not shown
  // causes no update.
  if (owner != nullptr && owner->errorList().withdraw(code)) param->markValueChangedAll();
}

namespace {

// The value of a setting as the value pass hands it to the processing side;
// a setting that is not registered reads as off.
float settingValue(const Model* model, int32_t id) {
  Parameter* p = model != nullptr ? model->getParam(id) : nullptr;
  return p != nullptr ? p->valueAsFloat(5) : 0.0f;
}

bool settingOn(const Model* model, int32_t id) { return settingValue(model, id) != 0.0f; }

}  // namespace

void InstanceSession::updateStatusFlags() {
  statusSource = processing != nullptr ? processing->settings : nullptr;
  // The three flags below all need FM, so with it off they are cleared whatever their own settings
  // say.
  bool fm = settingOn(model, PARAM_FM_Enabled);
  // A negative time turns the flag off even while pre-emphasis is enabled: -1 gives false, 0 gives
  // true.
  preEmphasisActive = fm && settingOn(model, PARAM_FM_PreemphasisEnabled) &&
                      settingValue(model, PARAM_FM_PreemphasisTime) >= 0.0f;
  bs412Active = fm && settingOn(model, PARAM_bs412_on);
  polarStereoActive = fm && settingOn(model, PARAM_FM_StereoEncoder) &&
                      settingOn(model, PARAM_FM_StereoEncoder_Polar);
}

}  // namespace quillon
