#include "params/objects/text_params.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "params/model/model.h"
#include "params/objects/remote_request.h"

namespace quillon {

namespace {

// Separator and suffix of the password digest; the web client composes
// its digest with the same two constants.
const char kDigestSeparator[] = ":q:";
const char kDigestSuffix[] = ":qln";
const char kHashPrefix[] = "$argon2";

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool isLegacyDigest(const char* text) {
  if (std::strlen(text) != 64) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  }
  return true;
}

// A salted, slow hash of a digest; empty for an empty digest or a failure.
void hashDigest(const char* digest, char out[crypto_pwhash_STRBYTES]) {
  out[0] = '\0';
  if (digest[0] == '\0' || !sodiumReady()) return;
  if (crypto_pwhash_str(out, digest, std::strlen(digest), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    out[0] = '\0';
  }
}

}  // namespace

namespace {

// The length (1 to 4) of the well-formed UTF-8 character at `s`, or 0 for a
// byte that starts none: a stray continuation byte, a character cut short,
// an overlong form, a surrogate or a code past U+10FFFF.
int32_t wellFormedLength(const unsigned char* s) {
  const uint32_t b = s[0];
  if (b < 0x80) return 1;
  int32_t length = 0;
  uint32_t code = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    code = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    code = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    code = b & 0x07u;
  } else {
    return 0;
  }
  for (int32_t k = 1; k < length; ++k) {
    // The terminating NUL is no continuation byte either.
    if ((s[k] & 0xC0u) != 0x80u) return 0;
    code = code << 6 | (s[k] & 0x3Fu);
  }
  const uint32_t smallest = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
  if (code < smallest || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) return 0;
  return length;
}

}  // namespace

void copyUtf8Bounded(char* dest, const char* source, int32_t capacity) {
  // A Latin-1 byte can take two bytes here: a source inside the
  // destination is copied out first.
  if (source >= dest && source <= dest + capacity) {
    const std::string copy(source);
    copyUtf8Bounded(dest, copy.c_str(), capacity);
    return;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  int32_t out = 0;
  while (*s != 0) {
    int32_t taken = wellFormedLength(s);
    const unsigned char* piece = s;
    int32_t length = taken;
    // A byte that starts no well-formed character (an older file written
    // in Latin-1, or damage) is read as the Latin-1 character it names.
    unsigned char latin[2];
    if (taken == 0) {
      latin[0] = static_cast<unsigned char>(0xC0u | (*s >> 6));
      latin[1] = static_cast<unsigned char>(0x80u | (*s & 0x3Fu));
      piece = latin;
      length = 2;
      taken = 1;
    }
    if (out + length > capacity) break;
    std::memcpy(dest + out, piece, static_cast<size_t>(length));
    out += length;
    s += taken;
  }
  std::memset(dest + out, 0, static_cast<size_t>(capacity - out + 1));
}

namespace {

// The window's passes rewrite texts (a stage's status line, a preset's
// name) while a web request writes its reply on a worker thread: the reply
// reads them under the pass lock. A pass that holds the lock past its
// second (a stalled program) lets the read go ahead rather than leave the
// reply without the item's value.
template <typename Body>
void readBesideThePasses(Model* model, Body&& body) {
  const bool held = model != nullptr && lockPasses(*model);
  body();
  if (held) model->passMutex.unlock();
}

}  // namespace

// ---- TextParameter ----

void TextParameter::writeJson(RemoteRequest* request, std::string& reply) {
  readBesideThePasses(model, [&] { ValuedParameter::writeJson(request, reply); });
}

TextParameter::TextParameter(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
                             int32_t kind, int32_t textCapacity, const char* key,
                             const TextPair* sectionNames, const TextPair* entryNames,
                             const char* name, const char* format)
    : ControlInterface(format),
      ValuedParameter(model, visibilityMask, editMask, id, kind, name, key, sectionNames,
                      entryNames),
      capacity(std::max(textCapacity, 0)) {
  itemClass = kItemClass;
  ControlInterface::owner = this;
  valueWidth = capacity;
  growCapacity(capacity);
}

void TextParameter::growCapacity(int32_t newCapacity) {
  size_t stride = static_cast<size_t>(newCapacity) + 1;
  std::unique_ptr<char[]> fresh(new char[4 * stride]());
  char** fields[4] = {&live, &defaultValue, &factoryDefault, &lastLoaded};
  for (int i = 0; i < 4; ++i) {
    char* buffer = fresh.get() + i * stride;
    if (*fields[i] != nullptr) std::strncpy(buffer, *fields[i], newCapacity);
    *fields[i] = buffer;
  }
  buffers = std::move(fresh);
  capacity = newCapacity;
}

bool TextParameter::copyText(char* dst) {
  if (!textChanged) return false;
  std::memcpy(dst, live, static_cast<size_t>(capacity) + 1);
  textChanged = false;
  return true;
}

bool TextParameter::assignText(const char* text) {
  bool marked = textChanged;
  bool changed = setValue(const_cast<char*>(text));
  textChanged = marked;
  return changed;
}

void TextParameter::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                       int32_t* pos) {
  bool changed = valueChanged.take(request->view);
  if (!changed && (context == nullptr || !context->sendAll)) return;
  int32_t index = *pos;
  appendTexts(request->view, out, index);
  *pos = index;
}

