#pragma once

#include <semaphore.h>

#include <atomic>
#include <string>

#include "params/objects/valued.h"

namespace quillon {

// An on/off setting: check box (style 0), switch (1) or read-only status
// light (2), which is neither saved nor remotely editable.
class PBool : public ValuedParameter<uint8_t> {
 public:
  static constexpr ItemClass kItemClass = ItemClass::Bool;
  using ItemClassRoot = PBool;

  PBool(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, uint8_t initialValue,
        int32_t style, const char* key, const TextPair* sectionNames, const TextPair* entryNames,
        const char* name, uint8_t show_inverted);

  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  int16_t widgetKind() override;
  const char* settingValueText(int32_t index, int32_t legacy, SettingTextArea& area) override;
  const char* liveValueText() override { return live != 0 ? "YES" : "NO"; }
  float valueAsFloat(int32_t) override { return liveNow() != 0 ? 1.0f : 0.0f; }
  // "/json" reads and sets a switch as the window shows it: an inverted
  // one's title says the opposite of what it stores.
  void writeJson(RemoteRequest* request, std::string& reply) override;
  void applyJson(RemoteRequest* request, const char* text) override;
  const char* formatValue(int32_t, uint8_t v) override { return v != 0 ? "YES" : "NO"; }
  bool isOwnKind() override { return kind == TYPE_BOOL; }
  bool equals(uint8_t a, uint8_t b) override { return a == b; }
  void assign(uint8_t* dst, uint8_t v) override { storeValue(dst, v); }
  uint8_t parseValue(const char* text) override;
  uint8_t fromFloat(float x) override { return x >= 0.5f ? 1 : 0; }

  int32_t style;
  uint8_t show_inverted;
};

// The action of a button: function(context, view).
struct ButtonAction {
  void* context;
  int (*function)(void* context, int32_t view);
};

// A push button that runs its action when pressed locally or remotely.
class PButton : public Parameter {
 public:
  PButton(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t kind,
          const ButtonAction* action, const char* name);

  void updateViewMembership(int32_t view = kAllViews) override;
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  bool editableInView(int32_t view) override;
  Parameter* setRemoteEditable(bool on) override;
  void markEditableChanged(int32_t view) override;
  bool takeEditableChanged(int32_t view) override { return editRightChanged.take(view); }
  void applyJson(RemoteRequest* request, const char* text) override;

  // Runs the action for a view that may press the button, then brings what
  // it changed into the processing settings.
  void press(int32_t view);

  ButtonAction action;
  // The action its registration row names (empty: none); the instance
  // connects `action` (or a modal button's `modalAction`) by this name.
  std::string actionName;
  bool remoteEditable = true;
};

// The GUI's modal thread takes one request at a time from this slot.
struct ModalRequestSlot {
  std::atomic<const ButtonAction*> request{nullptr};
  sem_t* wake = nullptr;  // posted after a request is stored
};
extern ModalRequestSlot modalRequestSlot;

// A button of the local GUI whose work runs on the modal thread (dialogs).
class PSelfButton : public PButton {
 public:
  PSelfButton(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
              const ButtonAction* modalAction, const char* name);
  static int requestModal(PSelfButton* self);

  ButtonAction modalAction;
};

// A link that web clients follow, upload to or download from.
class PLink : public Parameter {
 public:
  PLink(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, const char* url,
        int16_t link_type, const char* name);

  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  bool editableInView(int32_t view) override { return editRight.test(view); }
  Parameter* setRemoteEditable(bool on) override;
  void markEditableChanged(int32_t view) override;
  bool takeEditableChanged(int32_t view) override { return editRightChanged.take(view); }

  std::string url;
  int16_t link_type;
};

// Appends a counted text: its length word, then two bytes a word, the first
// in the high half; an odd length ends with the terminating zero.
void appendCountedText(int16_t* out, int32_t* pos, const char* text, int32_t length);

}  // namespace quillon
