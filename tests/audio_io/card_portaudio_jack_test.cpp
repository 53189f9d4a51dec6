#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/device_factory.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/portaudio_device.h"
#include "audio_io/devices/sound_card_list.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "card_jack_peer.h"

namespace quillon {
namespace {

// The sound card on a real PortAudio JACK device: a jackd on the dummy
// driver, a peer client playing 1 kHz into the card's capture ports, the
// card's callback writing the device input ring.
TEST(SoundCardOnJack, JackCardIsListedAndItsInputArrivesInTheRing) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts jackd";
#endif
  // 1,024-frame periods, as the end-to-end JACK test has: the server runs
  // without real-time priority, and at 256 frames two busy cores make its
  // dummy driver miss a period every few (68 in under two seconds), which
  // breaks the tone whatever the card does.
  JackServer server("quillon-card-" + std::to_string(getpid()), 48000, 1024);
  ASSERT_TRUE(server.start()) << "jackd (package jackd2) did not start";
  JackPeer peer(1000.0, 0.1, 4);
  ASSERT_TRUE(peer.open(server.name(), "card-peer"));

  ASSERT_EQ(Pa_Initialize(), paNoError);
  int32_t system = -1;
  for (int32_t i = 0; i < Pa_GetDeviceCount() && i < kSoundCardListSize; ++i) {
    char error[kSoundCardErrorTextSize];
    enumerateSoundCards(i, error);
    if (std::strcmp(soundCardList[i].deviceName, "system") == 0) system = i;
  }
  ASSERT_GE(system, 0) << "PortAudio lists no JACK device";
  const SoundCardInfo entry = soundCardEntry(system);
  EXPECT_EQ(entry.hostApiType, paJACK);
  // The server runs at 48 kHz only.
  EXPECT_STREQ(entry.label, "system (JACK Audio Connection Kit 48 kHz)");
  EXPECT_TRUE(entry.valid);

  registerSoundCardDevices();
  DeviceConfig settings;
  settings.recordIndex = 2;
  settings.isInput = 1;
  settings.deviceSelection.applied = system;
  InputTarget target;
  target.deviceSelection.requested = system;
  target.sampleRate.requested = 48000;
  std::unique_ptr<SCDevice> device(deviceMakerFor(kSoundCardDevice)->create(target, settings));
  ASSERT_NE(device, nullptr);
  auto* card = static_cast<SCPortAudioDevice*>(device.get());
  card->raisePriority = false;
  // Two input channels claimed, as two targets' channel selections would.
  for (int32_t c = 0; c < 2; ++c) card->inputRing->channelUsers[c] = {1, 1};
  card->inputRing->channels.requested = 2;
  ASSERT_TRUE(openDevice(card, monotonicNowNs())) << card->errorText;
  card->raisePriority = false;
  card->maintainRings();  // channel buffers for the channels in use
  ASSERT_NE(card->inputRing->channelBuffer[0], nullptr);
  startOpenedDevice(card, monotonicNowNs());
  ASSERT_EQ(card->state.load(), kDeviceRunning) << card->errorText;

  std::vector<std::string> inputs, outputs;
  for (int i = 0; i < 50 && !peer.otherPorts(inputs, outputs); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(inputs.size(), 2u);
  ASSERT_TRUE(peer.connectTo(inputs, outputs));

  // The last second of channel 0, on the processing scale, looked at a few
  // times a second until it holds 0.3 s of the tone in a row. The dummy
  // driver skips a period now and then on a busy machine, so the tone must
  // be clean over a few blocks in a row, not over the whole second, and a
  // loaded machine may take a while to give it such a stretch.
  const int32_t size = card->inputRing->size;
  const int32_t n = 48000;
  ASSERT_GE(size, n);
  std::vector<float> tail(n);
  std::string report;
  double seconds = 0.0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const int32_t end = card->inputRing->writePos.load();
    for (int32_t k = 0; k < n; ++k)
      tail[k] =
          loadRingSample(card->inputRing->channelBuffer[0], (end - n + k + size) & (size - 1));
    report.clear();
    seconds =
        longestCleanSine(tail, 48000.0, 1000.0, 0.5, 0.1 * 32768.0, 0.5, -60.0, 4800, &report);
  } while (seconds < 0.3 && std::chrono::steady_clock::now() < deadline);
  EXPECT_GE(seconds, 0.3) << report;
  EXPECT_TRUE(card->callbackSeen.load());
  EXPECT_GT(card->largestBlockSeen.load(), 0);

  EXPECT_TRUE(card->stop());
  EXPECT_EQ(card->stream, nullptr);
  card->state = kDeviceIdle;
  peer.close();
  Pa_Terminate();
}

}  // namespace
}  // namespace quillon
