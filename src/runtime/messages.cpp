#include "runtime/messages.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace quillon {

PendingMessage pendingMessage{};
void (*pendingMessageSink)(const char* text, int32_t state) = nullptr;
std::atomic<bool> exceptionLogStarted{false};

namespace {

// A writer waits this many rounds for another one to finish its copy (a
// copy takes microseconds); a writer stopped inside its copy for good must
// not hang every later one, so after that it writes anyway.
constexpr int32_t kWriterRounds = 100000;
// The reader's tries for a copy no writer touched meanwhile: the quick ones,
// then tries a short sleep apart, for a writer the scheduler stopped inside
// its copy (about 100 ms in all; a writer stopped for good must not hang the
// reader).
constexpr int32_t kReaderTries = 64;
constexpr int32_t kReaderSlowTries = 2000;
constexpr auto kReaderPause = std::chrono::microseconds(50);

void storeChar(char& c, char value) {
  std::atomic_ref<char>(c).store(value, std::memory_order_relaxed);
}
char loadChar(char& c) { return std::atomic_ref<char>(c).load(std::memory_order_relaxed); }

}  // namespace

void setPendingText(const char* text) {
  std::atomic<uint32_t>& sequence = pendingMessage.textSequence;
  uint32_t s = sequence.load(std::memory_order_relaxed);
  bool owned = false;
  for (int32_t round = 0; round < kWriterRounds && !owned; ++round) {
    if ((s & 1u) != 0) {
      s = sequence.load(std::memory_order_relaxed);
    } else {
      owned = sequence.compare_exchange_weak(s, s + 1, std::memory_order_relaxed);
    }
  }
  // The odd count is seen before any byte of the new text.
  std::atomic_thread_fence(std::memory_order_release);
  const size_t n = text ? strnlen(text, sizeof pendingMessage.text - 1) : 0;
  for (size_t i = 0; i < n; ++i) storeChar(pendingMessage.text[i], text[i]);
  storeChar(pendingMessage.text[n], '\0');
  if (owned) sequence.store(s + 2, std::memory_order_release);
}

void copyPendingText(char* dst, size_t size) {
  if (size == 0) return;
  const size_t limit = std::min(size - 1, sizeof pendingMessage.text - 1);
  const std::atomic<uint32_t>& sequence = pendingMessage.textSequence;
  for (int32_t attempt = 0; attempt < kReaderTries + kReaderSlowTries; ++attempt) {
    const uint32_t before = sequence.load(std::memory_order_acquire);
    size_t n = 0;
    while (n < limit && (dst[n] = loadChar(pendingMessage.text[n])) != '\0') ++n;
    dst[n] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1u) == 0 && sequence.load(std::memory_order_relaxed) == before) return;
    // A writer was inside its copy: let it finish before the next try.
    if (attempt < kReaderTries) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(kReaderPause);
    }
  }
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
  copyPendingText(text, sizeof text);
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
