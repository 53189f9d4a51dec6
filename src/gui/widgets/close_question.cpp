#include "gui/widgets/close_question.h"

#include "gui/draw/gui_theme.h"
#include "gui/toolkit/composite_widget.h"
#include "gui/widgets/view_popups.h"
#include "params/messages/warnings.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/tree/param_ids.h"
#include "runtime/instance.h"

namespace quillon {

namespace {

// The answer code of "Yes, and don't ask again" in the linked choice.
constexpr int32_t kAlwaysClose = 1;

void stopProgram(void*, int32_t) { requestProgramStop(); }

PQuestion* closeQuestion(Model& model) {
  return dynamic_cast<PQuestion*>(model.getParam(PARAM_WARNING_CLOSE));
}

}  // namespace

void requestProgramStop() {
  if (InstanceRuntime* runtime = currentRuntime.load()) runtime->ending.store(1);
}

std::unique_ptr<Widget> makeCloseQuestion(WidgetContext* context, CompositeWidget& layer,
                                          Model& model) {
  PQuestion* question = closeQuestion(model);
  if (question == nullptr) return nullptr;
  for (const auto& button : question->buttons)
    if (button->action == "confirmCloseProgram" && button->callback == nullptr)
      button->callback = &stopProgram;
  return makeLayerQuestion(context, layer, question);
}

bool askToClose(Model& model) {
  PQuestion* question = closeQuestion(model);
  if (question == nullptr) return false;
  auto* choice = dynamic_cast<PEnum*>(model.getParam(PARAM_close_dontshow));
  if (choice != nullptr && choice->liveNow() == kAlwaysClose) {
    requestProgramStop();
    return true;
  }
  question->setVisibleInView(0, true);
  return true;
}

}  // namespace quillon