void TextParameter::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  int32_t index = *pos;
  appendDescriptorTail(out, index);
  *pos = index;
}

void TextParameter::applyTranslation() {
  Parameter::applyTranslation();
  translateFormat(model->translations);
}

void TextParameter::exportTranslation(FILE* file, ExportedKeys& exported) {
  if (nameIsFormat()) {
    writeTranslationLines(file, exported, model->translations, untranslatedName, KEYMODE_FORMAT);
    return;
  }
  Parameter::exportTranslation(file, exported);
  writeTranslationLines(file, exported, model->translations, untranslatedFormat, KEYMODE_FORMAT);
}

const char* TextParameter::formatText(int32_t view, const char* text) {
  if (displayFormat[0] == '\0') return viewTextf(view, "%s", "");
  return viewTextf(view, displayFormat, text);
}

// ---- PString ----

PString::PString(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
                 int32_t textCapacity, const char* initialText, const char* key,
                 const TextPair* sectionNames, const TextPair* entryNames, const char* name,
                 const char* format)
    : TextParameter(model, visibilityMask, editMask, id, TYPE_STRING, textCapacity, key,
                    sectionNames, entryNames, name, format) {
  initValue(const_cast<char*>(initialText != nullptr ? initialText : ""));
  excludeFlag = false;
}

bool PString::setText(const char* text) {
  maskLength = text[0] != '\0' ? 10 : 0;
  if (std::strncmp(text, live, capacity) != 0) {
    for (PString* password : linkedTexts) password->setText("");
  }
  bool result = ValuedParameter::setValue(const_cast<char*>(text));
  textChanged = textChanged || result;
  return result;
}

const char* PString::formatValue(int32_t view, char* text) {
  if (is_password) {
    char* out = viewText(view < 0 ? 0 : view);
    int32_t n = std::min(maskLength, kViewTextLimit - 1);
    std::memset(out, '*', static_cast<size_t>(n));
    out[n] = '\0';
    return out;
  }
  return formatText(view, text);
}

int PString::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                              RecordContext*) {
  if (count < 1) return 0;
  return applyCommand(request->view, words[1], words, count);
}

bool PString::storeDigest(int32_t view, const char* digest, bool asUser) {
  // Only a field that holds a password in force (a saved one) keeps a
  // salted hash; the log-in entries and the account page's new-password
  // entries are never saved and keep the digest the log-in check compares.
  if (!saved) {
    if (asUser) return setWithWarning(view, const_cast<char*>(digest));
    return setText(digest);
  }
  char hashed[crypto_pwhash_STRBYTES];
  hashDigest(digest, hashed);
  if (asUser) return setWithWarning(view, hashed);
  return setText(hashed);
}

bool PString::setFromText(int32_t view, const char* text, bool flag) {
  if (linked == nullptr) return setWithWarning(view, const_cast<char*>(text));
  // A password of a user account: a local entry is turned into the
  // client's digest first; a web client sends that digest itself. Only a
  // salted hash of the digest is stored.
  if (flag) return storeDigest(view, text, true);
  char digest[65] = {};
  hash_password_entry(static_cast<PString*>(linked), text, digest);
  bool result = storeDigest(view, digest, true);
  maskLength = std::min(static_cast<int32_t>(std::strlen(text)), valueWidth);
  return result;
}

