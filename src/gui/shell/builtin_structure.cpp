/*
 * Builds the structure document anew from the captured model on each call that asks for its name.
 */
#include "gui/shell/builtin_structure.h"

#include "params/services/structure_document.h"

namespace quillon {

BuiltinStructureText builtinStructureText(Model& model) {
  return [&model](const std::string& name) -> std::string {
    if (name != "SA.json") return {};
    return structureText(makeStructureDocument(model));
  };
}

}  // namespace quillon
