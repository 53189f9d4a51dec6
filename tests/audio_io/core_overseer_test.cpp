// The overseer's passes over a plug-in device driven as the host would:
// binding, opening with back-off, starting, ring upkeep, the instance stop,
// and the device use query.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/device_factory.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io/model_hooks.h"
#include "audio_io/overseer.h"
#include "audio_io_helpers.h"
#include "core_fixture.h"

namespace quillon {
namespace {

// Each test works on the manager that deviceManagerInstance() hands out instead of one of its own,
// so SetUp attaches a fresh instance and TearDown takes out again whatever the passes put in. Time
// is simulated: `now` is moved by hand and passed to the overseer, so its back-off intervals
// elapse without sleeping.
struct OverseerFixture : ::testing::Test {
  SCDeviceManager& manager = deviceManagerInstance();
  TestInstance instance;
  std::unique_ptr<IoConfiguration> configuration = std::make_unique<IoConfiguration>();
  int64_t now = monotonicNowNs();

  void SetUp() override {
    for (int32_t i = 0; i < kDeviceConfigCount; ++i) {
      DeviceConfig& record = configuration->records[i];
      // The defaults go in first, so that the index and direction set after them hold whatever the
      // defaults wrote. Records 2 and 3 are inputs, the others outputs.
      setDefaultIoConfig(record);
      record.recordIndex = i;
      record.isInput = i == 2 || i == 3;
    }
    for (int32_t i : {2, 4}) {  // main input and Normal output 1 on the host link
      DeviceConfig& record = configuration->records[i];
      record.ioEnabled = record.secondEnable = 1;
      record.deviceSelection = {kSelectPlugin, kSelectPlugin};
      record.sampleRate = {48000, 48000};
    }
    instance.io->configuration = configuration.get();
    instance.io->state = kIoRunning;
    manager.instance = instance.io.get();
  }
  void TearDown() override {
    // The manager lets go of the instance first, as the record dies with the fixture. Each slot is
    // emptied by the same exchange that yields its device, so no slot keeps a pointer to a deleted
    // one; deleting the null of an empty slot does nothing.
    manager.instance = nullptr;
    for (auto& slot : manager.devices) delete slot.exchange(nullptr);
  }
  // One pass of the processing loop's configuration step and of the overseer.
  void pass() {
    // applyIoConfiguration() is not handed `now`, so stepping the simulated clock cannot age a
    // target's last request. Clearing the request time does that instead and lets a changed record
    // raise its request in this very pass.
    forEachTarget(*instance.io, [](IoTarget& target) { target.lastRequestNs = 0; });
    applyIoConfiguration(*instance.io, false);
    // A pass is one simulated second after the last one.
    now += 1000 * kMs;
    overseerPass(manager, now, false);
    // The configuration step runs on both sides of the overseer: the first run raises the requests
    // the overseer is to see, the second sees what it made of them.
    applyIoConfiguration(*instance.io, false);
  }
  // The host link made by a pass, connected with two channels each way and
  // brought up by four more passes; null unless it then runs and carries
  // both targets.
  SCPluginDevice* connectedHostLink() {
    // The device does not exist until a pass has made it for the records that select it, so the
    // host cannot connect earlier.
    pass();
    SCPluginDevice* device = plugin();
    if (device == nullptr) return nullptr;
    device->connectHost(2, 2);
    // With 10 as the last argument the block size settles in this one call, as for a fixed-block
    // device; with 1 it would take ten calls.
    requestBlockSize(device, 256, 10);
    for (int32_t i = 0; i < 4; ++i) pass();
    const InputTarget& input = instance.input(kRegularInput, 0);
    const OutputTarget& output = instance.output(kNormalOutput, 0);
    // The conditions are folded into one result because the fatal googletest assertions need a
    // function returning void. Callers assert on the null instead.
    const bool carried = device->state.load() == kDeviceRunning && input.device == device &&
                         output.device == device && input.ok.load() && output.ok.load();
    return carried ? device : nullptr;
  }
  SCPluginDevice* plugin() {
    for (auto& slot : manager.devices) {
      // Slots may be empty, so null is ruled out before the kind is read; the kind check is what
      // makes the downcast below valid.
      if (SCDevice* device = slot.load(); device != nullptr && device->kind == kPluginDevice) {
        return static_cast<SCPluginDevice*>(device);
      }
    }
    return nullptr;
  }
};

struct OpenReport {
  const DeviceConfig* config;
  int32_t rate;
  float seconds;
};
// Global, since the hook gets no context argument through which it could reach a test's own state.
// It outlives the test, so a test that uses it clears it first.
std::vector<OpenReport> openReports;
void recordOpen(DeviceConfig& config, int32_t rate, int32_t, int32_t, float seconds) {
  openReports.push_back({&config, rate, seconds});
}

TEST_F(OverseerFixture, HostLinkIsBoundOpenedStartedAndCarriesInput) {
  const ModelHooks saved = modelHooks;
  modelHooks.deviceOpened = recordOpen;
  openReports.clear();
  pass();
  SCPluginDevice* device = plugin();
  ASSERT_NE(device, nullptr);
  device->connectHost(2, 2);
  requestBlockSize(device, 256, 10);
  for (int32_t i = 0; i < 4; ++i) pass();

  InputTarget& input = instance.input(kRegularInput, 0);
  OutputTarget& output = instance.output(kNormalOutput, 0);
  ASSERT_EQ(device->state.load(), kDeviceRunning);
  EXPECT_EQ(input.device, device);
  // Left reads ring channel 0 and right channel 1, which is why channel 1 must have a buffer as
  // well.
  EXPECT_EQ(input.left.applied, 0);
  EXPECT_EQ(input.right.applied, 1);
  EXPECT_TRUE(input.inUse());
  EXPECT_TRUE(input.ok.load());
  ASSERT_NE(device->inputRing->channelBuffer[1], nullptr);
  EXPECT_EQ(output.device, device);
  EXPECT_EQ(device->outputRing->channelSource[0].applied, &output);
  EXPECT_EQ(device->outputRing->channelSource[1].applied, &output);
  requestBlockSize(device, 256, 10);
  pass();
  EXPECT_GT(output.current().length, 0);

  // The host writes stereo frames: the target sees them at its read position.
  std::vector<float> frames(2 * 100);
  // The two channels differ in size and sign, so swapped channels would show. Both values are
  // exact in binary, also after scaling (8192 and -16384), so plain equality works below.
  for (int32_t k = 0; k < 100; ++k) {
    frames[2 * k] = 0.25f;
    frames[2 * k + 1] = -0.5f;
  }
  // Taken before the delivery, which moves the write position on by 100 frames.
  const int32_t start = device->inputRing->writePos.load();
  deliverInputFrames(device, frames.data(), 2, 100);
  // Resynchronised: the reader starts where this block was written.
  EXPECT_EQ(input.readPos.load(), start);
  EXPECT_EQ(availableInputFrames(*instance.io, now), 100);
  // The reader is in step now, so this block adds to its backlog instead of moving it: 100 + 100 =
  // 200 frames.
  deliverInputFrames(device, frames.data(), 2, 100);
  EXPECT_EQ(availableInputFrames(*instance.io, now), 200);
  const int32_t read = input.readPos.load();
  EXPECT_EQ(device->inputRing->channelBuffer[0][read], 0.25f * 32768.0f);
  EXPECT_EQ(device->inputRing->channelBuffer[1][read], -0.5f * 32768.0f);

  // The pages of both records heard of the open, at the output's rate.
  bool inputHeard = false;
  bool outputHeard = false;
  // One matching report per record is enough: reports may come in any order, be repeated, or
  // concern other records. The configuration pointer is compared as an identity. An input is
  // reported with a length of 0 seconds, an output with its effective buffer length.
  for (const OpenReport& report : openReports) {
    inputHeard |= report.config == &configuration->records[2] && report.seconds == 0.0f;
    outputHeard |= report.config == &configuration->records[4] && report.rate == 48000 &&
                   report.seconds == configuration->records[4].effectiveBufferSeconds;
  }
  EXPECT_TRUE(inputHeard);
  EXPECT_TRUE(outputHeard);
  modelHooks = saved;
}

// Once bound, further configuration passes must leave both targets alone: a
// rebind resets the input's read state and clears the output's ring, so the
// loop would never get a frame.
TEST_F(OverseerFixture, BoundTargetsStayBoundAcrossConfigurationPasses) {
  SCPluginDevice* device = connectedHostLink();
  ASSERT_NE(device, nullptr);
  InputTarget& input = instance.input(kRegularInput, 0);
  OutputTarget& output = instance.output(kNormalOutput, 0);

  std::vector<float> frames(2 * 64, 0.125f);
  deliverInputFrames(device, frames.data(), 2, 64);
  const int32_t readPos = input.readPos.load();
  ASSERT_GE(readPos, 0);
  // Nothing is delivered or consumed in this loop, so the read position and the backlog of 64
  // frames can change only if a pass touches the binding.
  for (int32_t i = 0; i < 5; ++i) {
    pass();
    SCOPED_TRACE(i);
    EXPECT_EQ(input.phase.load(), kPhaseIdle);
    EXPECT_EQ(output.phase.load(), kPhaseIdle);
    EXPECT_TRUE(input.ok.load());
    EXPECT_TRUE(output.ok.load());
    EXPECT_EQ(input.readPos.load(), readPos);
    EXPECT_FALSE(input.resync.load());
    EXPECT_EQ(availableInputFrames(*instance.io, now), 64);
  }
  EXPECT_EQ(input.device, device);
  EXPECT_EQ(output.device, device);
}

TEST_F(OverseerFixture, SelectionOfNoDeviceShowsTheCardIsMissing) {
  DeviceConfig& record = configuration->records[4];
  // The record stays enabled and only its selection goes, so the target has to show an error
  // rather than count as switched off.
  record.deviceSelection = {-1, -1};
  pass();
  OutputTarget& output = instance.output(kNormalOutput, 0);
  EXPECT_STREQ(output.errorText, "Sound card not detected");
  EXPECT_EQ(output.device, nullptr);
}

TEST_F(OverseerFixture, StopGoesThroughStoppingToDisabledInOnePass) {
  pass();
  // Posts left over from the first pass would spoil the count below, which must be exactly the
  // stop's single post.
  drainSemaphore(&instance.io->stateSemaphore);
  instance.io->state = kIoStopped;  // a stop while the instance was starting
  overseerPass(manager, now += 1000 * kMs, false);
  EXPECT_EQ(instance.io->state.load(), kIoDisabled);
  EXPECT_EQ(semaphoreValue(&instance.io->stateSemaphore), 1);
  forEachTarget(*instance.io, [](IoTarget& target) {
    EXPECT_FALSE(target.enabled.requested);
    EXPECT_EQ(target.phase.load(), kPhaseIdle);
  });
}

// While another thread keeps the device mutex (the sound-card loop stuck in
// a driver call), a pass rewrites no target and closes no device: the loop
// and the collect threads read them under that mutex. What was asked for
// waits and is done by the first pass that has the mutex.
struct HeldMutexCase {
  const char* name;
  // Makes the request. It runs before the mutex is taken and must leave bindings, error text and
  // ring size as they are, because the test checks that those stay unchanged during the held pass.
  void (*ask)(OverseerFixture&, SCPluginDevice&);
  // Whether what was asked for is done.
  bool (*done)(OverseerFixture&, SCPluginDevice&);
};

const HeldMutexCase kHeldMutexCases[] = {
    {"OutputMovedToNoDevice",
     [](OverseerFixture& f, SCPluginDevice&) {
       f.configuration->records[4].deviceSelection = {-1, -1};
       // Cleared so that the configuration step raises the request now. That step only marks the
       // target as requested; unbinding it is left to the overseer's pass.
       f.instance.output(kNormalOutput, 0).lastRequestNs = 0;
       applyIoConfiguration(*f.instance.io, false);
       ASSERT_EQ(f.instance.output(kNormalOutput, 0).phase.load(), kPhaseRequested);
     },
     [](OverseerFixture& f, SCPluginDevice&) {
       const OutputTarget& output = f.instance.output(kNormalOutput, 0);
       return output.device == nullptr &&
              std::strcmp(output.errorText, "Sound card not detected") == 0;
     }},
    {"InstanceStopped",
     [](OverseerFixture& f, SCPluginDevice&) {
       drainSemaphore(&f.instance.io->stateSemaphore);
       f.instance.io->state = kIoStopped;
     },
     [](OverseerFixture& f, SCPluginDevice&) {
       // The test calls this twice, so it may only look: semaphoreValue() reads the count without
       // taking a post.
       return f.instance.io->state.load() == kIoDisabled &&
              semaphoreValue(&f.instance.io->stateSemaphore) == 1 &&
              !f.instance.input(kRegularInput, 0).enabled.requested &&
              !f.instance.output(kNormalOutput, 0).enabled.requested;
     }},
    {"DeviceDueForAReopen", [](OverseerFixture&, SCPluginDevice& d) { d.needsReopen = true; },
     [](OverseerFixture&, SCPluginDevice& d) {
       // The device runs before the reopen too, so it is the cleared needsReopen that tells done
       // from not done. The other two conditions show that the device came back up within the same
       // pass.
       return !d.needsReopen && d.state.load() == kDeviceRunning && d.inputRing->size > 0;
     }},
};

// googletest finds this by its name and signature; without it a failing case would be printed as
// the raw bytes of its pointers.
void PrintTo(const HeldMutexCase& c, std::ostream* os) { *os << c.name; }

struct HeldMutexFixture : OverseerFixture, ::testing::WithParamInterface<HeldMutexCase> {};

TEST_P(HeldMutexFixture, ChangesWaitUntilThePassHasTheDeviceMutex) {
  SCPluginDevice* device = connectedHostLink();
  ASSERT_NE(device, nullptr);
  InputTarget& input = instance.input(kRegularInput, 0);
  OutputTarget& output = instance.output(kNormalOutput, 0);
  const int32_t ringSize = device->inputRing->size;
  ASSERT_GT(ringSize, 0);

  GetParam().ask(*this, *device);
  {
    // Adding the values to an atomic keeps the holder's reads from being optimised away. It is
    // declared ahead of the holder, whose thread goes on adding to it until the holder's
    // destructor has joined it.
    std::atomic<intptr_t> seen{0};
    MutexHolder holder(&manager.deviceMutex, [&] {
      seen += reinterpret_cast<intptr_t>(input.device) + reinterpret_cast<intptr_t>(output.device) +
              output.errorText[0] + output.enabled.requested + device->inputRing->size;
    });
    // The mutex is not released before the end of this block, so the pass has to give up on it and
    // return by itself; waiting without limit would hang the test here.
    overseerPass(manager, now += 1000 * kMs, false);
    EXPECT_FALSE(GetParam().done(*this, *device));
    EXPECT_EQ(input.device, device);
    EXPECT_EQ(output.device, device);
    EXPECT_EQ(output.errorText[0], 0);
    EXPECT_TRUE(output.enabled.requested);
    EXPECT_EQ(device->state.load(), kDeviceRunning);
    EXPECT_EQ(device->inputRing->size, ringSize);
  }
  // The holder's destructor has joined its thread, so the mutex is free. Nothing is asked for
  // again: the request made before the held pass must have survived it.
  overseerPass(manager, now += 1000 * kMs, false);
  EXPECT_TRUE(GetParam().done(*this, *device));
}

// The name becomes part of the test's name, so it must be unique among the cases and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Overseer, HeldMutexFixture, ::testing::ValuesIn(kHeldMutexCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sound card on a host API, for the device use query.
class CardStandIn : public FakeDevice {
 public:
  CardStandIn(int32_t api, SCDeviceManager* owner)
      : FakeDevice(kSoundCardDevice, true, true, owner), api_(api) {}
  int32_t hostApiType() const override { return api_; }

