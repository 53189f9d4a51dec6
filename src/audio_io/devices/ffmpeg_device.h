#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "audio_io/command_words.h"
#include "audio_io/device.h"
#include "audio_io/devices/ffmpeg_pipes.h"
#include "audio_io/devices/ffmpeg_process.h"
#include "audio_io/fifo_folder.h"
#include "runtime/threads.h"

namespace quillon {

// What an FFmpeg device runs: the user's own command line, or one built
// from the executable, the address it reads, the target it writes and the
// encoding.
struct FfmpegConfig {
  bool useFullCommand = false;
  std::string command;  // the user's line; a built command is shown here after open
  std::string ffmpegPath = "ffmpeg";
  std::string inputAddress;
  std::string outputTarget;
  int32_t codecIndex = 0;
  int32_t bitrateKbps = 192;
  const int32_t* linkedLatency = nullptr;  // the reader uses half of it in linked mode
};

// The encodings a built output command can use; the label is what the
// codec choice shows.
struct FfmpegCodec {
  const char* codec;
  const char* format;
  const char* label;
  bool takesBitrate;
};
inline constexpr int32_t kFfmpegCodecCount = 10;
extern const FfmpegCodec kFfmpegCodecs[kFfmpegCodecCount];

// A local file gets "-re" (read at the media's own pace): an absolute
// path, a drive letter, "file:" in any case, a share (\\), or no colon at
// all. Everything else is a URL with a scheme, read as fast as it comes.
bool isLocalFileAddress(std::string_view address);

// The command for the halves that carry channels, as words, with the pipe
// markers {OUT1} (FFmpeg writes, the device reads) and {IN1} (the device
// writes, FFmpeg reads) as words of their own. Empty when neither half has
// channels.
CommandWords buildFfmpegCommand(const FfmpegConfig& config, int32_t sampleRate,
                                int32_t inputChannels, int32_t outputChannels);

// What one chunk of FFmpeg's standard error tells: a stream title, and
// where the last line that reports an error starts (-1 when none does).
struct FfmpegOutputFindings {
  bool hasTitle = false;
  std::string title;
  int32_t errorLineStart = -1;
  int32_t inputRate = 0;  // Hz of the first input's audio stream, 0 when not in the chunk
};
FfmpegOutputFindings scanFfmpegOutput(std::string_view chunk);
// The rate of the first audio stream of FFmpeg's input in the text it
// wrote so far (its outputs' streams, described after it, do not count);
// 0 when the description has not come yet.
int32_t describedInputRate(std::string_view text);

// The rate of the first audio stream of the local file `address`, as the
// FFmpeg program `ffmpegPath` describes it ("ffmpeg -i"); 0 when it is no
// local file or FFmpeg does not say within `timeoutMs`.
int32_t probeFileRate(const std::string& ffmpegPath, const std::string& address,
                      int32_t timeoutMs = 5000);

// Audio from and to a file or stream through an FFmpeg child process and
// two named pipes. Input mode decodes into the processing, output mode
// encodes the processed audio, linked mode (a video) does both: FFmpeg
// takes the picture from the file and the sound back from the device.
class SCFFmpegDevice : public SCDevice, private ReaderHost {
 public:
  explicit SCFFmpegDevice(const FfmpegConfig& settings);
  ~SCFFmpegDevice() override;

  const char* name() const override { return "FFmpeg"; }
  // Audio from FFmpeg (not the silence of a wait) / the last write reached it.
  bool inputLive() const override { return liveInput_.load(std::memory_order_acquire); }
  bool outputLive() const override { return writeOk_.load(std::memory_order_acquire); }
  // The byte "title changed" then the title (257 bytes with its end).
  bool statusText(char* buffer, int32_t bytes) override;
  bool open() override;
  bool start() override;
  bool stop() override;

  FfmpegConfig config;
  // The clock the reader meters against (tests move it by hand).
  int64_t (*clock)() = monotonicNowNs;
  // Sleeps of the reader's wait branches (tests shorten them).
  int32_t readerSleepMs = 50;
  // The pipe id; empty: 16 random digits at every open (tests fix it).
  std::string fixedPipeId;

