#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io_helpers.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "processing/collect_thread.h"
#include "processing/processing_instance.h"
#include "program_fixture.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

constexpr int32_t kNormalOutputRecord = kPluginNormalOutputRecord;
constexpr int32_t kLowLatencyOutputRecord = 1;

// Pseudo-random stereo at the device scale, within a quarter of full scale:
// white noise's points between the samples reach up to 2.4 times its peak
// (the sum of the interpolator's tap magnitudes), and the final clipper's
// inter-sample hold would shape those that reach its ceiling; at a quarter
// none can, so the chain passes every frame through.
std::vector<float> noise(int64_t frames) {
  std::vector<float> x(2 * frames);
  uint32_t state = 12345;
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / (1 << 25);
  }
  return x;
}

// Where the input first shows in the output: the lag whose frames match.
int64_t findDelay(const std::vector<float>& in, const std::vector<float>& out) {
  const int64_t outFrames = static_cast<int64_t>(out.size() / 2);
  // A stretch well past the fade-in (which lasts one second of output).
  const int64_t probe = std::min<int64_t>(3 * kRate, outFrames - 1024);
  for (int64_t lag = 0; lag <= probe; ++lag) {
    bool match = true;
    for (int64_t k = 0; k < 64 && match; ++k)
      match = std::fabs(out[2 * (probe + k)] - in[2 * (probe + k - lag)]) < 1e-5f;
    if (match) return lag;
  }
  return -1;
}

// From the end of the fade-in on, every frame of `out` is the input's frame
// one constant delay earlier: nothing lost, nothing repeated. The paths only
// add a denormal guard's noise and overlap-add rounding.
void expectOneConstantDelay(const char* name, const std::vector<float>& in,
                            const std::vector<float>& out) {
  const int64_t frames = static_cast<int64_t>(in.size() / 2);
  const int64_t delay = findDelay(in, out);
  ASSERT_GE(delay, 0) << "the input comes back";
  const int64_t from = delay + 2 * kRate;
  int64_t mismatches = 0;
  for (int64_t i = from; i < static_cast<int64_t>(out.size() / 2); ++i) {
    for (int32_t ch = 0; ch < 2; ++ch) {
      const float want = in[2 * (i - delay) + ch];
      const float got = out[2 * i + ch];
      if (std::fabs(got - want) > std::fabs(want) * 2.4e-7f + 1e-9f && ++mismatches < 5)
        ADD_FAILURE() << "frame " << i << " channel " << ch << ": " << got << " vs " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(static_cast<int64_t>(out.size() / 2) - from, (frames - 2 * kRate) / 2);
  std::printf("%s: delay %lld frames, %lld frames compared\n", name, static_cast<long long>(delay),
              static_cast<long long>(out.size() / 2 - from));
}

struct Case {
  const char* name;
  int32_t threads;
  bool lowLatency;
  int32_t outputRecord;
};

void runLoopback(const Case& c, double seconds) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  ProgramFixture program;
  program.beforeDerive = [&](CommonBase& common) { common.processingThreads = c.threads; };
  program.beforeLoop = [&](InstanceIo& io) { routeThroughPluginHost(io, c.outputRecord); };
  ASSERT_TRUE(program.start(c.lowLatency));
  const int32_t outputGroup = c.outputRecord == kNormalOutputRecord ? kNormalOutput : kLqllOutput;
  PluginHost host;
  ASSERT_TRUE(host.connect(program, outputGroup)) << host.error;
  const int64_t frames = static_cast<int64_t>(seconds * kRate);
  const std::vector<float> in = noise(frames);
  ASSERT_TRUE(host.exchange(in, 600.0)) << "the instance kept up";
  EXPECT_EQ(program.stop(), 0);
  expectOneConstantDelay(c.name, in, host.taken);
}

class PluginLoopback : public testing::TestWithParam<Case> {};

std::string caseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.lowLatency ? "LowLatency" : "Normal") +
         std::to_string(info.param.threads) + "Threads";
}

TEST_P(PluginLoopback, ReturnsTheInputWithOneConstantDelay) { runLoopback(GetParam(), 120.0); }

INSTANTIATE_TEST_SUITE_P(EndToEnd, PluginLoopback,
                         testing::Values(Case{"low-latency path", 1, true,
                                              kLowLatencyOutputRecord}),
                         caseName);

// Before any audio reaches it, the low-latency path has taken 256 silent
// frames per processing thread of its own, so that its output starts with
// full buffers; without threads it takes none.
TEST(EndToEnd, TheLowLatencyPathIsPrimedBeforeAudioArrives) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  for (int32_t threads : {2, 0}) {
    SCOPED_TRACE(threads);
    ProgramFixture program;
    int32_t framesTaken = -1;
    program.beforeDerive = [&](CommonBase& common) { common.lowLatencyThreads = threads; };
    program.beforeLoop = [&](InstanceIo& io) {
      auto* instance = static_cast<ProcessingInstance*>(io.owner);
      if (instance != nullptr && instance->lowLatencyCollect != nullptr)
        framesTaken = instance->lowLatencyCollect->writePosition;
    };
    ASSERT_TRUE(program.start(true));
    EXPECT_EQ(program.stop(), 0);
    EXPECT_EQ(framesTaken, 256 * threads);
  }
}

class NormalPathLoopback : public PluginLoopback {};

TEST_P(NormalPathLoopback, ReturnsTheInputWithOneConstantDelay) { runLoopback(GetParam(), 120.0); }

INSTANTIATE_TEST_SUITE_P(EndToEnd, NormalPathLoopback,
                         testing::Values(Case{"one thread", 1, false, kNormalOutputRecord},
                                         Case{"seven threads", 7, false, kNormalOutputRecord}),
                         caseName);

// On a loaded machine the sound-card loop can restart the instance's input
// (the flush after its first chunk) only after the host has fed its whole
// lead. Here the restart is held back for 3 s by holding the normal path's
// lock, which the flush takes; the host still gets the programme back,
// whole, instead of waiting for the output of a lead that was thrown away.
TEST(EndToEnd, ALateInputRestartCostsTheHostNoProgramme) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  ProgramFixture program;
  program.beforeDerive = [](CommonBase& common) { common.processingThreads = 1; };
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  ASSERT_TRUE(program.start(false));
  InstanceRuntime* runtime = program.io()->runtime.load();
  ASSERT_NE(runtime, nullptr);
  std::atomic<bool> held{false};
  std::thread holder([&] {
    pthread_mutex_lock(&runtime->normalMutex);
    held = true;
    std::this_thread::sleep_for(3s);
    pthread_mutex_unlock(&runtime->normalMutex);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  PluginHost host;
  host.stallSeconds = 20.0;
  const std::vector<float> in = noise(8 * kRate);
  const bool connected = host.connect(program, kNormalOutput);
  const bool exchanged = connected && host.exchange(in, 120.0);
  holder.join();
  EXPECT_EQ(program.stop(), 0);
  ASSERT_TRUE(exchanged) << host.error;
  expectOneConstantDelay("late input restart", in, host.taken);
}

}  // namespace

}  // namespace quillon
