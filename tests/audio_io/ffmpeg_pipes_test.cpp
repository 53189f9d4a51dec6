// The FFmpeg device's pipes: named pipes, the read buffer's partial frames,
// the jitter ring, the reader's pacing on an injected clock, the writer's
// measure, and the child process started without a shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/devices/ffmpeg_pipes.h"
#include "audio_io/devices/ffmpeg_process.h"
#include "audio_io/fifo_folder.h"
#include "ffmpeg_test_support.h"

namespace quillon {
namespace {

using ffmpeg_test::RuntimeFolder;
using ffmpeg_test::TempFolder;

// A frame whose two samples name its position, so a lost or shifted byte
// shows in every frame after it.
int16_t leftOf(int64_t k) { return static_cast<int16_t>(static_cast<uint16_t>(k * 7)); }
int16_t rightOf(int64_t k) { return static_cast<int16_t>(static_cast<uint16_t>(~(k * 13))); }

std::vector<uint8_t> numberedFrames(int64_t first, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * kPipeFrameBytes);
  for (int64_t i = 0; i < count; ++i) {
    putPcm16(&bytes[i * 4], leftOf(first + i));
    putPcm16(&bytes[i * 4 + 2], rightOf(first + i));
  }
  return bytes;
}

// ---------------------------------------------------------------------------
TEST(FfmpegPipes, ReadsEndingInsideAFrameLoseNoByte) {
  // The writer hands over 4,093 bytes at a time (a write the kernel may
  // split, and never a whole number of frames): every frame must still
  // arrive whole, in order, with its own channels. Each write waits until
  // the reader has taken the one before: a slow reader (a loaded machine,
  // a sanitizer) would otherwise find the pipe full, 64 KiB, whole frames
  // only, and never read inside a frame.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  constexpr int64_t kFrames = 100000;
  const std::vector<uint8_t> bytes = numberedFrames(0, kFrames);
  std::atomic<size_t> taken{0};
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size(); at += 4093) {
      const size_t n = std::min<size_t>(4093, bytes.size() - at);
      ASSERT_EQ(write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (taken.load() < at + n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    close(fds[1]);
  });
  PipeReadBuffer buffer;
  int64_t frames = 0;
  bool sawPartialFrame = false;
  for (;;) {
    const int64_t got = buffer.readFrom(fds[0]);
    if (got <= 0) break;
    sawPartialFrame = sawPartialFrame || buffer.carriedBytes() != 0;
    for (int32_t i = 0; i < buffer.frames(); ++i, ++frames) {
      const uint8_t* frame = buffer.frame(i);
      ASSERT_EQ(pcm16At(frame), leftOf(frames)) << "frame " << frames;
      ASSERT_EQ(pcm16At(frame + 2), rightOf(frames)) << "frame " << frames;
    }
    buffer.consume(buffer.frames());
    taken.store(static_cast<size_t>(frames) * kPipeFrameBytes +
                static_cast<size_t>(buffer.carriedBytes()));
  }
  writer.join();
  close(fds[0]);
  EXPECT_EQ(frames, kFrames);
  EXPECT_TRUE(sawPartialFrame);
}

TEST(FfmpegPipes, JitterRingKeepsOrderAcrossItsEndAndOneFrameFree) {
  JitterRing ring;
  ring.reset(kPipeFrameBytes);
  const int32_t capacity = JitterRing::kBytes / kPipeFrameBytes - 1;
  EXPECT_EQ(ring.fill(), 0);
  EXPECT_EQ(ring.room(), capacity);
  std::vector<uint8_t> out(300000 * 4);
  int64_t written = 0;
  int64_t read = 0;
  // Steps of odd sizes walk the positions over the ring's end many times.
  for (int32_t round = 0; round < 40; ++round) {
    const int32_t n = 150001 + round * 977;
    const std::vector<uint8_t> in = numberedFrames(written, n);
    const int32_t put = ring.put(in.data(), n);
    written += put;
    const int32_t take = ring.take(out.data(), n - 3);
    for (int32_t i = 0; i < take; ++i) {
      ASSERT_EQ(pcm16At(&out[i * 4]), leftOf(read + i));
      ASSERT_EQ(pcm16At(&out[i * 4 + 2]), rightOf(read + i));
    }
    read += take;
    EXPECT_EQ(ring.fill(), written - read);
  }
  // Filling up stops one frame short of the ring.
  const std::vector<uint8_t> big = numberedFrames(0, capacity);
  ring.reset(kPipeFrameBytes);
  EXPECT_EQ(ring.put(big.data(), capacity), capacity);
  EXPECT_EQ(ring.room(), 0);
  EXPECT_EQ(ring.put(big.data(), 1), 0);
  EXPECT_EQ(ring.fill(), capacity);
}

TEST(FfmpegPipes, FloatToPcm16TruncatesAndHoldsTheRange) {
  const std::pair<float, int16_t> cases[] = {
      {0.0f, 0},
      {0.5f, 16384},
      {-0.5f, -16384},
      {1.0f, 32767},
      {-1.0f, -32768},
      {2.0f, 32767},
      {-3.0f, -32768},
      {1.9f / 32768.0f, 1},
      {-1.9f / 32768.0f, -1},
      {32766.9f / 32768.0f, 32766},
  };
  for (const auto& [x, expected] : cases) EXPECT_EQ(floatToPcm16(x), expected) << x;
  EXPECT_EQ(floatToPcm16(std::nanf("")), -32768);
}

TEST(FfmpegPipes, PipeServerMakesFifosAndRefusesOtherFiles) {
  TempFolder folder;
  bool ok = false;
  const std::string fifo = folder.file("p.pcm");
  EXPECT_EQ(makePipeServer(fifo.c_str(), true, &ok), -1);
  EXPECT_TRUE(ok);
  struct stat info {};
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  const int fd = makePipeServer(fifo.c_str(), false, &ok);  // the FIFO exists: reused
  EXPECT_TRUE(ok);
  EXPECT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // With a reader the writer connects at once.
  int writeFd = -1;
  bool timedOut = false;
  EXPECT_TRUE(connectPipeWriter(&writeFd, fifo.c_str(), 500, &timedOut));
  close(writeFd);
  close(fd);

  const std::string plain = folder.file("plain.pcm");
  std::ofstream(plain) << "x";
  EXPECT_EQ(makePipeServer(plain.c_str(), false, &ok), -1);
  EXPECT_FALSE(ok);

  // No reader ever comes: the writer gives up after its time-out.
  const std::string lonely = folder.file("lonely.pcm");
  makePipeServer(lonely.c_str(), true, &ok);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connectPipeWriter(&writeFd, lonely.c_str(), 300, &timedOut));
  EXPECT_TRUE(timedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(FfmpegPipes, WriteAllFailsOnAClosedPipeAndMarksGoodWrites) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  std::atomic<bool> ok{false};
  const std::vector<uint8_t> bytes = numberedFrames(0, 1000);
  EXPECT_TRUE(writeAll(fds[1], bytes.data(), bytes.size(), &ok));
  EXPECT_TRUE(ok.load());
  EXPECT_TRUE(writeAll(fds[1], bytes.data(), 0, &ok));
  close(fds[0]);
  ok = false;
  EXPECT_FALSE(writeAll(fds[1], bytes.data(), bytes.size(), &ok));
  EXPECT_FALSE(ok.load());
  close(fds[1]);
}

TEST(FfmpegPipes, FifoFolderIsPrivateWithoutARuntimeFolder) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    RuntimeFolder runtime(value);
    FifoFolder folder;
    std::string error;
    ASSERT_TRUE(folder.prepare(error)) << error;
    EXPECT_EQ(folder.path().rfind("/tmp/", 0), 0u);
    EXPECT_NE(folder.path(), "/tmp");
    struct stat info {};
    ASSERT_EQ(stat(folder.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());
    const std::string made = folder.path();
    folder.release();
    EXPECT_NE(stat(made.c_str(), &info), 0);
  }
  TempFolder users;
  RuntimeFolder runtime(users.path.c_str());
  {
    FifoFolder folder;
    std::string error;
    ASSERT_TRUE(folder.prepare(error));
    EXPECT_EQ(folder.path(), users.path);
    EXPECT_FALSE(folder.ownsFolder());
  }
  struct stat info {};
  EXPECT_EQ(stat(users.path.c_str(), &info), 0);  // never removed: it is the user's
}

