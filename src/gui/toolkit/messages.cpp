#include "gui/toolkit/messages.h"

#include <cstdio>
#include <exception>

#include "runtime/crash_guard.h"

namespace quillon {

bool MessageHandlerTable::add(int code, MessageHandler handler) {
  if (code < 0 || code >= 64) return false;
  if (handles(code)) {
    for (MessageHandlerEntry& entry : entries) {
      if (entry.code == code) {
        entry.handler = handler;
        return false;
      }
    }
  }
  entries.push_back(MessageHandlerEntry{static_cast<int16_t>(code), handler});
  codeMask |= messageBit(code);
  return true;
}

MessageHandlerEntry* MessageHandlerTable::find(int code) {
  if (!handles(code)) return nullptr;
  for (MessageHandlerEntry& entry : entries)
    if (entry.code == code) return &entry;
  return nullptr;
}

int invokeWidgetHandler(MessageHandlerEntry& entry) {
  static constexpr char kSection[] = "Widget message handler";
  if (!entry.handler.function) return 0;
  int result = 0;
  const bool ended = runGuarded(kSection, [&] {
    // An exception must not unwind through the window's event loop either.
    try {
      result = entry.handler.function(entry.handler.data, &entry.handler.data);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: exception for message %d: %s\n", kSection, entry.code,
                   error.what());
      result = 0;
    } catch (...) {
      std::fprintf(stderr, "%s: exception for message %d\n", kSection, entry.code);
      result = 0;
    }
  });
  return ended ? result : 0;
}

}  // namespace quillon
