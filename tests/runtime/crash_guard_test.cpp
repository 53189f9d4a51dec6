#include "runtime/crash_guard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/messages.h"

namespace quillon {

namespace {

// A write to an unmapped page: a real fault, not a raised signal.
volatile uintptr_t unmappedAddress = 16;
void faultOnPurpose() {
  volatile int* bad = reinterpret_cast<volatile int*>(unmappedAddress);
  *bad = 1;
}

class CrashGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    installCrashHandlers();
    pendingMessage.state = 0;
  }
  void TearDown() override { pendingMessage.state = 0; }
};

TEST_F(CrashGuard, SegfaultIsReportedUnderTheSectionAndTheThreadGoesOn) {
  bool after = false;
  testing::internal::CaptureStderr();
  bool ok = runGuarded("Updating contents", [&] {
    faultOnPurpose();
    after = true;
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(after);
  EXPECT_EQ(thread_crash_env, nullptr) << "the guard restores the outer jump point";
  EXPECT_EQ(pendingMessage.state.load(), kMessageCrash);
  EXPECT_TRUE(pendingMessage.restartHint.load());
  std::string text = pendingMessage.text;
  EXPECT_EQ(
      text.rfind("Updating contents\nSignal SIGSEGV (address not mapped to object) at address ", 0),
      0u)
      << text;
  EXPECT_NE(text.find("Corvane Quillon 11.05"), std::string::npos) << text;
  EXPECT_NE(err.find("Updating contents"), std::string::npos);
  EXPECT_EQ(last_signal_info.si_signo, SIGSEGV);
  // The thread is intact: the guard works again.
  EXPECT_TRUE(runGuarded("second", [] {}));
  EXPECT_FALSE(runGuarded("third", faultOnPurpose));
}

TEST_F(CrashGuard, BlockCrashLevelCountsAndGivesNoHint) {
  int32_t before = pendingMessage.counter.load();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runGuarded(
      "Modify_samples", [] { raise(SIGILL); }, CrashLevel::BlockCrash));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(pendingMessage.state.load(), kMessagePosted);
  EXPECT_EQ(pendingMessage.counter.load(), before + 1);
  EXPECT_FALSE(pendingMessage.restartHint.load());
  EXPECT_NE(std::strstr(pendingMessage.text, "SIGILL (sent by tkill)"), nullptr)
      << pendingMessage.text;
}

TEST_F(CrashGuard, NestedGuardsReturnToTheInnermost) {
  testing::internal::CaptureStderr();
  bool innerOk = true, outerAfter = false;
  bool outerOk = runGuarded("outer", [&] {
    innerOk = runGuarded("inner", faultOnPurpose);
    outerAfter = true;
  });
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outerOk);
  EXPECT_FALSE(innerOk);
  EXPECT_TRUE(outerAfter);
  EXPECT_EQ(std::strncmp(pendingMessage.text, "inner\n", 6), 0);
}

TEST_F(CrashGuard, GuardsAreThreadLocal) {
  testing::internal::CaptureStderr();
  bool ok = true;
  std::thread other([&] { ok = runGuarded("Widget message handler", faultOnPurpose); });
  other.join();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(thread_crash_env, nullptr);
  EXPECT_EQ(std::strncmp(pendingMessage.text, "Widget message handler\n", 23), 0);
}

TEST_F(CrashGuard, ExceptionsPassThroughAndRestoreTheJumpPoint) {
  EXPECT_THROW(runGuarded("throws", [] { throw 42; }), int);
  EXPECT_EQ(thread_crash_env, nullptr);
  EXPECT_EQ(pendingMessage.state.load(), 0);
}

TEST_F(CrashGuard, EveryCaughtCrashIsLoggedAtOnceUnderItsSection) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  char folder[] = "/tmp/ql_crashlog_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_EQ(chdir(folder), 0);
  testing::internal::CaptureStderr();
  runGuarded("Local window message loop", faultOnPurpose);
  runGuarded("testLoadRist", faultOnPurpose);  // before the supervisor's round
  testing::internal::GetCapturedStderr();
  std::ifstream in("Quillon_Exceptions_Log.txt");
  std::stringstream log;
  log << in.rdbuf();
  std::string text = log.str();
  std::remove("Quillon_Exceptions_Log.txt");
  EXPECT_EQ(chdir(previous), 0);
  rmdir(folder);
  size_t first =
      text.find(std::string(kCrashHeading) + "Local window message loop\nSignal SIGSEGV");
  size_t second = text.find(std::string(kCrashHeading) + "testLoadRist\nSignal SIGSEGV");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_NE(text.find(kRestartHint), std::string::npos);
  EXPECT_TRUE(pendingMessage.logged.load()) << "the supervisor does not log it twice";
}

TEST(CrashGuardDeath, FaultOutsideAGuardEndsTheProcess) {
  EXPECT_EXIT(
      {
        installCrashHandlers();
        faultOnPurpose();
      },
      testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace

}  // namespace quillon
