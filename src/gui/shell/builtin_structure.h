#pragma once
#include "gui/shell/interface_structure.h"

namespace quillon {

class Model;

// The window's built-in texts: "SA.json" is the structure document made
// from `model`'s registration (the whole of it: the window is view 0);
// every other name has no built-in text. `model` must outlive the result.
BuiltinStructureText builtinStructureText(Model& model);

}  // namespace quillon
