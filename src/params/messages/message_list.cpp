/*
 * Shows the error list to the users and lets them dismiss its entries. A posting marks the value
 * changed; each view then takes its own flag in appendChangedValue and gets the whole list of
 * shown entries, not just the new ones. writeJson gives the same entries as JSON and leaves the
 * flags alone. Dismissals from the binary and the JSON path both end in dismiss, which marks the
 * views again.
 */
#include "params/messages/message_list.h"

#include <cstdlib>
#include <cstring>

#include "params/model/model.h"
#include "params/objects/remote_request.h"
#include "params/texts/param_translation.h"

namespace quillon {

namespace {

constexpr int32_t kOverflowEntry = ErrorList::kSlots - 1;
constexpr size_t kJsonTextLimit = 256;
// A text longer than this is cut in the binary record (its length word is
// a signed 16-bit number).
constexpr int32_t kRecordTextLimit = 8192;

}  // namespace

void appendMessageJson(std::string& out, const std::string& text, size_t limit) {
  size_t start = out.size();
  for (unsigned char c : text) {
    // Checked before each character, so the last escape may pass the limit: with 255 of 256 bytes
    // written, a control character still adds 6 and ends at 261.
    if (out.size() - start >= limit) break;
    if (c == '\r' || c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
}

PCorvaneKoekError::PCorvaneKoekError(Model* model, uint32_t maskA, uint32_t maskB, int32_t id)
    : Parameter(model, maskA, maskB, id, TYPE_CORVANEKOEKERROR, "") {
  std::strcpy(clearLabel, "Clear all messages");
  std::strcpy(manyFormat, "%d messages");
  std::strcpy(noneText, "No messages");
  std::strcpy(oneText, "1 message");
  // Takes the storage up front, so a text of up to 256 characters can later be stored in its slot
  // without growing it.
  for (ErrorListEntry& entry : list.slots) entry.text.reserve(256);
  setSearchable(false);
}

bool PCorvaneKoekError::dismiss(int32_t index) {
  bool changed = false;
  if (index == -1) {
    for (ErrorListEntry& entry : list.slots) {
      changed |= entry.count != 0;
      entry.count = 0;
    }
  } else if (index >= 0 && index < ErrorList::kSlots && list.slots[index].count != 0) {
    list.slots[index].count = 0;
    changed = true;
  }
  if (!changed) return false;
  // A dismissed message leaves its slot open for reuse, so the notice that no more errors fit no
  // longer holds.
  list.slots[kOverflowEntry].count = 0;
  markValueChangedAll();
  return true;
}

int PCorvaneKoekError::applyRemoteValue(RemoteRequest*, const int32_t* words, int32_t count,
                                        RecordContext*) {
  bool changed = false;
  // The values sit in words[1] to words[count]. The call is made whatever `changed` already holds,
  // so one success does not skip the rest.
  for (int32_t i = 1; i <= count; ++i) changed |= dismiss(words[i]);
  return changed ? 1 : 0;
}

void PCorvaneKoekError::applyJson(RemoteRequest*, const char* valueText) {
  if (valueText == nullptr) return;
  dismiss(static_cast<int32_t>(std::strtol(valueText, nullptr, 10)));
}

void PCorvaneKoekError::appendChangedValue(RemoteRequest* request, RecordContext*, int16_t* out,
                                           int32_t* pos) {
  if (!valueChanged.take(request->view)) return;
  bool any = false;
  for (int32_t i = 0; i < ErrorList::kSlots; ++i) {
    const ErrorListEntry& entry = list.slots[i];
    if (entry.count == 0) continue;
    any = true;
    out[(*pos)++] = static_cast<int16_t>(i);
    // The count keeps its 16 bits but not its sign: 40000 goes out as -25536.
    out[(*pos)++] = static_cast<int16_t>(entry.count);
    appendRecordText(out, pos, entry.text.c_str(), kRecordTextLimit);
    appendRecordText(out, pos, entry.timeText, sizeof entry.timeText);
  }
  // 64 is no valid slot index, so this single word tells an empty list from an unchanged one, for
  // which nothing is written.
  if (!any) out[(*pos)++] = ErrorList::kSlots;
}

void PCorvaneKoekError::writeJson(RemoteRequest*, std::string& reply) {
  for (int32_t i = 0; i < ErrorList::kSlots; ++i) {
    const ErrorListEntry& entry = list.slots[i];
    if (entry.count == 0) continue;
    char head[96];
    // Each entry begins with a comma, so the reply must already hold a member of the same object.
    std::snprintf(head, sizeof head, ", \"%d\": { \"count\": %d, \"text\": \"", i, entry.count);
    appendJsonBounded(reply, head, false);
    std::string text;
    appendMessageJson(text, entry.text, kJsonTextLimit);
    appendJsonBounded(reply, text.c_str(), false);
    appendJsonBounded(reply, "\", \"timestamp\": \"", false);
    appendJsonBounded(reply, entry.timeText, true);
    appendJsonBounded(reply, "\" }", false);
  }
}

void PCorvaneKoekError::applyTranslation() {
  Parameter::applyTranslation();
  const TranslationTable& table = model->translations;
  bool changed = translateTextAlways(table, clearLabel, sizeof clearLabel, "Clear all messages",
                                     KEYMODE_NUMBERS);
  changed |= translatePattern(table, manyFormat, sizeof manyFormat, "%d messages", true);
  changed |= translateTextAlways(table, oneText, sizeof oneText, "1 message", KEYMODE_NUMBERS);
  if (!changed) return;
  captionChanged.putAll(1);
  queueIfBound();
}

void PCorvaneKoekError::exportTranslation(FILE* file, ExportedKeys& exported) {
  Parameter::exportTranslation(file, exported);
  TranslationTable& table = model->translations;
  // These source texts and key modes must stay in step with applyTranslation, or the exported keys
  // are not the ones it looks up.
  writeTranslationLines(file, exported, table, "Clear all messages", KEYMODE_NUMBERS);
  writeTranslationLines(file, exported, table, "%d messages", KEYMODE_FORMAT);
  writeTranslationLines(file, exported, table, "1 message", KEYMODE_NUMBERS);
}

}  // namespace quillon
