/*
 * Launches a helper program as a child process without a shell and reports whether it really
 * started. runDetached vets the argument, startProgram forks and waits only until exec has
 * succeeded or failed, and a detached thread then collects the exit status so that no zombie
 * remains.
 */
#include "params/tree/open_url.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "runtime/program.h"

namespace quillon {

namespace {

// Starts the program; a close-on-exec pipe tells whether exec succeeded:
// it closes empty on success and carries errno when exec failed.
pid_t startProgram(const char* program, const char* argument) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    unblockSignalsBeforeExec();
    execvp(program, argv);
    int error = errno;
    ssize_t written = write(report[1], &error, sizeof error);
    (void)written;
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    _exit(127);
  }
  // The parent's write end has to close first, or the read below would never see end of file after
  // a successful exec.
  close(report[1]);
  int error = 0;
  ssize_t got = pid > 0 ? read(report[0], &error, sizeof error) : -1;
  close(report[0]);
  if (pid > 0 && got > 0) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

}  // namespace

bool runDetached(const char* program, const char* argument) {
  if (argument == nullptr || argument[0] == '\0' || argument[0] == '-') {
    std::fprintf(stderr, "Refused to pass \"%s\" to %s\n", argument ? argument : "", program);
    return false;
  }
  pid_t pid = startProgram(program, argument);
  if (pid < 0) {
    std::fprintf(stderr, "Could not start %s\n", program);
    return false;
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool openUrlWithDesktop(const char* url) { return runDetached("xdg-open", url); }

}  // namespace quillon
