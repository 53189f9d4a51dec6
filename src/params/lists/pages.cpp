#include "params/lists/pages.h"

#include <cstring>

#include "params/model/model.h"
#include "params/objects/remote_request.h"

namespace quillon {

PSubLevel::PSubLevel(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
                     int32_t level, const char* groupName, const TextPair* sectionNames,
                     const char* name)
    : Parameter(model, visibilityMask, editMask, id, TYPE_SUBLEVEL, name),
      hasGroupName(groupName != nullptr),
      groupName(groupName),
      level(level) {
  if (sectionNames != nullptr) {
    sections = *sectionNames;
  } else {
    setPair(&sections, nullptr, nullptr);
  }
}

void PSubLevel::updateViewMembership(int32_t view) {
  Parameter::updateViewMembership(view);
  refreshEditRights(editRight, true, view);
}

void PSubLevel::appendChangedValue(RemoteRequest* request, RecordContext*, int16_t* out,
                                   int32_t* pos) {
  appendWord(out, pos, visible.test(request->view) ? 1 : 0);
}

void PSubLevel::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  appendWord(out, pos, hasGroupName ? 1 : 0);
}

void PSubLevel::markEditableChanged(int32_t view) { markEditFlags(editRightChanged, view); }

std::string PSubLevel::selectionLabel(bool other) const {
  std::string label = "Contains ";
  if (other) label += "other ";
  label += groupName != nullptr ? groupName : "";
  label += " settings";
  return label;
}

}  // namespace quillon
