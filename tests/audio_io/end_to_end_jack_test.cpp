// JACK in, the program's pass-through chain, JACK out: a jackd on the dummy
// driver, the program's main input and Web/HD output on its PortAudio JACK
// device, and a peer client that plays 1 kHz into the program's capture
// ports and records its playback ports. The recording must hold a long
// stretch (6 s) of the same tone at the same level with nothing lost or added; a
// jackd restart followed by "Restart sound cards" must bring it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/devices/portaudio_device.h"
#include "audio_io/devices/sound_card_list.h"
#include "audio_io/io_targets.h"
#include "card_jack_peer.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/valued.h"
#include "params/services/device_services.h"
#include "params/tree/param_ids.h"
#include "program_fixture.h"

namespace quillon {
namespace {

constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.1;  // -20 dBFS
constexpr int32_t kRecordSeconds = 20;
// The server's period. Under the sanitizers on a loaded machine the dummy
// driver at 256 frames misses its deadlines (about 180 under- and overflows
// in 20 s even at load 4) and the tone breaks; 1,024 frames hold.
constexpr int32_t kPeriodFrames = 1024;

// The JACK server's own card in the program's sound-card list, once the
// overseer has brought PortAudio up and the list was built.
int32_t jackCardIndex() {
  for (int32_t i = 0; i < kSoundCardListSize; ++i) {
    const SoundCardInfo entry = soundCardEntry(i);
    if (entry.hostApiType == paJACK && std::strcmp(entry.deviceName, "system") == 0) return i;
  }
  return -1;
}

// Sets an item as a view would and lets the Model carry it on: switches and
// choice lists by value, buttons by a press.
bool setItem(ProgramFixture& program, int32_t id, int32_t value) {
  Model* model = program.model();
  if (model == nullptr) return false;
  if (auto* button = dynamic_cast<PButton*>(model->getParam(id))) {
    button->press(0);
    model->updateModel(program.runtime()->session, 0);
    return true;
  }
  return program.setValue(id, value);
}

DeviceConfig* record(ProgramFixture& program, bool input, int32_t index) {
  IoConfiguration* configuration = program.ioConfiguration();
  if (configuration == nullptr) return nullptr;
  for (DeviceConfig& r : configuration->records)
    if ((r.isInput != 0) == input && r.recordIndex == index) return &r;
  return nullptr;
}

// Connects the peer to the program's JACK ports as soon as they exist.
bool connectPeer(JackPeer& peer) {
  std::vector<std::string> inputs, outputs;
  if (!ProgramFixture::waitUntil(
          [&] {
            return peer.otherPorts(inputs, outputs) && inputs.size() >= 2 && outputs.size() >= 2;
          },
          30.0)) {
    return false;
  }
  return peer.connectTo(inputs, outputs);
}

// Where the audio stands on its way through the program, for a failure's
// message: the main input's device and read position, the Web/HD output's
// buffer.
std::string ioState(ProgramFixture& program) {
  InstanceIo* io = program.io();
  if (io == nullptr) return "no I/O record";
  InputTarget* in = io->inputGroup(kRegularInput)->target(0);
  OutputTarget* out = io->outputGroup(kNormalOutput)->target(0);
  SCDevice* card = in->device != nullptr ? in->device : out->device;
  OutputBuffer& buffer = out->current();
  char text[400];
  std::snprintf(text, sizeof text,
                "input card %s state %d error \"%s\", ring write %d; input read %d (resync %d); "
                "output %s; output buffer active %d, read %d, write %d of %d",
                card != nullptr ? card->name() : "none", card != nullptr ? card->state.load() : -1,
                card != nullptr ? card->errorText : "",
                card != nullptr ? card->inputRing->writePos.load() : -1, in->readPos.load(),
                static_cast<int>(in->resync.load()),
                out->device == card ? "on the same card" : "on another device",
                static_cast<int>(buffer.active.load()), buffer.readIndex.load(),
                buffer.writeIndex.load(), buffer.length);
  return text;
}

// Waits until the tone comes back through the program at its level: the
// last half second the peer took in is clean on both channels. The card's
// start, the fade-in (1 s without a settings file) and the clock following
// take longer on a loaded machine than on an idle one, so the recording
// starts on the program's own output instead of after a fixed time.
bool toneReturns(JackPeer& peer, double seconds) {
  peer.startRecording();
  const int32_t half = peer.rate() / 2;
  const bool back = ProgramFixture::waitUntil(
      [&] {
        // Each look fits two quarter-second blocks; a few looks a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int32_t channel = 0; channel < 2; ++channel) {
          const std::vector<float> samples = peer.recorded(channel);
          if (samples.size() < static_cast<size_t>(half)) return false;
          const std::vector<float> last(samples.end() - half, samples.end());
          if (longestCleanSine(last, peer.rate(), kToneHz, 0.5, kToneAmplitude, 0.5, -60.0,
                               peer.rate() / 4, nullptr) < 0.5)
            return false;
        }
        return true;
      },
      seconds);
  peer.stopRecording();
  return back;
}

// Records and checks both channels: at least 6 s of the tone in a row. The
// recording ends once both hold such a stretch (a longer recording could
// not take it back), after kRecordSeconds at most.
void expectCleanTone(ProgramFixture& program, JackPeer& peer, const char* when) {
  constexpr double kCleanSeconds = 6.0;
  const auto clean = [&](int32_t channel, std::string* report) {
    return longestCleanSine(peer.recorded(channel), peer.rate(), kToneHz, 0.5, kToneAmplitude, 0.5,
                            -60.0, peer.rate() / 4, report);
  };
  peer.startRecording();
  ProgramFixture::waitUntil(
      [&] {
        // A look a second: each one fits every block recorded so far.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return clean(0, nullptr) >= kCleanSeconds && clean(1, nullptr) >= kCleanSeconds;
      },
      kRecordSeconds);
  peer.stopRecording();
  for (int32_t channel = 0; channel < 2; ++channel) {
    ASSERT_GE(peer.recorded(channel).size(), static_cast<size_t>(peer.rate() * kCleanSeconds))
        << when;
    std::string report;
    const double seconds = clean(channel, &report);
    EXPECT_GE(seconds, kCleanSeconds)
        << when << ", channel " << channel << ": " << ioState(program) << "\n"
        << report.substr(0, 600);
  }
}

// The pass-through chain at the server's rate (both ends ask for it; the
// chain passes the audio through unchanged but for its dither).
bool passThroughAtTheServersRate(ProgramFixture& program) {
  return setItem(program, PARAM_INPUT_SampleRate, 48000) && setItem(program, PARAM_Bypass, 1);
}

// The main input and the Web/HD output on the server's card.
bool onTheCard(ProgramFixture& program, int32_t card) {
  return setItem(program, NOSAVEPARAM_INPUT1_Device, card) &&
         setItem(program, PARAM_NORMALOUTPUT_Enabled, 1) &&
         setItem(program, NOSAVEPARAM_NORMALOUTPUT_Device, card);
}

// The server's loss is the case that once hung the program: the card's
// stream stop waited minutes for the dead server, and libjack's port calls
// for a client of the dead server crashed (see the JACK loader's watch).
TEST(EndToEnd, JackToJack) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts jackd and the program";
#endif
  JackServer server("quillon-e2e-" + std::to_string(getpid()), 48000, kPeriodFrames);
  ASSERT_TRUE(server.start()) << "jackd (package jackd2) did not start";
  JackPeer peer(kToneHz, kToneAmplitude, kRecordSeconds + 2);
  ASSERT_TRUE(peer.open(server.name(), "quillon-e2e-peer"));