// ---------------------------------------------------------------------------
// The reader on an injected clock: each sleep moves the clock, each pass
// adds 10 ms of its own. The descriptor is offered only while bytes are
// waiting, which is how a stalled stream looks to the reader.
struct FakeReaderHost : ReaderHost {
  int64_t now = 1000000000;
  int fd = -1;
  bool stopFlag = false;
  bool stoppingFlag = false;
  bool restartFlag = false;
  int32_t restartRequests = 0;
  int32_t rate = 48000;
  std::vector<int16_t> audio;  // interleaved
  int64_t silenceFrames = 0;
  int32_t largestAudioBlock = 0;
  std::vector<std::string> posted;
  bool live = false;

  int64_t nowNs() override { return now; }
  void sleepMs(int32_t ms) override { now += ms * 1000000LL; }
  bool stopRequested() override { return stopFlag; }
  bool stopping() override { return stoppingFlag; }
  int readDescriptor() override {
    int waiting = 0;
    if (fd >= 0 && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) return fd;
    return -1;
  }
  bool restartPending() override { return restartFlag; }
  void requestRestart() override {
    restartFlag = true;
    ++restartRequests;
  }
  bool childEnded() override { return ended; }
  bool ended = false;  // the FFmpeg of the try has ended
  int32_t clockRate() override { return rate; }
  void deliver(const uint8_t* frames, int32_t count) override {
    if (frames == nullptr) {
      silenceFrames += count;
      return;
    }
    largestAudioBlock = std::max(largestAudioBlock, count);
    for (int32_t i = 0; i < 2 * count; ++i) audio.push_back(pcm16At(frames + 2 * i));
  }
  void setLiveInput(bool value) override { live = value; }
  void postUser(const char* text) override { posted.push_back(text); }
  bool outputTargetLevel(int32_t* fill, int32_t* threshold) override {
    if (!hasTarget) return false;
    *fill = targetFill;
    *threshold = targetThreshold;
    return true;
  }
  int32_t linkedLatency() override { return latency; }
  void setNeedsReopen() override { needsReopen = true; }

