/*
 * Runs the supervisor on a second thread to follow one posted message until it is shown, then
 * compares the carrier table with its sine formulas. The first test talks to the supervisor
 * through globals: currentRuntime becomes non-null once the instance is up, and
 * pendingMessage.state falls back to 0 once the message is taken.
 */
#include "runtime/supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>

#include "runtime/carrier_table.h"
#include "runtime/instance.h"
#include "runtime/messages.h"
#include "runtime_helpers.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

TEST(Supervisor, ShowsAPostedMessageWithinARoundAndEndsWithTheInstance) {
  pendingMessage.state = 0;
  int exitCode = -1;
  CommandLine commandLine;
  commandLine.noGui = true;
  std::thread supervisor([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Threads created from here inherit this mask, so it is set before runSupervisor.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    exitCode = runSupervisor(commandLine);
  });
  for (int i = 0; i < 5000 && currentRuntime == nullptr; ++i) std::this_thread::sleep_for(1ms);
  InstanceRuntime* runtime = currentRuntime;
  if (runtime == nullptr) {
    supervisor.detach();
    FAIL() << "the instance did not start";
  }

  testing::internal::CaptureStderr();
  auto posted = Clock::now();
  postUserMessage("Please close the current modal dialog first");
  while (pendingMessage.state.load() != 0 && Clock::now() - posted < 2s)
    std::this_thread::sleep_for(1ms);
  auto shownAfter = Clock::now() - posted;
  // This flag makes runSupervisor return. The join must precede the checks, since exitCode is a
  // plain int written by that thread.
  runtime->ending = 1;
  supervisor.join();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LE(shownAfter, 350ms);
  EXPECT_NE(err.find("Please close the current modal dialog first\n"), std::string::npos) << err;
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(currentRuntime, nullptr);
}

TEST(CarrierTable, HoldsTheSevenCarriers) {
  init_main_statics();
  ASSERT_NE(webThread, nullptr);
  EXPECT_STREQ(webThread->name, "WebThread");
  const double pi = 3.14159265358979323846;
  for (int i : {0, 1, 512, 1024, 3000, 4095, 4096, 9999, 16383}) {
    double x = i / 4096.0;
    // Index 1024 gives x = 0.25, so column 0 holds sin(pi / 2) = 1.
    const double expected[8] = {std::sin(2 * pi * x), std::sin(4 * pi * x),
                                std::sin(6 * pi * x), std::sin(4 * pi * (x + 0.125)),
                                std::sin(7 * pi * x), std::sin(7.5 * pi * x),
                                std::sin(8 * pi * x), 0.0};
    for (int c = 0; c < 8; ++c)
      EXPECT_NEAR(carrierSineTable[i][c], expected[c], 1e-6) << i << " " << c;
  }
  EXPECT_EQ(carrierSineTable[1024][0], 1.0f);
  EXPECT_EQ(carrierSineTable[0][3], 1.0f);
  // In double, std::sin(pi) is about 1.2e-16, so this exact comparison demands more than the
  // tolerance above.
  EXPECT_EQ(carrierSineTable[2048][0], 0.0f) << "zeros are exact";
  EXPECT_EQ(carrierSineTable[3072][0], -1.0f);
}

}  // namespace

}  // namespace quillon
