/*
 * Runs the pop-up notices: showing them, taking the user's answer and remembering it. A remote
 * answer passes answerableFrom and pressCode and ends in WarningButton::press, which stores the
 * answer, hides the notice, runs the callback and updates the model. A stored answer is carried to
 * and from the linked choice by syncAnswer, and a notice that comes up while one is stored presses
 * that button itself. Titles, messages and labels are kept both as source and as shown text, so
 * that a translation starts from the source each time.
 */
#include "params/messages/warnings.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/remote_request.h"
#include "params/texts/param_translation.h"

namespace quillon {

namespace {

constexpr int32_t kCloseCode = 4;
constexpr int32_t kHelpBoxId = 24461;
// Seconds on the clock of PWarning::now: more than three showings within 32 seconds block the
// notice until 50 seconds after the first one.
constexpr int32_t kFloodWindowSeconds = 32;
constexpr int32_t kFloodBlockSeconds = 50;
constexpr int32_t kFloodShowings = 3;
constexpr int32_t kLabelLimit = kNameCapacity - 1;

int32_t wallSeconds() { return static_cast<int32_t>(std::time(nullptr)); }

void copyLabel(char* label, const char* text) {
  std::strncpy(label, text, kLabelLimit);
  // strncpy writes no terminator when the text fills the limit, so the last byte is set by hand; a
  // longer label is cut.
  label[kLabelLimit] = '\0';
}

void markCaptionAll(Parameter& p) {
  p.captionChanged.putAll(1);
  p.queueIfBound();
}

void doNothing(void*, int32_t) {}

}  // namespace

// ---- WarningButton ----

void WarningButton::press(int32_t view) {
  if (selects && owner->enabled) owner->selectAnswer(code);
  // Comes before the wait for the mutex, so the notice is hidden without waiting for whoever holds
  // it.
  owner->setVisibleInView(view, false);
  std::mutex* mutex = session != nullptr ? session->actionMutex : nullptr;
  bool locked = false;
  if (mutex != nullptr) {
    locked = lockWithin(*mutex, 1000);
    if (!locked) std::fputs("Did not wait for higher level action mutex", stderr);
  }
  if (callback != nullptr) callback(userData, view);
  owner->model->parsetUpdate(session);
  // Unlocking a mutex this thread does not hold is undefined, hence the flag from the timed wait.
  if (locked) mutex->unlock();
}

bool WarningButton::pressIfFree(int32_t view) {
  std::mutex* mutex = session != nullptr ? session->actionMutex : nullptr;
  // Both locks are tried before anything is changed, so false means the press had no effect and
  // can be tried again later.
  if (mutex != nullptr && !mutex->try_lock()) return false;
  // Held from the start, the pass lock (recursive) is not waited for by
  // the update after the callback.
  Model* model = owner->model;
  if (!model->passMutex.try_lock()) {
    // The action mutex is already held here and must be given back, or the next press would find
    // it taken.
    if (mutex != nullptr) mutex->unlock();
    return false;
  }
  if (selects && owner->enabled) owner->selectAnswer(code);
  owner->setVisibleInView(view, false);
  if (callback != nullptr) callback(userData, view);
  model->parsetUpdate(session);
  model->passMutex.unlock();
  if (mutex != nullptr) mutex->unlock();
  return true;
}

void translateButtonLabels(const std::vector<WarningButton*>& buttons,
                           const TranslationTable& table) {
  for (WarningButton* button : buttons) {
    // Translates from labelSource, not from the label, which may already hold text in another
    // language.
    translateText(table, button->label, kNameCapacity, button->labelSource.c_str(), KEYMODE_NUMBERS,
                  true);
  }
}

void exportButtonLabels(const std::vector<WarningButton*>& buttons, FILE* file,
                        ExportedKeys& exported, TranslationTable& table) {
  for (WarningButton* button : buttons) {
    writeTranslationLines(file, exported, table, button->labelSource.c_str(), KEYMODE_NUMBERS);
  }
}

// ---- PWarningBase ----

PWarningBase::PWarningBase(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t kind,
                           PEnum* linkedChoice, const char* title, const char* message)
    : Parameter(model, maskA, maskB, id, kind, ""),
      linkedChoice(linkedChoice),
      title(title != nullptr ? title : ""),
      titleSource(this->title),
      message(message != nullptr ? message : ""),
      messageSource(this->message) {
  // A notice starts hidden. This precedes updateActiveState so that the state is worked out from
  // the hidden flags.
  visible.putAll(0);
  updateActiveState();
  if (session != nullptr) {
    (kind == TYPE_WARNINGMINI ? session->miniList : session->popupList).push_back(this);
  }
  if (linkedChoice != nullptr) {
    lendAnswers();
    // No answer is on offer yet. PWarning's constructor or PQuestion::addAnswerButton makes the
    // choice available once there is one.
    linkedChoice->setAvailable(false);
  }
  setSearchable(false);
}

PWarningBase::~PWarningBase() = default;

void PWarningBase::lendAnswers() {
  // The choice keeps a pointer to this notice's own list, so answers added later appear in it, and
  // the list must live as long as the choice uses it. Lending it twice does nothing.
  if (linkedChoice != nullptr && linkedChoice->optionList != &answers) {
    linkedChoice->setOptionList(&answers);
  }
}

void PWarningBase::rememberAnswer(WarningButton* button) {
  // Choosing the same answer again must not mark the session as modified.
  if (button == selectedAnswer) return;
  selectedAnswer = button;
  answerChanged = true;
  if (session != nullptr) session->modified = true;
}

// A code without a button clears the remembered answer; in a PQuestion code 0 does so.
void PWarningBase::selectAnswer(int32_t code) { rememberAnswer(findButton(code)); }

void PWarningBase::syncAnswer() {
  if (linkedChoice == nullptr) return;
  // An answer given here since the last sync wins and is written to the choice, with 0 standing
  // for none. Otherwise the choice leads: if it was set to 4, the button with code 4 becomes the
  // remembered answer, while 0 or kNoOption forgets it.
  if (answerChanged) {
    linkedChoice->setValue(selectedAnswer != nullptr ? selectedAnswer->code : 0);
  } else {
    int32_t code = linkedChoice->getValue(5);
    selectedAnswer = code == 0 || code == kNoOption ? nullptr : findButton(code);
  }
  answerChanged = false;
}

void PWarningBase::markViewStateChanged(int32_t view, uint8_t bits) {
  // With an answer remembered, a notice that comes up is answered at once: the press hides it
  // again and runs the callback as if the user had pressed.
  if (selectedAnswer != nullptr && effectivelyShown(view)) selectedAnswer->press(view);
  if (view < 0) {
    stateChanged.putAll(1);
    queueIfBound();
  } else if (view < kPassView) {
    stateChanged.put(view, 1);
    if (view == 0) queueIfBound();
  }
  // The bits are merged into those already waiting for the pass view, so several changes before
  // its next look are not lost.
  stateChanged.orBits(kPassView, bits);
}

// Returns 1 when the answer was accepted. An unknown code returns 0 and leaves the notice up. Code
// 0 means no particular button: it goes to the default one, or just hides the notice when there is
// no default.
int PWarningBase::pressCode(int32_t view, int32_t code) {
  if (code != 0) {
    WarningButton* button = findButton(code);
    if (button == nullptr) return 0;
    button->press(view);
    return 1;
  }
  if (defaultCode != 0) {
    if (WarningButton* button = findButton(defaultCode)) button->press(view);
    return 1;
  }
  setVisibleInView(view, false);
  return 1;
}

// A view answers only a notice it shows: a record naming a question the
// view never saw (a forged or stale request) presses nothing.
bool PWarningBase::answerableFrom(const RemoteRequest* request) {
  return request != nullptr && request->view >= 0 && request->view < kViewCount &&
         effectivelyShown(request->view);
}

int PWarningBase::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                                   RecordContext*) {
  if (count < 1 || !answerableFrom(request)) return 0;
  // The first value is in words[1], so the count check above must come before this read.
  return pressCode(request->view, words[1]);
}