  bool hasTarget = false;
  int32_t targetFill = 0;
  int32_t targetThreshold = 0;
  int32_t latency = 0;
  bool needsReopen = false;

  bool pass(FfmpegReader& reader) {
    now += 10000000;
    return reader.pass(*this);
  }
  int32_t count(const char* text) const {
    return static_cast<int32_t>(std::count(posted.begin(), posted.end(), std::string(text)));
  }
  void expectAudioIsNumbered(int64_t frames) const {
    ASSERT_EQ(static_cast<int64_t>(audio.size()), 2 * frames);
    for (int64_t k = 0; k < frames; ++k) {
      ASSERT_EQ(audio[2 * k], leftOf(k)) << k;
      ASSERT_EQ(audio[2 * k + 1], rightOf(k)) << k;
    }
  }
};

constexpr const char* kNothingYet =
    "Stream/file input: FFmpeg has not returned any samples. Please check your settings. "
    "Restarting it now.";
constexpr const char* kNothingLately =
    "Stream/file input: FFmpeg has not returned any samples for some time. Restarting it now.";
constexpr const char* kUnderrun = "Stream/fie (FFmpeg) device: Buffer underrun occurred";

// A pipe big enough to hold a test's whole stream ahead of the reader.
struct BigPipe {
  int fds[2] = {-1, -1};
  BigPipe() {
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_GE(fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  }
  ~BigPipe() {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  void put(int64_t first, int64_t count) {
    const std::vector<uint8_t> bytes = numberedFrames(first, count);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

TEST(FfmpegReader, SilentSourceGivesClockPacedSilenceThenARestartAfterEightSeconds) {
  FakeReaderHost host;
  FfmpegReader reader;
  reader.reset(false, host.now);
  const int64_t start = host.now;
  while (host.restartRequests == 0) {
    ASSERT_TRUE(host.pass(reader));
    ASSERT_LT(host.now - start, 9000000000LL);
  }
  const double seconds = static_cast<double>(host.now - start) * 1e-9;
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, 8.1);
  EXPECT_EQ(host.count(kNothingYet), 1);
  EXPECT_TRUE(host.audio.empty());
  EXPECT_FALSE(host.live);
  // Silence came at the clock's pace: 48 frames a millisecond, within a pass.
  EXPECT_NEAR(static_cast<double>(host.silenceFrames), 48000.0 * seconds, 48.0 * 60);
}

TEST(FfmpegReader, StalledStreamPlaysOutUnderrunsAndRestartsEightSecondsLater) {
  FakeReaderHost host;
  BigPipe pipe;
  host.fd = pipe.fds[0];
  constexpr int64_t kFrames = 250000;
  pipe.put(0, kFrames);
  FfmpegReader reader;
  reader.reset(false, host.now);
  int64_t underrunAt = -1;
  while (host.restartRequests == 0) {
    ASSERT_TRUE(host.pass(reader));
    if (underrunAt < 0 && host.count(kUnderrun) == 1) underrunAt = host.now;
    ASSERT_LT(host.now, 40000000000LL);
  }
  ASSERT_GT(underrunAt, 0);
  EXPECT_EQ(host.count(kUnderrun), 1);
  EXPECT_EQ(host.count(kNothingLately), 1);
  EXPECT_EQ(host.count(kNothingYet), 0);
  const double silentSeconds = static_cast<double>(host.now - underrunAt) * 1e-9;
  EXPECT_GT(silentSeconds, 8.0);
  EXPECT_LT(silentSeconds, 8.1);
  // Every frame that came was played, once, in order.
  host.expectAudioIsNumbered(kFrames);
}

constexpr const char* kBack = "Stream/file input: FFmpeg returns samples again.";

// A source that is gone (each FFmpeg ends at once: a removed file, a
// stopped server) is tried 1 s, 2 s, 4 s ... 30 s apart, said once; once
// it is there again the next try plays within a second (FFmpeg reading a
// file in real time after its first burst) and says so once.
TEST(FfmpegReader, GoneSourceIsRetriedWithTheBackOffAndPlaysSoonAfterItIsBack) {
  FakeReaderHost host;
  host.ended = true;
  FfmpegReader reader;
  reader.reset(false, host.now);
  std::vector<int64_t> tries{host.now};
  // 100 s of tries that fail, the source back at 95 s.
  const int64_t backAt = host.now + 95000000000LL;
  while (host.now < backAt) {
    ASSERT_TRUE(host.pass(reader));
    if (host.restartFlag) {
      host.restartFlag = false;  // the new FFmpeg, ended again
      tries.push_back(host.now);
    }
  }
  std::vector<double> gaps;
  for (size_t i = 1; i < tries.size(); ++i)
    gaps.push_back(std::round(static_cast<double>(tries[i] - tries[i - 1]) * 1e-8) / 10.0);
  EXPECT_EQ(gaps, (std::vector<double>{1.0, 2.0, 4.0, 8.0, 16.0, 30.0, 30.0})) << tries.size();
  EXPECT_EQ(host.count(kNothingYet), 1);
  EXPECT_TRUE(reader.sourceGone());
  EXPECT_TRUE(host.audio.empty());

  // The next try finds the source: a burst of 1.25 s, then real time.
  BigPipe pipe;
  host.ended = false;
  host.fd = pipe.fds[0];
  while (!host.restartFlag) ASSERT_TRUE(host.pass(reader));
  host.restartFlag = false;
  const int64_t found = host.now;
  EXPECT_NEAR(static_cast<double>(found - tries.back()) * 1e-9, 30.0, 0.1);
  int64_t put = 60000;
  pipe.put(0, put);
  while (host.audio.empty() && host.now - found < 3000000000LL) {
    const int64_t due = 60000 + (host.now - found) * 48 / 1000000;
    if (due > put) {
      pipe.put(put, due - put);
      put = due;
    }
    ASSERT_TRUE(host.pass(reader));
  }
  EXPECT_LT(static_cast<double>(host.now - found) * 1e-9, 1.0);
  EXPECT_FALSE(reader.sourceGone());
  EXPECT_EQ(host.count(kBack), 1);
  EXPECT_EQ(host.count(kNothingYet), 1);
  EXPECT_TRUE(host.live);
}

TEST(FfmpegReader, SurplusAboveTheTargetIsHandedOverInBoundedSteps) {
  TempFolder folder;
  const std::string path = folder.file("burst.pcm");
  constexpr int64_t kFrames = 450000;
  {
    const std::vector<uint8_t> bytes = numberedFrames(0, kFrames);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  FakeReaderHost host;
  host.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(host.fd, 0);
  FfmpegReader reader;
  reader.reset(false, host.now);
  for (int32_t i = 0; i < 20; ++i) ASSERT_TRUE(host.pass(reader));
  close(host.fd);
  // 20 passes are 0.2 s of clock: apart from that, only the surplus above
  // 192,000 frames was handed over, never more than 66,048 at once.
  EXPECT_EQ(host.largestAudioBlock, FfmpegReader::kMaxTakeFrames);
  const int64_t handed = static_cast<int64_t>(host.audio.size()) / 2;
  EXPECT_GE(handed, kFrames - FfmpegReader::kTargetFrames);
  EXPECT_LE(handed, kFrames - FfmpegReader::kTargetFrames + 48 * 200);
  EXPECT_GE(reader.fill(), FfmpegReader::kTargetFrames - 48 * 200);
  host.expectAudioIsNumbered(handed);
}

TEST(FfmpegReader, SourceAtTheClockRateHoldsTheBufferAtItsTarget) {
  FakeReaderHost host;
  BigPipe pipe;
  host.fd = pipe.fds[0];
  int64_t written = 200000;
  pipe.put(0, written);
  FfmpegReader reader;
  reader.reset(false, host.now);
  int32_t passes = 0;
  while (reader.waiting()) {
    ASSERT_TRUE(host.pass(reader));
    ASSERT_LT(++passes, 100);
  }
  // At exactly the clock (480 frames per 10 ms pass) the buffer holds its target.
  for (int32_t i = 0; i < 500; ++i) {
    pipe.put(written, 480);
    written += 480;
    ASSERT_TRUE(host.pass(reader));
    EXPECT_NEAR(reader.fill(), FfmpegReader::kTargetFrames, 480);
    EXPECT_EQ(reader.rateFactor(), 1.0);
  }
  EXPECT_EQ(host.count(kUnderrun), 0);
  EXPECT_EQ(host.restartRequests, 0);
  host.expectAudioIsNumbered(static_cast<int64_t>(host.audio.size()) / 2);
}

TEST(FfmpegReader, EndOfOutputRestartsUnlessTheDeviceIsStopping) {
  for (const bool stopping : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], "\1\2\3\4", 4), 4);
    close(fds[1]);  // FFmpeg has gone
    // The descriptor is offered as it is: the hang-up must be seen.
    struct Offering : FakeReaderHost {
      int readDescriptor() override { return fd; }
    } offering;
    FfmpegReader reader;
    reader.reset(false, offering.now);
    offering.fd = fds[0];
    offering.stoppingFlag = stopping;
    ASSERT_TRUE(offering.pass(reader));  // the last frame
    ASSERT_TRUE(offering.pass(reader));  // the hang-up
    EXPECT_EQ(offering.pass(reader), !stopping);
    // A try that never played is tried again 1 s after it began.
    if (!stopping) {
      while (offering.restartRequests == 0 && offering.now < 3000000000LL)
        ASSERT_TRUE(offering.pass(reader));
    }
    EXPECT_EQ(offering.restartRequests, stopping ? 0 : 1);
    if (!stopping) EXPECT_NEAR(static_cast<double>(offering.now - 1000000000) * 1e-9, 1.0, 0.1);
    close(fds[0]);
  }
}

// A file shorter than the pre-buffer (2 s) that FFmpeg reads to its end
// is read again at once and without a word, as before: it gave samples,
// even though they never reached the play state on their own.
TEST(FfmpegReader, ShortFileThatEndsIsReadAgainAtOnce) {
  BigPipe pipe;
  pipe.put(0, 96000);
  close(pipe.fds[1]);
  pipe.fds[1] = -1;
  struct Offering : FakeReaderHost {
    int readDescriptor() override { return fd; }
  } host;
  host.fd = pipe.fds[0];
  FfmpegReader reader;
  reader.reset(false, host.now);
  const int64_t start = host.now;
  while (host.restartRequests == 0 && host.now - start < 3000000000LL)
    ASSERT_TRUE(host.pass(reader));
  EXPECT_EQ(host.restartRequests, 1);
  EXPECT_LT(static_cast<double>(host.now - start) * 1e-9, 0.5);
  EXPECT_TRUE(host.posted.empty()) << host.posted.front();
  EXPECT_FALSE(reader.sourceGone());
}

TEST(FfmpegReader, LinkedModeHoldsTheSoundBackUntilThePictureIsDue) {
  // FFmpeg muxes the picture 7 s late: the sound goes back to it after 7 s
  // of silence (less half the linked latency and the output target's
  // threshold), then every frame in order; a pipe failure while the sound
  // flows asks for the whole device to be reopened.
  struct Linked : FakeReaderHost {
    int readDescriptor() override { return fd; }
  } host;
  BigPipe pipe;
  host.fd = pipe.fds[0];
  host.hasTarget = true;
  host.targetFill = 1000;
  host.targetThreshold = 4800;
  host.latency = 2000;
  FfmpegReader reader;
  reader.reset(true, host.now);
  int64_t written = 0;
  int64_t silenceBeforeAudio = -1;
  for (int32_t i = 0; i < 1000; ++i) {  // 10 s of passes at the source's pace
    pipe.put(written, 480);
    written += 480;
    ASSERT_TRUE(host.pass(reader));
    if (silenceBeforeAudio < 0 && !host.audio.empty()) silenceBeforeAudio = host.silenceFrames;
  }
  EXPECT_NEAR(static_cast<double>(silenceBeforeAudio), 7.0 * 48000 - 2000 / 2 - 4800, 480.0);
  EXPECT_GT(host.audio.size(), 2u * 48000);
  host.expectAudioIsNumbered(static_cast<int64_t>(host.audio.size()) / 2);
  // A full output target holds everything back.
  host.targetFill = 5000;
  const size_t before = host.audio.size();
  const int64_t silenceBefore = host.silenceFrames;
  for (int32_t i = 0; i < 10; ++i) ASSERT_TRUE(host.pass(reader));
  EXPECT_EQ(host.audio.size(), before);
  EXPECT_EQ(host.silenceFrames, silenceBefore);
  // FFmpeg goes away while the sound flows.
  close(pipe.fds[1]);
  pipe.fds[1] = -1;
  bool ended = false;
  for (int32_t i = 0; i < 100 && !ended; ++i) ended = !host.pass(reader);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(host.needsReopen);
  EXPECT_EQ(host.restartRequests, 0);
}

// ---------------------------------------------------------------------------
TEST(FfmpegWriter, SendsWhatLiesAboveTheThresholdOrWhatTheReaderTook) {
  struct Case {
    bool linked;
    int32_t fill;
    int32_t threshold;
    int64_t delivered;
    int64_t sent;
    int64_t expected;
  };
  const Case cases[] = {
      {false, 1000, 1000, 0, 0, 0},         {false, 900, 1000, 0, 0, 0},
      {false, 1100, 1000, 0, 0, 100},       {true, 5000, 1000, 3000, 1000, 2000},
      {true, 1500, 1000, 3000, 1000, 1500}, {true, 1500, 1000, 1000, 1000, 500},
      {true, 800, 1000, 1000, 1000, 0},
  };
  for (const Case& c : cases) {
    WriterPlan plan;
    plan.linked = c.linked;
    std::atomic<int64_t> sent{c.sent};
    EXPECT_EQ(writerFramesToSend(plan, c.fill, c.threshold, c.delivered, sent, 0), c.expected)
        << c.linked << " " << c.fill << " " << c.threshold;
  }
  // After a surplus in linked mode a new threshold pulls the sent count back
  // to what the reader delivered.
  WriterPlan plan;
  plan.linked = true;
  std::atomic<int64_t> sent{1000};
  EXPECT_EQ(writerFramesToSend(plan, 1500, 1000, 1000, sent, 0), 500);
  sent += 500;
  EXPECT_EQ(writerFramesToSend(plan, 1200, 1100, 1200, sent, 0), 100);
  EXPECT_EQ(sent.load(), 1200);
}

TEST(FfmpegWriter, NeverSendsMoreThanTheClockAllows) {
  // A target whose fill never falls (its read index keeps being put back)
  // still gets FFmpeg no more than real time: 2 s ahead at most, and 1 %
  // over the device rate.
  WriterPlan plan;
  plan.rate = 48000;
  std::atomic<int64_t> sent{0};
  int64_t now = 5000000000;
  int64_t total = 0;
  for (int32_t pass = 0; pass < 10000; ++pass) {  // 10 s of 1 ms passes
    const int64_t n = writerFramesToSend(plan, 40000, 1000, 0, sent, now);
    sent += n;
    total += n;
    now += 1000000;
    ASSERT_LE(total, 48000 * (1.01 * (pass + 1) * 1e-3 + 2.0) + 1);
  }
  EXPECT_GE(total, 48000 * 12 - 48000);  // ten seconds' worth and the head start
  EXPECT_LE(total, static_cast<int64_t>(48000 * (10.1 + 2.0)));
}

// ---------------------------------------------------------------------------
// A stand-in program that writes its arguments, each ended by a zero byte,
// into argv.bin beside itself.
struct ArgvRecorder {
  TempFolder folder;
  std::string program = folder.file("record-argv");
  std::string output = folder.file("argv.bin");
  ArgvRecorder() {
    std::ofstream(program) << ffmpeg_test::recordArgumentsScript(output);
    chmod(program.c_str(), 0700);
  }
  std::vector<std::string> arguments() const { return ffmpeg_test::readArgumentRecord(output); }
};

void waitForEnd(ChildProcess& child) {
  for (int32_t i = 0; i < 500 && child.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(FfmpegProcess, ArgumentsArriveLiterallyWithoutAShell) {
  QL_SKIP_UNDER_EMULATOR();
  ArgvRecorder recorder;
  CommandWords words;
  const std::string line = recorder.program +
                           " -i '/srv/a$HOME\"b`id`c;d.wav' \"x;y \\$PATH\" ; touch " +
                           recorder.folder.file("ran") + " && echo $(id) | cat > z";
  ASSERT_EQ(splitCommandWords(line, words), SplitStatus::kOk);
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start(words, error)) << error;
  waitForEnd(child);
  EXPECT_EQ(recorder.arguments(),
            (std::vector<std::string>{"-i", "/srv/a$HOME\"b`id`c;d.wav", "x;y $PATH", ";", "touch",
                                      recorder.folder.file("ran"), "&&", "echo", "$(id)", "|",
                                      "cat", ">", "z"}));
  struct stat info {};
  EXPECT_NE(stat(recorder.folder.file("ran").c_str(), &info), 0);
}

TEST(FfmpegProcess, MissingProgramEndsWith127AndSaysSo) {
  QL_SKIP_UNDER_EMULATOR();
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start({"/nonexistent/ffmpeg-quillon", "-version"}, error));
  waitForEnd(child);
  // What the child said stays in the pipe after it ended.
  std::string said;
  char buffer[512];
  for (ssize_t got = 1; got > 0;) {
    got = child.readOutput(buffer, sizeof buffer, 100);
    if (got > 0) said.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_TRUE(WIFEXITED(child.exitStatus()));
  EXPECT_EQ(WEXITSTATUS(child.exitStatus()), 127);
  EXPECT_NE(said.find("Create process failed:\n/nonexistent/ffmpeg-quillon"), std::string::npos)
      << said;
}

// How long the calling thread has waited for a core while runnable (the
// kernel's run delay of this thread), in nanoseconds; 0 where not kept.
int64_t ownRunDelayNs() {
  std::ifstream stat("/proc/thread-self/schedstat");
  int64_t onCpu = 0, waiting = 0;
  if (stat >> onCpu >> waiting) return waiting;
  return 0;
}

TEST(FfmpegProcess, TerminateEndsTheWholeGroupAndForcesAStubbornChild) {
  QL_SKIP_UNDER_EMULATOR();
  TempFolder folder;
  const std::string pidFile = folder.file("pid");
  ChildProcess child;
  std::string error;
  // A grandchild in the group, and a child that ignores SIGTERM.
  ASSERT_TRUE(
      child.start({"/bin/sh", "-c",
                   "sleep 30 & echo $! > " + pidFile + "; trap '' TERM; while :; do sleep 1; done"},
                  error));
  std::string grandchild;
  for (int32_t i = 0; i < 200 && grandchild.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream(pidFile) >> grandchild;
  }
  ASSERT_FALSE(grandchild.empty());
  EXPECT_EQ(getpgid(child.pid()), child.pid());
  const int64_t delayBefore = ownRunDelayNs();
  const auto start = std::chrono::steady_clock::now();
  child.terminate();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2900));  // SIGTERM was ignored for 3 s
  // Then SIGKILL at once: the bound is on the time this thread was not held
  // back waiting for a core, so a loaded machine's late wake-ups do not
  // count against it, while a grace of sleeps that stretches under load
  // (or a longer grace) still fails.
  const auto heldBack = std::chrono::nanoseconds(ownRunDelayNs() - delayBefore);
  EXPECT_LT(took - heldBack, std::chrono::milliseconds(6000))
      << "took " << std::chrono::duration<double>(took).count() << " s, held back "
      << std::chrono::duration<double>(heldBack).count() << " s";
  EXPECT_TRUE(WIFSIGNALED(child.exitStatus()));
  EXPECT_EQ(WTERMSIG(child.exitStatus()), SIGKILL);
  EXPECT_EQ(child.pid(), 0);
  EXPECT_FALSE(child.hasOutputPipe());
  // The grandchild got the group's signal too (gone, or a zombie awaiting its reaper).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream stat("/proc/" + grandchild + "/stat");
  std::string pid, name, state;
  if (stat >> pid >> name >> state) {
    EXPECT_EQ(state, "Z");
  }
}

}  // namespace
}  // namespace quillon
