/*
 * Keeps, for a sublevel item, which views may edit it and tells clients and passes when that
 * changes. A refresh compares the model's edit masks with the stored rights and marks just the
 * views that flipped, so repeating it without a change marks nothing.
 */
#include "params/pages.h"

#include <cstring>

#include "params/model.h"
#include "params/remote_request.h"

// The section names are copied, but the group name stays a bare pointer, so its text must outlive
// the item.
PSubLevel::PSubLevel(Model* model, uint32_t visibilityMask, uint32_t editMask,
                     int32_t id, int32_t level, const char* groupName,
                     const TextPair* sectionNames, const char* name)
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

void PSubLevel::updateViewMembership() {
  Parameter::updateViewMembership();
  for (int32_t v = 0; v < kViewCount; ++v) {
    bool right = (editMask & model->viewEditMask[v]) != 0;
    if (right != editRight.test(v)) {
      editRight.put(v, right);
      markEditableChanged(v);
    }
  }
}

void PSubLevel::appendChangedValue(RemoteRequest* request, RecordContext*,
                                   int16_t* out, int32_t* pos) {
  appendWord(out, pos, visible.test(request->view) ? 1 : 0);
}

void PSubLevel::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  appendWord(out, pos, hasGroupName ? 1 : 0);
}

void PSubLevel::markEditableChanged(int32_t view) {
  if (view < 0) {
    editRightChanged.putViews(1);
    queueIfBound();
  } else if (view < kPassView) {
    editRightChanged.put(view, 1);
    if (view == 0) queueIfBound();
  }
  // Reached on each path, so the passes learn of the change whichever view it concerns.
  editRightChanged.put(kPassView, 1);
}

std::string PSubLevel::selectionLabel(bool other) const {
  std::string label = "Contains ";
  if (other) label += "other ";
  label += groupName != nullptr ? groupName : "";
  label += " settings";
  return label;
}
