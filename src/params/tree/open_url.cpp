#include "params/tree/open_url.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

extern char** environ;

bool runDetached(const char* program, const char* argument) {
  if (argument == nullptr || argument[0] == '\0' || argument[0] == '-') {
    std::fprintf(stderr, "Refused to pass \"%s\" to %s\n", argument ? argument : "", program);
    return false;
  }
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "Could not start %s\n", program);
    return false;
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool openUrlWithDesktop(const char* url) { return runDetached("xdg-open", url); }
