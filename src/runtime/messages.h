#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// The one program message: posted by any thread, shown and logged by the
// supervisor. State 1 is a glitch, 2 a posted message or a crashed block,
// 3 a crash.
struct PendingMessage {
  char text[1024];
  std::atomic<int32_t> state;
  std::atomic<int32_t> counter;
  std::atomic<bool> restartHint;
};

enum : int32_t { kMessageGlitch = 1, kMessagePosted = 2, kMessageCrash = 3 };

extern PendingMessage pendingMessage;

// Copies at most 1023 characters of `text`, sets state 2 and counts it.
void postUserMessage(const char* text);

// Opens "Quillon_Exceptions_Log.txt" in the working folder for appending;
// null when it cannot be opened. The caller closes it.
FILE* open_exception_log();

// A failed internal check: "Corvane Quillon: ASSERT failed: <check>" on
// standard error and in the exceptions log, and posted as the message.
// Processing goes on.
void reportAssertion(const char* check);