void PWarningBase::appendMessage(RemoteRequest* request, RecordContext* context, int16_t* out,
                                 int32_t* pos, bool force) {
  // The flag is taken before the other conditions are looked at; otherwise a forced or full reply
  // would leave it set and the same message would be sent again.
  bool changed = valueChanged.take(request->view);
  if (changed || force || (context != nullptr && context->sendAll)) {
    appendRecordText(out, pos, message.c_str(), static_cast<int32_t>(message.size()));
  }
}

void PWarningBase::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                      int32_t* pos) {
  appendMessage(request, context, out, pos, false);
}

bool PWarningBase::translateMessage() {
  return translateGrowable(model->translations, message, messageSource, translatable);
}

void PWarningBase::setTitle(const char* text) {
  if (titleSource == text) return;
  titleSource = text;
  if (translateGrowable(model->translations, title, titleSource, translatable)) {
    markCaptionAll(*this);
  }
}

bool PWarningBase::setMessage(const char* text) {
  // Compared with the source, because the shown message may be a translation and would differ from
  // the same text posted again.
  if (messageSource == text) return false;
  messageSource = text;
  // A new source whose shown text stays the same needs no update in the views.
  if (!translateMessage()) return false;
  markValueChangedAll();
  return true;
}

void PWarningBase::applyTranslation() {
  if (translateGrowable(model->translations, title, titleSource, translatable)) {
    markCaptionAll(*this);
  }
  if (translateMessage()) markValueChangedAll();
}

