/*
 * Turns a fatal signal inside a guarded section into a false return value instead of the end of
 * the process. runCaught saves a jump point and publishes it through a thread-local pointer; the
 * signal handler records the fault in two more thread-locals and jumps back there. runGuarded then
 * formats the report from these records before posting it, because posting reads back the text
 * that formatting stored. Guards nest: each puts back the pointer it found, so a fault during
 * reporting goes to the next outer guard, if there is one.
 */
#include "runtime/crash_guard.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/messages.h"
#include "runtime/version.h"

namespace quillon {

thread_local sigjmp_buf* thread_crash_env = nullptr;
// Kept per thread, so a crash on another thread cannot overwrite the record before this thread's
// report is built.
thread_local siginfo_t last_signal_info;
thread_local ucontext_t last_crash_context;

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS};

void onFatalSignal(int sig, siginfo_t* info, void* context) {
  sigjmp_buf* env = thread_crash_env;
  if (env == nullptr) {
    // No guard: the fault must end the process as it would have without us.
    signal(sig, SIG_DFL);
    // A hardware fault (si_code above 0) strikes again when the handler returns to the same
    // instruction, and then meets the default action. A signal sent by kill or tkill has a code of
    // 0 or below and would not recur, so it is raised again; it stays blocked until the handler
    // returns.
    if (info == nullptr || info->si_code <= 0) raise(sig);
    return;
  }
  if (info) last_signal_info = *info;
  if (context) std::memcpy(&last_crash_context, context, sizeof last_crash_context);
  siglongjmp(*env, 1);
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGBUS:
      return "SIGBUS";
    default:
      return "signal";
  }
}

struct CodeText {
  int sig;
  int code;
  const char* text;
};

// Code numbers repeat between signals: on Linux SEGV_MAPERR, BUS_ADRALN, FPE_INTDIV and ILL_ILLOPC
// are all 1. A row therefore matches on signal and code together.
constexpr CodeText kCodeTexts[] = {
    {SIGSEGV, SEGV_MAPERR, "address not mapped to object"},
    {SIGSEGV, SEGV_ACCERR, "invalid permissions for mapped object"},
    {SIGBUS, BUS_ADRALN, "invalid address alignment"},
    {SIGBUS, BUS_ADRERR, "nonexistent physical address"},
    {SIGBUS, BUS_OBJERR, "object-specific hardware error"},
    {SIGFPE, FPE_INTDIV, "integer divide by zero"},
    {SIGFPE, FPE_INTOVF, "integer overflow"},
    {SIGFPE, FPE_FLTDIV, "floating-point divide by zero"},
    {SIGFPE, FPE_FLTOVF, "floating-point overflow"},
    {SIGFPE, FPE_FLTUND, "floating-point underflow"},
    {SIGFPE, FPE_FLTRES, "floating-point inexact result"},
    {SIGFPE, FPE_FLTINV, "floating-point invalid operation"},
    {SIGFPE, FPE_FLTSUB, "subscript out of range"},
    {SIGILL, ILL_ILLOPC, "illegal opcode"},
    {SIGILL, ILL_ILLOPN, "illegal operand"},
    {SIGILL, ILL_ILLADR, "illegal addressing mode"},
    {SIGILL, ILL_ILLTRP, "illegal trap"},
    {SIGILL, ILL_PRVOPC, "privileged opcode"},
    {SIGILL, ILL_PRVREG, "privileged register"},
    {SIGILL, ILL_COPROC, "coprocessor error"},
    {SIGILL, ILL_BADSTK, "internal stack error"},
};

const char* codeText(int sig, int code) {
  if (code == SI_USER) return "sent by kill";
  if (code == SI_TKILL) return "sent by tkill";
  for (const CodeText& c : kCodeTexts)
    if (c.sig == sig && c.code == code) return c.text;
  return "unknown cause";
}

uintptr_t programCounter(const ucontext_t& uc) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_EIP]);
#elif defined(__arm__)
  return static_cast<uintptr_t>(uc.uc_mcontext.arm_pc);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc.uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

uintptr_t stackPointer(const ucontext_t& uc) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_ESP]);
#elif defined(__arm__)
  return static_cast<uintptr_t>(uc.uc_mcontext.arm_sp);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc.uc_mcontext.sp);
#else
  (void)uc;
  return 0;
#endif
}

}  // namespace

void installCrashHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
}

bool runCaught(const std::function<void()>& body) {
  sigjmp_buf env;
  sigjmp_buf* saved = thread_crash_env;
  // The 1 saves the signal mask too. The handler is left by a jump, so restoring that mask is what
  // unblocks the signal; without it the next such fault on this thread would end the process.
  if (sigsetjmp(env, 1) != 0) {
    thread_crash_env = saved;
    return false;
  }
  thread_crash_env = &env;
  try {
    body();
  } catch (...) {
    // The pointer must not outlive env, which disappears with this frame, so an exception restores
    // it as well.
    thread_crash_env = saved;
    throw;
  }
  thread_crash_env = saved;
  return true;
}

bool runGuarded(const char* section, const std::function<void()>& body, CrashLevel level) {
  if (runCaught(body)) return true;
  formatCrashReport(section);
  postCrashReport(level);
  return false;
}

void formatCrashReport(const char* section) {
  const siginfo_t& info = last_signal_info;
  uintptr_t pc = programCounter(last_crash_context);
  Dl_info module{};
  bool known = pc != 0 && dladdr(reinterpret_cast<void*>(pc), &module) != 0 && module.dli_fname;
  // The offset from the load base stays the same wherever the module is loaded: pc 0x7f0000001234
  // with base 0x7f0000000000 gives 0x1234. Without a known module the raw program counter is
  // printed.
  uintptr_t offset = known ? pc - reinterpret_cast<uintptr_t>(module.dli_fbase) : pc;
  char report[sizeof pendingMessage.text];
  std::snprintf(
      report, sizeof report,
      "%s\nSignal %s (%s) at address %p\nModule %s, offset 0x%lx\nStack pointer 0x%lx\n%s %s",
      section ? section : "", signalName(info.si_signo), codeText(info.si_signo, info.si_code),
      info.si_addr, known ? module.dli_fname : "unknown", static_cast<unsigned long>(offset),
      static_cast<unsigned long>(stackPointer(last_crash_context)), kProductName, kVersion);
  std::fprintf(stderr, "%s\n", report);
  setPendingText(report);
}

void postCrashReport(CrashLevel level) {
  bool hint = level == CrashLevel::Crash;
  char text[sizeof pendingMessage.text];
  copyPendingText(text, sizeof text);
  logMessageEntry(text, level == CrashLevel::Crash, hint);
  pendingMessage.logged.store(true, std::memory_order_relaxed);
  pendingMessage.restartHint.store(hint, std::memory_order_relaxed);
  if (level == CrashLevel::BlockCrash)
    pendingMessage.counter.fetch_add(1, std::memory_order_relaxed);
  // Stored last with release order, so a thread that reads the new state with acquire also sees
  // the flags and counter set above.
  pendingMessage.state.store(static_cast<int32_t>(level), std::memory_order_release);
}

}  // namespace quillon