  registerSoundCardDevices();
  ProgramFixture program;
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(passThroughAtTheServersRate(program));

  int32_t card = -1;
  if (!ProgramFixture::waitUntil([&] { return (card = jackCardIndex()) >= 0; }, 20.0)) {
    // Reported, then listed here as the device-list builder would, so that
    // the audio path is still measured.
    ADD_FAILURE() << "the program's device lists hold no JACK card";
    for (int32_t i = 0; i < Pa_GetDeviceCount() && i < kSoundCardListSize; ++i)
      enumerateSoundCards(i, nullptr);
    card = jackCardIndex();
  }
  ASSERT_GE(card, 0) << "PortAudio lists no JACK card";
  EXPECT_TRUE(onTheCard(program, card));
  DeviceConfig* input = record(program, true, 2);
  DeviceConfig* output = record(program, false, 4);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  // The records belong to the program's threads: the test only watches
  // their relaxed values.
  ASSERT_TRUE(ProgramFixture::waitUntil(
      [&] {
        return input->deviceSelection.live() == card && output->deviceSelection.live() == card;
      },
      30.0))
      << "the Model's I/O items did not reach the I/O records: input "
      << input->deviceSelection.live() << ", output " << output->deviceSelection.live() << ", card "
      << card;

  ASSERT_TRUE(connectPeer(peer)) << "the program's JACK ports did not appear";
  ASSERT_TRUE(toneReturns(peer, kRecordSeconds)) << "no tone came back: " << ioState(program);
  expectCleanTone(program, peer, "first run");

