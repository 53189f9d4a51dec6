#pragma once

#include <cstdint>

namespace quillon {

class Model;
class RuntimeChoiceList;

// The model's run-time lists that do not come from the device layer,
// built once the tree is registered and attached to their choices: the
// languages (English, the built-in blocks, the "<language>.qll" files of
// the instance's home folder), the HD output's signal selection, the
// window's reset menu, and the MPX-over-IP destinations' interfaces until
// the device layer lists the machine's own.
void buildModelLists(Model& model);

// Points the choice `id` at the run-time list `list`, keeping its value
// when the list still has it (a choice the tree does not hold is skipped).
void attachRuntimeList(Model& model, int32_t id, RuntimeChoiceList& list);

}  // namespace quillon
