#include "audio_io/devices/ffmpeg_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/program.h"

namespace quillon {

namespace {

int64_t processNowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void processSleepMs(int32_t ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Only async-signal-safe calls between fork and exec: this process has many
// threads, and one of them may hold the allocator's lock at the fork.
[[noreturn]] void runChild(char* const* argv, int outputWrite, int outputRead, pid_t parent) {
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    if (devNull != STDIN_FILENO) close(devNull);
  }
  if (outputWrite >= 0) {
    close(outputRead);
    dup2(outputWrite, STDERR_FILENO);
    if (outputWrite != STDERR_FILENO) close(outputWrite);
  } else {
    const int sink = open("/dev/null", O_WRONLY);
    if (sink >= 0) {
      dup2(sink, STDERR_FILENO);
      if (sink != STDERR_FILENO) close(sink);
    }
  }
  dup2(STDERR_FILENO, STDOUT_FILENO);
  // Nothing else the program holds (other devices' pipes, sockets, files)
  // belongs to the child: a pipe end kept open here would hide the end of
  // a stream from its reader.
  syscall(SYS_close_range, 3U, ~0U, 0U);
  setpgid(0, 0);
  // The stop signals the program's threads block would stay blocked in
  // FFmpeg: the SIGTERM that ends it (and the one its parent's death sends)
  // would wait unseen until the SIGKILL seconds later.
  unblockSignalsBeforeExec();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);  // the parent died before the line above
  execvp(argv[0], argv);
  static const char kFailed[] = "Create process failed:\n";
  ssize_t ignored = write(STDERR_FILENO, kFailed, sizeof(kFailed) - 1);
  ignored = write(STDERR_FILENO, argv[0], strnlen(argv[0], 126));
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  _exit(127);
}

}  // namespace

bool ChildProcess::start(const CommandWords& words, std::string& error) {
  terminate();
  exitStatus_ = -1;
  if (words.empty()) {
    error = "The FFmpeg command line is empty.";
    return false;
  }
  // The argument vector is built before the fork: the child may not allocate.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  int output[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "pipe() for stderr failed. FFmpeg output will be ignored.\n");
    output[0] = output[1] = -1;
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    error = "Fork failed";
    if (output[0] >= 0) close(output[0]);
    if (output[1] >= 0) close(output[1]);
    return false;
  }
  if (child == 0) runChild(argv.data(), output[1], output[0], parent);
  // Both sides set the group, so a signal to the group right after the fork
  // already reaches the child.
  setpgid(child, child);
  if (output[1] >= 0) close(output[1]);
  if (output[0] >= 0) fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> hold(outputLock_);
    outputFd_.store(output[0], std::memory_order_release);
  }
  pid_.store(child, std::memory_order_release);
  return true;
}

bool ChildProcess::reap(bool wait) {
  const pid_t child = pid_.load(std::memory_order_acquire);
  if (child <= 0) return true;
  int status = 0;
  const pid_t got = waitpid(child, &status, wait ? 0 : WNOHANG);
  if (got == child) {
    exitStatus_ = status;
    pid_.store(0, std::memory_order_release);
    return true;
  }
  if (got < 0 && errno == ECHILD) {
    pid_.store(0, std::memory_order_release);
    return true;
  }
  return false;
}

ssize_t ChildProcess::readOutput(char* buffer, size_t size, int32_t timeoutMs) {
  std::lock_guard<std::mutex> hold(outputLock_);
  const int fd = outputFd_.load(std::memory_order_acquire);
  if (fd < 0) return 0;
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0 || (p.revents & POLLIN) == 0) return 0;
  const ssize_t got = read(fd, buffer, size);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return got;
}

bool ChildProcess::running() { return !reap(false); }

bool ChildProcess::ended() const {
  const pid_t child = pid_.load(std::memory_order_acquire);
  if (child <= 0) return true;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;
  return info.si_pid == child;
}

void ChildProcess::terminate() {
  discarding_.store(true, std::memory_order_release);
  const pid_t child = pid_.load(std::memory_order_acquire);
  if (child > 0 && !reap(false)) {
    bool gone = false;
    for (int signal : {SIGTERM, SIGKILL}) {
      // The group is the child's own (set on both sides of the fork).
      if (kill(-child, signal) != 0) kill(child, signal);
      // Three seconds of the clock for each signal, however late a loaded
      // machine wakes this thread: a count of sleeps stretched the grace
      // before SIGKILL to over a minute.
      const int64_t until = processNowMs() + 3000;
      for (;;) {
        gone = reap(false);
        if (gone || processNowMs() >= until) break;
        processSleepMs(50);
      }
      if (gone) break;
    }
    if (!gone) reap(true);
  }
  {
    std::lock_guard<std::mutex> hold(outputLock_);
    const int fd = outputFd_.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) close(fd);
  }
  pid_.store(0, std::memory_order_release);
  discarding_.store(false, std::memory_order_release);
}

}  // namespace quillon
