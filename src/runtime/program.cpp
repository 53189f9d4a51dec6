#include "runtime/program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The signals that end the program; they are taken synchronously by the
// waiting thread, so no handler runs in an arbitrary thread's context.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

int runProgram(const CommandLine& commandLine) {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  bool withGui = !commandLine.noGui && std::getenv("DISPLAY") != nullptr;
  if (!commandLine.noGui && !withGui)
    std::fprintf(stdout, "No X display: running without a window.\n");

  if (commandLine.verifyBuild) {
    std::fprintf(stdout, "OK\n");
    return 0;
  }

  int signal = 0;
  sigwait(&set, &signal);
  return 0;
}