  // Run-time state, for the device's status and for tests.
  bool isInputMode() const { return hasInput_ && !hasOutput_; }
  bool isLinked() const { return hasInput_ && hasOutput_; }
  const std::string& outPipePath() const { return outPipePath_; }
  const std::string& inPipePath() const { return inPipePath_; }
  const CommandWords& runningWords() const { return runningWords_; }
  pid_t childPid() const { return child_.pid(); }
  bool liveInput() const { return liveInput_.load(std::memory_order_acquire); }
  bool writeOk() const { return writeOk_.load(std::memory_order_acquire); }
  int64_t framesDelivered() const { return reader_.framesDelivered(); }
  int64_t framesSent() const { return framesSent_.load(std::memory_order_acquire); }
  int32_t restartCount() const { return restarts_.load(std::memory_order_acquire); }
  int32_t jitterFill() const { return reader_.fill(); }

 private:
  // Room an output file's disk must have for the open (about 5 s of
  // 16-bit stereo at 48 kHz).
  static constexpr unsigned long long kOutputRoomBytes = 1ull << 20;
  // A built output to a local file: false (with the error text) when its
  // disk has no room; a file an earlier open of this device wrote is moved
  // aside first.
  bool prepareOutputFile();
  bool outputOpenedBefore_ = false;
  // ReaderHost.
  int64_t nowNs() override { return clock(); }
  void sleepMs(int32_t ms) override;
  bool stopRequested() override { return readerThread_.stopRequested(); }
  bool stopping() override { return stopping_.load(std::memory_order_seq_cst); }
  int readDescriptor() override { return readFd_.load(std::memory_order_acquire); }
  bool restartPending() override { return restartRequested_.load(std::memory_order_seq_cst); }
  void requestRestart() override;
  bool childEnded() override { return child_.ended(); }
  int32_t clockRate() override { return rate_; }
  void deliver(const uint8_t* frames, int32_t count) override;
  void setLiveInput(bool live) override { liveInput_.store(live, std::memory_order_release); }
  void postUser(const char* text) override;
  bool outputTargetLevel(int32_t* fill, int32_t* threshold) override;
  int32_t linkedLatency() override;
  void setNeedsReopen() override { needsReopen.store(true); }

  bool openPipesAndStart();
  void closePipes();
  void endProcess(int32_t graceMs);
  void readerThreadFunction();
  void writerThreadFunction();
  void stderrThreadFunction();
  void reopenThreadFunction();
  void drainReopenRequests();
  OutputTarget* firstFeedingTarget() const;
  // The readiness test (with the start alignment) of the first feeding
  // target, and its buffer aligned.
  bool firstTargetReady();

  QL_Thread readerThread_;
  QL_Thread writerThread_;
  QL_Thread stderrThread_;
  QL_Thread reopenThread_;
  std::atomic<int> readFd_{-1};
  std::atomic<int> writeFd_{-1};
  sem_t reopenSemaphore_;
  bool semaphoreMade_ = false;  // set once, in the constructor
  std::atomic<bool> restartRequested_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> processRunning_{false};
  std::atomic<bool> hasInput_{false};
  std::atomic<bool> hasOutput_{false};
  std::atomic<bool> liveInput_{false};
  std::atomic<bool> writeOk_{false};
  std::atomic<int64_t> framesSent_{0};
  std::atomic<int32_t> restarts_{0};
  // The running FFmpeg is a retry of a source reported gone: what it prints
  // (the same error at every try) stays out of the log and the messages.
  std::atomic<bool> quietRun_{false};
  int32_t rate_ = 48000;
  // The (source, input) rates last said to differ, as source << 32 | input.
  std::atomic<int64_t> rateReported_{0};
  std::mutex titleLock_;  // the standard-error thread writes, status readers copy
  bool titleChanged_ = false;
  char title_[257] = {};
  FifoFolder folder_;
  std::string outPipePath_;
  std::string inPipePath_;
  // Only FIFOs this device made are removed at stop: a path held by
  // something else stays untouched.
  bool outPipeMade_ = false;
  bool inPipeMade_ = false;
  CommandWords runningWords_;
  ChildProcess child_;
  FfmpegReader reader_;
};

// Makes the device kind known to the factory.
void registerFfmpegDevice();

}  // namespace quillon
