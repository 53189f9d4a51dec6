// The FFmpeg device as the overseer drives it: command, pipes and child at
// open, failures with their texts, the restart of a silent input, and the
// clean-up at stop. Stand-in programs take FFmpeg's place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/devices/ffmpeg_device.h"
#include "audio_io/io_targets.h"
#include "audio_io_helpers.h"
#include "e2e_tone_fit.h"
#include "ffmpeg_test_support.h"
#include "runtime/messages.h"

namespace quillon {
namespace {

using ffmpeg_test::RuntimeFolder;
using ffmpeg_test::TempFolder;

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// A stand-in for FFmpeg: records its arguments (each ended by a zero byte)
// and, like an encoder, opens the file after "-i" for reading until it ends.
struct StandIn {
  TempFolder folder;
  std::string program = folder.file("ffmpeg-stand-in");
  std::string record = folder.file("argv.bin");
  StandIn() {
    std::ofstream(program) << ffmpeg_test::recordArgumentsScript(record)
                           << "while [ $# -gt 1 ]; do [ \"$1\" = -i ] && in=\"$2\"; shift; done\n"
                              "[ -p \"$in\" ] && exec cat \"$in\" > /dev/null\n"
                              "exit 0\n";
    chmod(program.c_str(), 0700);
  }
  // Waits for the record (the child writes it once it runs).
  Words arguments() const {
    for (int32_t i = 0; i < 300; ++i) {
      if (exists(record)) return ffmpeg_test::readArgumentRecord(record);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
};

// Opens the device the way the overseer does: the halves' channels first.
bool openWith(SCFFmpegDevice& device, int32_t inputChannels, int32_t outputChannels) {
  device.inputRing->channels.applied = inputChannels;
  device.outputRing->channels.applied = outputChannels;
  device.sampleRate.requested = 48000;
  return device.open();
}

TEST(FfmpegDevice, BuiltCommandsCarryOddPathsAsSingleLiteralArguments) {
  QL_SKIP_UNDER_EMULATOR();
  StandIn standIn;
  TempFolder runtime;
  RuntimeFolder folder(runtime.path.c_str());
  const std::string odd = runtime.file("a $HOME \"q\" `id` ;touch x; b.wav");
  struct Case {
    int32_t inputs;
    int32_t outputs;
  };
  for (const Case c : {Case{0, 2}, Case{2, 0}, Case{2, 2}}) {
    std::remove(standIn.record.c_str());
    FfmpegConfig config;
    config.ffmpegPath = standIn.program;
    config.inputAddress = odd;
    config.outputTarget = odd;
    config.codecIndex = 6;
    SCFFmpegDevice device(config);
    ASSERT_TRUE(openWith(device, c.inputs, c.outputs)) << device.errorText;
    Words expected = buildFfmpegCommand(config, 48000, c.inputs, c.outputs);
    for (std::string& word : expected) {
      if (word == "{OUT1}") word = device.outPipePath();
      if (word == "{IN1}") word = device.inPipePath();
    }
    const Words arguments = standIn.arguments();
    EXPECT_EQ(arguments, Words(expected.begin() + 1, expected.end()));
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), odd),
              c.inputs > 0 && c.outputs > 0 ? 3 : 1);
    EXPECT_EQ(device.outPipePath().rfind(runtime.path + "/corvane_audio_out_", 0), 0u);
    EXPECT_EQ(device.inPipePath().rfind(runtime.path + "/corvane_audio_in_", 0), 0u);
    device.stop();
    EXPECT_FALSE(exists(device.outPipePath()));
    EXPECT_FALSE(exists(device.inPipePath()));
    EXPECT_FALSE(exists(runtime.file("x")));
  }
}

// Local files and encoders run on the host's clock, so two such devices
// never follow each other; a received stream brings a clock of its own.
TEST(FfmpegDevice, DevicesOnTheHostsClockShareOneClockId) {
  struct Case {
    const char* input;
    bool fullCommand;
    bool hostClock;
  } cases[] = {
      {"", false, true},
      {"/music/in.wav", false, true},
      {"file:in.flac", false, true},
      {"in.wav", false, true},
      {"http://192.0.2.1:8000/live", false, false},
      {"srt://192.0.2.1:9000", false, false},
      {"/music/in.wav", true, false},
  };
  for (const Case& c : cases) {
    FfmpegConfig config;
    config.inputAddress = c.input;
    config.useFullCommand = c.fullCommand;
    SCFFmpegDevice device(config);
    EXPECT_EQ(device.clockId == kHostClockId, c.hostClock) << c.input << " " << c.fullCommand;
    EXPECT_EQ(device.clockId == -1, !c.hostClock) << c.input;
  }
}

TEST(FfmpegDevice, FullCommandLineIsSplitAndBothOut1MarksAreReplaced) {
  QL_SKIP_UNDER_EMULATOR();
  StandIn standIn;
  TempFolder runtime;
  RuntimeFolder folder(runtime.path.c_str());
  FfmpegConfig config;
  config.useFullCommand = true;
  config.command = standIn.program + " -i 'in put.wav' {OUT1} -f s16le tee:{OUT1}";
  SCFFmpegDevice device(config);
  ASSERT_TRUE(openWith(device, 2, 0)) << device.errorText;
  EXPECT_EQ(standIn.arguments(), (Words{"-i", "in put.wav", device.outPipePath(), "-f", "s16le",
                                        "tee:" + device.outPipePath()}));
  // The user's line stays as it was.
  EXPECT_EQ(device.config.command, standIn.program + " -i 'in put.wav' {OUT1} -f s16le tee:{OUT1}");
  device.stop();
}

TEST(FfmpegDevice, PipesGoIntoAPrivateFolderWithoutARuntimeFolder) {
  QL_SKIP_UNDER_EMULATOR();
  StandIn standIn;
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    RuntimeFolder folder(value);
    FfmpegConfig config;
    config.ffmpegPath = standIn.program;
    config.inputAddress = "in.wav";
    SCFFmpegDevice device(config);
    ASSERT_TRUE(openWith(device, 2, 0)) << device.errorText;
    const std::string path = device.outPipePath();
    const std::string dir = path.substr(0, path.rfind('/'));
    EXPECT_EQ(dir.rfind("/tmp/", 0), 0u);
    EXPECT_NE(dir, "/tmp");
    struct stat info {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    device.stop();
    EXPECT_FALSE(exists(dir));
  }
}

TEST(FfmpegDevice, OpenFailuresSayWhatIsWrong) {
  QL_SKIP_UNDER_EMULATOR();
  TempFolder runtime;
  RuntimeFolder folder(runtime.path.c_str());
  // A regular file where the read pipe belongs.
  std::ofstream(runtime.file("corvane_audio_out_0000000000000042.pcm")) << "x";
  struct Case {
    const char* command;  // full command line
    int32_t inputs;
    int32_t outputs;
    std::string text;
  };
  const Case cases[] = {
      {"ffmpeg -i x -f s16le out.raw", 2, 0, "No {OUT1} output pipe given in the command line."},
      {"ffmpeg -f s16le -i x out.wav", 0, 2, "No {IN1} input pipe given in the command line."},
      {"ffmpeg -i 'x {OUT1}", 2, 0, "The FFmpeg command line has a quote that is never closed."},
      {"   ", 2, 0, "The FFmpeg command line is empty."},
      {"/bin/true {OUT1}", 2, 0,
       "Failed to create read pipe (" + runtime.file("corvane_audio_out_0000000000000042.pcm") +
           ")"},
  };
  for (const Case& c : cases) {
    FfmpegConfig config;
    config.useFullCommand = true;
    config.command = c.command;
    SCFFmpegDevice device(config);
    device.fixedPipeId = "0000000000000042";
    EXPECT_FALSE(openWith(device, c.inputs, c.outputs)) << c.command;
    EXPECT_STREQ(device.errorText, c.text.c_str()) << c.command;
    EXPECT_EQ(device.childPid(), 0) << c.command;
    device.stop();
  }
  // The stop after a failed open leaves what it did not make alone.
  EXPECT_TRUE(exists(runtime.file("corvane_audio_out_0000000000000042.pcm")));
}

TEST(FfmpegDevice, EncoderThatNeverOpensItsInputFailsTheOpenAfterEightSeconds) {
  QL_SKIP_UNDER_EMULATOR();
  TempFolder runtime;
  RuntimeFolder folder(runtime.path.c_str());
  FfmpegConfig config;
  config.useFullCommand = true;
  config.command = "sleep 30 {IN1}";  // never reads its pipe
  SCFFmpegDevice device(config);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(openWith(device, 0, 2));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(8000));
  EXPECT_LT(took, std::chrono::milliseconds(9500));
  EXPECT_STRNE(device.errorText, "");
  device.stop();
  EXPECT_EQ(device.childPid(), 0);
}