void PWarningBase::exportTranslation(FILE* file, ExportedKeys& exported) {
  // Exports the source texts, which are the keys that translations are looked up by; the shown
  // texts may already be translated.
  writeTranslationLines(file, exported, model->translations, titleSource.c_str(), KEYMODE_NUMBERS);
  writeTranslationLines(file, exported, model->translations, messageSource.c_str(),
                        KEYMODE_NUMBERS);
}

// ---- PWarning ----

PWarning::PWarning(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, PEnum* linkedChoice,
                   const char* title, const char* message, bool offersAnswers)
    : PWarningBase(model, maskA, maskB, id, title != nullptr ? TYPE_WARNING : TYPE_WARNINGMINI,
                   linkedChoice, title, message),
      offersAnswers(offersAnswers) {
  setUp();
  if (!offersAnswers) return;
  answers.add(0, "0", "Warn me");
  // Shares its code with the close button, so closing with "don't show again" stores 4, which
  // syncAnswer writes to the choice as this option.
  answers.add(kCloseCode, "1", "Don't warn me again");
  if (linkedChoice != nullptr) {
    lendAnswers();
    // Undoes the base constructor's setAvailable(false), now that both options exist.
    linkedChoice->setAvailable(true);
  }
}

PWarning::PWarning(Model* model, uint32_t maskA, uint32_t maskB, int32_t id)
    : PWarningBase(model, maskA, maskB, id, TYPE_WARNINGMINI, nullptr, nullptr, nullptr),
      offersAnswers(false) {
  // This form has no title or message of its own; a text given later through setMessage is shown
  // as it was passed in.
  translatable = false;
  setUp();
}

void PWarning::setUp() {
  closeButton.session = session;
  closeButton.owner = this;
  closeButton.isDefault = true;
  closeButton.code = kCloseCode;
  closeButton.callback = doNothing;
  closeButton.labelSource = "Close";
  copyLabel(closeButton.label, "Close");
  // The session keeps the address of a member, so a PWarning must stay where it was built for as
  // long as the session uses its button list.
  if (session != nullptr) session->buttonList.push_back(&closeButton);
  copyLabel(dontShowLabel, "Don't show this warning again");
  // Makes an answer of 0 press the close button, see pressCode.
  defaultCode = kCloseCode;
}

int32_t PWarning::now() { return clock != nullptr ? clock() : wallSeconds(); }

int PWarning::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                               RecordContext*) {
  if (count < 1 || !answerableFrom(request)) return 0;
  if (kind != TYPE_WARNING) return pressCode(request->view, words[1]);
  // Here words[1] is the "don't show again" tick and words[2] an optional button code. The tick
  // must be stored before the press, which reads `selects`. With the single value 1 the code
  // defaults to 0, so the close button is pressed and its answer remembered.
  closeButton.selects = words[1] != 0;
  return pressCode(request->view, count >= 2 ? words[2] : 0);
}

void PWarning::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  out[(*pos)++] = offersAnswers ? 1 : 0;
}

// True refuses the change. Showings at 100, 101 and 102 s pass; the fourth at 103 s sets the block
// to 150 and is refused, as are changes up to 149 s. At 150 s the window is more than 32 seconds
// old, so a showing passes and opens a new one.
bool PWarning::vetoShow(int32_t view, int32_t id, bool shown) {
  // A call that changes nothing is let through uncounted, so repeated requests for a visible
  // notice do not use up its showings.
  if (shown == effectivelyShown(view)) return false;
  if (kind == TYPE_WARNINGMINI || id == kHelpBoxId) return false;
  int32_t t = now();
  if (t < blockedUntil[view]) return true;
  if (t - windowStart[view] > kFloodWindowSeconds) {
    showCount[view] = 0;
    if (shown) {
      windowStart[view] = t;
      showCount[view] = 1;
    }
    return false;
  }
  if (!shown) return false;
  // A count of 0 means that no window is open, so this showing starts one.
  if (showCount[view] == 0) {
    windowStart[view] = t;
    showCount[view] = 1;
    return false;
  }
  ++showCount[view];
  if (showCount[view] > kFloodShowings) {
    // Measured from the window's start, not from now: a fourth showing 32 seconds in is blocked
    // for the remaining 18.
    blockedUntil[view] = windowStart[view] + kFloodBlockSeconds;
    showCount[view] = 0;
  }
  return t < blockedUntil[view];
}

void PWarning::applyTranslation() {
  PWarningBase::applyTranslation();
  const TranslationTable& table = model->translations;
  bool changed = translateText(table, closeButton.label, kNameCapacity,
                               closeButton.labelSource.c_str(), KEYMODE_NUMBERS, true);
  changed |= translateText(table, dontShowLabel, kNameCapacity, "Don't show this warning again",
                           KEYMODE_NUMBERS, true);
  if (changed) markCaptionAll(*this);
}