int PString::loadSetting(int32_t index, const char* text) {
  // Older settings files hold the plain digest: it is read and stored as
  // the salted hash from now on.
  if (linked != nullptr && isLegacyDigest(text)) {
    char hashed[crypto_pwhash_STRBYTES];
    hashDigest(text, hashed);
    return ValuedParameter::loadSetting(index, hashed);
  }
  return ValuedParameter::loadSetting(index, text);
}

void PString::applyJson(RemoteRequest* request, const char* text) {
  if (linked == nullptr) {
    ValuedParameter::applyJson(request, text);
    return;
  }
  if (text == nullptr || !editableInView(request->view)) return;
  storeDigest(request->view, text, true);
}

void PString::writeJson(RemoteRequest* request, std::string& reply) {
  readBesideThePasses(model, [&] {
    ValuedParameter::writeJson(request, reply);
    appendJsonBounded(reply, ", \"value\": \"", false);
    if (!is_password) appendJsonBounded(reply, live, true);
  });
  appendJsonBounded(reply, "\", \"type\": \"string\"", false);
}

PString* PString::linkTo(PString* userName) {
  if (linked == userName) return this;
  if (linked != nullptr) static_cast<PString*>(linked)->linkedTexts.erase(this);
  linked = userName;
  userName->linkedTexts.insert(this);
  if (capacity < kPasswordHashCapacity) growCapacity(kPasswordHashCapacity);
  return this;
}

void hash_password_entry(PString* userName, const char* typed, char out[65]) {
  out[0] = '\0';
  if (typed[0] == '\0') return;
  char composed[1024];
  std::snprintf(composed, sizeof composed, "%s%s%s%s", userName->live, kDigestSeparator, typed,
                kDigestSuffix);
  unsigned char digest[crypto_hash_sha256_BYTES];
  sodiumReady();
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(composed),
                     std::strlen(composed));
  sodium_bin2hex(out, 65, digest, sizeof digest);
}

bool verify_password_entry(const char* stored, const char* digest) {
  if (stored[0] == '\0') return digest[0] == '\0';
  if (digest[0] == '\0' || !sodiumReady()) return false;
  if (std::strncmp(stored, kHashPrefix, sizeof kHashPrefix - 1) == 0) {
    return crypto_pwhash_str_verify(stored, digest, std::strlen(digest)) == 0;
  }
  size_t n = std::strlen(stored);
  return n == std::strlen(digest) && sodium_memcmp(stored, digest, n) == 0;
}

// ---- PDisplayText ----

PDisplayText::PDisplayText(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
                           int32_t kind, int32_t textCapacity, const char* initialText,
                           const char* name, const char* format)
    : TextParameter(model, visibilityMask, editMask, id, kind, textCapacity, nullptr, nullptr,
                    nullptr, name, format) {
  remoteEditable = false;
  markBits = 0;
  saved = false;
  loadedAlways = false;
  excludeFlag = false;
  initValue(const_cast<char*>(initialText != nullptr ? initialText : ""));
  if (nameIsFormat()) {
    captionCapacity = capacity + 192;
    caption.reset(new char[captionCapacity + 1]());
    formatCaption();
  }
}

void PDisplayText::assign(char** dst, char* v) {
  std::strncpy(*dst, v, capacity);
  (*dst)[capacity] = '\0';
}

void PDisplayText::formatCaption() {
  std::snprintf(caption.get(), static_cast<size_t>(captionCapacity), displayName, live);
}

int PDisplayText::nameLength() {
  int32_t length = static_cast<int32_t>(strnlen(displayName, kNameCapacity));
  return caption ? length + capacity - 2 : length;
}

bool PDisplayText::setValue(char* text) {
  bool result = ValuedParameter::setValue(text);
  if (result && caption) {
    formatCaption();
    captionChanged.putAll(1);
    queueIfBound();
  }
  textChanged = textChanged || result;
  return result;
}

const char* PDisplayText::formatValue(int32_t view, char* text) { return formatText(view, text); }

void PDisplayText::applyTranslation() {
  if (caption) {
    if (translateText(model->translations, displayName, kNameCapacity, untranslatedName,
                      KEYMODE_FORMAT, translatable)) {
      formatCaption();
      captionChanged.putAll(1);
      queueIfBound();
    }
    return;
  }
  TextParameter::applyTranslation();
}

}  // namespace quillon
