/*
 * Joins formatting, control input and value storage into one object for numeric parameters and
 * routes remote traffic between them. Remote words become a drag, a step or a command; in the
 * other direction, a changed value is written as positions followed by texts. Translation runs
 * through the Parameter part for the name and the control part for the format.
 */
#pragma once

#include <cstring>

#include "params/objects/control.h"
#include "params/objects/valued.h"

namespace quillon {

// Reads a float sent as its bit pattern in a 32-bit word.
inline float floatFromWord(int32_t word) {
  // Copying the bytes avoids the undefined behaviour of reading an int through a float pointer.
  // The word 0x3F800000 gives 1.0.
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

// A numeric parameter: a ValueFormatter, a ControlInterface and the valued
// Parameter part in one object. One implementation serves each operation
// whichever of the three parts it is asked through.
template <typename T>
class NumericParameter : public ValueFormatter, public ControlInterface, public ValuedParameter<T> {
 public:
  NumericParameter(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
                   int32_t kind, const char* name, const char* key, const TextPair* sectionNames,
                   const TextPair* entryNames, const char* format)
      : ControlInterface(format),
        ValuedParameter<T>(model, visibilityMask, editMask, id, kind, name, key, sectionNames,
                           entryNames) {
    // Both helper bases reach the parameter through an owner pointer, so each is set to this
    // object.
    ValueFormatter::owner = this;
    ControlInterface::owner = this;
  }

  using ValuedParameter<T>::setFromText;
  using ControlInterface::setFromText;

  bool styleBitA() override { return ValuedParameter<T>::styleBitA(); }
  bool styleBitB() override { return ValuedParameter<T>::styleBitB(); }

  // Kind 1 drags to a position and kind 2 moves by steps; both need edit rights in the requesting
  // view, and without them return 0. Other kinds are left to applyCommand.
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext*) override {
    if (count < 1) return 0;
    int32_t view = request->view;
    int32_t kind = words[1];
    if (kind == 1 || kind == 2) {
      if (count < 3 || !this->editableInView(view)) return 0;
      float x = floatFromWord(words[2]);
      if (kind == 1) {
        ValueFormatter::dragTo(view, words[3], x);
      } else {
        // Steps arrive as a float too and are rounded to a whole number: 2.5 becomes 3.
        ValueFormatter::stepBy(view, static_cast<int32_t>(roundHalfAway(x)), words[3]);
      }
      return 1;
    }
    return applyCommand(view, kind, words, count);
  }
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override {
    // The flag is taken even when the context asks for everything, so a value sent in full is not
    // sent again as a change.
    bool changed = this->valueChanged.take(request->view);
    if (!changed && (context == nullptr || !context->sendAll)) return;
    int32_t index = *pos;
    appendPositions(out, index);
    appendTexts(request->view, out, index);
    *pos = index;
  }
  // Adapts the pointer form of the call to the reference form below, which writes the words.
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t) override {
    int32_t index = *pos;
    appendExtraValue(out, index);
    *pos = index;
  }
  // The control descriptor: the units, then the words of the entry.
  void appendExtraValue(int16_t* out, int32_t& index) override {
    // The order is part of the descriptor's layout: units first, then the entry's words.
    ValueFormatter::appendExtraValue(out, index);
    appendDescriptorTail(out, index);
  }
  void applyTranslation() override {
    Parameter::applyTranslation();
    translateFormat(this->model->translations);
  }
  // The format is exported in its untranslated form and under its own key mode, apart from the
  // name.
  void exportTranslation(FILE* file, ExportedKeys& exported) override {
    Parameter::exportTranslation(file, exported);
    writeTranslationLines(file, exported, this->model->translations, untranslatedFormat,
                          KEYMODE_FORMAT);
  }
};

}  // namespace quillon
