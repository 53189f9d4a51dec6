#include "runtime/messages.h"

#include <cstring>

PendingMessage pendingMessage{};

void postUserMessage(const char* text) {
  std::strncpy(pendingMessage.text, text, sizeof pendingMessage.text - 1);
  pendingMessage.text[sizeof pendingMessage.text - 1] = '\0';
  pendingMessage.state.store(kMessagePosted, std::memory_order_release);
  pendingMessage.counter.fetch_add(1, std::memory_order_relaxed);
}

FILE* open_exception_log() { return std::fopen("Quillon_Exceptions_Log.txt", "a"); }

void reportAssertion(const char* check) {
  static constexpr const char* kFormat = "Corvane Quillon: ASSERT failed: %s\n";
  std::fprintf(stderr, kFormat, check);
  // A folder that cannot be written must not hide the message: it is posted
  // whether or not the log opens.
  if (FILE* log = open_exception_log()) {
    std::fprintf(log, kFormat, check);
    std::fclose(log);
  }
  postUserMessage(check);
}
