#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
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
#include "params/tree/param_ids.h"
#include "processing/collect_thread.h"
#include "processing/processing_instance.h"
#include "program_fixture.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

constexpr int32_t kRate = 48000;
constexpr int32_t kHostBlock = 256;
// The records of the main input and of the first Normal output.
constexpr int32_t kMainInputRecord = 2;
constexpr int32_t kNormalOutputRecord = 4;
constexpr int32_t kLowLatencyOutputRecord = 1;

// Pseudo-random stereo at the device scale, well inside full scale.
std::vector<float> noise(int64_t frames) {
  std::vector<float> x(2 * frames);
  uint32_t state = 12345;
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / (1 << 24);
  }
  return x;
}

// The plug-in host's side of a loopback: it writes the input ring and takes
// the output blocks as a plug-in host does, as fast as the instance
// processes (faster than real time), never letting the output ring run
// below its fill threshold so that nothing is read before it was written.
struct Host {
  SCPluginDevice* device = nullptr;
  OutputTarget* output = nullptr;
  std::vector<float> taken;  // interleaved

  bool exchange(const std::vector<float>& in, double seconds) {
    // A host calls back on a real-time thread, above the collect threads;
    // as an ordinary thread it could starve behind them on a loaded machine
    // and let the output ring overflow. Without the right to it, it stays
    // as it is.
    int oldPolicy = 0;
    sched_param oldParam{};
    pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam);
    sched_param hostParam{};
    hostParam.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &hostParam);
    const bool kept = run(in, seconds);
    pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
    return kept;
  }

  bool run(const std::vector<float>& in, double seconds) {
    const int64_t frames = static_cast<int64_t>(in.size() / 2);
    // The instance's latency stays inside this lead; the device's input ring
    // (131,072 frames) is never overrun.
    const int64_t lead = kRate;
    int64_t fed = 0;
    float left[kHostBlock], right[kHostBlock];
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (static_cast<int64_t>(taken.size() / 2) + lead / 2 < frames) {
      if (std::chrono::steady_clock::now() > end) return false;
      bool progress = false;
      const int64_t out = static_cast<int64_t>(taken.size() / 2);
      if (fed < frames && fed - out < lead) {
        requestBlockSize(device, kHostBlock, 10);
        deliverInputFrames(device, &in[2 * fed], 2, kHostBlock);
        fed += kHostBlock;
        progress = true;
      }
      OutputBuffer& b = output->current();
      int32_t fill = b.writeIndex.load() - b.readIndex.load();
      if (fill < 0) fill += b.length;
      // Until the ring is aligned the host's pulls align it; afterwards it
      // pulls only what was written.
      if (!b.active.load() || fill >= b.fillThreshold + kHostBlock) {
        const bool ready = readOutputBlock(device, 0, left, 1, kHostBlock);
        readOutputBlock(device, 1, right, 1, kHostBlock);
        signalBlockReady(device->outputRing, kHostBlock);
        if (ready) {
          for (int32_t k = 0; k < kHostBlock; ++k) {
            taken.push_back(left[k]);
            taken.push_back(right[k]);
          }
          progress = true;
        }
      }
      if (!progress) std::this_thread::sleep_for(200us);
    }
    return true;
  }
};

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
  program.beforeLoop = [&](InstanceIo& io) {
    for (int32_t index : {kMainInputRecord, c.outputRecord}) {
      DeviceConfig& record = io.configuration->records[index];
      record.deviceSelection = {kSelectPlugin, kSelectPlugin};
      record.sampleRate = {kRate, kRate};
      record.ioEnabled = record.secondEnable = 1;
    }
  };
  ASSERT_TRUE(program.start(c.lowLatency));
  // No settings file is loaded, so the normal chain's amplifiers start at
  // their lowest (silence): at 0 dB they pass the input through. The
  // low-latency chain has no amplifiers.
  if (!c.lowLatency) {
    for (int32_t id : {PARAM_PreAmp, PARAM_PostAmp}) ASSERT_TRUE(program.setValue(id, 0.0)) << id;
  }
  SCDeviceManager& manager = deviceManagerInstance();
  Host host;
  ASSERT_TRUE(ProgramFixture::waitUntil(
      [&] {
        for (int32_t i = 0; i < kDeviceSlots && host.device == nullptr; ++i) {
          if (SCDevice* d = manager.device(i); d && d->kind == kPluginDevice)
            host.device = static_cast<SCPluginDevice*>(d);
        }
        return host.device != nullptr;
      },
      20.0))
      << "the overseer made the plug-in device";
  host.device->connectHost(2, 2);
  const int32_t outputGroup = c.outputRecord == kNormalOutputRecord ? kNormalOutput : kLqllOutput;
  InputTarget& input = *program.io()->inputGroup(kRegularInput)->target(0);
  host.output = program.io()->outputGroup(outputGroup)->target(0);
  ASSERT_TRUE(ProgramFixture::waitUntil(
      [&] {
        // As a host calls back block after block: the device learns its block.
        requestBlockSize(host.device, kHostBlock, 10);
        return input.ok.load() && host.output->ok.load() && host.output->current().length > 0;
      },
      30.0))
      << "input: '" << input.errorText << "' device " << input.device << ", output: '"
      << host.output->errorText << "' device " << host.output->device << ", device state "
      << host.device->state.load();

  // As a host does, feed (silence) until the instance takes input.
  {
    const std::vector<float> silence(2 * kHostBlock, 0.0f);
    ASSERT_TRUE(ProgramFixture::waitUntil(
        [&] {
          requestBlockSize(host.device, kHostBlock, 10);
          deliverInputFrames(host.device, silence.data(), 2, kHostBlock);
          return program.io()->counters.framesWritten.load() > 0;
        },
        30.0))
        << "the sound-card loop takes the host's input";
  }
  const int64_t frames = static_cast<int64_t>(seconds * kRate);
  const std::vector<float> in = noise(frames);
  ASSERT_TRUE(host.exchange(in, 600.0)) << "the instance kept up";
  EXPECT_EQ(program.stop(), 0);

  const std::vector<float>& out = host.taken;
  const int64_t delay = findDelay(in, out);
  ASSERT_GE(delay, 0) << "the input comes back";
  // From the end of the fade-in on, every frame is the input's frame one
  // constant delay earlier: nothing lost, nothing repeated. The paths only
  // add a denormal guard's noise and overlap-add rounding.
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
  std::printf("%s: delay %lld frames, %lld frames compared\n", c.name,
              static_cast<long long>(delay), static_cast<long long>(out.size() / 2 - from));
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

}  // namespace

}  // namespace quillon
