// The configuration records, the configuration step's phase handshake with
// the overseer, and the factory's binding of targets to devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_io/device.h"
#include "audio_io/device_factory.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "core_fixture.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"
#include "support/run_folder.h"

namespace quillon {
namespace {

// Runs the configuration code against plain records and fake or host-link devices, so no audio
// hardware is needed. A record gets its defaults from setDefaultIoConfig, is edited, and is then
// committed, handed to createDevice, or pushed into the targets by applyIoConfiguration. The step
// tests play the overseer themselves by writing target.phase between passes, which makes each
// transition of the handshake visible. Devices land in the manager returned by
// deviceManagerInstance, which outlives a single test, so both fixtures empty its slots in
// TearDown.
TEST(DeviceConfigDefaults, ChoiceListsAndStartValues) {
  auto record = std::make_unique<DeviceConfig>();
  setDefaultIoConfig(*record);
  ASSERT_EQ(record->processingChannels.count, 3);
  EXPECT_STREQ(record->processingChannels.entries[0].label, "(Unused)");
  EXPECT_STREQ(record->processingChannels.entries[0].key, "-1");
  EXPECT_STREQ(record->processingChannels.entries[2].label, "Processing channel 2");
  ASSERT_EQ(record->deviceChannels.count, 64);
  EXPECT_STREQ(record->deviceChannels.entries[0].label, "Channel 1 (Left)");
  EXPECT_STREQ(record->deviceChannels.entries[1].label, "Channel 2 (Right)");
  EXPECT_STREQ(record->deviceChannels.entries[63].label, "Channel 64");
  // Labels count channels from 1 while keys hold the zero-based index as text: the last of the 64
  // entries is labelled 64 but keyed 63.
  EXPECT_STREQ(record->deviceChannels.entries[63].key, "63");
  EXPECT_EQ(record->deviceMap.channel[0], 0);
  EXPECT_EQ(record->deviceMap.channel[1], 1);
  // Only the first two channels start out mapped, straight through; the third holds -1, the same
  // value the unused entry above has as its key.
  EXPECT_EQ(record->deviceMap.channel[2], -1);
  EXPECT_STREQ(record->clientName, "Corvane Quillon");
  EXPECT_EQ(record->networkPort.applied, 5001);
  EXPECT_FLOAT_EQ(record->bufferSecondsChoice.requested, 0.1f);
  // Only the placeholders are looked for, so the rest of the default command line can change
  // without breaking this test.
  EXPECT_NE(std::strstr(record->command, "-i {IN1}"), nullptr);
  EXPECT_NE(std::strstr(record->command, "{OUT1}"), nullptr);
}

TEST(DeviceConfigDefaults, NegativeBufferLengthIsCommittedAsOneSecond) {
  auto record = std::make_unique<DeviceConfig>();
  setDefaultIoConfig(*record);
  record->bufferSecondsBase = -0.5f;
  record->commitEdits();
  EXPECT_EQ(record->effectiveBufferSeconds, 1.0f);
  // With the override switched on, its 0.25 s wins although the base still holds the invalid -0.5,
  // so the replacement by one second applies to the base value alone here.
  record->bufferOverride = 1;
  record->bufferSecondsOverride = 0.25f;
  record->commitEdits();
  EXPECT_EQ(record->effectiveBufferSeconds, 0.25f);
}

TEST(TargetIndexes, KindAndSubIndexOfEveryRecord) {
  // Read the two tables as columns. Records 4 to 12 share kind 0 and count up from sub-index 0 to
  // 8, so record 4 is the first of them. Records 2, 3 and 13 all give kind 3 with sub-index 0, so
  // kind and sub-index together do not identify a record.
  const int32_t kinds[] = {1, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  const int32_t subs[] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  for (int32_t i = 0; i < 14; ++i) {
    EXPECT_EQ(ioTargetKind(i), kinds[i]) << i;
    EXPECT_EQ(ioTargetSubIndex(i), subs[i]) << i;
  }
}

TEST(DeviceSelections, DecodedKindsAndChannelsWithoutDevice) {
  struct Case {
    int32_t selection, kind, channels;
  };
  // The values sit on both sides of each range border: -200000 is no device kind, -200001 to
  // -300000 decode as kind 4, -300001 starts kind 5, -400001 starts kind 6, and -500001 is outside
  // again. A kind of -1 does not imply zero channels: -1 and -9999 still report 64, and -600000
  // reports 2.
  const Case cases[] = {
      {-1, -1, 64},    {-9999, -1, 64},  {-200000, -1, 0}, {-200001, 4, 2},
      {-300000, 4, 2}, {-300001, 5, 2},  {-400000, 5, 2},  {-400001, 6, 2},
      {-500000, 6, 2}, {-500001, -1, 0}, {-600000, -1, 2}, {-700000, 2, 0},
      {-800000, 3, 2}, {-5, -1, 0},      {0, 0, 0},        {12, 0, 0},
  };
  for (const Case& c : cases) {
    const DecodedSelection decoded = decodeDeviceSelection(c.selection);
    EXPECT_EQ(decoded.kind, c.kind) << c.selection;
    EXPECT_EQ(decoded.channelsWithout, c.channels) << c.selection;
  }
}

// A stand-in for a device kind another file builds: matches on the bitrate.
bool matchesBitrate(SCDevice& device, const IoTarget&, const DeviceConfig& settings) {
  // clockId serves as the note of which bitrate the device was made for; createStandIn writes it,
  // so equality means the device came from equal settings.
  return device.clockId == settings.bitrateKbps;
}
SCDevice* createStandIn(const IoTarget&, const DeviceConfig& settings) {
  auto* device = new FakeDevice(kFfmpegDevice, true, true, nullptr);
  device->clockId = settings.bitrateKbps;
  // Both rings get two channels, which is where the offeredChannels of 2 in the sharing test comes
  // from.
  device->inputRing->setDeviceChannelCount(2);
  device->outputRing->setDeviceChannelCount(2);
  return device;
}

struct FactoryFixture : ::testing::Test {
  TestInstance instance;
  SCDeviceManager& manager = deviceManagerInstance();
  std::unique_ptr<DeviceConfig> a = std::make_unique<DeviceConfig>();
  std::unique_ptr<DeviceConfig> b = std::make_unique<DeviceConfig>();

  void SetUp() override {
    for (DeviceConfig* record : {a.get(), b.get()}) {
      setDefaultIoConfig(*record);
      record->ioEnabled = record->secondEnable = 1;
      // Both halves of the pair are set because these tests call createDevice directly, without
      // committing the record first.
      record->deviceSelection = {kSelectFfmpeg, kSelectFfmpeg};
    }
  }
  void TearDown() override {
    // The pointer is taken out of its slot before the delete, so the manager never holds a deleted
    // device. Empty slots yield null, which delete ignores.
    for (auto& slot : manager.devices) delete slot.exchange(nullptr);
    // A registration outlives the test that made it. Putting an empty maker back keeps
    // KindWithoutItsDeviceCodeSaysSo valid in whatever order the tests run.
    registerDeviceMaker(kFfmpegDevice, DeviceMaker{});
  }
};

TEST_F(FactoryFixture, KindWithoutItsDeviceCodeSaysSo) {
  OutputTarget& target = instance.output(kNormalOutput, 0);
  createDevice(&target, *a);
  EXPECT_EQ(target.deviceNumber.requested, -1);
  EXPECT_STREQ(target.errorText, "FFmpeg is not available in this build");
}

// Binding goes through the registered match function first and creates a device only when no
// existing one matches. Records a and b start with equal bitrates, so the second target ends up on
// the first one's device.
TEST_F(FactoryFixture, SameSettingsShareADeviceOtherSettingsGetTheirOwn) {
  registerDeviceMaker(kFfmpegDevice, DeviceMaker{matchesBitrate, createStandIn, nullptr});
  OutputTarget& first = instance.output(kNormalOutput, 0);
  OutputTarget& second = instance.output(kNormalOutput, 1);
  createDevice(&first, *a);
  createDevice(&second, *b);
  ASSERT_GE(first.deviceNumber.requested, 0);
  EXPECT_EQ(second.deviceNumber.requested, first.deviceNumber.requested);
  EXPECT_EQ(a->offeredChannels, 2);
  // This must differ from the default bitrate; otherwise matchesBitrate would accept the shared
  // device again. The next call also shows that a target already bound can be moved to another
  // device.
  b->bitrateKbps = 128;
  createDevice(&second, *b);
  EXPECT_GE(second.deviceNumber.requested, 0);
  EXPECT_NE(second.deviceNumber.requested, first.deviceNumber.requested);
}

TEST_F(FactoryFixture, DisabledTargetCreatesNothingButReportsChannels) {
  registerDeviceMaker(kFfmpegDevice, DeviceMaker{matchesBitrate, createStandIn, nullptr});
  a->secondEnable = 0;
  OutputTarget& target = instance.output(kNormalOutput, 0);
  EXPECT_FALSE(createDevice(&target, *a));
  EXPECT_EQ(target.deviceNumber.requested, -1);
  EXPECT_EQ(a->offeredChannels, 2);
  EXPECT_FALSE(target.enabled.requested);
  for (auto& slot : manager.devices) EXPECT_EQ(slot.load(), nullptr);
}

TEST_F(FactoryFixture, PluginHostLinkIsOnePerInstance) {
  a->deviceSelection = {kSelectPlugin, kSelectPlugin};
  b->deviceSelection = {kSelectPlugin, kSelectPlugin};
  // One record is an output and the other an input, yet both must get the same device number: a
  // single host link carries both directions.
  b->isInput = 1;
  createDevice(&instance.output(kNormalOutput, 0), *a);
  createDevice(&instance.input(kRegularInput, 0), *b);
  const int32_t number = instance.output(kNormalOutput, 0).deviceNumber.requested;
  ASSERT_GE(number, 0);
  EXPECT_EQ(instance.input(kRegularInput, 0).deviceNumber.requested, number);
  EXPECT_EQ(manager.device(number)->kind, kPluginDevice);
  EXPECT_EQ(a->offeredChannels, 0);  // until the host connects

  TestInstance other;
  // Record a is reused unchanged, so the instance is the only thing that differs and must be what
  // separates the two links.
  createDevice(&other.output(kNormalOutput, 0), *a);
  EXPECT_NE(other.output(kNormalOutput, 0).deviceNumber.requested, number);
}

// Configuration step: records pushed into targets, phases handed to the
// overseer and acknowledged.
struct StepFixture : ::testing::Test {
  TestInstance instance;
  std::unique_ptr<IoConfiguration> configuration = std::make_unique<IoConfiguration>();
  CommonBase* owner = nullptr;

  void SetUp() override {
    for (int32_t i = 0; i < kDeviceConfigCount; ++i) {
      DeviceConfig& record = configuration->records[i];
      setDefaultIoConfig(record);
      // The defaults are filled in without knowing the record's position, so index and direction
      // are set here. Records 2 and 3 are the main and the second input.
      record.recordIndex = i;
      record.isInput = i == 2 || i == 3;
    }
    instance.io->configuration = configuration.get();
    instance.io->state = kIoRunning;
  }
  void TearDown() override {
    for (auto& slot : deviceManagerInstance().devices) delete slot.exchange(nullptr);
  }
};

// Follows one target through the whole handshake: a pass moves it from idle to requested, the
// overseer (here the test) sets applying and then done, and a later pass returns it to idle. Only
// that last pass makes the target count as in use, so enabled.requested can be true long before
// inUse is.
TEST_F(StepFixture, ChangeWaitsForTheOverseerAndIsAcknowledgedAfterwards) {
  DeviceConfig& record = configuration->records[4];  // Normal output, target 0
  record.ioEnabled = record.secondEnable = 1;
  record.deviceSelection = {kSelectPlugin, kSelectPlugin};
  OutputTarget& target = instance.output(kNormalOutput, 0);
  InputTarget& mainInput = instance.input(kRegularInput, 0);

  applyIoConfiguration(*instance.io, false);
  EXPECT_TRUE(target.enabled.requested);
  EXPECT_FALSE(target.inUse());
  EXPECT_EQ(target.phase.load(), kPhaseRequested);
  EXPECT_EQ(mainInput.phase.load(), kPhaseIdle);  // the main input record has no device
  const bool main = mainInput.enabled.requested;

  // While the overseer works on it nothing is pushed or requested.
  target.phase = kPhaseApplying;
  record.deviceSelection.requested = -1;
  // Emptied first, so that the count of 0 below speaks for this pass alone.
  drainSemaphore(&deviceManagerInstance().overseerWake);
  applyIoConfiguration(*instance.io, true);
  // The record already asks for -1, but the target keeps the plugin selection: its requested
  // values must not change under the overseer while it applies them.
  EXPECT_EQ(target.deviceSelection.requested, kSelectPlugin);
  EXPECT_EQ(semaphoreValue(&deviceManagerInstance().overseerWake), 0);
  EXPECT_FALSE(target.inUse());

  target.phase = kPhaseDone;
  applyIoConfiguration(*instance.io, false);
  // The pass acknowledges the finished binding and ends at idle, not at requested, even though the
  // record's edited selection is still waiting.
  EXPECT_EQ(target.phase.load(), kPhaseIdle);
  EXPECT_TRUE(target.inUse());
  EXPECT_EQ(mainInput.enabled.requested, main);
}

TEST_F(StepFixture, ChangedTargetIsHandedOverAtMostOncePerSecond) {
  OutputTarget& target = instance.output(kNormalOutput, 0);
  target.enabled = {true, true};
  target.setErrorText("still failing");
  target.lastRequestNs = monotonicNowNs();  // requested just now
  configuration->records[4].ioEnabled = configuration->records[4].secondEnable = 1;
  drainSemaphore(&deviceManagerInstance().overseerWake);
  applyIoConfiguration(*instance.io, false);
  EXPECT_EQ(target.phase.load(), kPhaseIdle);                           // too soon
  EXPECT_EQ(semaphoreValue(&deviceManagerInstance().overseerWake), 1);  // but the overseer is woken
  // The stamp is moved back by 1001 ms, just past the one-second spacing, instead of making the
  // test wait.
  target.lastRequestNs -= 1001 * 1000000LL;
  applyIoConfiguration(*instance.io, false);
  EXPECT_EQ(target.phase.load(), kPhaseRequested);
}

TEST_F(StepFixture, SecondInputRecordFollowsTheRouting) {
  struct Case {
    int32_t routing, group, slot;
  };
  const Case cases[] = {{0, kVoxilInput, 0}, {1, kRegularInput, 1}, {2, kRegularInput, 1},
                        {3, kRdsInput, 0},   {4, kScaInput, 0},     {5, kRegularInput, 1}};
  DeviceConfig& record = configuration->records[3];
  record.ioEnabled = record.secondEnable = 1;
  CommonBase base(runFolder().c_str(), (runFolder() + "/quillon-core-test").c_str());
  for (const Case& c : cases) {
    // Each routing gets a fresh instance, since a target enabled by an earlier case would
    // otherwise satisfy the check for cases 2 and 5, which share a slot with case 1.
    TestInstance fresh;
    fresh.io->configuration = configuration.get();
    fresh.io->state = kIoRunning;
    base.outputRouting = c.routing;
    fresh.io->owner = &base;
    applyIoConfiguration(*fresh.io, false);
    EXPECT_TRUE(fresh.input(c.group, c.slot).enabled.requested) << c.routing;
  }
}

// A device change the step acknowledges reaches the processing side as its
// I/O-changed flag, which it takes once.
TEST_F(StepFixture, AcknowledgedDeviceChangeRaisesTheIoChangedFlag) {
  // The tests that look at the changed flag or the input gains install these hooks before their
  // first pass.
  installIoConfigurationHooks();
  DeviceConfig& record = configuration->records[4];
  record.ioEnabled = record.secondEnable = 1;
  record.deviceSelection = {kSelectPlugin, kSelectPlugin};
  OutputTarget& target = instance.output(kNormalOutput, 0);
  applyIoConfiguration(*instance.io, false);
  ASSERT_EQ(target.phase.load(), kPhaseRequested);
  EXPECT_FALSE(takeIoChangedFlag(*instance.io));  // nothing finished yet
  target.phase = kPhaseDone;                      // the overseer bound it
  applyIoConfiguration(*instance.io, false);
  EXPECT_TRUE(target.inUse());
  EXPECT_TRUE(takeIoChangedFlag(*instance.io));
  // Taking the flag clears it, so a single change is handled once.
  EXPECT_FALSE(takeIoChangedFlag(*instance.io));
  // A pass with a device latency change while a target is busy says so too.
  target.phase = kPhaseApplying;
  applyIoConfiguration(*instance.io, true);
  EXPECT_TRUE(takeIoChangedFlag(*instance.io));
}

// The main input's channel gains are the settings' input level correction:
// gain times half the balance (in dB) on the right, divided by it on the
// left; a mono input and values the settings never wrote leave 0 dB.
TEST_F(StepFixture, MainInputTakesTheInputLevelCorrection) {
  installIoConfigurationHooks();
  CommonBase base(runFolder().c_str(), (runFolder() + "/quillon-core-test").c_str());
  auto settings = std::make_unique<ProcessingSettings>();
  base.settings = settings.get();
  instance.io->owner = &base;
  struct Case {
    float gain, balance;
    bool mono;
    double left, right;  // expected linear gains
  };
  // Half of a 3 dB balance is 1.5 dB, a factor of 10^(3/40), about 1.1885. With a gain of 2 the
  // left channel becomes about 1.683 and the right about 2.377.
  const double half3dB = std::pow(10.0, 3.0 / 40.0);  // +1.5 dB
  const Case cases[] = {
      {1.0f, 1.0f, false, 1.0, 1.0},
      {4.0f, 1.0f, false, 4.0, 4.0},
      {2.0f, static_cast<float>(half3dB * half3dB), false, 2.0 / half3dB, 2.0 * half3dB},
      {2.0f, static_cast<float>(1.0 / (half3dB * half3dB)), false, 2.0 * half3dB, 2.0 / half3dB},
      {2.0f, 1.41f, true, 2.0, 2.0},  // mono: no balance
      {0.0f, 0.0f, false, 1.0, 1.0},  // not written yet: 0 dB, not silence
  };
  DeviceConfig& record = configuration->records[2];
  InputTarget& target = instance.input(kRegularInput, 0);
  for (const Case& c : cases) {
    storeSetting(settings->PARAM_INPUT1_Gain, c.gain);
    storeSetting(settings->PARAM_INPUT1_Gain_Balance, c.balance);
    record.mono = c.mono ? 1 : 0;
    applyIoConfiguration(*instance.io, false);
    EXPECT_NEAR(target.gains[0], c.left, 1e-5) << c.gain << " " << c.balance;
    EXPECT_NEAR(target.gains[1], c.right, 1e-5) << c.gain << " " << c.balance;
    // The distance between right and left must be the full balance: +1.5 dB against -1.5 dB makes
    // 3 dB. An unwritten balance of 0 is compared as 1, because its logarithm would not be finite.
    EXPECT_NEAR(20.0 * std::log10(target.gains[1] / target.gains[0]),
                c.mono ? 0.0 : 20.0 * std::log10(c.balance > 0 ? c.balance : 1.0f), 1e-3);
    target.phase = kPhaseIdle;  // as the overseer leaves it
  }
  // base and settings are locals and go away before the fixture's instance does, so the pointer to
  // them is dropped here.
  instance.io->owner = nullptr;
}

}  // namespace
}  // namespace quillon
