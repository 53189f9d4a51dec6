// Devices that fail while the program runs, met as a station meets them:
// the FFmpeg process of the input killed. The output (an FFmpeg encoder
// writing WAV) must keep running: the tone, silence while the input is
// gone, and the tone again within 3 s of the new FFmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_io/devices/ffmpeg_device.h"
#include "audio_io/devices/ffmpeg_process.h"
#include "audio_io/io_targets.h"
#include "e2e_tone_fit.h"
#include "end_to_end_ffmpeg_program.h"
#include "params/objects/parameter.h"
#include "params/tree/param_ids.h"
#include "program_fixture.h"
#include "runtime/messages.h"
#include "support/missing_tool.h"

namespace quillon {
namespace {

using tone_fit::Wav;

using e2e_ffmpeg::runToEnd;

// The FFmpeg device of the main input, null while there is none. Read
// under the device mutex, under which the overseer binds and rebinds the
// targets.
SCFFmpegDevice* inputDevice(ProgramFixture& program) {
  InstanceIo* io = program.io();
  if (io == nullptr) return nullptr;
  SCDeviceManager& manager = deviceManagerInstance();
  pthread_mutex_lock(&manager.deviceMutex);
  SCDevice* device = io->inputGroup(kRegularInput)->target(0)->device;
  pthread_mutex_unlock(&manager.deviceMutex);
  if (device == nullptr || device->kind != kFfmpegDevice) return nullptr;
  return static_cast<SCFFmpegDevice*>(device);
}

// The FFmpeg child of the main input, 0 while there is none.
pid_t inputChild(ProgramFixture& program) {
  SCFFmpegDevice* device = inputDevice(program);
  return device != nullptr ? device->childPid() : 0;
}

// A folder of its own (from the mkdtemp pattern `pattern`) with a 120 s
// tone file to read and the name of the file the output writes.
struct ToneFiles {
  std::string folder, in, out;
  explicit ToneFiles(std::string pattern) {
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    in = folder + "/in.wav";
    out = folder + "/out.wav";
    if (!e2e_ffmpeg::makeToneFile(in, 120)) folder.clear();
  }
  ~ToneFiles() {
    if (folder.empty()) return;
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder.c_str());
  }
};

// What the program has written to the standard error so far, while a test
// captures it (into a file that the descriptor stands for).
std::string saidSoFar() {
  std::string text;
  if (FILE* f = std::fopen("/proc/self/fd/2", "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Whether 0.1 s of `x` from `at` holds the 1 kHz tone at its level.
bool toneAt(const std::vector<double>& x, int64_t at, int32_t rate, double amplitude) {
  const int32_t window = rate / 10;
  if (at < 0 || at + window > static_cast<int64_t>(x.size())) return false;
  const tone_fit::SineFit fit = tone_fit::fitSine(x.data() + at, window, rate, 1000.0);
  return std::fabs(fit.frequency - 1000.0) <= 0.5 &&
         std::fabs(20.0 * std::log10(std::max(fit.amplitude, 1e-12) / amplitude)) <= 0.5 &&
         fit.residualDb < -60.0;
}

TEST(EndToEnd, FfmpegInputKilledComesBackAndTheOutputRunsOn) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts FFmpeg and the program";
#endif
  const ToneFiles files("/tmp/ql-faults-XXXXXX");
  ASSERT_FALSE(files.folder.empty());
  const std::string& in = files.in;
  const std::string& out = files.out;
  registerFfmpegDevice();
  ProgramFixture program;
  ASSERT_TRUE(program.start());
  int32_t refused = 0;
  ASSERT_TRUE(e2e_ffmpeg::routeFileToFile(program, in, out, &refused)) << refused;
  pid_t first = 0;
  ASSERT_TRUE(ProgramFixture::waitUntil([&] { return (first = inputChild(program)) > 0; }, 30.0));
  // Ten seconds of programme, then the input's FFmpeg dies.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // On a loaded machine the program may already have restarted an FFmpeg
  // that was slow to give its first samples: the one killed is the one
  // running now.
  ASSERT_TRUE(ProgramFixture::waitUntil([&] { return (first = inputChild(program)) > 0; }, 30.0));
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(first, SIGKILL), 0) << std::strerror(errno);
  pid_t second = 0;
  const bool restarted = ProgramFixture::waitUntil(
      [&] { return (second = inputChild(program)) > 0 && second != first; }, 30.0);
  const double restartSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_TRUE(restarted) << "no new FFmpeg for the input";
  // The encoder's file runs some seconds behind the wall clock at the stop.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_EQ(program.stop(), 0);

  Wav output;
  ASSERT_TRUE(tone_fit::readWav(out, output)) << out;
  ASSERT_EQ(output.rate, 48000);
  const std::vector<double>& left = output.samples[0];
  const int32_t rate = output.rate;
  // The output ran all along: its length covers the run from its opening
  // (at least 10 + 12 s the test waited, less the encoder's lag).
  EXPECT_GE(static_cast<double>(left.size()) / rate, 16.0 + restartSeconds);
  // Tone, then a stretch without it (the dead input), then the tone again.
  const int64_t step = rate / 20;
  int64_t toneEnd = -1, gapEnd = -1;
  bool seenTone = false;
  for (int64_t at = 0; at + rate / 10 <= static_cast<int64_t>(left.size()); at += step) {
    const bool tone = toneAt(left, at, rate, 0.1);
    if (!seenTone) {
      seenTone = tone;
    } else if (toneEnd < 0 && !tone) {
      toneEnd = at;
    } else if (toneEnd >= 0 && tone) {
      gapEnd = at;
      break;
    }
  }
  ASSERT_GE(toneEnd, 0) << "the tone never stopped in the output";
  ASSERT_GE(gapEnd, 0) << "the tone never came back in the output";
  const double gapSeconds = static_cast<double>(gapEnd - toneEnd) / rate;
  std::printf(
      "input FFmpeg restarted %.2f s after the kill; the output's gap %.2f s (from %.2f s of "
      "%.2f s)\n",
      restartSeconds, gapSeconds, static_cast<double>(toneEnd) / rate,
      static_cast<double>(left.size()) / rate);
  // The gap holds the restart and at most 3 s more.
  EXPECT_LE(gapSeconds, restartSeconds + 3.0);
  // And the tone stays once back, to the file's last second (at least 3 s).
  const int64_t lastAt = static_cast<int64_t>(left.size()) - rate;
  EXPECT_GE(lastAt - gapEnd, 3 * rate);
  for (int64_t at = gapEnd; at < lastAt; at += rate / 2)
    EXPECT_TRUE(toneAt(left, at, rate, 0.1)) << "at " << static_cast<double>(at) / rate << " s";
}

// How long FFmpeg itself takes, started now, to hand over its first audio
// from `in`: the median of three starts. On a loaded machine its start alone
// can outlast the second the program is allowed for its own part.
double ffmpegFirstAudioSeconds(const std::string& in) {
  std::vector<double> starts;
  for (int i = 0; i < 3; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -nostdin -i '" + in + "' -f s16le -ac 2 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0.0;
    char bytes[4096];
    size_t got = 0;
    while (got < sizeof bytes) {
      const size_t n = std::fread(bytes + got, 1, sizeof bytes - got, pipe);
      if (n == 0) break;
      got += n;
    }
    starts.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    pclose(pipe);
  }
  std::sort(starts.begin(), starts.end());
  return starts[1];
}

// The input's file goes away while it plays (renamed, its FFmpeg killed):
// FFmpeg is tried again at once, then 1 s, 2 s, 4 s apart, the loss
// said once (not FFmpeg's error, "Restarting FFmpeg." and a message at
// every try); the file back between two tries plays within 1 s of the next
// try, which says so once.
TEST(EndToEnd, FfmpegSourceGoneIsRetriedWithTheBackOffAndPlaysSoonAfterItsReturn) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts FFmpeg and the program";
#endif
  const ToneFiles files("/tmp/ql-gone-XXXXXX");
  ASSERT_FALSE(files.folder.empty());
  const std::string& in = files.in;
  const std::string away = files.folder + "/away.wav";
  registerFfmpegDevice();
  testing::internal::CaptureStderr();
  ProgramFixture program;
  ASSERT_TRUE(program.start());
  int32_t refused = 0;
  ASSERT_TRUE(e2e_ffmpeg::routeFileToFile(program, in, files.out, &refused)) << refused;
  SCFFmpegDevice* device = nullptr;
  ASSERT_TRUE(ProgramFixture::waitUntil(
      [&] { return (device = inputDevice(program)) != nullptr && device->liveInput(); }, 30.0));
  const pid_t first = device->childPid();
  ASSERT_GT(first, 0);

  ASSERT_EQ(std::rename(in.c_str(), away.c_str()), 0);
  const int32_t messagesBefore = pendingMessage.counter.load();
  const auto gone = std::chrono::steady_clock::now();
  auto since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  ASSERT_EQ(kill(first, SIGKILL), 0);
  // The tries: each start of FFmpeg, by the time its count is first seen
  // to grow. (Not by a new child's pid: an FFmpeg that finds no file is
  // gone within a few milliseconds, and a watch held back by a loaded
  // machine missed two of four.) Two starts seen at once stand as two tries
  // at the same time, which the gaps below refuse.
  std::vector<double> tries;
  int32_t started = device->restartCount();
  auto watchTries = [&](double until, const std::function<bool()>& done) {
    while (since(gone) < until && !done()) {
      for (const int32_t now = device->restartCount(); started < now; ++started)
        tries.push_back(since(gone));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // At once, then 1, 3 and 7 s after the first try.
  watchTries(40.0, [&] { return tries.size() >= 4; });
  ASSERT_EQ(tries.size(), 4u) << "tries seen within 40 s";
  std::string seen;
  for (double t : tries) seen += std::to_string(t) + " ";
  EXPECT_LT(tries[0], 2.0) << seen;
  // A try can come late on a starved machine (the back-off's wake-up and
  // FFmpeg's start wait for a processor: 5.4 s for the 4 s gap on two
  // loaded cores), never early: so half a gap more is allowed above, and
  // the bounds still refuse gaps that stay the same or triple.
  const double gaps[] = {1.0, 2.0, 4.0};
  for (size_t i = 0; i < 3; ++i) {
    const double gap = tries[i + 1] - tries[i];
    EXPECT_GE(gap, gaps[i] - 0.9) << "try " << i + 2 << ": " << seen;
    EXPECT_LE(gap, 1.5 * gaps[i] + 0.9) << "try " << i + 2 << ": " << seen;
  }

  // The file is back once the fourth try has failed; the next try (8 s
  // after the fourth) finds it and plays.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(device->liveInput());
  ASSERT_EQ(std::rename(away.c_str(), in.c_str()), 0);
  watchTries(60.0, [&] { return tries.size() >= 5; });
  ASSERT_EQ(tries.size(), 5u) << seen;
  const auto found = std::chrono::steady_clock::now();
  EXPECT_GE(tries[4] - tries[3], 8.0 - 0.9) << seen;
  EXPECT_LE(tries[4] - tries[3], 1.5 * 8.0 + 0.9) << seen;
  ASSERT_TRUE(ProgramFixture::waitUntil([&] { return device->liveInput(); }, 20.0));
  const double playsAfter = since(found);
  seen += std::to_string(tries[4]);
  // The second is the program's own part; FFmpeg's own start under the same
  // load comes on top of it.
  const double ffmpegAlone = ffmpegFirstAudioSeconds(in);
  std::printf(
      "tries %s; the source plays %.2f s after the try that found it (FFmpeg alone takes %.2f s "
      "to its first audio)\n",
      seen.c_str(), playsAfter, ffmpegAlone);
  EXPECT_LE(playsAfter, 1.0 + ffmpegAlone);
  // Said: gone, FFmpeg's error of the first failed try, back.
  const int32_t messages = pendingMessage.counter.load() - messagesBefore;
  EXPECT_EQ(program.stop(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_LE(messages, 3) << said;
  size_t restarting = 0;
  for (size_t at = said.find("Restarting FFmpeg."); at != std::string::npos;
       at = said.find("Restarting FFmpeg.", at + 1))
    ++restarting;
  EXPECT_EQ(restarting, 1u) << said;
  EXPECT_NE(said.find("FFmpeg returns samples again."), std::string::npos) << said;
  std::remove(away.c_str());
}

// The FFmpeg output's file on a disk that fills (a 3 MB tmpfs, about 16 s
// of 16-bit stereo): FFmpeg fails; the program says so, keeps what was
// written and, once the disk has room again, writes the output anew (the
// earlier file moved aside), with the programme in it.
TEST(EndToEnd, FfmpegOutputOnAFullDiskWaitsForRoomAndKeepsItsFile) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts FFmpeg and the program";
#endif
  char folder[] = "/tmp/ql-full-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string disk = std::string(folder) + "/disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
  if (!runToEnd({"mount", "-t", "tmpfs", "-o", "size=3M", "tmpfs", disk})) {
    rmdir(disk.c_str());
    rmdir(folder);
    QL_SKIP_WITHOUT("no tmpfs can be mounted here (needs root)");
  }
  const std::string in = std::string(folder) + "/in.wav";
  const std::string out = disk + "/out.wav";
  ASSERT_TRUE(e2e_ffmpeg::makeToneFile(in, 120));
  registerFfmpegDevice();
  testing::internal::CaptureStderr();
  ProgramFixture program;
  ASSERT_TRUE(program.start());
  int32_t refused = 0;
  ASSERT_TRUE(e2e_ffmpeg::routeFileToFile(program, in, out, &refused)) << refused;
  // About 16 s fill the disk; within 25 s the program has found it full and
  // waits for room.
  const std::string noRoom = "No room on the disk for " + out;
  const bool found = ProgramFixture::waitUntil(
      [&] { return saidSoFar().find(noRoom) != std::string::npos; }, 25.0);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  const long long full = static_cast<long long>(st.st_size);
  EXPECT_TRUE(runToEnd({"mount", "-o", "remount,size=64M", "tmpfs", disk}));
  // Room again: within the back-off's 30 s and some seconds of programme,
  // 40 s in all, the first file is moved aside and the new one holds 8 s.
  std::string kept;
  const auto findKept = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(disk)) {
      const std::string name = entry.path().filename().string();
      if (name != "out.wav" && name.rfind("out-", 0) == 0) kept = entry.path().string();
    }
    return !kept.empty();
  };
  ProgramFixture::waitUntil(
      [&] {
        struct stat now {};
        return findKept() && stat(out.c_str(), &now) == 0 && now.st_size >= 44 + 8 * 48000 * 4;
      },
      40.0);
  EXPECT_EQ(program.stop(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(found) << "not said within 25 s: " << noRoom;
  EXPECT_NE(said.find(noRoom), std::string::npos);
  // The recording up to the full disk, moved aside whole.
  ASSERT_TRUE(findKept()) << "the first file was not kept";
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_GE(static_cast<long long>(st.st_size), full);
  // The new file holds the programme.
  Wav output;
  ASSERT_TRUE(tone_fit::readWav(out, output)) << out;
  ASSERT_EQ(output.rate, 48000);
  const int32_t rate = output.rate;
  int64_t toneWindows = 0;
  for (int64_t at = 0; at + rate / 10 <= static_cast<int64_t>(output.samples[0].size());
       at += rate / 10)
    toneWindows += toneAt(output.samples[0], at, rate, 0.1);
  std::printf("full file %lld bytes, kept as %s; the new file: %.1f s, %.1f s of tone\n", full,
              kept.c_str(), static_cast<double>(output.samples[0].size()) / rate,
              static_cast<double>(toneWindows) / 10.0);
  EXPECT_GE(toneWindows, 50);  // 5 s
  runToEnd({"umount", disk});
  rmdir(disk.c_str());
  std::remove(in.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace quillon
