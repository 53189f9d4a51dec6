// The device life cycle the overseer drives: back-off, watchdog, channel
// counts, closing, and the idle clean-up, on an injected monotonic clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io_helpers.h"
#include "core_fixture.h"

namespace quillon {
namespace {

// Steps devices by hand through the states from new and wanted over opened and running to closing
// and idle. updateState decides from channel use, elapsed time and needsReopen what should happen;
// openDevice, startOpenedDevice and closeIfNeeded carry it out, and the tests call them in that
// order. Time is passed in as arguments, so long waits cost nothing. Devices made with new are
// given to the manager by addDevice and not deleted here, while those on the stack are never
// added.
TEST(DeviceBackOff, RetriesAreSpacedOneTwoFourUpToThirtySeconds) {
  SCDeviceManager manager;
  FakeDevice device(kSoundCardDevice, true, true, &manager);
  int64_t now = monotonicNowNs() + 1000 * 1000 * kMs;  // long after the construction stamp
  ASSERT_TRUE(device.mayRetryOpen(now));               // the first attempt never waits
  // After k attempts the next waits 1, 2, 4, 8, 16 s, then 30 s for good.
  const int64_t waits[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (int32_t k = 1; k <= 28; ++k) {
    // The table is read at k - 1 and stays on its last entry from k = 8 on: k = 3 waits 4000 ms, k
    // = 20 waits 30000 ms.
    const int64_t waitMs = waits[std::min<int32_t>(k, 8) - 1];
    // Asking one millisecond early must be refused without moving the time stamp or the count, or
    // the question at the exact time two lines on would fail.
    EXPECT_FALSE(device.mayRetryOpen(now + (waitMs - 1) * kMs)) << k;
    now += waitMs * kMs;
    EXPECT_TRUE(device.mayRetryOpen(now)) << k;
    // A granted mayRetryOpen counts as an attempt by itself. The count is k + 1 because the very
    // first grant, before the loop, is included.
    EXPECT_EQ(device.reopenAttempts, k + 1);
  }
}

// A device that fails to open is tried at 0, 1, 3 and 7 s (waits of 1, 2,
// 4 s); the failure is said once, and the open that works once.
TEST(DeviceBackOff, FailedOpensAreRetriedAndReportedOncePerChange) {
  SCDeviceManager manager;
  FakeDevice device(kSoundCardDevice, true, true, &manager);
  device.openResult = false;
  const int64_t start = monotonicNowNs() + 1000 * 1000 * kMs;
  std::vector<int64_t> attemptsAtMs;
  testing::internal::CaptureStderr();
  for (int64_t ms = 0; ms <= 8000 && device.state.load() != kDeviceOpened; ms += 100) {
    // A true answer uses up the attempt, so it is asked once per 100 ms step and followed directly
    // by the open.
    if (!device.mayRetryOpen(start + ms * kMs)) continue;
    attemptsAtMs.push_back(ms);
    // The fourth attempt, at 7 s, is the first allowed to succeed, which gives the three failures
    // named in the message below.
    if (attemptsAtMs.size() == 4) device.openResult = true;
    openDevice(&device, start + ms * kMs);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(attemptsAtMs, (std::vector<int64_t>{0, 1000, 3000, 7000}));
  EXPECT_EQ(device.state.load(), kDeviceOpened);
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Device fake could not be opened"), 1u) << said;
  EXPECT_EQ(count("Device fake: open again after 3 failed attempt(s)"), 1u) << said;
}

TEST(DeviceBackOff, ClosingOrReopeningStartsTheSpacingAgain) {
  SCDeviceManager manager;
  FakeDevice device(kSoundCardDevice, false, true, &manager);
  // Seven earlier attempts would mean a 30 s wait. The count must fall to 0 in updateState itself,
  // before anything has closed the device.
  device.reopenAttempts = 7;
  device.state = kDeviceRunning;
  device.needsReopen = true;
  device.updateState(0);
  EXPECT_EQ(device.reopenAttempts, 0);
}

TEST(DeviceSelection, InvalidSelectionShowsOnlyOnceAChannelIsUsed) {
  SCDeviceManager manager;
  FakeDevice device(kSoundCardDevice, false, true, &manager);
  device.valid = false;
  device.updateState(0);
  EXPECT_STREQ(device.errorText, "");
  // An invalid selection that no channel uses is not an error: the device stays new and shows no
  // text.
  EXPECT_EQ(device.state.load(), kDeviceNew);
  TestInstance instance;
  // Only the requested half is set; a channel that is merely asked for already counts as use.
  device.outputRing->channelSource[1].requested = &instance.output(kNormalOutput, 0);
  device.updateState(0);
  EXPECT_STREQ(device.errorText, "Invalid device selected");
  EXPECT_EQ(device.state.load(), kDeviceNew);
  device.valid = true;
  device.updateState(0);
  // The same device recovers once its selection is valid; it need not be created again.
  EXPECT_EQ(device.state.load(), kDeviceWanted);
}

// A running device with one channel in use.
struct RunningDevice : ::testing::Test {
  SCDeviceManager manager;
  TestInstance instance;
  FakeDevice* device = new FakeDevice(kSoundCardDevice, false, true, &manager);

  void SetUp() override {
    manager.addDevice(device);
    // Both halves name the target, as for a channel whose attachment is complete.
    device->outputRing->channelSource[0] = {&instance.output(kNormalOutput, 0),
                                            &instance.output(kNormalOutput, 0)};
    device->updateState(0);
    ASSERT_EQ(device->state.load(), kDeviceWanted);
    // Opening starts from the wanted state and starting from the opened one, so the assertions
    // stop the set-up at the first step that fails.
    ASSERT_TRUE(openDevice(device, 0));
    startOpenedDevice(device, 0);
    ASSERT_EQ(device->state.load(), kDeviceRunning);
  }
};

TEST_F(RunningDevice, WatchdogReopensADeviceThatStoppedDelivering) {
  struct Step {
    int32_t elapsedMs;
    bool data;  // a ring advance before the step
    const char* text;
    bool reopen;
  };
  // The step with data starts the count again at its own 1000 ms, four more bring it to 5000, and
  // the last millisecond makes 5001, the first value above the limit.
  const Step steps[] = {
      {1000, false, "", false},
      {1000, true, "", false},  // data resets the count: 1000 ms
      {1000, false, "", false},
      {1000, false, "", false},
      {1000, false, "", false},
      {1000, false, "", false},  // 5000 ms: not above the limit yet
      {1, false, "Device timed out - reopen attempt 1", true},
  };
  for (const Step& step : steps) {
    if (step.data) signalBlockReady(device->outputRing, 64);
    device->updateState(step.elapsedMs);
    EXPECT_STREQ(device->errorText, step.text);
    // The watchdog only raises the flag; the stop happens in closeIfNeeded after the loop.
    EXPECT_EQ(device->needsReopen.load(), step.reopen);
  }
  closeIfNeeded(device);
  // The channel is still in use, so the device goes back to wanted and can be opened again rather
  // than ending up idle.
  EXPECT_EQ(device->state.load(), kDeviceWanted);
  EXPECT_EQ(device->stops, 1);
  EXPECT_EQ(device->outputRing->channels.applied, 0);
}

TEST_F(RunningDevice, TickUsesWallTimeOfTheMonotonicClock) {
  // Two ticks 3 s apart on the monotonic clock: an idle process would have
  // spent almost no processor time in between.
  const int64_t start = 50000 * kMs;
  // The first tick only gives later ones a time to measure from; the six that follow add 1000 ms
  // each.
  manager.tickDevices(start);
  for (int32_t i = 1; i <= 6; ++i) manager.tickDevices(start + i * 1000 * kMs);
  EXPECT_EQ(device->msWithoutData.load(), 6000);
  EXPECT_TRUE(device->needsReopen.load());
  // A long pause counts at most one second.
  device->msWithoutData = 0;
  device->needsReopen = false;
  device->errorText[0] = 0;
  // This is 594 s after the previous tick, yet only 1000 ms are counted. Without that cap, one
  // long pause of the process would time out a healthy device at once.
  manager.tickDevices(start + 600000 * kMs);
  EXPECT_EQ(device->msWithoutData.load(), 1000);
}

TEST_F(RunningDevice, NoChannelInUseClosesTheDeviceAndClearsItsText) {
  device->setErrorText("some fault");
  // Only the request is withdrawn; the applied half still names the target, and the state must
  // follow the request.
  device->outputRing->channelSource[0].requested = nullptr;
  device->updateState(0);
  EXPECT_EQ(device->state.load(), kDeviceClosing);
  closeIfNeeded(device);
  EXPECT_EQ(device->state.load(), kDeviceIdle);
  EXPECT_STREQ(device->errorText, "");
}

TEST_F(RunningDevice, IdleDeviceNothingRefersToGoesOnTheSecondTick) {
  device->outputRing->channelSource[0] = {nullptr, nullptr};
  device->updateState(0);
  closeIfNeeded(device);
  ASSERT_EQ(device->state.load(), kDeviceIdle);
  // A target whose attach failed still points at the device.
  OutputTarget& refused = instance.output(kFmOutput, 2);
  refused.device = device;
  // The tick needs the instance to find targets that still point at the device.
  manager.instance = instance.io.get();
  manager.tickDevices(kMs);
  EXPECT_EQ(manager.device(0), device);
  // From here on the local device pointer may no longer be followed, so the checks look at the
  // manager's slot and at the target, whose own pointer must have been cleared too.
  manager.tickDevices(2 * kMs);
  EXPECT_EQ(manager.device(0), nullptr);
  EXPECT_EQ(refused.device, nullptr);
  // The instance is destroyed before the manager, being declared after it, so the manager must not
  // keep its address.
  manager.instance = nullptr;
}

TEST(DeviceClose, ReopenOfAnInputAsksTheInstanceToResynchronise) {
  SCDeviceManager manager;
  TestInstance instance;
  auto* device = new FakeDevice(kSoundCardDevice, true, false, &manager);
  manager.addDevice(device);
  manager.instance = instance.io.get();
  InputTarget& reader = instance.input(kRegularInput, 0);
  reader.deviceOpenShown = 1;
  reader.setErrorText("old fault");  // the target is switched off: its text goes
  device->inputRing->channelUsers[0] = {1, 1};
  // The input is registered as a reader of the ring, so closing the device has a target whose
  // status, text and resync flag it must update.
  device->inputRing->addReader(&reader);
  device->updateState(0);
  ASSERT_TRUE(openDevice(device, 0));
  startOpenedDevice(device, 0);
  // Emptied so that the single signal counted below comes from the close.
  drainSemaphore(&manager.audioEvent);

  device->needsReopen = true;
  closeIfNeeded(device);
  EXPECT_EQ(device->state.load(), kDeviceWanted);
  EXPECT_EQ(instance.io->resyncState.load(), 1);
  EXPECT_EQ(instance.io->restartFlags[0].load(), 1);
  EXPECT_EQ(semaphoreValue(&manager.audioEvent), 1);
  EXPECT_EQ(reader.statusChanged, 1);
  EXPECT_EQ(reader.deviceOpenShown, 0);
  EXPECT_STREQ(reader.errorText, "");
  EXPECT_TRUE(reader.resync.load());
  EXPECT_EQ(device->inputRing->size, 0);
  manager.instance = nullptr;
}

TEST(PluginDevice, NeverTimesOutAndIgnoresRateChanges) {
  SCDeviceManager manager;
  TestInstance instance;
  auto* plugin = new SCPluginDevice(instance.io.get());
  plugin->manager = &manager;
  manager.addDevice(plugin);
  // The host's channel counts have to be known before the device is opened, as it opens with all
  // of them even though one output channel is used.
  plugin->connectHost(2, 2);
  plugin->outputRing->channelSource[0] = {&instance.output(kNormalOutput, 0),
                                          &instance.output(kNormalOutput, 0)};
  plugin->updateState(0);
  ASSERT_EQ(plugin->state.load(), kDeviceWanted);
  ASSERT_TRUE(openDevice(plugin, 0));
  EXPECT_EQ(plugin->inputRing->size, 131072);
  startOpenedDevice(plugin, 0);
  ASSERT_EQ(plugin->state.load(), kDeviceRunning);
  EXPECT_EQ(plugin->outputRing->channels.applied, 2);  // opened with every host channel

  plugin->sampleRate.requested = 44100;
  int64_t now = 0;
  // These ticks add up to two minutes without data, far beyond the 5 s after which a sound card is
  // flagged for reopening.
  for (int32_t i = 0; i < 120; ++i) manager.tickDevices(now += 1000 * kMs);
  EXPECT_EQ(plugin->state.load(), kDeviceRunning);
  EXPECT_FALSE(plugin->needsReopen.load());
  EXPECT_STREQ(plugin->errorText, "");

  // Idle and unreferenced, the host link still stays.
  plugin->outputRing->channelSource[0] = {nullptr, nullptr};
  // Three ticks are one more than it takes to remove an idle sound card.
  for (int32_t i = 0; i < 3; ++i) {
    manager.tickDevices(now += 1000 * kMs);
    closeIfNeeded(plugin);
  }
  EXPECT_EQ(plugin->state.load(), kDeviceIdle);
  EXPECT_EQ(manager.device(0), plugin);
}

TEST(DeviceOpen, FailedOpenStaysWantedAndRetriesAfterTheBackOff) {
  SCDeviceManager manager;
  TestInstance instance;
  auto* device = new FakeDevice(kSoundCardDevice, true, false, &manager);
  manager.addDevice(device);
  device->openResult = false;
  device->inputRing->channelUsers[0].requested = 1;
  device->updateState(0);
  ASSERT_EQ(device->state.load(), kDeviceWanted);
  EXPECT_FALSE(openDevice(device, 0));
  EXPECT_EQ(device->state.load(), kDeviceWanted);
  // A failed open is followed by a stop, so a device's stop code must cope with one that never
  // ran. The ring is left without a size as well.
  EXPECT_EQ(device->stops, 1);
  EXPECT_EQ(device->inputRing->size, 0);
}

}  // namespace
}  // namespace quillon
