/*
 * Checks how the network device makers build devices and decide whether an existing one can serve
 * another configuration. Each factory test registers the makers, looks one up by device kind,
 * creates a device from a base configuration and then asks matches() about changed copies of it.
 * The makers must be registered before the lookup, and the device made first stays alive as the
 * one compared against. The last test stands apart and reads the machine's own interface list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../core_fixture.h"
#include "audio_io/aoip/network_interfaces.h"
#include "audio_io/device_factory.h"
#include "audio_io/devices/livewire_input_device.h"
#include "audio_io/devices/livewire_output_device.h"
#include "audio_io/io_configuration.h"
#include "runtime/common_base.h"

namespace quillon {
namespace {

TEST(NetworkDeviceFactory, OutputsShareByStreamAndClampPacketSize) {
  registerNetworkDevices();
  const DeviceMaker* maker = deviceMakerFor(kNetworkOutputDevice);
  ASSERT_NE(maker, nullptr);
  TestInstance instance;
  // The target stays the same throughout, so a differing matches() result comes from the
  // configuration alone.
  const IoTarget& target = instance.output(0, 0);
  DeviceConfig config;
  config.recordIndex = 4;
  config.aes67Scheme = 2;
  std::strcpy(config.aes67GroupText, "3.7");
  config.aes67FramesPerPacket = 1000;
  std::unique_ptr<SCDevice> device(maker->create(target, config));
  auto* output = static_cast<SCLiveWireOutputDevice*>(device.get());
  // The 1000 frames asked for are cut to 480. The cases below build on this: 481 is cut to 480 too
  // and matches, while 479 is kept and does not.
  EXPECT_EQ(output->framesPerPacket, 480);
  EXPECT_EQ(output->outputRing->deviceChannelCount, 2);
  EXPECT_EQ(output->sdpKind, kSdpHd);
  EXPECT_STREQ(output->streamName, "Quillon");  // the default session name
  {
    // A copy, so that config keeps its unset name for the cases below.
    DeviceConfig named = config;
    std::strcpy(named.aes67Name, "Studio A");
    std::unique_ptr<SCDevice> studio(maker->create(target, named));
    EXPECT_STREQ(static_cast<SCLiveWireOutputDevice*>(studio.get())->streamName, "Studio A");
  }
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(DeviceConfig&);
    bool matches;
  };
  const Case cases[] = {
      {"same settings", [](DeviceConfig&) {}, true},
      {"481 frames clamp to the same 480", [](DeviceConfig& c) { c.aes67FramesPerPacket = 481; },
       true},
      {"other packet size", [](DeviceConfig& c) { c.aes67FramesPerPacket = 479; }, false},
      {"other group text", [](DeviceConfig& c) { std::strcpy(c.aes67GroupText, "3.8"); }, false},
      {"stream number unused by scheme 2", [](DeviceConfig& c) { c.networkPort.requested = 9; },
       true},
      {"other scheme", [](DeviceConfig& c) { c.aes67Scheme = 1; }, false},
      {"other interface", [](DeviceConfig& c) { c.aes67Interface = 0x0a000001; }, false},
      {"FM record with the composite: one channel",
       [](DeviceConfig& c) {
         // Both fields are needed: record 0 alone still has two channels, as the next case shows,
         // and so matches the device's two-channel ring.
         c.recordIndex = 0;
         c.fmComposite = 1;
       },
       false},
      {"FM record without the composite: the stereo programme's two channels",
       [](DeviceConfig& c) { c.recordIndex = 0; }, true},
      {"other session name", [](DeviceConfig& c) { std::strcpy(c.aes67Name, "Studio B"); }, false},
  };
  for (const Case& c : cases) {
    // Starts from the base again, so one case's change does not carry into the next.
    DeviceConfig other = config;
    c.change(other);
    EXPECT_EQ(maker->matches(*device, target, other), c.matches) << c.what;
  }
  // A zero send period would spin the sender: the open refuses it.
  config.aes67FramesPerPacket = 0;
  // Creation still yields a device here; the refusal shows as false from open(), with the reason
  // in errorText.
  std::unique_ptr<SCDevice> zero(maker->create(target, config));
  EXPECT_FALSE(zero->open());
  EXPECT_STREQ(zero->errorText, "AES67 out: fewer than one frame per packet");
}

TEST(NetworkDeviceFactory, InputsShareByStreamAndLateAllowance) {
  // Repeated here because either test can be run alone; in a full run it is called twice in one
  // process.
  registerNetworkDevices();
  const DeviceMaker* maker = deviceMakerFor(kNetworkInputDevice);
  ASSERT_NE(maker, nullptr);
  TestInstance instance;
  const IoTarget& target = instance.input(0, 0);
  DeviceConfig config;
  config.isInput = 1;
  config.recordIndex = 2;
  config.aes67Scheme = 1;
  config.networkPort.requested = 0x1234;
  config.aes67LateAllowance = 0.02;
  std::unique_ptr<SCDevice> device(maker->create(target, config));
  auto* input = static_cast<SCLiveWireInputDevice*>(device.get());
  uint32_t group = 0;
  ASSERT_TRUE(aes67GroupAddress(input->address, &group));
  EXPECT_EQ(group, 0xefc01234u);  // 239.192.18.52
  // Four times the late allowance: 4 x 0.02 s = 0.08 s.
  EXPECT_DOUBLE_EQ(input->maxGap, 0.08);
  EXPECT_TRUE(maker->matches(*device, target, config));
  DeviceConfig other = config;
  // The stream is unchanged, but 0.03 differs from the device's 0.02, and that alone prevents
  // sharing.
  other.aes67LateAllowance = 0.03;
  EXPECT_FALSE(maker->matches(*device, target, other));
  other = config;
  other.networkPort.requested = 0x1235;
  EXPECT_FALSE(maker->matches(*device, target, other));
  // A discovered Livewire stream's selection (-299999 + its number) gives
  // that stream's group, whatever the record's scheme and channel say.
  other = config;
  other.aes67Scheme = 2;
  other.networkPort.requested = 7;
  // 0x1234 is 4660, so the selection is -295339; adding 299999 gives 4660 back, the stream the
  // device already has.
  other.deviceSelection.applied = 0x1234 - 299999;
  EXPECT_TRUE(maker->matches(*device, target, other));
  // The NIC choice's interface is the device's.
  other = config;
  other.aes67Interface = 0x7f000001;
  EXPECT_FALSE(maker->matches(*device, target, other));
  std::unique_ptr<SCDevice> onLoopback(maker->create(target, other));
  EXPECT_EQ(static_cast<SCLiveWireInputDevice*>(onLoopback.get())->address.localAddress,
            0x7f000001u);
}

// The machine's loopback interface is among the listed IPv4 addresses.
TEST(NetworkInterfaces, ListTheLoopbackAddress) {
  Ipv4Interface found[kMaxInterfaces];
  const int32_t n = listIpv4Interfaces(found, kMaxInterfaces);
  bool loopback = false;
  for (int32_t i = 0; i < n; ++i)
    loopback =
        loopback || (found[i].address == 0x7f000001u && std::strcmp(found[i].name, "lo") == 0);
  EXPECT_TRUE(loopback) << n;
  // With room for no entries the result is 0, even on a machine that has interfaces.
  EXPECT_EQ(listIpv4Interfaces(found, 0), 0);
}

}  // namespace
}  // namespace quillon