void PWarning::exportTranslation(FILE* file, ExportedKeys& exported) {
  PWarningBase::exportTranslation(file, exported);
  writeTranslationLines(file, exported, model->translations, closeButton.labelSource.c_str(),
                        KEYMODE_NUMBERS);
  writeTranslationLines(file, exported, model->translations, "Don't show this warning again",
                        KEYMODE_NUMBERS);
}

// ---- PQuestion ----

PQuestion::PQuestion(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, PEnum* linkedChoice,
                     const char* title, const char* message)
    : PWarningBase(model, maskA, maskB, id, TYPE_QUESTION, linkedChoice, title, message) {
  if (linkedChoice == nullptr) return;
  // Option 0 matches what syncAnswer writes for no remembered answer, so picking it makes the
  // question come up again.
  answers.add(0, "0", "Always ask");
  lendAnswers();
}

WarningButton* PQuestion::findButton(int32_t code) {
  // Both values stand for "no answer", so a button added with either code cannot be found here. Of
  // two buttons with the same code, the first one added wins.
  if (code == 0 || code == kNoOption) return nullptr;
  for (auto& button : buttons) {
    if (button->code == code) return button.get();
  }
  return nullptr;
}

WarningButton* PQuestion::addButton(const char* text, bool selects, bool isDefault,
                                    WarningButton::Callback callback, void* userData,
                                    int32_t code) {
  // Allocated on its own so that its address holds while the vector grows; the session's list,
  // selectedAnswer and the caller keep plain pointers to it.
  auto button = std::make_unique<WarningButton>();
  button->session = session;
  button->owner = this;
  button->selects = selects;
  button->isDefault = isDefault;
  button->code = code;
  button->callback = callback;
  button->userData = userData;
  button->labelSource = text;
  copyLabel(button->label, text);
  // Has to precede the move below, which leaves `button` empty.
  if (session != nullptr) session->buttonList.push_back(button.get());
  buttons.push_back(std::move(button));
  // With several default buttons, the last one added is the one that code 0 presses.
  if (isDefault) defaultCode = code;
  buttonsChanged.putAll(1);
  markValueChangedAll();
  return buttons.back().get();
}

WarningButton* PQuestion::addAnswerButton(const char* text, const char* answerLabel,
                                          WarningButton::Callback callback, void* userData,
                                          int32_t code, bool isDefault) {
  WarningButton* button = addButton(text, true, isDefault, callback, userData, code);
  answers.add(code, std::to_string(code).c_str(), answerLabel);
  lendAnswers();
  // The first answer button makes the linked choice usable; until then it would offer only "Always
  // ask".
  if (linkedChoice != nullptr && !linkedChoice->available) linkedChoice->setAvailable(true);
  return button;
}

void PQuestion::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                   int32_t* pos) {
  int32_t view = request->view;
  bool buttonsDirty = pendingWidgetUpdate(view);
  // Clears this view's mark once it has been read, so the buttons are not sent again in its next
  // reply.
  if (buttonsDirty) markViewChanged(view, 0);
  bool sendAll = context != nullptr && context->sendAll;
  appendMessage(request, context, out, pos, false);
  if (!buttonsDirty && !sendAll) return;
  auto count = static_cast<uint32_t>(buttons.size());
  // Counts and codes go out as two words, low half first: code 70000 becomes 4464 and 1.
  out[(*pos)++] = static_cast<int16_t>(count & 0xFFFF);
  out[(*pos)++] = static_cast<int16_t>(count >> 16);
  for (auto& button : buttons) {
    appendRecordText(out, pos, button->label, kLabelLimit);
    auto code = static_cast<uint32_t>(button->code);
    out[(*pos)++] = static_cast<int16_t>(code & 0xFFFF);
    out[(*pos)++] = static_cast<int16_t>(code >> 16);
  }
}

void PQuestion::applyTranslation() {
  PWarningBase::applyTranslation();
  bool changed = false;
  for (auto& button : buttons) {
    changed |= translateText(model->translations, button->label, kNameCapacity,
                             button->labelSource.c_str(), KEYMODE_NUMBERS, translatable);
  }
  if (!changed) return;
  buttonsChanged.putAll(1);
  // Marked together with the buttons, so that appendChangedValue writes the message ahead of the
  // button list.
  markValueChangedAll();
}

void PQuestion::exportTranslation(FILE* file, ExportedKeys& exported) {
  PWarningBase::exportTranslation(file, exported);
  for (auto& button : buttons) {
    writeTranslationLines(file, exported, model->translations, button->labelSource.c_str(),
                          KEYMODE_NUMBERS);
  }
}

}  // namespace quillon