 private:
  int32_t api_;
};

TEST_F(OverseerFixture, DeviceInUseOnlyForEnabledTargets) {
  constexpr int32_t kJack = 12;
  auto* card = new CardStandIn(kJack, &manager);
  manager.addDevice(card);
  OutputTarget& target = instance.output(kNormalOutput, 3);
  // The target is bound by hand and no pass runs, so the answer depends on the binding and the
  // requested enable alone.
  target.device = card;
  target.enabled.requested = false;
  EXPECT_FALSE(manager.isDeviceInUse(kJack));
  target.enabled.requested = true;
  EXPECT_TRUE(manager.isDeviceInUse(kJack));
  // The query goes by the host API type the device reports, so a neighbouring type is not in use
  // although the card is.
  EXPECT_FALSE(manager.isDeviceInUse(kJack + 1));
  manager.instance = nullptr;
  EXPECT_FALSE(manager.isDeviceInUse(kJack));
}

TEST_F(OverseerFixture, DeviceNumbersOutsideTheTableBindNothing) {
  pass();
  OutputTarget& output = instance.output(kNormalOutput, 0);
  for (int32_t number : {1024, 5000, -2}) {
    // Setting the phase by hand gives the overseer a request to carry out without a configuration
    // step, which would not produce such numbers.
    output.phase = kPhaseApplying;
    output.deviceNumber.requested = number;
    overseerPass(manager, now += 1000 * kMs, false);
    EXPECT_EQ(output.device, nullptr) << number;
    // The number counts as applied although nothing was bound, so the applied number alone does
    // not say that there is a device.
    EXPECT_EQ(output.deviceNumber.applied, number);
  }
}

// The sound-card library as the overseer sees it.
int64_t libraryStartedNs = 0;
bool initialiseLibrary() {
  libraryStartedNs = monotonicNowNs();
  return true;
}
bool terminateLibrary() { return true; }

TEST_F(OverseerFixture, LibraryRestartWaitsFiveSecondsAfterTheLastStreamClosed) {
  const SoundCardLibraryHooks saved = soundCardLibraryHooks;
  soundCardLibraryHooks.initialise = initialiseLibrary;
  soundCardLibraryHooks.terminate = terminateLibrary;
  // This test runs on the real clock because the pass really sleeps. Of the five seconds two have
  // gone by, so about 3000 ms remain; the bounds leave 10 ms for rounding and 500 ms for a late
  // wake-up.
  const int64_t pressed = monotonicNowNs();
  manager.lastStreamCloseTime = pressed - 2000 * kMs;  // closed 2 s before the press
  manager.restartRequested = true;
  overseerPass(manager, pressed, false);
  const int64_t waitedMs = (libraryStartedNs - pressed) / kMs;
  EXPECT_GE(waitedMs, 2990);
  EXPECT_LT(waitedMs, 3500);
  EXPECT_EQ(manager.lastStreamCloseTime.load(), 0);
  EXPECT_FALSE(manager.restartRequested.load());
  soundCardLibraryHooks = saved;
}

TEST(DeviceManagerShutdown, WithoutInstanceDevicesGoAtOnce) {
  SCDeviceManager manager;
  manager.addDevice(new FakeDevice(kFfmpegDevice, true, true, &manager));
  const int64_t start = monotonicNowNs();
  manager.shutdown();
  // The bound is far below the ten seconds that an instance which never stops would cost.
  EXPECT_LT((monotonicNowNs() - start) / kMs, 500);
  EXPECT_EQ(manager.device(0), nullptr);
}

TEST(DeviceManagerShutdown, StuckInstanceIsWaitedForTenSecondsThenLeftBehind) {
  SCDeviceManager manager;
  // A bare record instead of a TestInstance: shutdown() frees it, and the destructor of a
  // TestInstance would then free it a second time.
  auto* io = new InstanceIo();
  buildIoGroups(*io);
  // No overseer runs here to take the state any further, so the wait lasts its full ten real
  // seconds.
  io->state = kIoRunning;
  manager.instance = io;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  manager.shutdown();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Standard output is compared as a whole, so the waiting line must come once and not with every
  // check of the state; standard error is only searched.
  EXPECT_EQ(out, "Waining for instance 1 to enter Disabled state...\n");
  EXPECT_NE(err.find("Instance 1 did not enter Disabled state after 10 seconds, aborting wait.\n"),
            std::string::npos);
  EXPECT_EQ(manager.instance.load(), nullptr);  // the record is freed all the same
}

}  // namespace
}  // namespace quillon
