// The running program and the streams the network announces: an input whose
// stored choice is a stream only an SAP announcement names, made before that
// announcement arrives (as just after a start), must move to the group the
// announcement gives once it arrives, without a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../e2e_tone_fit.h"
#include "../program_fixture.h"
#include "audio_io/aoip/discovery.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/livewire_input_device.h"
#include "network_test_support.h"
#include "params/tree/param_ids.h"
#include "private_network.h"

namespace quillon {
namespace {

using namespace net_test;

constexpr uint32_t kLivewireGroupOf10 = 0xefc0000au;  // 239.192.0.10
constexpr uint32_t kAnnouncedGroup = 0xef45000au;     // 239.69.0.10

// The program's AES67 input on `group`, null when there is none. The
// device table is read under the device mutex, under which the overseer
// unlinks an idle device before it deletes it.
SCLiveWireInputDevice* inputOnGroup(uint32_t group) {
  SCDeviceManager& manager = deviceManagerInstance();
  pthread_mutex_lock(&manager.deviceMutex);
  SCLiveWireInputDevice* found = nullptr;
  for (auto& slot : manager.devices) {
    SCDevice* device = slot.load(std::memory_order_acquire);
    if (device == nullptr || device->kind != kNetworkInputDevice) continue;
    auto* input = static_cast<SCLiveWireInputDevice*>(device);
    uint32_t g = 0;
    if (aes67GroupAddress(input->address, &g) && g == group) {
      found = input;
      break;
    }
  }
  pthread_mutex_unlock(&manager.deviceMutex);
  return found;
}

TEST(Aes67, StoredSapChoiceMovesToTheGroupOfItsLateAnnouncement) {
  QL_RUN_IN_PRIVATE_NETWORK();
  ProgramFixture program;
  // The main input's stored choice: the discovered stream 10 (its list
  // entry), before any announcement was heard.
  program.beforeLoop = [](InstanceIo& io) {
    DeviceConfig& record = io.configuration->records[2];
    record.deviceSelection = {10 - 299999, 10 - 299999};
    record.sampleRate = {48000, 48000};
    record.aes67LateAllowance = 0.05;
    record.ioEnabled = record.secondEnable = 1;
  };
  ASSERT_TRUE(program.start());
  // SAP discovery through its switch, as a view turns it on.
  ASSERT_TRUE(program.setValue(PARAM_Input1_Ravenna_Discovery_Enabled, 1));
  // Unannounced, the number names the Livewire stream.
  ASSERT_TRUE(ProgramFixture::waitUntil([] { return inputOnGroup(kLivewireGroupOf10); }, 20.0));
  EXPECT_EQ(inputOnGroup(kAnnouncedGroup), nullptr);

  // The announcement (FFmpeg's announcing muxer sends its own stream to
  // port 5006) and the tone on the announced group's port 5004.
  Peer announcing(
      ffmpegSapAnnouncer(440, "Studio B", "sap://239.69.0.10:5006?announce_addr=239.255.255.255"));
  ASSERT_TRUE(announcing.started());
  Peer sender(ffmpegToneSender(1000, "rtp://239.69.0.10:5004?pkt_size=300&ttl=1"));
  ASSERT_TRUE(sender.started());

  SCLiveWireInputDevice* moved = nullptr;
  ASSERT_TRUE(ProgramFixture::waitUntil(
      [&] {
        moved = inputOnGroup(kAnnouncedGroup);
        return moved != nullptr && moved->packetsDecoded() >= 100;
      },
      30.0))
      << "announced group " << Discovery::aes67ReceiveThread().announcedGroupOf(10);
  RingRecorder recorder(*moved, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  recorder.stop();
  // The Livewire-group device was let go: nothing listens there any more.
  EXPECT_TRUE(ProgramFixture::waitUntil([] { return !inputOnGroup(kLivewireGroupOf10); }, 10.0));
  EXPECT_EQ(program.stop(), 0);

  const std::vector<double>& got = recorder.samples[0];
  ASSERT_GT(got.size(), 48000u);
  const tone_fit::SineFit f = tone_fit::fitSine(got.data(), 48000, 48000.0, 1000.0);
  EXPECT_NEAR(f.frequency, 1000.0, 0.5);
  EXPECT_LT(f.residualDb, -60.0);
  EXPECT_TRUE(silentRuns(got, 8).empty());
}

}  // namespace
}  // namespace quillon
