/*
 * Carries the on/off setting, the push buttons and the link of the parameter model between their
 * stored state and clients: 16-bit record words and JSON text go out, remote words and JSON text
 * come in. Incoming changes pass an edit-right check before a value is set or an action runs. Both
 * ways of pressing a button end in runPress, which runs the action and then updates the settings;
 * press waits for the action mutex, while pressButtonIfFree gives up when a lock is busy. A modal
 * button's action only places its work in the shared modalRequestSlot, which holds one request at
 * a time.
 */
#include "params/objects/switches.h"

#include <chrono>
#include <cstdlib>

#include "params/model/locks.h"
#include "params/objects/button_press.h"
#include "runtime/messages.h"

namespace quillon {

ModalRequestSlot modalRequestSlot;

// For "abc" with length 3 this writes 3, 0x6162, 0x6300, so `out` needs room for 1 + (length + 1)
// / 2 words from *pos on. The bytes are read as unsigned so that a value above 0x7F does not
// spread its sign into the high half.
void appendCountedText(int16_t* out, int32_t* pos, const char* text, int32_t length) {
  out[(*pos)++] = static_cast<int16_t>(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (int32_t i = 0; i < length; i += 2) {
    int32_t low = i + 1 < length ? bytes[i + 1] : 0;
    out[(*pos)++] = static_cast<int16_t>((bytes[i] << 8) | low);
  }
}

// ---- PBool ----

PBool::PBool(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
             uint8_t initialValue, int32_t style, const char* key, const TextPair* sectionNames,
             const TextPair* entryNames, const char* name, uint8_t show_inverted)
    : ValuedParameter(model, visibilityMask, editMask, id, TYPE_BOOL, name, key, sectionNames,
                      entryNames),
      style(style),
      show_inverted(show_inverted) {
  itemClass = kItemClass;
  initValue(initialValue);
  if (style == 2) {
    saved = false;
    remoteEditable = false;
  }
}

int PBool::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                            RecordContext*) {
  if (count < 1 || !editableInView(request->view)) return 0;
  return setWithWarning(request->view, words[1] != 0 ? 1 : 0);
}

void PBool::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                               int32_t* pos) {
  // The mark is taken before sendAll is looked at, so a full record also clears it and the next
  // record does not repeat the value.
  bool changed = valueChanged.take(request->view);
  if (changed || (context != nullptr && context->sendAll)) {
    out[(*pos)++] = static_cast<int16_t>(live);
  }
}

void PBool::appendExtraValue(int16_t* out, int32_t* pos, int32_t) { out[(*pos)++] = show_inverted; }

int16_t PBool::widgetKind() {
  switch (style) {
    case 1:
      return 5;
    case 2:
      return 4;
    default:
      return 3;
  }
}

// Settings text carries the stored value, without the inversion that the JSON methods apply.
const char* PBool::settingValueText(int32_t, int32_t, SettingTextArea& area) {
  return valueTextf(area, "%d", live);
}

void PBool::writeJson(RemoteRequest* request, std::string& reply) {
  // Off the pass lock, beside the window's own sets (maximised or not).
  const int shown = (liveNow() != 0) != (show_inverted != 0) ? 1 : 0;
  appendJsonBounded(reply, ", \"value_text\": \"", false);
  appendJsonBounded(reply, formatValue(request->view, static_cast<uint8_t>(shown)), true);
  appendJsonBounded(reply, "\"", false);
  appendJsonBounded(
      reply, viewTextf(request->view, ", \"value\": \"%d\", \"type\": \"bool\"", shown), false);
}

// Undoes the inversion of writeJson, so a value that was read can be sent back unchanged: a stored
// 1 with show_inverted set is reported as 0, and a received 0 is stored as 1.
void PBool::applyJson(RemoteRequest* request, const char* text) {
  if (text == nullptr) return;
  uint8_t v = parseValue(text);
  if (show_inverted != 0) v = v != 0 ? 0 : 1;
  if (!editableInView(request->view)) return;
  setWithWarning(request->view, v);
}

// Any nonzero number counts as on ("-3" gives 1); text without a leading number, such as "true",
// gives 0.
uint8_t PBool::parseValue(const char* text) { return std::strtol(text, nullptr, 10) != 0 ? 1 : 0; }

// ---- PButton ----

PButton::PButton(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t kind,
                 const ButtonAction* action, const char* name)
    : Parameter(model, visibilityMask, editMask, id, kind, name),
      action(action != nullptr ? *action : ButtonAction{nullptr, nullptr}) {}

void PButton::updateViewMembership(int32_t view) {
  Parameter::updateViewMembership(view);
  refreshEditRights(editRight, remoteEditable, view);
}

// The result 1 means that the request carried a word, not that the action ran: press makes its own
// checks and may do nothing.
int PButton::applyRemoteValue(RemoteRequest* request, const int32_t*, int32_t count,
                              RecordContext*) {
  if (count < 1) return 0;
  press(request->view);
  return 1;
}

// A negative view stands for no particular view and skips the per-view right, but remoteEditable
// and settable must still hold.
bool PButton::editableInView(int32_t view) {
  return remoteEditable && (view < 0 || editRight.test(view)) && settable;
}

