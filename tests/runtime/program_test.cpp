// Runs the built program as a person would: as a child process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quillon {

namespace {

const std::string kProgram = std::string(QL_BINARY_DIR) + "/src/quillon";

// A program built for another machine runs only under its emulator, which
// cannot start a second emulated process: these tests run on the host build.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef QL_CROSSCOMPILED
    GTEST_SKIP() << "the program is started on the host build only";
#endif
  }
};

struct ProgramRun {
  int status = -1;
  std::string out;
};

// Starts the program with `args`; when `signalAfterMs` >= 0 sends `signal`
// after that long. Waits at most 20 s for it to end.
ProgramRun runProgramChild(std::vector<std::string> args, int signalAfterMs = -1,
                           int signal = SIGTERM) {
  // Everything the child needs is made before the fork: the child only
  // redirects and executes.
  std::vector<std::string> words{kProgram};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) envp.push_back(*e);
  envp.push_back(nullptr);
  int pipeFd[2];
  EXPECT_EQ(pipe(pipeFd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFd[1], STDOUT_FILENO);
    close(pipeFd[0]);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipeFd[1]);
  ProgramRun run;
  char buf[4096];
  ssize_t n;
  if (signalAfterMs >= 0) {
    // The banner comes after the program took the stop signals over; a
    // signal sent earlier would find the default action still in place.
    while (run.out.find('\n') == std::string::npos && (n = read(pipeFd[0], buf, sizeof buf)) > 0)
      run.out.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(signalAfterMs));
    kill(pid, signal);
  }
  while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  close(pipeFd[0]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &run.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &run.status, 0);
      ADD_FAILURE() << "program did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return run;
}

TEST_F(Program, VersionPrintsAndExits) {
  ProgramRun run = runProgramChild({"--version"});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.out, "11.05\n");
}

TEST_F(Program, VerifyBuildPrintsOk) {
  ProgramRun run = runProgramChild({"--no-gui", "--verify-build"});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_NE(run.out.find("OK\n"), std::string::npos) << run.out;
}

// Under the sanitizers a thread left running or memory left behind turns
// the exit code non-zero.
TEST_F(Program, HeadlessRunEndsCleanlyOnSigtermAndSigint) {
  for (int signal : {SIGTERM, SIGINT}) {
    ProgramRun run = runProgramChild({"--no-gui"}, 1500, signal);
    ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << signal << " status " << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "signal " << signal;
  }
}

TEST_F(Program, BadPortEndsWithAnError) {
  ProgramRun run = runProgramChild({"--no-gui", "-p", "0"});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_NE(WEXITSTATUS(run.status), 0);
}

}  // namespace

}  // namespace quillon