  // The server goes away and comes back: the card's stream is dead until
  // the sound cards are restarted.
  peer.close();
  server.stop();
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(peer.open(server.name(), "quillon-e2e-peer"));
  ASSERT_TRUE(setItem(program, PARAM_SOUND_CARDS_RESTART, 1));
  ASSERT_TRUE(connectPeer(peer)) << "the program's JACK ports did not come back";
  ASSERT_TRUE(toneReturns(peer, kRecordSeconds))
      << "no tone came back after the restart: " << ioState(program);
  expectCleanTone(program, peer, "after the restart");

  peer.close();
  EXPECT_EQ(program.stop(), 0);
}

// The server stops and starts again with nobody at the program: its ports
// are back within 5 s of the server's start and carry the tone again.
TEST(EndToEnd, JackServerBackReconnectsByItself) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts jackd and the program";
#endif
  JackServer server("quillon-e2e-" + std::to_string(getpid()), 48000, kPeriodFrames);
  ASSERT_TRUE(server.start()) << "jackd (package jackd2) did not start";
  JackPeer peer(kToneHz, kToneAmplitude, kRecordSeconds + 2);
  ASSERT_TRUE(peer.open(server.name(), "quillon-e2e-peer"));
  registerSoundCardDevices();
  ProgramFixture program;
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(passThroughAtTheServersRate(program));
  int32_t card = -1;
  ASSERT_TRUE(ProgramFixture::waitUntil([&] { return (card = jackCardIndex()) >= 0; }, 20.0));
  EXPECT_TRUE(onTheCard(program, card));
  ASSERT_TRUE(connectPeer(peer)) << "the program's JACK ports did not appear";
  ASSERT_TRUE(toneReturns(peer, kRecordSeconds)) << "no tone came back: " << ioState(program);

  peer.close();
  server.stop();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(server.start());
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer.open(server.name(), "quillon-e2e-peer"));
  std::vector<std::string> inputs, outputs;
  const bool ports = ProgramFixture::waitUntil(
      [&] { return peer.otherPorts(inputs, outputs) && inputs.size() >= 2 && outputs.size() >= 2; },
      30.0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
  std::printf("the program's JACK ports were back %.2f s after the server's start\n", seconds);
  ASSERT_TRUE(ports) << "the program's JACK ports did not come back";
  EXPECT_LE(seconds, 5.0);
  ASSERT_TRUE(peer.connectTo(inputs, outputs));
  EXPECT_TRUE(toneReturns(peer, kRecordSeconds))
      << "no tone came back after the server's return: " << ioState(program);
  peer.close();
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace quillon
