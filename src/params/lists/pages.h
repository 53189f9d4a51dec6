#pragma once

#include <string>

#include "params/objects/parameter.h"

namespace quillon {

// A page of the settings tree. It owns the items registered after it up to
// the next page of the same or a higher level (a level not greater).
class PSubLevel : public Parameter {
 public:
  PSubLevel(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t level,
            const char* groupName, const TextPair* sections, const char* name);

  void updateViewMembership(int32_t view = kAllViews) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  bool editableInView(int32_t view) override { return editRight.test(view); }
  void markEditableChanged(int32_t view) override;
  bool takeEditableChanged(int32_t view) override { return editRightChanged.take(view); }
  const TextPair* sectionPair() override { return &sections; }
  bool conditionBlocks() override { return true; }

  // "Contains [other ]<group> settings".
  std::string selectionLabel(bool other) const;

  bool hasGroupName;
  const char* groupName;
  TextPair sections;
  int32_t level;
};

// A collapsible group header inside a page.
class PHr : public Parameter {
 public:
  PHr(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, const char* name)
      : Parameter(model, visibilityMask, editMask, id, TYPE_HR, name) {}
  bool conditionBlocks() override { return true; }
};

// Marks the start or end of a section of the registration list; its text is
// never translated.
class PBegin : public Parameter {
 public:
  static constexpr ItemClass kItemClass = ItemClass::Marker;
  using ItemClassRoot = PBegin;

  PBegin(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, const char* text)
      : Parameter(model, visibilityMask, editMask, id, TYPE_BEGIN, text) {
    itemClass = kItemClass;
    translatable = false;
  }
};

// Appends one 16-bit word to a binary reply.
inline void appendWord(int16_t* out, int32_t* pos, int32_t word) {
  out[(*pos)++] = static_cast<int16_t>(word);
}

}  // namespace quillon
