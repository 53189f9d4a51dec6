// I/O targets: the texts a user sees for a bad choice, claiming and
// releasing device channels, and the buffer length the output takes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio_io/device.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "core_fixture.h"

namespace quillon {
namespace {

struct TargetFixture : ::testing::Test {
  SCDeviceManager manager;
  TestInstance instance;
  FakeDevice* device = new FakeDevice(kSoundCardDevice, true, true, &manager);

  void SetUp() override {
    manager.addDevice(device);
    device->state = kDeviceRunning;
    device->inputRing->deviceChannelCount = 2;
    device->outputRing->deviceChannelCount = 2;
    device->sampleRate = {48000, 48000};
  }
  template <typename Target>
  Target& bind(Target& target) {
    target.device = device;
    target.enabled = {true, true};
    target.sampleRate = {48000, 48000};
    return target;
  }
};

TEST_F(TargetFixture, ChannelChoicesTheDeviceDoesNotOfferAreListed) {
  InputTarget& input = bind(instance.input(kRegularInput, 0));
  input.left.requested = 0;
  input.right.requested = 2;
  EXPECT_FALSE(input.validateChannels());
  EXPECT_STREQ(input.errorText,
               "Invalid input channel(s) selected: 3. Device supports 2 input channels");
  EXPECT_FALSE(input.valid);

  OutputTarget& output = bind(instance.output(kNormalOutput, 0));
  output.selections[2].requested = 0;
  output.selections[3].requested = 1;
  EXPECT_FALSE(output.validateChannels());
  EXPECT_STREQ(output.errorText,
               "Invalid output channel(s) selected: 3, 4. Device supports 2 output channels.");
}

TEST_F(TargetFixture, SecondInstanceClaimingAChannelGetsTheConflictText) {
  OutputTarget& first = bind(instance.output(kNormalOutput, 0));
  first.selections[0].requested = 0;
  first.attach();
  ASSERT_STREQ(first.errorText, "");
  EXPECT_EQ(device->outputRing->channelSource[0].requested, &first);
  EXPECT_EQ(first.selections[0].applied, 0);

  TestInstance other;
  OutputTarget& second = bind(other.output(kNormalOutput, 0));
  second.selections[0].requested = 1;
  second.attach();
  EXPECT_STREQ(second.errorText, "Channel 1 already in use in instance 1, target Normal output 1");
  EXPECT_TRUE(second.conflict);
  EXPECT_EQ(device->outputRing->channelSource[0].requested, &first);

  OutputTarget& none = bind(other.output(kNormalOutput, 1));
  none.attach();
  EXPECT_STREQ(none.errorText, "No (valid) channels selected");

  // Giving the channel up frees it for the other instance.
  first.selections[0].requested = -1;
  first.detach();
  EXPECT_EQ(device->outputRing->channelSource[0].requested, nullptr);
  second.attach();
  EXPECT_STREQ(second.errorText, "");
  EXPECT_EQ(device->outputRing->channelSource[0].requested, &second);
}

TEST_F(TargetFixture, DeviceOpenAtAnotherRateRefusesTheTarget) {
  InputTarget& open = bind(instance.input(kRegularInput, 0));
  open.left.requested = 0;
  open.attach();
  ASSERT_EQ(device->inputRing->channelUsers[0].requested, 1);

  InputTarget& other = bind(instance.input(kScaInput, 0));
  other.sampleRate.requested = 44100;
  other.left.requested = 1;
  other.attach();
  EXPECT_STREQ(other.errorText,
               "Can't set sample rate to 44.1 kHz, device already open at 48.0 kHz");
  EXPECT_TRUE(other.rateMismatch);
  EXPECT_EQ(device->inputRing->channelUsers[1].requested, 0);
}

TEST_F(TargetFixture, InputClaimsAreCountedAndReleased) {
  InputTarget& a = bind(instance.input(kRegularInput, 0));
  InputTarget& b = bind(instance.input(kRegularInput, 1));
  a.left.requested = 0;
  a.right.requested = 1;
  b.left.requested = 1;
  a.attach();
  b.attach();
  EXPECT_EQ(device->inputRing->channelUsers[0].requested, 1);
  EXPECT_EQ(device->inputRing->channelUsers[1].requested, 2);
  EXPECT_EQ(device->inputRing->readerCount(), 2);
  EXPECT_TRUE(a.resync.load());

  // Switched off with its channel choice unchanged, it still lets them go.
  a.enabled.requested = false;
  a.detach();
  EXPECT_EQ(device->inputRing->channelUsers[0].requested, 0);
  EXPECT_EQ(device->inputRing->channelUsers[1].requested, 1);
  EXPECT_EQ(device->inputRing->readerCount(), 1);
  EXPECT_EQ(a.device, nullptr);
  b.detach();  // enabled and unchanged: keeps its claim
  EXPECT_EQ(device->inputRing->channelUsers[1].requested, 1);

  OutputTarget& out = bind(instance.output(kNormalOutput, 0));
  out.selections[1].requested = 0;
  out.attach();
  ASSERT_EQ(device->outputRing->channelSource[1].requested, &out);
  out.enabled.requested = false;
  out.detach();
  EXPECT_EQ(device->outputRing->channelSource[1].requested, nullptr);
}

TEST(OutputTargetBuffer, BufferLengthIsWholeDeviceBlocks) {
  TestInstance instance;
  OutputTarget& target = instance.output(kNormalOutput, 0);
  DeviceConfig record;
  setDefaultIoConfig(record);
  record.deviceSelection = {-1, -1};
  target.sampleRate.applied = 48000;
  target.settledBlock = 2048;

  // A length just changed to 1024 frames' worth is raised to one block.
  record.effectiveBufferSeconds = 1024.0f / 48000.0f;
  record.bufferLengthChanged = 1;
  target.updateDevice(record);
  EXPECT_NEAR(record.effectiveBufferSeconds, 2048.0 / 48000.0, 1e-6);
  EXPECT_STREQ(target.bufferStatusText, "");

  // The same short length left alone while the device block grows.
  record.effectiveBufferSeconds = 1024.0f / 48000.0f;
  record.bufferLengthChanged = 0;
  target.updateDevice(record);
  EXPECT_STREQ(target.bufferStatusText, "Selected buffersize too low!");
}

// The selectors a device offers and the channels they select, for
// devices of no known width (-1), none, one, two and more channels than
// there are selectors, against the rule written out per selector: hidden
// past the device's channels, and a choice of processing channel 0 or 1
// kept only on a selector the device has.
TEST_F(TargetFixture, SelectorsFollowTheDeviceWidthAndKeepOnlyProcessingChannels) {
  OutputTarget& out = bind(instance.output(kNormalOutput, 0));
  DeviceConfig record;
  setDefaultIoConfig(record);
  const int32_t choices[] = {kNoChannel, -1, 0, 1, 2, 63};
  for (int32_t width : {-1, 0, 1, 2, 40, kMaxDeviceChannels + 6}) {
    SCOPED_TRACE(width);
    device->outputRing->deviceChannelCount = width;
    for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
      record.deviceMap.channel[i] = choices[(i * 5 + width + 7) % 6];
      record.selectorHidden[i] = static_cast<uint8_t>(i % 3 == 0);
      out.selections[i].requested = 77;
    }
    out.updateDevice(record);
    for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
      const bool offered = width == -1 || i < width;
      const int32_t value = record.deviceMap.channel[i];
      const int32_t expected = offered && (value == 0 || value == 1) ? value : -1;
      EXPECT_EQ(record.selectorHidden[i], offered ? 0 : 1) << "selector " << i;
      EXPECT_EQ(out.selections[i].requested, expected) << "selector " << i;
    }
  }
}

