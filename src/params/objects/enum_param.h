#pragma once

#include "params/model/choice_item.h"
#include "params/objects/valued.h"

namespace quillon {

// Ids of the two "Reset settings..." menus and of the language choice.
constexpr int32_t kResetMenuId = 20371;
constexpr int32_t kResetMenu2Id = 25002;
constexpr int32_t kLanguageChoiceId = 2607;

// Replaces every "hw:<digits>,<digits>" by "hw:*,*" in place.
void maskAlsaHwNumbers(char* text);

// A choice among the options of a list. A value may stand outside the
// current options (a device that is not present keeps its stored key and
// is shown "(not detected)"); -9999 means no option is selected.
class PEnum : public ValuedParameter<int32_t> {
 public:
  static constexpr ItemClass kItemClass = ItemClass::Enum;
  using ItemClassRoot = PEnum;

  PEnum(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
        OptionList* optionList, uint8_t keepUnknown, int32_t range, int32_t initial,
        const char* key, const TextPair* sectionNames, const TextPair* entryNames, const char* name,
        uint8_t reserved);

  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  bool pendingWidgetUpdate(int32_t view) override { return optionsChanged.take(view); }
  bool peekWidgetUpdate(int32_t view) override { return optionsChanged.test(view); }
  void applyTranslation() override;
  void exportTranslation(FILE* file, ExportedKeys& exported) override;
  bool restoreVariant(int32_t view, int32_t variant, int32_t byUser) override;
  bool savedForView(int32_t view) override;
  const char* settingValueText(int32_t index, int32_t legacy, SettingTextArea& area) override;
  const char* liveValueText() override;
  float valueAsFloat(int32_t) override {
    return static_cast<float>(liveNow()) / static_cast<float>(range);
  }
  void writeJson(RemoteRequest* request, std::string& reply) override;
  bool setValue(int32_t v) override;
  bool setWithWarning(int32_t view, int32_t v) override;
  const char* formatValue(int32_t view, int32_t v) override;
  bool isOwnKind() override { return kind == TYPE_ENUM; }
  bool equals(int32_t a, int32_t b) override { return a == b; }
  void assign(int32_t* dst, int32_t v) override { storeValue(dst, v); }
  int32_t parseValue(const char* text) override;
  bool setFromText(const char* text) override;
  int32_t fromFloat(float x) override;
  bool setFromFloat(float x) override;

  bool refreshDetected(int32_t value);
  PEnum* setOptionList(OptionList* list);
  void setAllVariants();
  const char* optionText(OptionList* list, int32_t index);
  const char* selectedText(OptionList* list);
  void markOptionsChanged(int32_t view, uint8_t flag);
  // Drops the remembered option text: the choice then holds no name to
  // find again and shows "(No value selected)" while its value is no option.
  void forgetRememberedKey();

  uint8_t keepUnknown;
  OptionList* optionList;
  int32_t range;
  char rememberedKey[257];
  char notDetectedText[257];
  uint8_t notInList;
  ViewFlags optionsChanged{1};
  uint8_t reserved;

 private:
  int32_t currentCount() { return optionList != nullptr ? optionList->count() : 0; }
  void setNotDetected(const char* name);
  void markListStateChanged();
};

}  // namespace quillon
