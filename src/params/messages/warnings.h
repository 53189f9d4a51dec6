#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "params/model/choice_item.h"
#include "params/objects/parameter.h"

namespace quillon {

class PEnum;
class PWarningBase;

// One button of a notice. A question owns its buttons; a warning embeds its
// Close button. Every button is also on its instance's button list, whose
// labels the model translates and exports.
class WarningButton {
 public:
  using Callback = void (*)(void* userData, int32_t view);

  // Records the answer when `selects` is set, hides the owner in the view,
  // then runs the callback and the parset update under the action lock.
  void press(int32_t view);
  // The window's press: as press(), but only when the action mutex and the
  // model's pass lock are free at once (a load or a save holds the pass
  // lock while it writes the values). False when one was busy: nothing
  // changed, the caller keeps the answer for a later frame.
  bool pressIfFree(int32_t view);

  InstanceSession* session = nullptr;
  PWarningBase* owner = nullptr;
  bool selects = false;
  bool isDefault = false;
  int32_t code = 0;
  void* userData = nullptr;
  Callback callback = nullptr;
  // The named action the registration gave the button (empty: none);
  // whoever offers that action connects the callback.
  std::string action;
  char label[kNameCapacity] = {};
  std::string labelSource;
};

// Loading a language translates every button label of the instance's button
// list into its display label; exporting writes every source label.
void translateButtonLabels(const std::vector<WarningButton*>& buttons,
                           const TranslationTable& table);
void exportButtonLabels(const std::vector<WarningButton*>& buttons, FILE* file,
                        ExportedKeys& exported, TranslationTable& table);

// The options a notice lends its linked choice: "Warn me" / "Don't warn me
// again", or "Always ask" plus one option per answer button.
class AnswerList final : public OptionList {
 public:
  OptionEntry& item(int32_t index) override { return *items.at(static_cast<size_t>(index)); }
  int32_t count() const override { return static_cast<int32_t>(items.size()); }
  int32_t entryLimit() const override { return count(); }
  void add(int32_t value, const char* key, const char* label) {
    items.push_back(std::make_unique<ChoiceItem>(value, key, label));
  }

 private:
  std::vector<std::unique_ptr<ChoiceItem>> items;
};

// A notice: title, message and buttons, shown and hidden per view. A
// remembered answer (a button) lives in the linked choice, a saved setting,
// and is pressed the moment the notice would appear.
class PWarningBase : public Parameter {
 public:
  PWarningBase(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t kind,
               PEnum* linkedChoice, const char* title, const char* message);
  ~PWarningBase() override;

  void updateViewMembership(int32_t = kAllViews) override {}
  const char* name() override { return title.c_str(); }
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  int nameLength() override { return static_cast<int>(title.capacity()); }
  void markViewStateChanged(int32_t view, uint8_t bits) override;
  void applyTranslation() override;
  void exportTranslation(FILE* file, ExportedKeys& exported) override;
  bool editableInView(int32_t) override { return false; }

  virtual WarningButton* findButton(int32_t code) = 0;
  virtual bool translateMessage();

  void setTitle(const char* text);
  bool setMessage(const char* text);
  void selectAnswer(int32_t code);
  // Once per value pass: moves a pressed answer into the linked choice, or
  // takes the remembered answer from it.
  void syncAnswer();
  // Available, visible in the view (any view when negative) and active.
  bool effectivelyShown(int32_t view) { return isActiveInView(view); }
  // The request's view shows the notice, so its answer may be pressed.
  bool answerableFrom(const RemoteRequest* request);

  PEnum* linkedChoice;
  std::string title;
  std::string titleSource;
  std::string message;
  std::string messageSource;
  int32_t defaultCode = 0;
  bool answerChanged = false;
  WarningButton* selectedAnswer = nullptr;
  AnswerList answers;

 protected:
  void lendAnswers();
  // Records `button` as the remembered answer when it differs.
  void rememberAnswer(WarningButton* button);
  void appendMessage(RemoteRequest* request, RecordContext* context, int16_t* out, int32_t* pos,
                     bool force);
  int pressCode(int32_t view, int32_t code);
};

// A pop-up warning (kind 42, with a title) or a top-bar mini warning (43).
class PWarning final : public PWarningBase {
 public:
  PWarning(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, PEnum* linkedChoice,
           const char* title, const char* message, bool offersAnswers);
  // The mini form: kind 43, texts set at run time and never translated.
  PWarning(Model* model, uint32_t maskA, uint32_t maskB, int32_t id);

  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  void applyTranslation() override;
  void exportTranslation(FILE* file, ExportedKeys& exported) override;
  bool editableInView(int32_t) override { return true; }
  WarningButton* findButton(int32_t code) override {
    return code == closeButton.code ? &closeButton : nullptr;
  }
  // Flood guard: the fourth showing in a view within 32 s of the first is
  // refused, and the view stays blocked until 50 s after that first one.
  bool vetoShow(int32_t view, int32_t id, bool shown) override;

  // Seconds of the wall clock; tests replace it.
  int32_t (*clock)() = nullptr;

  bool offersAnswers;
  WarningButton closeButton;
  char dontShowLabel[kNameCapacity] = {};
  int32_t showCount[kViewCount] = {};
  int32_t windowStart[kViewCount] = {};
  int32_t blockedUntil[kViewCount] = {};

 private:
  void setUp();
  int32_t now();
};

// A pop-up question with any number of buttons; answer buttons can be
// remembered through the linked choice.
class PQuestion final : public PWarningBase {
 public:
  PQuestion(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, PEnum* linkedChoice,
            const char* title, const char* message);

  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  bool pendingWidgetUpdate(int32_t view) override { return buttonsChanged.take(view); }
  bool peekWidgetUpdate(int32_t view) override { return buttonsChanged.test(view); }
  void applyTranslation() override;
  void exportTranslation(FILE* file, ExportedKeys& exported) override;
  WarningButton* findButton(int32_t code) override;

  WarningButton* addButton(const char* text, bool selects, bool isDefault,
                           WarningButton::Callback callback, void* userData, int32_t code);
  WarningButton* addAnswerButton(const char* text, const char* answerLabel,
                                 WarningButton::Callback callback, void* userData, int32_t code,
                                 bool isDefault);

  ViewFlags buttonsChanged{0};
  std::vector<std::unique_ptr<WarningButton>> buttons;
};

}  // namespace quillon
