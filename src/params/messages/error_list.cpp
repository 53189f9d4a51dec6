/*
 * Files each posted message into a fixed array of slots: a slot with the same code wins, then one
 * with the same text, then an unused slot, then a dismissed one, and last the overflow slot.
 * Withdrawing only sets the count to 0, so code and text stay in the slot for a later match.
 */
#include "params/messages/error_list.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "params/objects/parameter.h"

namespace quillon {

namespace {

void stamp(ErrorListEntry& entry, int64_t now) {
  entry.time = now;
  time_t seconds = static_cast<time_t>(now / 1000000000);
  tm local{};
  localtime_r(&seconds, &local);
  // Capped from above so that a far-future clock still fits the field.
  char text[80];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %2d:%02d:%02d",
                std::min(local.tm_year + 1900, 9999), std::min(local.tm_mon + 1, 12),
                std::min(local.tm_mday, 31), std::min(local.tm_hour, 24),
                std::min(local.tm_min, 60), std::min(local.tm_sec, 60));
  std::snprintf(entry.timeText, sizeof entry.timeText, "%.20s", text);
}

}  // namespace

bool ErrorList::post(const char* text, int32_t code, int64_t now) {
  if (code != 0) {
    // The count is not looked at, so a dismissed slot with this code comes back too, restarting at
    // 1.
    for (ErrorListEntry& entry : slots) {
      if (entry.code != code) continue;
      entry.count = 1;
      entry.text = text;
      stamp(entry, now);
      return true;
    }
  }
  for (ErrorListEntry& entry : slots) {
    if (entry.text != text) continue;
    // Stops at the top of uint16_t; a wrap to 0 would make the message count as dismissed.
    if (entry.count != 65535) ++entry.count;
    stamp(entry, now);
    return true;
  }
  ErrorListEntry* chosen = nullptr;
  for (int32_t i = 0; i < kSlots - 1 && chosen == nullptr; ++i) {
    if (slots[i].count == 0 && slots[i].text.empty()) chosen = &slots[i];
  }
  // Reached without a choice only when no unused slot is left. Slot 63 is outside both searches,
  // which keeps it for the overflow notice.
  for (int32_t i = kSlots - 2; i >= 0 && chosen == nullptr; --i) {
    if (slots[i].count == 0) chosen = &slots[i];
  }
  if (chosen == nullptr) {
    ErrorListEntry& overflow = slots[kSlots - 1];
    overflow.code = -1;
    overflow.text = "Cannot display any more errors";
    overflow.count = 1;
    stamp(overflow, now);
    return false;
  }
  chosen->code = code;
  chosen->text = text;
  chosen->count = 1;
  stamp(*chosen, now);
  return true;
}

bool ErrorList::withdraw(int32_t code) {
  // Messages without a code and unused slots carry 0, so it names no single message.
  if (code == 0) return false;
  for (ErrorListEntry& entry : slots) {
    if (entry.code != code || entry.count == 0) continue;
    entry.count = 0;
    return true;
  }
  return false;
}

bool postErrorMessage(Parameter& param, ErrorList& list, const char* text, int32_t code,
                      int64_t now) {
  bool posted = list.post(text, code, now);
  param.markValueChangedAll();
  return posted;
}

}  // namespace quillon
