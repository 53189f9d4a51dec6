#pragma once

// Network tests run in a private network namespace: the test program runs
// itself again under `unshare -n` with only that test selected, brings the
// loopback interface up there and routes 224.0.0.0/4 to it, so no multicast
// leaves the machine. The outer run waits for the inner one and takes its
// result.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/missing_tool.h"

extern char** environ;

namespace quillon::private_network {

inline constexpr const char* kInsideVariable = "QL_PRIVATE_NETWORK";

// Runs a program from its argument list (no shell); its exit status, or -1.
inline int runProgram(const std::vector<std::string>& words,
                      const std::vector<std::string>& extraEnvironment = {}) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = extraEnvironment;
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class Where { Inside, Unavailable, Done };

// Inside: the namespace is set up, the test body goes on. Unavailable: no
// namespace can be made here. Done: the inner run finished with `status`.
inline Where enter(int* status) {
  if (std::getenv(kInsideVariable) != nullptr) {
    if (runProgram({"ip", "link", "set", "lo", "up"}) != 0 ||
        runProgram({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}) != 0) {
      *status = 1;
      return Where::Unavailable;
    }
    return Where::Inside;
  }
  if (runProgram({"unshare", "-n", "true"}) != 0) return Where::Unavailable;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return Where::Unavailable;
  *status =
      runProgram({"unshare", "-n", "--", self, filter}, {std::string(kInsideVariable) + "=1"});
  return Where::Done;
}

}  // namespace quillon::private_network

// The first statement of a network test.
#ifdef QL_CROSS_EMULATED
#define QL_RUN_IN_PRIVATE_NETWORK() GTEST_SKIP() << "network namespaces are not used under qemu"
#else
#define QL_RUN_IN_PRIVATE_NETWORK()                                                            \
  do {                                                                                         \
    int innerStatus_ = 0;                                                                      \
    const auto where_ = ::quillon::private_network::enter(&innerStatus_);                      \
    if (where_ == ::quillon::private_network::Where::Inside) break;                            \
    if (where_ == ::quillon::private_network::Where::Unavailable) {                            \
      if (innerStatus_ != 0) FAIL() << "could not set up the private network";                 \
      QL_SKIP_WITHOUT("no private network namespace here (needs root, unshare and ip)");       \
    }                                                                                          \
    EXPECT_EQ(innerStatus_, 0) << "the test failed inside its private network (output above)"; \
    return;                                                                                    \
  } while (0)
#endif
