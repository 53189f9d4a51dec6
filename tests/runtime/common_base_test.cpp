#include "runtime/common_base.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <semaphore.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/processing_threads.h"

namespace quillon {

namespace {

TEST(CommonBase, ActionLockTimesOutWithItsTextAndWithoutTheLock) {
  CommonBase common("/tmp");
  sem_t held, release;
  sem_init(&held, 0, 0);
  sem_init(&release, 0, 0);
  std::thread other([&] {
    EXPECT_TRUE(common.lockAction());
    sem_post(&held);
    sem_wait(&release);
    common.unlockAction();
  });
  sem_wait(&held);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(common.lockAction());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Did not wait for higher level action mutex");
  sem_post(&release);
  other.join();
  sem_destroy(&held);
  sem_destroy(&release);
}

TEST(CommonBase, ActionLockIsTakenAndReleased) {
  CommonBase common("/tmp");
  ASSERT_TRUE(common.lockAction());
  common.unlockAction();
  bool taken = false;
  std::thread other([&] {
    taken = common.lockAction();
    if (taken) common.unlockAction();
  });
  other.join();
  EXPECT_TRUE(taken);
}

// The start count of processing threads: two from two processors on, so
// that a two-processor machine shares the chain between two threads and
// their workers, and no more than two threads start, whatever the machine
// has.
TEST(CommonBase, ProcessingThreadsFollowTheProcessorsUpToTwo) {
  const struct {
    int32_t processors, threads;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {15, 2}, {64, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(processingThreadsFor(c.processors), c.threads) << c.processors;
  // An instance starts with the count for the processors this process may
  // use (the test may run under a CPU set).
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  CommonBase common("/tmp");
  EXPECT_EQ(common.processingThreads, processingThreadsFor(CPU_COUNT(&set)));
}

TEST(CommonBase, DataPathsFollowHomeAndTheProgramName) {
  CommonBase common("/home/u");
  std::string base = std::string("/home/u/.") + program_invocation_short_name;
  EXPECT_EQ(common.dataBasePath, base);
  EXPECT_EQ(common.presetFolder, base + ".presets/");
  EXPECT_EQ(common.uploadFolder, base + ".upload/");
  EXPECT_EQ(common.settingsPath, base + ".rc");
  CommonBase custom("/home/u", "/srv/station");
  EXPECT_EQ(custom.presetFolder, "/srv/station.presets/");
}

TEST(CommonBase, MissingHomeIsReported) {
  const char* saved = std::getenv("HOME");
  std::string keep = saved ? saved : "";
  unsetenv("HOME");
  testing::internal::CaptureStderr();
  CommonBase common;
  std::string err = testing::internal::GetCapturedStderr();
  if (saved) setenv("HOME", keep.c_str(), 1);
  EXPECT_NE(err.find("HOME"), std::string::npos);
  EXPECT_EQ(common.dataBasePath, std::string(".") + program_invocation_short_name);
}

TEST(CommonBase, SdpTextOfAConfiguredOutput) {
  CommonBase common("/tmp");
  char text[1024];
  EXPECT_FALSE(common.formatSdp(kSdpHd, text, sizeof text));
  EXPECT_STREQ(text, "");
  SdpOutput& hd = common.sdpOutputs[kSdpHd];
  hd.configured = true;
  hd.source[0] = 192;
  hd.source[1] = 168;
  hd.source[2] = 1;
  hd.source[3] = 20;
  hd.group[0] = 1;
  hd.group[1] = 2;
  hd.group[2] = 3;
  std::strcpy(hd.name, "HD out");
  hd.rate = 44100;
  hd.channels = 2;
  EXPECT_TRUE(common.formatSdp(kSdpHd, text, sizeof text));
  EXPECT_STREQ(text,
               "v=0\no=- 0 0 IN IP4 192.168.1.20\ns=HD out\nc=IN IP4 239.1.2.3\nt=0 0\n"
               "m=audio 5004 RTP/AVP 96\na=rtpmap:96 L24/44100/2\n");
  char small[16];
  std::memset(small, '#', sizeof small);
  EXPECT_TRUE(common.formatSdp(kSdpHd, small, 10));
  EXPECT_STREQ(small, "v=0\no=- 0");
  EXPECT_EQ(small[10], '#');
  EXPECT_FALSE(common.formatSdp(7, text, sizeof text));
}

TEST(Bs412, DriveAndThresholdFollowTheTarget) {
  Bs412DriveInputs in;
  in.bs412Target = 0.0f;
  in.bs412Amp = 0.8f;
  in.multibandPeakThreshold = 2.0f;
  Bs412Drive plain = deriveBs412Drive(in);
  EXPECT_FLOAT_EQ(plain.drive, 0.8f);
  EXPECT_FLOAT_EQ(plain.multibandThreshold, 2.0f * std::pow(10.0f, -22.036453f / 20.0f));
  EXPECT_FALSE(plain.correctionUsed);

  in.bs412Target = 6.0f;
  in.targetAdjust = true;
  in.correction = 0.5f;
  EXPECT_FLOAT_EQ(deriveBs412Drive(in).drive, 0.8f * 2.0f * 0.5f);

  Bs412DriveInputs r128;
  r128.r128Mode = true;
  r128.r128Target = 6.0f - 16.036453f;  // a = 6 dB
  r128.r128Amp = 1.5f;
  r128.correction = 0.9f;
  r128.multibandPeakThreshold = 1.0f;
  Bs412Drive d = deriveBs412Drive(r128);
  EXPECT_NEAR(d.drive, 2.0 * 1.5 * 0.9, 1e-5);
  EXPECT_NEAR(d.multibandThreshold, std::pow(10.0, (6.0 - 22.036453) / 20.0), 1e-6);
  EXPECT_TRUE(d.correctionUsed);
}

TEST(StageCoefficient, ScaledAndClamped) {
  struct Case {
    float vol1, level, start, g;
  };
  const Case cases[] = {
      {0.5f, 0.0f, 0.0f, 0.005f},  // divisor floor of 1
      {2.0f, 0.0f, 0.0f, 0.01f},   // clamped high
      {-1.0f, 0.0f, 0.0f, 0.0f},   // clamped low
      {1.0f, 1.0f / 32768.0f, 4.0f, 0.0025f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(stageCoefficient(c.vol1, c.level, c.start), c.g) << c.vol1;

  struct Recorder : CommonBase {
    float gain = -1.0f;
    bool lowLatencyOnly = false;
    Recorder() : CommonBase("/tmp") {}
    void presetAgcGain(float g, bool lqll) override {
      gain = g;
      lowLatencyOnly = lqll;
    }
  } common;
  common.dualbandVol1 = 0.5f;
  common.refreshStageCoefficient(true);
  EXPECT_EQ(common.gain, -1.0f) << "nothing while the switch is off";
  common.stageCoefficientOn = 1;
  common.refreshStageCoefficient(true);
  EXPECT_FLOAT_EQ(common.gain, 0.005f);
  EXPECT_TRUE(common.lowLatencyOnly);
}

TEST(PathLatency, PreRingingKillerAddsAboveOrder11) {
  EXPECT_EQ(CommonBase::computePathLatency(14272, true, true, 12), 14272 + 2880);
  EXPECT_EQ(CommonBase::computePathLatency(14272, true, true, 11), 14272);
  EXPECT_EQ(CommonBase::computePathLatency(14272, true, false, 13), 14272);
  EXPECT_EQ(CommonBase::computePathLatency(14272, false, true, 13), 14272);
}

}  // namespace

}  // namespace quillon
