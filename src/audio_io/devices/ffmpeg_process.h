#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>

#include "audio_io/command_words.h"

namespace quillon {

// One outside program run as a child: started from an argument list with
// execvp (no shell), standard input from /dev/null, standard output and
// standard error into one pipe the parent reads, in a process group of its
// own (so ending it ends what it started) and bound to the parent's life:
// the kernel sends it SIGTERM when the thread that started it ends, so
// start it from a thread that lives as long as the child should (the
// overseer, or the device's own restart thread, which ends only at stop).
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { terminate(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `words` (the first word is the program, looked up in PATH when it
  // has no slash). False with `error` set when the fork fails. A program that
  // cannot be run ends at once with status 127 after "Create process
  // failed:" and its name on its output. Without the output pipe the child
  // runs with its output discarded.
  bool start(const CommandWords& words, std::string& error);

  // Ends the child: SIGTERM to its group, up to 3 s for it to go, then
  // SIGKILL and up to 3 s more; closes the output pipe. Harmless without a
  // child. `discardingOutput` is set meanwhile (the output reader drops what
  // the dying child prints).
  void terminate();

  // Whether the child is still there (reaps it when it ended).
  bool running();
  // Whether the child has ended, without reaping it: a thread that only
  // watches may ask while another ends and reaps the child.
  bool ended() const;

  pid_t pid() const { return pid_.load(std::memory_order_acquire); }
  // Waits up to `timeoutMs` for the child's output and reads at most `size`
  // bytes of it. Returns the bytes read; 0 when nothing came (time-out, no
  // pipe, the child's end closed); -1 on a read or poll error (errno set).
  // The pipe is closed only between two calls, so a descriptor number is
  // never read after it was handed out again.
  ssize_t readOutput(char* buffer, size_t size, int32_t timeoutMs);
  bool hasOutputPipe() const { return outputFd_.load(std::memory_order_acquire) >= 0; }
  // The exit status once reaped (as waitpid reports it), -1 before.
  int exitStatus() const { return exitStatus_; }
  bool discardingOutput() const { return discarding_.load(std::memory_order_acquire); }

 private:
  bool reap(bool wait);  // true when the child is gone

  std::atomic<pid_t> pid_{0};
  std::mutex outputLock_;  // between the output reader and the close
  std::atomic<int> outputFd_{-1};
  std::atomic<bool> discarding_{false};
  int exitStatus_ = -1;
};

}  // namespace quillon