TEST(MeterSource, RoutingOutsideTheKnownValuesLeavesTheOutputsAlone) {
  TestInstance instance;
  for (int32_t routing : {6, 7, -1}) {
    float fill = 0.25f;
    int32_t code = 99;
    EXPECT_FALSE(getOutputTargetBuffer(*instance.io, routing, 3, &fill, &code));
    EXPECT_EQ(fill, 0.25f);
    EXPECT_EQ(code, 99);
  }
}

TEST_F(TargetFixture, MeterSourceFollowsTheRoutingAndShowsTheBacklog) {
  device->kind = kPluginDevice;
  InputTarget& sca = bind(instance.input(kScaInput, 0));
  device->inputRing->size = 1000;
  device->inputRing->writePos = 300;
  sca.readPos = 100;
  float fill = -1.0f;
  int32_t code = 0;
  ASSERT_TRUE(getOutputTargetBuffer(*instance.io, 4, 3, &fill, &code));
  EXPECT_EQ(code, -7);
  EXPECT_FLOAT_EQ(fill, 200.0f / 2.0f / 1000.0f);
}

// The input buffer meter's reading of the regular input: a target whose
// selection names no card (the overseer's text, no device) and one whose
// device has not started leave the caller's absent state or report no
// running device; only a running device reports its kind and backlog.
TEST_F(TargetFixture, MeterSourceReadsAnAbsentCardAsAbsent) {
  InputTarget& input = instance.input(kRegularInput, 0);
  input.setErrorText("Sound card not detected");
  float fill = -1.0f;
  int32_t code = -3;
  EXPECT_FALSE(getOutputTargetBuffer(*instance.io, 0, 2, &fill, &code));
  EXPECT_EQ(code, -3);
  EXPECT_EQ(fill, -1.0f);

  input.setErrorText("");
  bind(input);
  device->state = kDeviceOpened;
  EXPECT_TRUE(getOutputTargetBuffer(*instance.io, 0, 2, &fill, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fill, -1.0f);

  device->state = kDeviceRunning;
  device->inputRing->size = 1000;
  device->inputRing->writePos = 500;
  input.readPos = 100;
  EXPECT_TRUE(getOutputTargetBuffer(*instance.io, 0, 2, &fill, &code));
  EXPECT_EQ(code, -1);  // a sound card
  EXPECT_FLOAT_EQ(fill, 400.0f / 2.0f / 1000.0f);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST_F(TargetFixture, ValidatedOutputKeepsItsFadeAndAlignment) {
  OutputTarget& output = bind(instance.output(kNormalOutput, 0));
  output.selections[0].requested = 0;
  output.attach();
  device->outputRing->channelSource[0].acknowledge();
  ASSERT_TRUE(output.validateChannels());
  output.ok = true;
  output.fadeGain = 0.5f;
  output.current().active = true;
  EXPECT_TRUE(output.validateChannels());  // the next pass checks again
  EXPECT_EQ(output.fadeGain, 0.5f);
  EXPECT_TRUE(output.current().active.load());
}

// The block worker asks an output whether it is in use, and its group
// whether any is, without the device mutex while the overseer acknowledges
// the targets' changes. With one target in use throughout and another
// switched on and off, the worker must read the first in use every time and
// the group in use every time (never a value cleared while the overseer
// gathers it).
TEST(OutputInUse, TheWorkerReadsTheFlagsWhileTheOverseerAcknowledges) {
  TestInstance instance;
  OutputGroup& group = *instance.io->outputGroup(kNormalOutput);
  OutputTarget& steady = instance.output(kNormalOutput, 0);
  OutputTarget& switched = instance.output(kNormalOutput, 1);
  steady.enabled = {true, true};
  group.acknowledgePhases();
  ASSERT_TRUE(group.anyInUse.live());

  std::atomic<bool> done{false};
  int32_t steadyOff = 0, groupOff = 0;
  int64_t reads = 0;
  std::thread worker([&] {
    while (!done.load(std::memory_order_relaxed)) {
      if (!steady.inUse()) ++steadyOff;
      if (!group.anyInUse.live()) ++groupOff;
      (void)switched.inUse();
      ++reads;
    }
  });
  for (int32_t round = 0; round < 200000; ++round) {
    switched.enabled.request((round & 1) != 0);
    switched.phase = kPhaseAcknowledged;
    steady.phase = kPhaseAcknowledged;
    group.acknowledgePhases();
  }
  done = true;
  worker.join();
  EXPECT_TRUE(switched.inUse());
  EXPECT_GT(reads, 0);
  EXPECT_EQ(steadyOff, 0);
  EXPECT_EQ(groupOff, 0);
}

}  // namespace
}  // namespace quillon
