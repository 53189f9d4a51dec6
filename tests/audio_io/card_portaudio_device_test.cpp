/*
 * Tests the sound card device and its factory kind without a real card. The device tests put a
 * scripted PortAudio behind a global pointer, hand its call table to a device, set the answers
 * before a call and read afterwards what the fake was given. Audio blocks are fed by calling
 * process() directly, on the test's own thread. The factory tests work on the global card list and
 * combined pair instead, which are reset before and after each of them. One test asks ALSA itself,
 * with HOME pointing to a temporary folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_io/device_factory.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/portaudio_device.h"
#include "audio_io/devices/sound_card_list.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"

namespace quillon {
namespace {

// A scripted PortAudio: two host APIs, a few devices, and the answers of
// the stream calls.
struct FakePortAudio {
  std::vector<PaHostApiInfo> apis;
  std::vector<PaDeviceInfo> devices;
  PaError openResult = paNoError;
  PaError startResult = paNoError;
  PaError stopResult = paNoError;
  int active = 1;
  const char* hostText = nullptr;
  // When false, lastHostError returns null, as opposed to an info whose text is null or empty.
  bool hostInfoExists = true;
  // What the calls were given.
  bool inputGiven = false, outputGiven = false;
  PaStreamParameters input{}, output{};
  double rate = 0;
  // No test asks for 99 frames, so this value still being here means openStream was not reached.
  unsigned long framesPerBuffer = 99;
  PaStreamFlags flags = 0;
  int realtimeEnabled = 0;
  int stops = 0, closes = 0, abandons = 0;
  bool serverLost = false;
};
// The fake's functions capture nothing and find their script here. It has to be set before any of
// them is called.
FakePortAudio* portAudioFake = nullptr;
// Only its address is used, as a stream handle that is not null.
int streamToken;

PortAudioCalls fakePortAudioCalls() {
  PortAudioCalls calls;
  calls.deviceInfo = [](PaDeviceIndex i) -> const PaDeviceInfo* {
    // An index outside the list gives null, which is how the tests script a device that has
    // vanished.
    if (i < 0 || i >= static_cast<int>(portAudioFake->devices.size())) return nullptr;
    return &portAudioFake->devices[i];
  };
  calls.hostApiInfo = [](PaHostApiIndex i) -> const PaHostApiInfo* {
    if (i < 0 || i >= static_cast<int>(portAudioFake->apis.size())) return nullptr;
    return &portAudioFake->apis[i];
  };
  calls.openStream = [](PaStream** s, const PaStreamParameters* in, const PaStreamParameters* out,
                        double rate, unsigned long frames, PaStreamFlags flags, PaStreamCallback*,
                        void*) -> PaError {
    portAudioFake->inputGiven = in != nullptr;
    portAudioFake->outputGiven = out != nullptr;
    // Copied, because the caller's structures need not outlive the call. After a null side the
    // previous copy stays, so inputGiven and outputGiven have to be checked first.
    if (in) portAudioFake->input = *in;
    if (out) portAudioFake->output = *out;
    portAudioFake->rate = rate;
    portAudioFake->framesPerBuffer = frames;
    portAudioFake->flags = flags;
    // The handle is written on success alone, so a failed open can be checked for leaving the
    // device's stream null.
    if (portAudioFake->openResult == paNoError) *s = &streamToken;
    return portAudioFake->openResult;
  };
  calls.startStream = [](PaStream*) { return portAudioFake->startResult; };
  calls.isStreamActive = [](PaStream*) -> PaError { return portAudioFake->active; };
  calls.stopStream = [](PaStream*) {
    ++portAudioFake->stops;
    return portAudioFake->stopResult;
  };
  calls.closeStream = [](PaStream*) -> PaError {
    ++portAudioFake->closes;
    return paNoError;
  };
  calls.errorText = [](PaError e) -> const char* {
    switch (e) {
      case paInvalidDevice:
        return "Invalid device";
      case paUnanticipatedHostError:
        return "Unanticipated host error";
      case paInvalidSampleRate:
        return "Invalid sample rate";
      default:
        return "Some error";
    }
  };
  calls.lastHostError = []() -> const PaHostErrorInfo* {
    // Static, so that the returned pointer stays valid after the call. The text is refreshed from
    // the script each time.
    static PaHostErrorInfo info;
    if (!portAudioFake->hostInfoExists) return nullptr;
    info.errorText = portAudioFake->hostText;
    return &info;
  };
  calls.enableAlsaRealtime = [](PaStream*, int enable) { portAudioFake->realtimeEnabled = enable; };
  // Loss is answered for the JACK type alone, even while the flag is set for the whole fake.
  calls.serverLost = [](int32_t type) { return type == paJACK && portAudioFake->serverLost; };
  calls.abandonStream = [](PaStream*) -> PaError {
    ++portAudioFake->abandons;
    return paNoError;
  };
  return calls;
}

// Stores the name's pointer, not a copy, so callers pass literals. The api argument is an index
// into FakePortAudio::apis, not a host API type. The high latency of 0.04 s is what automatic mode
// starts from.
PaDeviceInfo deviceOn(const char* name, int api, int in, int out) {
  PaDeviceInfo info{};
  info.structVersion = 2;
  info.name = name;
  info.hostApi = api;
  info.maxInputChannels = in;
  info.maxOutputChannels = out;
  info.defaultLowInputLatency = 0.005;
  info.defaultLowOutputLatency = 0.005;
  info.defaultHighInputLatency = 0.04;
  info.defaultHighOutputLatency = 0.04;
  info.defaultSampleRate = 48000;
  return info;
}

class SoundCardDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    portAudioFake = &pa_;
    PaHostApiInfo alsa{};
    alsa.type = paALSA;
    alsa.name = "ALSA";
    PaHostApiInfo jack{};
    jack.type = paJACK;
    jack.name = "JACK Audio Connection Kit";
    PaHostApiInfo unknown{};
    // Device entry 3 sits on this host API, and open() is expected to refuse it as unknown.
    unknown.type = static_cast<PaHostApiTypeId>(0);
    unknown.name = "Mystery";
    // The order counts: deviceOn's api argument means 0 for ALSA, 1 for JACK and 2 for the unknown
    // type.
    pa_.apis = {alsa, jack, unknown};
    // The tests use these positions as card entries: 0 is a raw ALSA card, 1 JACK, 2 an ALSA
    // device without a hardware name. Entry 9 is used as one that does not exist.
    pa_.devices = {deviceOn("HDA Intel PCH: ALC892 Analog (hw:0,0)", 0, 2, 8),
                   deviceOn("system", 1, 2, 2), deviceOn("default", 0, 32, 32),
                   deviceOn("odd", 2, 2, 2)};
    calls_ = fakePortAudioCalls();
  }
  void TearDown() override { portAudioFake = nullptr; }

  // A card on entries (in, out) with every channel in use.
  std::unique_ptr<SCPortAudioDevice> card(int32_t in, int32_t out, const char* name) {
    // Fills in by hand the entries, name and format that the factory would otherwise supply. The
    // device keeps using calls_, so it must not outlive the fixture.
    auto d = std::make_unique<SCPortAudioDevice>(&calls_);
    d->inputEntry = in;
    d->outputEntry = out;
    d->identified = true;
    std::snprintf(d->deviceName, sizeof d->deviceName, "%s", name);
    d->sampleRate.requested = 48000;
    d->openAllChannels.requested = true;
    d->inputRing->channels.requested = 2;
    d->outputRing->channels.requested = 2;
    d->state = kDeviceWanted;  // no line about a never-opened device
    return d;
  }

  // Opens without letting the first block raise the test's own thread to a
  // realtime priority.
  static bool openQuietly(SCPortAudioDevice& d) {
    const bool opened = d.open();
    d.raisePriority = false;
    return opened;
  }

  FakePortAudio pa_;
  PortAudioCalls calls_;
};

TEST_F(SoundCardDevice, LatencyFollowsModeFramesAndRate) {
  // Fixed frame counts grow with the rate: the rows double them from 64000 Hz and take them times
  // four at 128000 and above. So 256 frames become 512 at 96 kHz and 1024 at 192 kHz, while 63999
  // Hz still gets 256. Mode 1 turns the frames into a latency; mode 2 asks for them as the block
  // size and leaves the latency at 0.
  struct Case {
    int32_t mode, frames, rate;
    double latency;  // seconds, both directions
    int32_t block;
  } cases[] = {
      // Automatic: the driver's high latency (0.04 s) times 1.5, in whole frames.
      {0, 0, 48000, 2880.0 / 48000, 0},
      {0, 0, 44100, 2646.0 / 44100, 0},
      {1, 256, 48000, 256.0 / 48000, 0},
      {1, 256, 96000, 512.0 / 96000, 0},  // 5.33 ms
      {1, 256, 64000, 512.0 / 64000, 0},
      {1, 256, 63999, 256.0 / 63999, 0},
      {1, 100, 128000, 400.0 / 128000, 0},
      {2, 256, 48000, 0.0, 256},
      {2, 256, 192000, 0.0, 1024},
      {7, 256, 48000, 2880.0 / 48000, 0},  // an unknown mode is automatic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.frames << " " << c.rate);
    auto d = card(0, 0, "x");
    d->highInputLatency = 0.04;
    d->highOutputLatency = 0.04;
    d->latencyMode = c.mode;
    d->latencyFrames = c.frames;
    d->sampleRate.requested = c.rate;
    d->computeLatency();
    EXPECT_NEAR(d->inputLatency.requested, c.latency, 1e-12);
    EXPECT_NEAR(d->outputLatency.requested, c.latency, 1e-12);
    EXPECT_EQ(d->blockSize.requested, c.block);
  }
}

TEST_F(SoundCardDevice, TargetFormatSetsLatencyAtTheRateInForce) {
  auto d = card(0, 0, "x");
  d->sampleRate.requested = 96000;
  // The target's rate differs from the device's, so the result tells which one the latency was
  // computed from: 256 frames stay 256 at 48 kHz but become 512 at 96 kHz.
  InputTarget target;
  target.sampleRate.requested = 48000;
  target.latencyMode.requested = 1;
  target.latencyFrames.requested = 256;
  EXPECT_TRUE(d->applyTargetFormat(&target));
  // Latency from the rate before the call (96 kHz doubles the frames), then
  // the target's rate is taken.
  EXPECT_NEAR(d->inputLatency.requested, 512.0 / 96000, 1e-12);
  EXPECT_EQ(d->sampleRate.requested, 48000);
  EXPECT_TRUE(d->formatChanged());
}

TEST_F(SoundCardDevice, OpenFailuresNameTheirCause) {
  // The first row has valid entries and still fails, so the identified flag is checked before
  // them. Entry 9 lies past the four devices. Entries 0 and 1 both exist but belong to ALSA and
  // JACK.
  struct Case {
    int32_t in, out;
    bool identified;
    const char* text;
  } cases[] = {
      {0, 0, false, "Device ID was invalidated for \"card\""},
      {9, 0, true, "Could not get input device info for \"card\""},
      {0, 9, true, "Could not get output device info for \"card\""},
      {0, 1, true,
       "Input device API type ALSA does not match output API type JACK Audio Connection Kit for "
       "device \"card\""},
      {3, 3, true, "Unknown API for device \"card\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = card(c.in, c.out, "card");
    d->identified = c.identified;
    EXPECT_FALSE(d->open());
    EXPECT_STREQ(d->errorText, c.text);
    EXPECT_EQ(d->stream, nullptr);
  }
}

TEST_F(SoundCardDevice, StreamOpenErrorsCarryTheDriversText) {
  // The host's own text is used for paUnanticipatedHostError alone; the rows with "ignored" prove
  // that other errors take PortAudio's text. An empty host text leaves nothing after the colon,
  // and a null one prints as null. A refused sample rate has a shorter form without the IDs.
  struct Case {
    PaError error;
    bool hostInfo;
    const char* hostText;
    const char* text;
  } cases[] = {
      {paUnanticipatedHostError, true, "device busy",
       "Error opening (ID 1/1, 2 in, 2 out, srate 48000): N: device busy"},
      {paUnanticipatedHostError, true, "", "Error opening (ID 1/1, 2 in, 2 out, srate 48000): "},
      {paUnanticipatedHostError, true, nullptr,
       "Error opening (ID 1/1, 2 in, 2 out, srate 48000): null"},
      {paInvalidDevice, true, "ignored",
       "Error opening (ID 1/1, 2 in, 2 out, srate 48000): Invalid device"},
      {paInvalidSampleRate, true, "ignored", "Error opening: Invalid sample rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    pa_.openResult = c.error;
    pa_.hostInfoExists = c.hostInfo;
    pa_.hostText = c.hostText;
    auto d = card(1, 1, "system");
    EXPECT_FALSE(d->open());
    EXPECT_STREQ(d->errorText, c.text);
    EXPECT_EQ(d->stream, nullptr);
  }
}

TEST_F(SoundCardDevice, OpenAsksForTheRequestedStream) {
  auto d = card(0, 0, "HDA Intel PCH: ALC892 Analog (hw:0,0)");
  d->latencyMode = 2;
  d->latencyFrames = 256;
  // Mode 2 turns the 256 frames into the requested block size, which has to arrive in openStream
  // as framesPerBuffer.
  d->computeLatency();
  // Only the input is used: the output side is left out of the stream.
  d->outputRing->channels.requested = 0;
  d->inputRing->channels.requested = 1;
  // With this off the stream gets the one channel in use. The device channel counts checked below
  // still describe the whole card, 2 in and 8 out.
  d->openAllChannels.requested = false;
  ASSERT_TRUE(openQuietly(*d)) << d->errorText;
  EXPECT_TRUE(pa_.inputGiven);
  EXPECT_FALSE(pa_.outputGiven);
  EXPECT_EQ(pa_.input.device, 0);
  EXPECT_EQ(pa_.input.channelCount, 1);
  EXPECT_EQ(pa_.input.sampleFormat, paFloat32);
  EXPECT_EQ(pa_.rate, 48000.0);
  EXPECT_EQ(pa_.framesPerBuffer, 256u);
  EXPECT_EQ(pa_.flags, paClipOff);
  EXPECT_EQ(pa_.realtimeEnabled, 1);  // ALSA
  EXPECT_EQ(d->inputRing->size, SCPortAudioDevice::kInputRingSize);
  EXPECT_EQ(d->inputRing->deviceChannelCount, 2);
  EXPECT_EQ(d->outputRing->deviceChannelCount, 8);
  EXPECT_TRUE(d->stop());
}

TEST_F(SoundCardDevice, StereoLimitCapsChannelsOnTheHostApisThatOfferIt) {
  // Entry 2 offers 32 channels each way, so a count of 2 after opening can come only from the
  // limit.
  auto d = card(2, 2, "default");
  d->maxChannels[0] = 32;
  d->maxChannels[1] = 32;
  d->hostApiType = paALSA;
  EXPECT_TRUE(d->offersStereoLimit(0));
  EXPECT_TRUE(d->offersStereoLimit(1));
  d->limitToStereo = true;
  ASSERT_TRUE(openQuietly(*d));
  EXPECT_EQ(d->inputRing->deviceChannelCount, 2);
  EXPECT_EQ(d->outputRing->deviceChannelCount, 2);
  d->stop();
  // JACK is refused the limit although the card has 8 inputs, so the host API decides here and not
  // the channel count.
  auto jack = card(1, 1, "system");
  jack->hostApiType = paJACK;
  jack->maxChannels[0] = 8;
  EXPECT_FALSE(jack->offersStereoLimit(0));
}

TEST_F(SoundCardDevice, StartFailureText) {
  auto d = card(1, 1, "system");
  ASSERT_TRUE(openQuietly(*d));
  d->sampleRate.applied = 48000;
  pa_.startResult = paUnanticipatedHostError;
  pa_.hostText = "xrun";
  EXPECT_FALSE(d->start());
  EXPECT_STREQ(d->errorText, "Error starting (2 in, 2 out, srate 48000): N: xrun");
  // Unlike a failed open, a failed start keeps the channel counts and the rate in the text for
  // this error too.
  pa_.startResult = paInvalidSampleRate;
  EXPECT_FALSE(d->start());
  EXPECT_STREQ(d->errorText, "Error starting (2 in, 2 out, srate 48000): Invalid sample rate");
  d->stop();
}

TEST_F(SoundCardDevice, ClosingAnAlsaPluginDeviceRecordsTheTimeButNotARawOne) {
  // The time is expected for the ALSA device that has no hw address in its name. The raw hw card
  // and the JACK card must leave it untouched.
  struct Case {
    int32_t entry;
    const char* name;
    bool recorded;
  } cases[] = {
      {2, "default @ 48000Hz", true},
      {0, "HDA Intel PCH: ALC892 Analog (hw:0,0) @ 48000Hz", false},
      {1, "system @ 48000Hz", false},  // JACK
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = card(c.entry, c.entry, c.name);
    ASSERT_TRUE(openQuietly(*d));
    // The manager's stamp is cleared after the open, so a value left by an earlier close cannot
    // pass for this one.
    d->manager->lastStreamCloseTime = 0;
    const int64_t before = monotonicNowNs();
    EXPECT_TRUE(d->stop());
    const int64_t stamp = d->manager->lastStreamCloseTime.load();
    if (c.recorded) {
      EXPECT_GE(stamp, before);
    } else {
      EXPECT_EQ(stamp, 0);
    }
    EXPECT_EQ(d->stream, nullptr);
  }
}

// The look for a card the list lacks, through ALSA: a device configured in
// the user's ALSA settings (as the list names it) opens for playback and
// capture; a name ALSA does not know, or a card that is not there, does
// not. (A card another program holds needs a real card: it answers busy.)
TEST(SoundCardProbe, AnAlsaDeviceIsFoundByTheNameTheListGivesIt) {
  // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
  char folder[] = "/tmp/quillon-alsa-home-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string rc = std::string(folder) + "/.asoundrc";
  {
    FILE* f = std::fopen(rc.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // ALSA's null type needs no hardware and opens both ways, so the device exists on any machine
    // with ALSA's standard plugins.
    std::fputs("pcm.quillon_probe {\n  type null\n}\n", f);
    std::fclose(f);
  }
  const char* before = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string home = before != nullptr ? before : "";
  // ALSA finds the user's .asoundrc through HOME, so this has to come before the first lookup
  // below.
  setenv("HOME", folder, 1);
  const struct {
    const char* name;
    bool capture;
    bool found;
  } cases[] = {
      {"quillon_probe", false, true},
      {"quillon_probe", true, true},
      {"quillon_missing", false, false},
      {"Studio Card: Analog (hw:97,0)", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(soundCardCanBeHad(c.name, c.capture), c.found)
        << c.name << (c.capture ? " for capture" : " for playback");
  setenv("HOME", home.c_str(), 1);
  // The file goes first, because rmdir removes empty folders only.
  std::remove(rc.c_str());
  rmdir(folder);
}

TEST_F(SoundCardDevice, StopToleratesAStreamThatAlreadyStopped) {
  auto d = card(1, 1, "system");
  ASSERT_TRUE(openQuietly(*d));
  // PortAudio's answer that the stream is already stopped counts as success, and the close still
  // has to follow.
  pa_.stopResult = paStreamIsStopped;
  EXPECT_TRUE(d->stop());
  EXPECT_EQ(pa_.closes, 1);
  // A stream that fails to stop (its server is gone) is still closed and
  // given up: the failure is reported once, a second stop has nothing left.
  ASSERT_TRUE(openQuietly(*d));
  pa_.stopResult = paInternalError;
  EXPECT_FALSE(d->stop());
  EXPECT_EQ(pa_.closes, 2);
  pa_.stopResult = paNoError;
  // The close count stays at 2: the failed stop had already let go of the stream, so this one
  // makes no second close.
  EXPECT_TRUE(d->stop());
  EXPECT_EQ(pa_.closes, 2);
}

TEST_F(SoundCardDevice, AStreamWhoseServerWentAwayIsAbandonedNotClosed) {
  // A JACK card after its server's loss: neither the stop nor the close
  // (which would wait for the dead server) is called; the stream is given up
  // and the card opens a new one.
  auto jack = card(1, 1, "system");
  ASSERT_TRUE(openQuietly(*jack));
  pa_.serverLost = true;
  EXPECT_FALSE(jack->stop());
  EXPECT_EQ(pa_.abandons, 1);
  // Zero stops shows that the lost server is noticed before stopStream would be called, not after
  // it failed.
  EXPECT_EQ(pa_.stops, 0);
  EXPECT_EQ(pa_.closes, 0);
  EXPECT_EQ(jack->stream, nullptr);
  EXPECT_TRUE(jack->stop());
  EXPECT_EQ(pa_.abandons, 1);
  // A card of another host API is closed the usual way.
  auto alsa = card(0, 0, "HDA Intel PCH: ALC892 Analog (hw:0,0)");
  // serverLost is still set here, but the fake reports it for JACK alone, so this card goes
  // through the normal stop and close. The abandon count therefore stays at 1.
  ASSERT_TRUE(openQuietly(*alsa));
  EXPECT_TRUE(alsa->stop());
  EXPECT_EQ(pa_.abandons, 1);
  EXPECT_EQ(pa_.closes, 1);
}

TEST_F(SoundCardDevice, DriverCountsAreReportedAtStop) {
  auto d = card(1, 1, "system");
  ASSERT_TRUE(openQuietly(*d));
  float out[2 * 64];
  // Input and output flags add up in the same two counts. The first block gives one underflow, the
  // second one of each and the third one overflow, which makes 2 and 2.
  d->process(nullptr, out, 64, paOutputUnderflow);
  d->process(nullptr, out, 64, paInputUnderflow | paInputOverflow);
  d->process(nullptr, out, 64, paOutputOverflow);
  testing::internal::CaptureStderr();
  d->stop();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Warning: Soundcard saw 2 underflows and 2 overflows\n"),
            std::string::npos);
}

TEST_F(SoundCardDevice, IgnoredBlockSizeIsReportedOncePerReset) {
  auto d = card(1, 1, "system");
  // The blocks below have 256 frames, so the driver appears to ignore this request.
  d->blockSize.requested = 512;
  ASSERT_TRUE(openQuietly(*d));
  float out[2 * 256];
  testing::internal::CaptureStderr();
  d->process(nullptr, out, 256, 0);
  d->process(nullptr, out, 256, 0);
  // The second call has nothing new to tell. Both calls lie inside the capture, so a repeated line
  // would be found.
  d->reportDriverNotices();
  d->reportDriverNotices();
  std::string printed = testing::internal::GetCapturedStderr();
  const std::string line =
      "PortAudio ignored our requested blocksize of 512 and gave us 256 instead\n";
  ASSERT_NE(printed.find(line), std::string::npos) << printed;
  // Searches again from just past the first hit; finding nothing proves that the line was printed
  // once.
  EXPECT_EQ(printed.find(line, printed.find(line) + 1), std::string::npos) << printed;
  EXPECT_EQ(d->largestBlockSeen.load(), 256);

  // A block of 0 frames forgets the learnt size.
  d->process(nullptr, out, 0, 0);
  EXPECT_EQ(d->largestBlockSeen.load(), 0);
  EXPECT_EQ(d->blockSizeCallbacks.load(), 0);
  d->stop();
}

TEST_F(SoundCardDevice, OutputChannelsWithoutASourceAreSilent) {
  auto d = card(1, 1, "system");
  ASSERT_TRUE(openQuietly(*d));
  // Filled with NaN, which compares unequal to everything, so a sample that process() leaves
  // unwritten fails the check.
  std::vector<float> out(2 * 128, std::nanf(""));
  d->process(nullptr, out.data(), 128, 0);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  d->stop();
}

TEST_F(SoundCardDevice, InputBlocksAdvanceTheRing) {
  auto d = card(1, 1, "system");
  ASSERT_TRUE(openQuietly(*d));
  // 100 stereo frames are 200 interleaved samples. The write position counts frames, so two such
  // blocks move it to 200 and not to 400.
  std::vector<float> in(2 * 100, 0.25f);
  d->process(in.data(), nullptr, 100, 0);
  d->process(in.data(), nullptr, 100, 0);
  EXPECT_EQ(d->inputRing->writePos.load(), 200);
  EXPECT_TRUE(d->callbackSeen.load());
  d->stop();
}

TEST_F(SoundCardDevice, ClockSumsCoverTheLastTableOfBlocksAfterTheSkippedOnes) {
  auto d = card(1, 1, "system");
  d->raisePriority = false;
  // The device is never opened here, so the applied rate is set by hand for the blocks' nominal
  // length.
  d->sampleRate.applied = 48000;
  const int32_t n = 256;
  const double block = 256.0 / 48000.0;
  // The first 128 blocks are left out of the statistics, so the sums must still be 0 after them.
  for (int i = 0; i < 128; ++i) d->process(nullptr, nullptr, n, 0);
  EXPECT_EQ(d->nominalSeconds.load(), 0.0);
  for (int i = 0; i < 10; ++i) d->process(nullptr, nullptr, n, 0);
  // Ten blocks of 256 frames at 48 kHz are 10 * 5.333 ms = 53.3 ms.
  EXPECT_NEAR(d->nominalSeconds.load(), 10 * block, 1e-9);
  EXPECT_GT(d->measuredSeconds.load(), 0.0);
  // Past a full table the oldest pairs leave the sums.
  for (int i = 0; i < SCPortAudioDevice::kClockTableSize; ++i) d->process(nullptr, nullptr, n, 0);
  // The ten earlier pairs have been pushed out, so the sum is exactly one table long. The
  // tolerance is wider than above because adding and removing thousandths of a second over a table
  // collects rounding.
  EXPECT_NEAR(d->nominalSeconds.load(), SCPortAudioDevice::kClockTableSize * block, 1e-6);
}

TEST_F(SoundCardDevice, RetryNeedsTheCardInTheListAndResetsTheClockStatistics) {
  auto d = card(1, 1, "system");
  // A card that is not matched to a list entry must not be tried again.
  d->identified = false;
  EXPECT_FALSE(d->mayRetryOpen(monotonicNowNs()));
  d->identified = true;
  d->raisePriority = false;
  // Without a skip the two blocks below reach the statistics at once, so the reset has something
  // to clear.
  d->statsSkip = 0;
  d->process(nullptr, nullptr, 64, 0);
  d->process(nullptr, nullptr, 64, 0);
  EXPECT_TRUE(d->mayRetryOpen(monotonicNowNs()));
  // A permitted retry starts the statistics over: the skip is back at 128, the ratio at -1 and the
  // sums at 0. The call thus changes the device and is more than a question.
  EXPECT_EQ(d->statsSkip, 128);
  EXPECT_EQ(d->clockRatio, -1.0);
  EXPECT_EQ(d->nominalSeconds.load(), 0.0);
  EXPECT_FALSE(d->callbackSeen.load());
}

TEST_F(SoundCardDevice, RateAndLatencyCompatibility) {
  auto d = card(1, 1, "system");
  d->latencyMode = 1;
  d->latencyFrames = 256;
  InputTarget same, other, otherRate;
  same.sampleRate.requested = 48000;
  same.latencyMode.requested = 1;
  same.latencyFrames.requested = 256;
  other.sampleRate.requested = 48000;
  other.latencyMode.requested = 1;
  other.latencyFrames.requested = 512;
  otherRate.sampleRate.requested = 44100;
  EXPECT_TRUE(d->rateCompatible(&same));
  EXPECT_FALSE(d->rateCompatible(&otherRate));
  EXPECT_TRUE(d->latencyCompatible(&same));
  // A different latency fits only when every target of the device asks for it.
  d->inputRing->readers[0] = &same;
  EXPECT_FALSE(d->latencyCompatible(&other));
  d->inputRing->readers[0] = &other;
  EXPECT_TRUE(d->latencyCompatible(&other));
  // The targets are declared after the device and destroyed before it, so the ring must not keep a
  // pointer to one.
  d->inputRing->readers[0] = nullptr;
}

// The factory's sound-card kind over a scripted card list.
class SoundCardFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration has to come before the lookup, which finds the maker by its kind.
    registerSoundCardDevices();
    maker_ = deviceMakerFor(kSoundCardDevice);
    ASSERT_NE(maker_, nullptr);
    clearSoundCardList();
    // -1 means no entry, so no combined pair is set until a test names both halves.
    combinedFirst = -1;
    combinedSecond = -1;
  }
  void TearDown() override {
    clearSoundCardList();
    combinedFirst = -1;
    combinedSecond = -1;
  }
  static void setEntry(int32_t index, const char* name, int32_t type, const char* api, int32_t in,
                       int32_t out) {
    SoundCardInfo& e = soundCardList[index];
    // Resets the whole entry first, so nothing of a card that stood at this index earlier shows
    // through. The index is not checked against the list's size.
    e = SoundCardInfo{};
    e.hostApiType = type;
    e.maxInputChannels = in;
    e.maxOutputChannels = out;
    std::snprintf(e.deviceName, sizeof e.deviceName, "%s", name);
    std::snprintf(e.displayName, sizeof e.displayName, "%s (%s)", name, api);
    std::snprintf(e.label, sizeof e.label, "%s (%s)", name, api);
    e.valid = true;
  }
  // A target of record `record` selecting `selection` at 48 kHz.
  void select(int32_t record, int32_t selection, bool input) {
    settings_.recordIndex = record;
    settings_.isInput = input;
    // Both values are set, so a test does not depend on which one the maker reads.
    settings_.deviceSelection.applied = selection;
    settings_.deviceSelection.requested = selection;
    target_.deviceSelection.requested = selection;
    target_.sampleRate.requested = 48000;
  }
  std::unique_ptr<SCPortAudioDevice> create() {
    // The cast holds because maker_ was looked up for the sound card kind. The new device belongs
    // to the caller.
    std::unique_ptr<SCPortAudioDevice> d(
        static_cast<SCPortAudioDevice*>(maker_->create(target_, settings_)));
    d->state = kDeviceIdle;  // never opened on purpose
    return d;
  }

  const DeviceMaker* maker_ = nullptr;
  DeviceConfig settings_;
  InputTarget target_;
};

TEST_F(SoundCardFactory, CombinedPairIsNamedAfterBothEntries) {
  setEntry(0, "Alpha", paALSA, "ALSA", 2, 2);
  setEntry(3, "Beta", paALSA, "ALSA", 2, 2);
  // Selecting either half of the pair is meant to give one device that reads from the first entry
  // and writes to the second.
  combinedFirst = 0;
  combinedSecond = 3;
  select(2, 0, true);  // an input record: side flag 1
  auto d = create();
  EXPECT_EQ(d->inputEntry, 0);
  EXPECT_EQ(d->outputEntry, 3);
  EXPECT_STREQ(d->name(), "Combined input/output: Alpha (ALSA) / Beta (ALSA) @ 48000Hz");
  // An output record selecting the second entry gets the same pair.
  select(5, 3, false);
  EXPECT_TRUE(maker_->matches(*d, target_, settings_));
  // A single card is named after its entry.
  select(5, 0, false);
  auto single = create();
  EXPECT_STREQ(single->name(), "Alpha (ALSA) @ 48000Hz");
  EXPECT_TRUE(single->identified.load());
  EXPECT_TRUE(single->formatChanged());
}

TEST_F(SoundCardFactory, CardThatMovedInTheListIsFoundAgainByName) {
  setEntry(1, "USB Audio", paALSA, "ALSA", 2, 2);
  setEntry(2, "Other", paALSA, "ALSA", 2, 2);
  select(5, 1, false);
  auto d = create();
  // Cleared so that finding it set later proves that matches() raised it.
  d->formatChangedFlag = false;
  // The library restarted: the card is now entry 4.
  d->identified = false;
  clearSoundCardList();
  setEntry(2, "Other", paALSA, "ALSA", 2, 2);
  setEntry(4, "USB Audio", paALSA, "ALSA", 2, 2);
  select(5, 2, false);
  // Entry 2 exists but carries another name. The refusal must also leave the device unidentified,
  // so that a later call can still find its card.
  EXPECT_FALSE(maker_->matches(*d, target_, settings_));
  EXPECT_FALSE(d->identified.load());
  select(5, 4, false);
  // This match has effects: it marks the device identified, moves both its entries from 1 to 4 and
  // flags the format as changed.
  EXPECT_TRUE(maker_->matches(*d, target_, settings_));
  EXPECT_TRUE(d->identified.load());
  EXPECT_EQ(d->inputEntry, 4);
  EXPECT_EQ(d->outputEntry, 4);
  EXPECT_TRUE(d->formatChangedFlag);
  // Once identified, only the same entries at the same rate match.
  select(5, 2, false);
  EXPECT_FALSE(maker_->matches(*d, target_, settings_));
  select(5, 4, false);
  // The entry is right again, so the refusal comes from the rate alone.
  target_.sampleRate.requested = 44100;
  EXPECT_FALSE(maker_->matches(*d, target_, settings_));
}

TEST_F(SoundCardFactory, StereoLimitShapesChannelsAndMatching) {
  setEntry(0, "Multi", paALSA, "ALSA", 8, 8);
  setEntry(1, "system", paJACK, "JACK Audio Connection Kit", 8, 8);
  select(5, 0, false);
  settings_.limitToStereo = 1;
  auto limited = create();
  EXPECT_EQ(limited->inputRing->deviceChannelCount, 2);
  EXPECT_EQ(limited->outputRing->deviceChannelCount, 2);
  settings_.limitToStereo = 0;
  // The limit belongs to the device's identity where it is offered: one opened with 2 of 8
  // channels does not serve settings without the limit.
  EXPECT_FALSE(maker_->matches(*limited, target_, settings_));
  select(5, 1, false);
  settings_.limitToStereo = 1;
  auto jack = create();
  EXPECT_EQ(jack->outputRing->deviceChannelCount, 8);  // JACK offers no limit
  settings_.limitToStereo = 0;
  // The same change of setting is harmless here, since the JACK device had all 8 channels either
  // way.
  EXPECT_TRUE(maker_->matches(*jack, target_, settings_));

  // Without a device the list entry tells the channels.
  struct Case {
    int32_t selection, direction, channels;
    bool stereo;
  } cases[] = {{0, 0, 2, true}, {0, 1, 2, true}, {1, 0, 8, false}};
  for (const Case& c : cases) {
    settings_.deviceSelection.applied = c.selection;
    int32_t channels = -1;
    // Starts as the opposite of the expected answer, as channels starts at -1, so an output left
    // unwritten fails the check.
    bool stereo = !c.stereo;
    ASSERT_TRUE(maker_->describeUnbound(settings_, c.direction, &channels, &stereo));
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(stereo, c.stereo);
  }
}

}  // namespace
}  // namespace quillon
