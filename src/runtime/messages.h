#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quillon {

// The one program message: posted by any thread, shown and logged by the
// supervisor within 250 ms. State 1 is a glitch, 2 a posted message or a
// crashed block, 3 a crash (shown under "An exception occurred in:\n").
struct PendingMessage {
  // Any thread may rewrite the text while the supervisor copies it: both go
  // through setPendingText / copyPendingText, byte by byte under
  // textSequence (odd while a writer is inside), so no one takes a lock.
  char text[1024];
  std::atomic<uint32_t> textSequence;
  std::atomic<int32_t> state;
  std::atomic<int32_t> counter;
  std::atomic<bool> restartHint;
  std::atomic<bool> logged;  // already in the exceptions log (crash reports)
};

enum : int32_t { kMessageGlitch = 1, kMessagePosted = 2, kMessageCrash = 3 };

extern PendingMessage pendingMessage;

// Copies at most 1023 characters of `text`, sets state 2 and counts it.
void postUserMessage(const char* text);

// Copies at most 1023 characters into the message text (always terminated)
// without touching state or counter; the writer then sets the state.
void setPendingText(const char* text);

// Copies the message text into `dst` (at most size - 1 characters, always
// terminated), a copy no writer changed halfway unless one kept writing
// through every retry.
void copyPendingText(char* dst, size_t size);

// Opens "Quillon_Exceptions_Log.txt" in the working folder for appending;
// null when it cannot be opened. The first successful open of a run writes
// "---\n" first. The caller closes it.
FILE* open_exception_log();

// Whether this run has written its "---" into the exceptions log. Global
// beside the message so that a test starting a new run in one process can
// clear it, as it clears the message.
extern std::atomic<bool> exceptionLogStarted;

// Appends one message to the exceptions log: under the crash heading when
// `crash`, followed by the restart advice when `restartHint`.
void logMessageEntry(const char* text, bool crash, bool restartHint);

// A failed internal check: "Corvane Quillon: ASSERT failed: <check>" on
// standard error and in the exceptions log, and posted as the message.
// Processing goes on.
void reportAssertion(const char* check);

// Where the supervisor also hands a shown message (the instance's message
// list and its warning pop-up); null until the instance session sets it.
extern void (*pendingMessageSink)(const char* text, int32_t state);

// The supervisor's message step: when a message is pending, prints it to
// `out`, logs it (unless already logged), hands it to the sink and clears it.
// Returns whether a message was shown.
bool showPendingMessage(FILE* out);

// Appends as much of `src` as fits to the zero-terminated `dst`, the result
// never exceeding `size` bytes with its terminating zero.
void str_append_bounded(char* dst, const char* src, size_t size);

// Opens a file that may exceed 2 GB; null when it cannot be opened.
FILE* open_file(const char* path, const char* mode);

// The texts around a crash report.
inline constexpr const char* kCrashHeading = "An exception occurred in:\n";
inline constexpr const char* kRestartHint =
    "\nEnable 'Restart on crashes' under Configuration to automatically restart if this happens "
    "again.";

}  // namespace quillon
