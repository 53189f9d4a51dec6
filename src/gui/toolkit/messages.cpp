#include "gui/toolkit/messages.h"

#include <pthread.h>

#include <csignal>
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

namespace {

// The signals the crash guard turns into a return to its jump point.
const sigset_t& fatalSignals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGBUS}) sigaddset(&s, sig);
    return s;
  }();
  return set;
}

int callHandler(MessageHandlerEntry& entry, const char* section) {
  // An exception must not unwind through the window's event loop either.
  try {
    return entry.handler.function(entry.handler.data, &entry.handler.data);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: exception for message %d: %s\n", section, entry.code, error.what());
  } catch (...) {
    std::fprintf(stderr, "%s: exception for message %d\n", section, entry.code);
  }
  return 0;
}

}  // namespace

// A pointer message runs the handlers of every interested widget, hundreds
// per move: the jump point is set without saving the signal mask (no system
// call). After a crash the signal that brought control back is still blocked
// as the handler left it, so the crash path unblocks the fatal signals itself.
int invokeWidgetHandler(MessageHandlerEntry& entry) {
  static constexpr char kSection[] = "Widget message handler";
  if (!entry.handler.function) return 0;
  sigjmp_buf env;
  sigjmp_buf* const saved = thread_crash_env;
  if (sigsetjmp(env, 0) != 0) {
    thread_crash_env = saved;
    pthread_sigmask(SIG_UNBLOCK, &fatalSignals(), nullptr);
    formatCrashReport(kSection);
    postCrashReport(CrashLevel::Crash);
    return 0;
  }
  thread_crash_env = &env;
  const int result = callHandler(entry, kSection);
  thread_crash_env = saved;
  return result;
}

}  // namespace quillon