// Twenty times the monotonic clock: the reader's 8 s pass in 0.4 s.
int64_t fastClock() { return monotonicNowNs() * 20; }

TEST(FfmpegDevice, SilentInputIsRestartedWithANewChild) {
  QL_SKIP_UNDER_EMULATOR();
  TempFolder runtime;
  RuntimeFolder folder(runtime.path.c_str());
  FfmpegConfig config;
  config.useFullCommand = true;
  // Opens nothing and writes nothing, and runs on: to the device it is an
  // FFmpeg that never returns a sample. (The pipe's path is its argument,
  // unused: "sleep 30 {OUT1}" ended at once on the path, which the device
  // now sees as an FFmpeg that ended.)
  config.command = "/bin/sh -c 'exec sleep 30' {OUT1}";
  SCFFmpegDevice device(config);
  device.clock = fastClock;
  const int32_t before = pendingMessage.counter.load();
  ASSERT_TRUE(openWith(device, 2, 0)) << device.errorText;
  const pid_t first = device.childPid();
  EXPECT_GT(first, 0);
  ASSERT_TRUE(device.start());
  for (int32_t i = 0; i < 300 && device.restartCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(device.restartCount(), 1);
  EXPECT_NE(device.childPid(), first);
  EXPECT_GT(device.childPid(), 0);
  EXPECT_GT(pendingMessage.counter.load(), before);
  EXPECT_NE(std::strstr(pendingMessage.text, "FFmpeg has not returned any samples. Please check"),
            nullptr)
      << pendingMessage.text;
  EXPECT_FALSE(device.liveInput());
  EXPECT_EQ(deviceStatusCode(device, false), -5);
  EXPECT_GT(device.framesDelivered(), 0);  // silence at the clock's pace meanwhile
  const auto start = std::chrono::steady_clock::now();
  device.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(device.childPid(), 0);
  EXPECT_FALSE(exists(device.outPipePath()));
}

// Twice the monotonic clock: the paced part of a test stream goes twice as fast.
int64_t doubleClock() { return monotonicNowNs() * 2; }

TEST(FfmpegDevice, StreamWrittenIn4093ByteWritesArrivesWholeInTheInputRing) {
  QL_SKIP_UNDER_EMULATOR();
  // A stand-in that writes numbered frames into its pipe 4,093 bytes at a
  // time (never a whole number of frames) and then stays, as a stream that
  // stalls would.
  TempFolder runtime;
  RuntimeFolder folder(runtime.path.c_str());
  constexpr int32_t kFrames = 250000;
  const std::string frames = runtime.file("frames.pcm");
  {
    std::ofstream out(frames, std::ios::binary);
    for (int32_t k = 0; k < kFrames; ++k) {
      const int16_t pair[2] = {static_cast<int16_t>(static_cast<uint16_t>(k * 7)),
                               static_cast<int16_t>(static_cast<uint16_t>(~(k * 13)))};
      out.write(reinterpret_cast<const char*>(pair), sizeof pair);
    }
  }
  FfmpegConfig config;
  config.useFullCommand = true;
  // The pre-buffer in one go (so no restart comes first, however busy the
  // machine), then the rest a block at a time a few milliseconds apart, so the
  // device's reads see the blocks one by one and end inside frames. One
  // process writes them all: a program started per block (as a shell loop
  // of dd would) falls behind the doubled clock on a loaded machine, and
  // the underrun it causes would end the stream early.
  constexpr int32_t kFirstBlocks = 200000 * 4 / 4093;
  config.command = "python3 -c 'import os, sys, time; b = 4093; d = open(\"" + frames +
                   "\", \"rb\").read(); fd = os.open(sys.argv[1], os.O_WRONLY); "
                   "n = " +
                   std::to_string(kFirstBlocks) +
                   "; [os.write(fd, d[i * b:(i + 1) * b]) for i in "
                   "range(n)]; [(os.write(fd, d[i * b:(i + 1) * b]), time.sleep(0.002)) for i in "
                   "range(n, len(d) // b + 1)]; time.sleep(30)' {OUT1}";
  SCFFmpegDevice device(config);
  device.clock = doubleClock;
  ASSERT_TRUE(openWith(device, 2, 0)) << device.errorText;
  DeviceInputRing& ring = *device.inputRing;
  const int32_t size = ring.size;
  ASSERT_GT(size, kFrames);
  for (int32_t j = 0; j < 2; ++j) {
    ring.channelInUse[j] = {true, true};
    ring.channelUsers[j] = {1, 1};
    ring.channelBuffer[j] = static_cast<float*>(std::calloc(size, sizeof(float)));
    ring.channelBufferBytes[j] = size * static_cast<int32_t>(sizeof(float));
  }
  ASSERT_TRUE(device.start());
  // Pre-buffering, the surplus at once, the rest at the (doubled) clock,
  // then the underrun: silence again.
  bool wasLive = false;
  for (int32_t i = 0; i < 10000; ++i) {
    wasLive = wasLive || device.liveInput();
    if (wasLive && !device.liveInput()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  device.stop();
  ASSERT_TRUE(wasLive);
  // Every frame in the ring that is not silence must be one of the stream's
  // frames, with both of its samples: 7 is odd, so the left sample names k.
  int32_t audio = 0;
  int32_t breaks = 0;
  int32_t previous = -1;
  for (int32_t i = 0; i < size; ++i) {
    const int32_t at = (ring.writePos.load() + i) & (size - 1);
    const float left = ring.channelBuffer[0][at];
    const float right = ring.channelBuffer[1][at];
    if (left == 0.0f && right == 0.0f) {
      previous = -1;
      continue;
    }
    const uint16_t k =
        static_cast<uint16_t>(static_cast<uint16_t>(static_cast<int16_t>(left)) *
                              static_cast<uint16_t>(28087));  // 7 x 28087 = 1 mod 2^16
    ASSERT_EQ(static_cast<int16_t>(right), static_cast<int16_t>(static_cast<uint16_t>(~(k * 13))))
        << "frame " << i << " of the ring";
    if (previous >= 0 && k != static_cast<uint16_t>(previous + 1)) ++breaks;
    previous = k;
    ++audio;
  }
  EXPECT_GT(audio, kFrames - 20000);  // the oldest may be overwritten by the silence after
  EXPECT_EQ(breaks, 0);
}

TEST(FfmpegDevice, EncodedFileHoldsEverythingSentAndIsCompleteAfterTheStop) {
  QL_SKIP_UNDER_EMULATOR();
  // An output target holding one second of a 1 kHz tone above its
  // threshold: the writer waits until the target is ready, then sends
  // exactly that second to FFmpeg, and the stop lets FFmpeg finish the file.
  TempFolder runtime;
  RuntimeFolder folder(runtime.path.c_str());
  constexpr int32_t kRate = 48000;
  constexpr int32_t kLength = 2 * kRate;
  constexpr int32_t kThreshold = 256;
  constexpr int32_t kTone = kRate;
  OutputTarget target;
  target.ok = true;
  OutputBuffer& buffer = target.current();
  buffer.length = kLength;
  buffer.fillThreshold = kThreshold;
  for (int32_t channel = 0; channel < 2; ++channel) {
    buffer.samples[channel] = static_cast<float*>(std::calloc(kLength, sizeof(float)));
    buffer.sampleCapacity[channel] = kLength;
    buffer.flags[channel] = static_cast<uint8_t*>(std::calloc(kLength, 1));
    buffer.flagCapacity[channel] = kLength;
    buffer.channelEnabled[channel] = 1;
    for (int32_t i = 0; i < kTone; ++i) {
      buffer.samples[channel][i] =
          static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1000.0 * i / kRate + channel));
    }
  }
  buffer.writeIndex = kTone + kThreshold;

  const std::string wav = runtime.file("out.wav");
  FfmpegConfig config;
  config.outputTarget = wav;
  config.codecIndex = 6;  // PCM/WAVE 16 bit
  SCFFmpegDevice device(config);
  device.outputRing->channelSource[0] = {&target, &target};
  device.outputRing->channelSource[1] = {&target, &target};
  ASSERT_TRUE(openWith(device, 0, 2)) << device.errorText;
  ASSERT_TRUE(device.start());
  // No block has reached the target yet, then its start is not aligned:
  // either way nothing is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(device.framesSent(), 0);
  buffer.data = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(device.framesSent(), 0);
  buffer.active = true;  // aligned: the device takes from the start
  for (int32_t i = 0; i < 500 && device.framesSent() < kTone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(device.framesSent(), kTone);
  EXPECT_TRUE(device.writeOk());
  EXPECT_EQ(deviceStatusCode(device, true), -4);
  device.stop();

  tone_fit::Wav file;
  ASSERT_TRUE(tone_fit::readWav(wav, file));
  EXPECT_TRUE(file.complete);
  EXPECT_EQ(file.rate, kRate);
  ASSERT_EQ(file.channels, 2);
  ASSERT_EQ(file.samples[0].size(), static_cast<size_t>(kTone));
  for (int32_t channel = 0; channel < 2; ++channel) {
    const tone_fit::SineFit fit =
        tone_fit::fitSine(file.samples[channel].data(), kTone, kRate, 1000.0);
    EXPECT_NEAR(fit.frequency, 1000.0, 0.01);
    EXPECT_NEAR(fit.amplitude, 0.25, 0.001);
    EXPECT_LT(fit.residualDb, -80.0);  // 16-bit truncation is all that is added
  }
}

TEST(FfmpegDevice, StatusTextCarriesTheStreamTitleOnceSeen) {
  QL_SKIP_UNDER_EMULATOR();
  TempFolder runtime;
  RuntimeFolder folder(runtime.path.c_str());
  FfmpegConfig config;
  config.useFullCommand = true;
  config.command =
      "/bin/sh -c 'printf \"x\\nStreamTitle     : Night Drive\\r\\n\" >&2; sleep 30' "
      "{OUT1}";
  SCFFmpegDevice device(config);
  char status[300];
  std::memset(status, 7, sizeof status);
  EXPECT_TRUE(device.statusText(status, sizeof status));
  EXPECT_EQ(status[0], 0);
  ASSERT_TRUE(openWith(device, 2, 0)) << device.errorText;
  for (int32_t i = 0; i < 200; ++i) {
    device.statusText(status, sizeof status);
    if (status[0] != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status[0], 1);
  EXPECT_STREQ(status + 1, "Night Drive");
  device.stop();
  device.statusText(status, sizeof status);
  EXPECT_EQ(status[0], 0);
}

}  // namespace
}  // namespace quillon
