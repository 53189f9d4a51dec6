#pragma once

#include <memory>
#include <set>

#include "params/objects/control.h"
#include "params/objects/valued.h"

namespace quillon {

// Copies at most `capacity` bytes of UTF-8, taking a character only when
// all its bytes fit; a byte that starts no well-formed character is taken
// as the Latin-1 character it names, so the copy is always well-formed.
// The rest of the buffer up to `capacity` is zeroed.
void copyUtf8Bounded(char* dest, const char* source, int32_t capacity);

// What text settings and display texts share: a ControlInterface and the
// text instance of the valued part, whose four values are buffers of
// capacity + 1 bytes owned here (setters copy contents, never pointers).
class TextParameter : public ControlInterface, public ValuedParameter<char*> {
 public:
  static constexpr ItemClass kItemClass = ItemClass::Text;
  using ItemClassRoot = TextParameter;

  TextParameter(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t kind,
                int32_t capacity, const char* key, const TextPair* sectionNames,
                const TextPair* entryNames, const char* name, const char* format);

  using ControlInterface::setFromText;
  using ValuedParameter<char*>::setFromText;
  // The value's texts for a web request's reply, read beside the passes.
  void writeJson(RemoteRequest* request, std::string& reply) override;

  bool styleBitA() override { return ValuedParameter::styleBitA(); }
  bool styleBitB() override { return ValuedParameter::styleBitB(); }
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  void appendExtraValue(int16_t* out, int32_t& index) override { appendDescriptorTail(out, index); }
  void applyTranslation() override;
  void exportTranslation(FILE* file, ExportedKeys& exported) override;
  const char* settingValueText(int32_t, int32_t, SettingTextArea&) override { return live; }
  const char* liveValueText() override { return live; }
  float valueAsFloat(int32_t) override { return -1.0f; }
  const char* valueText(int32_t) override { return live; }
  bool equals(char* a, char* b) override { return std::strncmp(a, b, capacity) == 0; }
  char* parseValue(const char* text) override { return const_cast<char*>(text); }
  char* fromFloat(float) override { return nullptr; }
  bool setFromFloat(float) override { return false; }

  int32_t capacity;
  // Enlarges the four buffers, keeping their texts.
  void growCapacity(int32_t newCapacity);
  // True (and cleared) when the live text changed since the last call;
  // the text is then copied to `dst` of capacity + 1 bytes.
  bool copyText(char* dst);
  // Sets a text the program itself composed (a status or clock text): like
  // setValue, but leaves the change mark to the edits of views and clients.
  bool assignText(const char* text);
  bool textChanged = false;

 protected:
  // Formats the display format with a text into the view's buffer.
  const char* formatText(int32_t view, const char* text);
  // The name is the format of the caption when the display format is empty.
  bool nameIsFormat() const { return displayFormat[0] == '\0' && capacity > 0; }

 private:
  std::unique_ptr<char[]> buffers;
};

// A text setting edited in a text entry: names, paths, addresses, tokens,
// user names and passwords. A password field of a user account is linked
// to its user-name field and stores a salted, slow hash.
class PString : public TextParameter {
 public:
  PString(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t capacity,
          const char* initialText, const char* key, const TextPair* sectionNames,
          const TextPair* entryNames, const char* name, const char* format);

  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void finishConstruction() override { updateTextWidth(); }
  void writeJson(RemoteRequest* request, std::string& reply) override;
  bool setValue(char* text) override { return setText(text); }
  const char* formatValue(int32_t view, char* text) override;
  bool isOwnKind() override { return kind == TYPE_STRING; }
  void assign(char** dst, char* v) override { copyUtf8Bounded(*dst, v, capacity); }
  bool setFromText(int32_t view, const char* text, bool flag) override;
  int loadSetting(int32_t index, const char* text) override;
  void applyJson(RemoteRequest* request, const char* text) override;

  bool setText(const char* text);
  // Keeps what this field stores for a digest (or a token): a salted hash
  // in a field that holds a password in force, else the digest itself.
  bool storeHashedDigest(const char* digest) { return storeDigest(0, digest, false); }
  PString* linkTo(PString* userName);

  int32_t maskLength = 0;
  std::set<PString*> linkedTexts;

 private:
  // Stores what a password field of a user account keeps for a digest.
  bool storeDigest(int32_t view, const char* digest, bool asUser);
};

// Capacity of a linked password field: a salted hash string and its NUL.
constexpr int32_t kPasswordHashCapacity = 127;

// The digest a client computes from a user name and a typed password:
// 64 lowercase hex digits of SHA-256 over user, separator, password and
// suffix. An empty password gives the empty text.
void hash_password_entry(PString* userName, const char* typed, char out[65]);
// Checks a client digest against what a password field stores: a salted
// hash, or the plain digest of older settings files (compared in constant
// time). An empty stored text accepts only an empty digest.
bool verify_password_entry(const char* stored, const char* digest);

// A read-only text shown as a label; its name can be the format of a
// caption that embeds the text.
class PDisplayText : public TextParameter {
 public:
  PDisplayText(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id, int32_t kind,
               int32_t capacity, const char* initialText, const char* name, const char* format);

  const char* name() override { return caption ? caption.get() : displayName; }
  void finishConstruction() override {
    if (displayFormat[0] != '\0') updateTextWidth();
  }
  int nameLength() override;
  void applyTranslation() override;
  bool setValue(char* text) override;
  const char* formatValue(int32_t view, char* text) override;
  bool isOwnKind() override { return kind == TYPE_DISPLAYTEXT || kind == TYPE_PRESETS; }
  void assign(char** dst, char* v) override;
  bool setFromText(int32_t view, const char* text, bool) override {
    return setWithWarning(view, const_cast<char*>(text));
  }

  int32_t captionCapacity = 0;
  std::unique_ptr<char[]> caption;

 private:
  void formatCaption();
};

}  // namespace quillon
