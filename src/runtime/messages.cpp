#include "runtime/messages.h"

#include <cstring>

namespace quillon {

PendingMessage pendingMessage{};
void (*pendingMessageSink)(const char* text, int32_t state) = nullptr;
std::atomic<bool> exceptionLogStarted{false};

namespace {

void copyBounded(char* dst, const char* src, size_t size) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memmove(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

void setPendingText(const char* text) {
  copyBounded(pendingMessage.text, text, sizeof pendingMessage.text);
}

void postUserMessage(const char* text) {
  setPendingText(text);
  pendingMessage.logged.store(false, std::memory_order_relaxed);
  pendingMessage.restartHint.store(false, std::memory_order_relaxed);
  pendingMessage.counter.fetch_add(1, std::memory_order_relaxed);
  pendingMessage.state.store(kMessagePosted, std::memory_order_release);
}

FILE* open_exception_log() {
  FILE* log = std::fopen("Quillon_Exceptions_Log.txt", "a");
  if (log && !exceptionLogStarted.exchange(true)) std::fputs("---\n", log);
  return log;
}

void logMessageEntry(const char* text, bool crash, bool restartHint) {
  FILE* log = open_exception_log();
  if (!log) return;
  std::fprintf(log, "%s%s%s\n", crash ? kCrashHeading : "", text, restartHint ? kRestartHint : "");
  std::fclose(log);
}

void reportAssertion(const char* check) {
  static constexpr const char* kFormat = "Corvane Quillon: ASSERT failed: %s\n";
  std::fprintf(stderr, kFormat, check);
  // A folder that cannot be written must not hide the message: it is posted
  // whether or not the log opens. The supervisor does not log it again.
  if (FILE* log = open_exception_log()) {
    std::fprintf(log, kFormat, check);
    std::fclose(log);
  }
  postUserMessage(check);
  pendingMessage.logged.store(true, std::memory_order_relaxed);
}

bool showPendingMessage(FILE* out) {
  int32_t state = pendingMessage.state.load(std::memory_order_acquire);
  if (state == 0) return false;
  char text[sizeof pendingMessage.text];
  copyBounded(text, pendingMessage.text, sizeof text);
  bool crash = state == kMessageCrash;
  bool hint = pendingMessage.restartHint.load(std::memory_order_relaxed);
  bool logged = pendingMessage.logged.load(std::memory_order_relaxed);
  // Clear before showing, so that a message posted meanwhile waits for the
  // next round instead of being cleared unseen.
  pendingMessage.logged.store(false, std::memory_order_relaxed);
  pendingMessage.restartHint.store(false, std::memory_order_relaxed);
  pendingMessage.state.store(0, std::memory_order_release);
  std::fprintf(out, "%s%s%s\n", crash ? kCrashHeading : "", text, hint ? kRestartHint : "");
  std::fflush(out);
  if (!logged) logMessageEntry(text, crash, hint);
  if (pendingMessageSink) pendingMessageSink(text, state);
  return true;
}

void str_append_bounded(char* dst, const char* src, size_t size) {
  if (size == 0) return;
  size_t used = strnlen(dst, size - 1);
  size_t room = size - 1 - used;
  size_t add = strnlen(src, room);
  std::memcpy(dst + used, src, add);
  dst[used + add] = '\0';
}

FILE* open_file(const char* path, const char* mode) { return fopen64(path, mode); }

}  // namespace quillon
