#pragma once

#include <memory>

namespace quillon {

class CompositeWidget;
class Model;
class Widget;
struct WidgetContext;

// The close question of the window ("Do you really want to close ...?"),
// the model's close-warning question shown in the layer above the pages.
// Its "Yes" answers stop the program on its normal path: the same the
// SIGTERM handler takes (the supervisor ends the instance, a pending
// settings save is written). An answer whose action another part of the
// program connected already keeps that connection.
std::unique_ptr<Widget> makeCloseQuestion(WidgetContext* context, CompositeWidget& layer,
                                          Model& model);

// A close request of the window: asks the question, or stops at once when
// the operator chose "Always close". False when the model has no question.
bool askToClose(Model& model);

// Stops the program as a SIGTERM would.
void requestProgramStop();

}  // namespace quillon
