/*
 * Takes the program from its parsed command line to its exit code. The calling thread prepares the
 * shared state, then starts one supervisor thread and waits for it. The signal mask is set first,
 * because a new thread takes over its creator's mask.
 */
#include "runtime/program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "runtime/process_flags.h"
#include "runtime/services.h"
#include "runtime/supervisor.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

constexpr size_t kSupervisorStackBytes = 1536 * 1024;

struct SupervisorRun {
  CommandLine commandLine;
  int exitCode = 0;
};

void* supervisorMain(void* arg) {
  auto* run = static_cast<SupervisorRun*>(arg);
  pthread_setname_np(pthread_self(), "Supervisor");
  threadRegistry.registerSelf();
  run->exitCode = runSupervisor(run->commandLine);
  threadRegistry.unregisterSelf();
  return nullptr;
}

}  // namespace

void blockStopSignals() {
  // The stop signals are taken synchronously by the supervisor: every thread
  // inherits this mask, so no handler runs in an arbitrary thread's context.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockSignalsBeforeExec() {
  sigset_t none;
  sigemptyset(&none);
  // A forked child has a single thread, so sigprocmask sets the very mask that exec carries over.
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

int runProgram(const CommandLine& commandLine) {
  blockStopSignals();
  programOptions = commandLine;
  bool withGui = !commandLine.noGui && std::getenv("DISPLAY") != nullptr;
  if (!commandLine.noGui && !withGui)
    std::fprintf(stdout, "No X display: running without a window.\n");
  if (withGui && serviceHooks.initXThreads && !serviceHooks.initXThreads())
    std::fputs("Starting X threads failed!\n", stdout);

  readEditionMarkers(commandLine.yrk);
  init_main_statics();

  // The supervisor writes exitCode into this stack object, so the join has to come before the
  // return. The join also makes that write visible here.
  SupervisorRun run{commandLine, 0};
  pthread_t supervisor;
  if (createThreadWithStack(&supervisor, supervisorMain, &run, kSupervisorStackBytes) != 0) {
    std::fprintf(stderr, "Starting the supervisor failed.\n");
    return 1;
  }
  pthread_join(supervisor, nullptr);
  return run.exitCode;
}

}  // namespace quillon
