#pragma once

#include <ucontext.h>
#include <csetjmp>
#include <csignal>
#include <functional>

namespace quillon {

// A crash guard runs a named section under a thread-local jump point. A
// fatal signal (SIGSEGV, SIGFPE, SIGILL, SIGBUS) inside the section returns
// to the guard, which reports the crash under the section's name; the thread
// goes on after the section. A fatal signal outside every guard takes the
// signal's default action and ends the process.

// The innermost guard's jump buffer of this thread; null outside every guard.
extern thread_local sigjmp_buf* thread_crash_env;
// What the handler saw at the last crash of this thread.
extern thread_local siginfo_t last_signal_info;
extern thread_local ucontext_t last_crash_context;

// How a caught crash is posted: a crash (state 3, restart hint) or a block
// crash (state 2, counted).
enum class CrashLevel { BlockCrash = 2, Crash = 3 };

// Installs the handler for the four fatal signals (idempotent).
void installCrashHandlers();

// Runs `body`; false when it crashed. Reports nothing.
bool runCaught(const std::function<void()>& body);

// Runs `body` as the section `section`; on a crash writes the report
// (formatCrashReport), logs it and posts it at `level`. True when the body
// ended normally.
bool runGuarded(const char* section, const std::function<void()>& body,
                CrashLevel level = CrashLevel::Crash);

// Writes the report of the last crash of this thread in `section` into the
// program message text and to standard error: the section, the signal and
// its code, the fault address, the module with the offset in it, the stack
// pointer and the program version.
void formatCrashReport(const char* section);

// Posts the report just formatted at `level` and appends it to the
// exceptions log at once, so that no crash goes unlogged even when several
// arrive within one supervisor round.
void postCrashReport(CrashLevel level);

}  // namespace quillon