Parameter* PButton::setRemoteEditable(bool on) {
  if (remoteEditable != on) {
    remoteEditable = on;
    // The web views' records follow the pass view; the local window's
    // right depends on it too (editableInView(0)), so its buttons are told
    // at their next refresh.
    markEditableChanged(kPassView);
    markEditableChanged(0);
  }
  return this;
}

void PButton::markEditableChanged(int32_t view) { markEditFlags(editRightChanged, view); }

// Only null, empty text and exactly "0" mean no press; other text, even "00", presses the button.
void PButton::applyJson(RemoteRequest* request, const char* text) {
  if (text == nullptr || text[0] == '\0' || std::strcmp(text, "0") == 0) return;
  if (editableInView(request->view)) press(request->view);
}

namespace {

// The press itself, with the locks its caller took.
void runPress(PButton& button, int32_t view) {
  // A button built without an action has a null function here; the hook and the settings update
  // below still run for it.
  if (button.action.function != nullptr) button.action.function(button.action.context, view);
  // A multiband page's reset buttons clear that stage's band histories; the
  // hook ignores every other id.
  if (button.model->hooks.resetMultibandStates) button.model->hooks.resetMultibandStates(button.id);
  button.model->parsetUpdate(button.session);
}

}  // namespace

void PButton::press(int32_t view) {
  if (!enabled || !editableInView(view)) return;
  std::mutex* mutex = session != nullptr ? session->actionMutex : nullptr;
  // Remembers whether this call took the mutex, so that the unlock at the end never releases one
  // that it does not hold.
  bool locked = false;
  if (mutex != nullptr) {
    locked = lockWithin(*mutex, 1000);
    if (!locked) std::fputs("Did not wait for higher level action mutex", stderr);
  }
  runPress(*this, view);
  if (locked) mutex->unlock();
}

// False means that a lock was busy and nothing ran, so the caller can try again. True also covers
// a button that is disabled or not editable in this view, where a retry would not help. The action
// mutex is taken before the pass lock and given back if the second try fails, so no lock stays
// held on return.
bool pressButtonIfFree(PButton& button, int32_t view) {
  if (!button.enabled || !button.editableInView(view)) return true;
  std::mutex* mutex = button.session != nullptr ? button.session->actionMutex : nullptr;
  if (mutex != nullptr && !mutex->try_lock()) return false;
  // The settings update after the action runs the passes: held from the
  // start, the pass lock (recursive) is not waited for there.
  if (!button.model->passMutex.try_lock()) {
    if (mutex != nullptr) mutex->unlock();
    return false;
  }
  runPress(button, view);
  button.model->passMutex.unlock();
  if (mutex != nullptr) mutex->unlock();
  return true;
}

// ---- PSelfButton ----

namespace {

int requestModalAction(void* context, int32_t) {
  return PSelfButton::requestModal(static_cast<PSelfButton*>(context));
}

}  // namespace

// `work` is dereferenced and must not be null. The base gets no action because the real one needs
// `this` as its context; that pointer also ties the button to its address.
PSelfButton::PSelfButton(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
                         const ButtonAction* work, const char* name)
    : PButton(model, visibilityMask, editMask, id, TYPE_SELFBUTTON, nullptr, name),
      modalAction(*work) {
  action = ButtonAction{this, requestModalAction};
  viewScope = 1;
  // Runs again because viewScope has just changed; inside the constructor the call resolves to
  // PButton's version, which refreshes the edit rights too.
  updateViewMembership();
}

// The exchange succeeds only while the slot is null, so a second request cannot overwrite a
// pending one; it gets a message and 0. The slot keeps a pointer into this button, not a copy, so
// the button must outlive the request.
int PSelfButton::requestModal(PSelfButton* self) {
  const ButtonAction* expected = nullptr;
  if (!modalRequestSlot.request.compare_exchange_strong(expected, &self->modalAction)) {
    postUserMessage("Please close the current modal dialog first");
    return 0;
  }
  if (modalRequestSlot.wake != nullptr) sem_post(modalRequestSlot.wake);
  return 1;
}

// ---- PLink ----

PLink::PLink(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, const char* url,
             int16_t link_type, const char* name)
    : Parameter(model, visibilityMask, editMask, id, TYPE_LINK, name),
      url(url != nullptr ? url : ""),
      link_type(link_type) {
  if (link_type != 0) {
    viewScope = 2;
    updateViewMembership();
  }
  // Comes after the membership update, so every view starts with the right to use the link,
  // whatever its scope.
  editRight.putAll(1);
}

void PLink::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  appendCountedText(out, pos, url.c_str(), static_cast<int32_t>(std::strlen(url.c_str())));
  out[(*pos)++] = link_type;
}

// Works on each view's own right and marks just the views that differ, so repeating the same
// setting marks and queues nothing. A change in any view also marks the pass view, and one in view
// 0 queues the item for the local window.
Parameter* PLink::setRemoteEditable(bool on) {
  for (int32_t v = 0; v < kViewCount; ++v) {
    if (editRight.test(v) == on) continue;
    editRight.put(v, on);
    editRightChanged.put(v, 1);
    editRightChanged.put(kPassView, 1);
    if (v == 0) queueIfBound();
  }
  return this;
}

void PLink::markEditableChanged(int32_t view) { markEditFlags(editRightChanged, view); }

}  // namespace quillon
