#include "audio_io/devices/ffmpeg_device.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "audio_io/device_factory.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "processing/output/composite_controls.h"
#include "runtime/messages.h"
#include "runtime/timed_lock.h"

namespace quillon {

const FfmpegCodec kFfmpegCodecs[kFfmpegCodecCount] = {
    {"aac", "adts", "AAC (FAAD)", true},
    {"libfdk_aac", "adts", "Fraunhofer FDK AAC (much better, if available)", true},
    {"libmp3lame", "mp3", "MP3 (LAME)", true},
    {"libopus", "ogg", "Opus", true},
    {"libvorbis", "ogg", "Vorbis", true},
    {"flac", "flac", "FLAC", false},
    {"pcm_s16le", "wav", "PCM/WAVE 16 bit", false},
    {"pcm_s24le", "wav", "PCM/WAVE 24 bit", false},
    {"pcm_f32le", "wav", "PCM/WAVE 32 bit", false},
    {"alac", "mp4", "Apple Lossless (ALAC)", false},
};

namespace {

// The device works in blocks of this size towards the targets.
constexpr int32_t kFfmpegBlockFrames = 256;
// Positions per channel of the input ring: room for several of the
// reader's largest hand-overs.
constexpr int32_t kFfmpegInputRingFrames = 1 << 18;
constexpr int32_t kWriterChunkFrames = 1920;
constexpr int32_t kOpenWriterTimeoutMs = 8000;
// How long an encoder that saw the end of its input gets to finish its file
// before it is asked to end.
constexpr int32_t kEncoderGraceMs = 3000;

void pauseMs(int32_t ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

const FfmpegCodec& codecRow(int32_t index) {
  static const FfmpegCodec kError{"error", "error", "error", false};
  return index >= 0 && index < kFfmpegCodecCount ? kFfmpegCodecs[index] : kError;
}

void addBitrate(CommandWords& words, const FfmpegCodec& codec, int32_t kbps) {
  if (!codec.takesBitrate) return;
  words.push_back("-b:a");
  words.push_back(std::to_string(kbps) + "k");
}

// The pipe id: 16 decimal digits from the system's random device, so two
// devices (or two programs) never share a pipe.
std::string makePipeId() {
  std::random_device random("default");
  std::string id;
  for (int32_t i = 0; i < 16; ++i) id.push_back(static_cast<char>('0' + random() % 10));
  return id;
}

std::once_flag sigpipeIgnored;

}  // namespace

bool isLocalFileAddress(std::string_view address) {
  if (address.empty()) return true;
  if (address[0] == '/') return true;
  if (address.size() >= 2 && address[1] == ':' &&
      ((address[0] >= 'a' && address[0] <= 'z') || (address[0] >= 'A' && address[0] <= 'Z'))) {
    return true;
  }
  if (startsWithNoCase(address, "file:")) return true;
  if (address.size() >= 2 && address[0] == '\\' && address[1] == '\\') return true;
  return address.find(':') == std::string_view::npos;
}

int32_t probeFileRate(const std::string& ffmpegPath, const std::string& address,
                      int32_t timeoutMs) {
  if (address.empty() || !isLocalFileAddress(address)) return 0;
  ChildProcess child;
  std::string error;
  const CommandWords words{ffmpegPath.empty() ? "ffmpeg" : ffmpegPath, "-hide_banner", "-nostdin",
                           "-i", address};
  if (!child.start(words, error)) return 0;
  // FFmpeg describes the input and ends (no output named): its whole
  // output is read, a description split over two reads included.
  std::string text;
  char chunk[4096];
  const int64_t end = monotonicNowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  for (;;) {
    const int64_t left = (end - monotonicNowNs()) / 1000000;
    if (left <= 0 || text.size() > (size_t{1} << 20)) break;
    const ssize_t got = child.readOutput(chunk, sizeof chunk, static_cast<int32_t>(left));
    if (got > 0) {
      text.append(chunk, static_cast<size_t>(got));
    } else if (got < 0 || !child.running()) {
      break;
    }
  }
  child.terminate();
  return describedInputRate(text);
}

CommandWords buildFfmpegCommand(const FfmpegConfig& config, int32_t sampleRate,
                                int32_t inputChannels, int32_t outputChannels) {
  const std::string rate = std::to_string(sampleRate);
  const bool readsLocalFile = isLocalFileAddress(config.inputAddress);
  const FfmpegCodec& codec = codecRow(config.codecIndex);
  CommandWords w;
  if (inputChannels > 0 && outputChannels > 0) {
    // A video read twice: its sound into the processing, its picture (7 s
    // later) muxed with the processed sound that comes back.
    w = {config.ffmpegPath, "-y"};
    if (readsLocalFile) w.push_back("-re");
    w.insert(w.end(),
             {"-hide_banner", "-nostats", "-loglevel", "verbose", "-i", config.inputAddress});
    if (readsLocalFile) w.push_back("-re");
    w.insert(w.end(), {"-itsoffset", "7.000",
                       "-i",         config.inputAddress,
                       "-f",         "s16le",
                       "-ar",        rate,
                       "-ac",        std::to_string(outputChannels),
                       "-i",         "{IN1}",
                       "-map",       "1:v:0",
                       "-c:v",       "copy",
                       "-map",       "2:a:0",
                       "-af",        "aresample=async=1:first_pts=0",
                       "-c:a",       codec.codec});
    addBitrate(w, codec, config.bitrateKbps);
    w.insert(w.end(), {"-max_interleave_delta", "0", "-muxdelay", "0", "-muxpreload", "0",
                       "-shortest", config.outputTarget, "-map", "0:a:0", "-f", "s16le", "-ar",
                       rate, "-ac", std::to_string(inputChannels), "{OUT1}"});
  } else if (inputChannels > 0) {
    w = {config.ffmpegPath, "-y"};
    if (readsLocalFile) w.push_back("-re");
    // Verbose, not debug: the stream title and error lines the reader
    // looks for are there, the per-packet lines that would fill the log of a
    // program running for months are not; no banner, no progress lines.
    w.insert(w.end(), {"-hide_banner", "-nostats", "-loglevel", "verbose", "-i",
                       config.inputAddress, "-map", "0:a:0", "-vn", "-f", "s16le", "-ar", rate,
                       "-ac", std::to_string(inputChannels), "{OUT1}"});
  } else if (outputChannels > 0) {
    // No banner and no progress line twice a second for as long as it runs.
    w = {config.ffmpegPath,
         "-y",
         "-hide_banner",
         "-nostats",
         "-f",
         "s16le",
         "-ar",
         rate,
         "-ac",
         std::to_string(outputChannels),
         "-i",
         "{IN1}",
         "-c:a",
         codec.codec,
         "-f",
         codec.format};
    addBitrate(w, codec, config.bitrateKbps);
    w.push_back(config.outputTarget);
  }
  return w;
}

FfmpegOutputFindings scanFfmpegOutput(std::string_view chunk) {
  FfmpegOutputFindings found;
  auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
  static constexpr std::string_view kTitleMarks[] = {"Metadata update for StreamTitle: ",
                                                     "StreamTitle     : "};
  for (std::string_view mark : kTitleMarks) {
    const size_t at = chunk.find(mark);
    if (at == std::string_view::npos) continue;
    size_t from = at + mark.size();
    size_t end = from;
    while (end < chunk.size() && !isBreak(chunk[end]) && end - from < 256) ++end;
    found.hasTitle = true;
    found.title = std::string(chunk.substr(from, end - from));
    break;
  }
  // An error line: "Error " at a line start, or right after a line's
  // leading "[tag] ".
  size_t at = 0;
  while ((at = chunk.find("Error ", at)) != std::string_view::npos) {
    if (at == 0 || isBreak(chunk[at - 1])) {
      found.errorLineStart = static_cast<int32_t>(at);
    } else if (at >= 2 && chunk[at - 1] == ' ' && chunk[at - 2] == ']') {
      size_t open = at - 2;
      while (open > 0 && chunk[open - 1] != '[' && !isBreak(chunk[open - 1])) --open;
      if (open > 0 && chunk[open - 1] == '[') {
        const size_t tag = open - 1;
        if (tag == 0 || isBreak(chunk[tag - 1])) found.errorLineStart = static_cast<int32_t>(tag);
      }
    }
    ++at;
  }
  // The input's rate, from FFmpeg's description of its first audio stream:
  // "Stream #0:0: Audio: pcm_s16le (...), 48000 Hz, 2 channels, ...".
  const size_t audio = chunk.find("Stream #0:");
  const size_t kind = audio == std::string_view::npos ? audio : chunk.find(" Audio: ", audio);
  if (kind != std::string_view::npos) {
    size_t lineEnd = kind;
    while (lineEnd < chunk.size() && !isBreak(chunk[lineEnd])) ++lineEnd;
    const std::string_view line = chunk.substr(kind, lineEnd - kind);
    const size_t hz = line.find(" Hz");
    size_t digits = hz;
    while (digits != std::string_view::npos && digits > 0 && line[digits - 1] >= '0' &&
           line[digits - 1] <= '9')
      --digits;
    if (hz != std::string_view::npos && digits < hz && hz - digits <= 6 && digits >= 2 &&
        line[digits - 1] == ' ' && line[digits - 2] == ',') {
      int32_t rate = 0;
      for (size_t i = digits; i < hz; ++i) rate = rate * 10 + (line[i] - '0');
      found.inputRate = rate;
    }
  }
  return found;
}

// ---------------------------------------------------------------------------
SCFFmpegDevice::SCFFmpegDevice(const FfmpegConfig& settings)
    : SCDevice(kFfmpegDevice, true, true),
      config(settings),
      readerThread_("FFmpeg reader_thread", [this] { readerThreadFunction(); }),
      writerThread_("FFmpeg writer_thread", [this] { writerThreadFunction(); }),
      stderrThread_("FFmpeg stderr_thread", [this] { stderrThreadFunction(); }),
      reopenThread_("FFmpeg input reopen thread", [this] { reopenThreadFunction(); }) {
  // Both halves are stereo whatever is used of them, and the output side
  // takes its blocks through the delivery path of the pipe-fed devices.
  openAllChannels.requested = true;
  inputRing->setDeviceChannelCount(2);
  outputRing->setDeviceChannelCount(2);
  outputRing->deliveryFlag = 1;
  // The semaphore lives as long as the device: the reader may still ask for a
  // restart while a stop is under way, and a post then lands on a semaphore
  // the next open drains, never on a destroyed one.
  semaphoreMade_ = sem_init(&reopenSemaphore_, 0, 0) == 0;
  // FFmpeg reads a local file at its own rate and writes as the writer
  // paces it, both on the host's monotonic clock: such devices share one
  // clock and never follow each other. A stream it receives (or a command
  // of the user's) runs on a clock of its own.
  const bool hostPaced = !config.useFullCommand &&
                         (config.inputAddress.empty() || isLocalFileAddress(config.inputAddress));
  clockId = hostPaced ? kHostClockId : -1;
}

SCFFmpegDevice::~SCFFmpegDevice() {
  if (state.load() == kDeviceNew) {
    std::fprintf(stderr,
                 "FFmpeg device is being deleted without ever having been opened. Was it in an "
                 "error state the entire time?\n");
  }
  // Stopping is harmless when nothing runs, and leaves no child, pipe or
  // thread behind whatever state the device was left in.
  stop();
  if (semaphoreMade_) sem_destroy(&reopenSemaphore_);
}

bool SCFFmpegDevice::statusText(char* buffer, int32_t bytes) {
  if (buffer == nullptr || bytes <= 0) return true;
  std::lock_guard<std::mutex> hold(titleLock_);
  if (titleChanged_ && bytes >= 1 + static_cast<int32_t>(sizeof title_)) {
    buffer[0] = 1;
    std::memcpy(buffer + 1, title_, sizeof title_);
  } else {
    buffer[0] = 0;
  }
  return true;
}

void SCFFmpegDevice::sleepMs(int32_t ms) { pauseMs(ms < readerSleepMs ? ms : readerSleepMs); }

void SCFFmpegDevice::postUser(const char* text) { postUserMessage(text); }

void SCFFmpegDevice::requestRestart() {
  restartRequested_.store(true, std::memory_order_seq_cst);
  if (semaphoreMade_) sem_post(&reopenSemaphore_);
}

void SCFFmpegDevice::drainReopenRequests() {
  if (!semaphoreMade_) return;
  while (sem_trywait(&reopenSemaphore_) == 0) {
  }
}

void SCFFmpegDevice::deliver(const uint8_t* frames, int32_t count) {
  // The pipe's 16-bit samples are little-endian; the shared delivery takes
  // them as host integers, which is the same on every host we build for.
  static const int16_t kSilence[2 * 4096] = {};
  if (frames != nullptr) {
    deliverInputFrames(this, reinterpret_cast<const int16_t*>(frames), 2, count);
    return;
  }
  while (count > 0) {
    const int32_t n = count < 4096 ? count : 4096;
    deliverInputFrames(this, kSilence, 2, n);
    count -= n;
  }
}

OutputTarget* SCFFmpegDevice::firstFeedingTarget() const {
  if (outputRing == nullptr) return nullptr;
  for (const auto& source : outputRing->channelSource) {
    if (OutputTarget* target = source.live()) return target;
  }
  return nullptr;
}

bool SCFFmpegDevice::outputTargetLevel(int32_t* fill, int32_t* threshold) {
  OutputTarget* target = firstFeedingTarget();
  if (target == nullptr) return false;
  OutputBuffer& buffer = target->current();
  const int32_t length = buffer.length;
  *threshold = buffer.fillThreshold;
  *fill = length > 0 ? ((buffer.writeIndex.load(std::memory_order_acquire) -
                         buffer.readIndex.load(std::memory_order_acquire)) %
                            length +
                        length) %
                           length
                     : 0;
  return true;
}

bool SCFFmpegDevice::firstTargetReady() {
  OutputTarget* target = firstFeedingTarget();
  if (target == nullptr) return false;
  for (int32_t channel = 0; channel < kMaxDeviceChannels; ++channel) {
    if (outputRing->channelSource[channel].live() == target) {
      // Ready, and aligned: only an active buffer's read index moves.
      return outputTargetReady(this, target, channel) &&
             target->current().active.load(std::memory_order_acquire);
    }
  }
  return false;
}

int32_t SCFFmpegDevice::linkedLatency() {
  return config.linkedLatency != nullptr ? *config.linkedLatency : 0;
}

// ---------------------------------------------------------------------------
void SCFFmpegDevice::closePipes() {
  const int r = readFd_.exchange(-1);
  if (r >= 0) close(r);
  const int w = writeFd_.exchange(-1);
  if (w >= 0) close(w);
}

bool SCFFmpegDevice::openPipesAndStart() {
  closePipes();
  const bool input = hasInput_.load();
  const bool output = hasOutput_.load();
  char text[kDeviceTextBytes];
  if (input) {
    bool ok = false;
    readFd_.store(makePipeServer(outPipePath_.c_str(), false, &ok));
    outPipeMade_ = outPipeMade_ || ok;
    if (!ok) {
      std::snprintf(text, sizeof text, "Failed to create read pipe (%s)", outPipePath_.c_str());
      setErrorText(text);
      return false;
    }
  }
  if (output) {
    bool ok = false;
    makePipeServer(inPipePath_.c_str(), true, &ok);
    inPipeMade_ = inPipeMade_ || ok;
    if (!ok) {
      closePipes();
      std::snprintf(text, sizeof text, "Failed to create write pipe (%s)", inPipePath_.c_str());
      setErrorText(text);
      return false;
    }
  }
  std::string error;
  const bool started = child_.start(runningWords_, error);
  if (!started) setErrorText(error.c_str());
  processRunning_.store(started);
  return true;
}

void SCFFmpegDevice::endProcess(int32_t graceMs) {
  // An encoder that has seen the end of its input finishes its file on its
  // own; only one that does not is asked to end.
  for (int32_t waited = 0; waited < graceMs && child_.running(); waited += 50) pauseMs(50);
  child_.terminate();
}

bool SCFFmpegDevice::prepareOutputFile() {
  std::string path = config.outputTarget;
  if (path.empty() || !isLocalFileAddress(path) || path.find('\\') != std::string::npos)
    return true;
  if (startsWithNoCase(path, "file:")) path.erase(0, 5);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char text[kDeviceTextBytes];
  // A full disk would only make FFmpeg fail again at once (and a new file
  // would truncate what was recorded): the open waits for room, retried
  // by the device back-off.
  struct statvfs disk {};
  if (statvfs(folder.c_str(), &disk) == 0) {
    const unsigned long long room = static_cast<unsigned long long>(disk.f_bavail) *
                                    static_cast<unsigned long long>(disk.f_frsize);
    if (room < kOutputRoomBytes) {
      std::snprintf(text, sizeof text, "No room on the disk for %s (%llu KB free)", path.c_str(),
                    room / 1024);
      setErrorText(text);
      return false;
    }
  }
  // An output opened again after a fault keeps what it wrote: the file is
  // moved aside ("<name>-<date>_<time><ext>") before FFmpeg writes it anew.
  struct stat st {};
  if (outputOpenedBefore_ && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > 0) {
    const size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y-%m-%d_%H-%M-%S", &local);
    std::string kept = stem + stamp + extension;
    for (int32_t n = 2; access(kept.c_str(), F_OK) == 0 && n < 100; ++n)
      kept = stem + stamp + "-" + std::to_string(n) + extension;
    if (rename(path.c_str(), kept.c_str()) == 0) {
      std::fprintf(stderr, "FFmpeg output: %s kept as %s before it is written again\n",
                   path.c_str(), kept.c_str());
    } else {
      std::fprintf(stderr, "FFmpeg output: %s could not be kept (%s): it is written again\n",
                   path.c_str(), std::strerror(errno));
    }
  }
  outputOpenedBefore_ = true;
  return true;
}

bool SCFFmpegDevice::open() {
  resetBlockSizes(this);
  std::call_once(sigpipeIgnored, [] { signal(SIGPIPE, SIG_IGN); });
  requestBlockSize(this, kFfmpegBlockFrames, 10);

  framesSent_.store(0);
  stopping_.store(false);
  restartRequested_.store(false);
  quietRun_.store(false);
  liveInput_.store(false);
  writeOk_.store(false);
  {
    std::lock_guard<std::mutex> hold(titleLock_);
    titleChanged_ = false;
  }
  const int32_t inputChannels = inputRing != nullptr ? inputRing->channels.applied : 0;
  const int32_t outputChannels = outputRing != nullptr ? outputRing->channels.applied : 0;
  hasInput_.store(inputChannels > 0);
  hasOutput_.store(outputChannels > 0);
  rate_ = sampleRate.requested > 0 ? sampleRate.requested
                                   : (sampleRate.applied > 0 ? sampleRate.applied : 48000);
  if (inputChannels > 0) inputRing->size = kFfmpegInputRingFrames;

  CommandWords words;
  if (config.useFullCommand || (inputChannels <= 0 && outputChannels <= 0)) {
    const SplitStatus split = splitCommandWords(config.command, words);
    if (split != SplitStatus::kOk) {
      setErrorText(splitStatusText(split));
      std::fprintf(stderr, "Warning: %s\n", splitStatusText(split));
      return false;
    }
  } else {
    words = buildFfmpegCommand(config, rate_, inputChannels, outputChannels);
    config.command = joinCommandWords(words);
  }
  if (outputChannels > 0 && !config.useFullCommand && !prepareOutputFile()) return false;
  std::fprintf(stderr, "FFmpeg command: %s\n", joinCommandWords(words).c_str());

  std::string error;
  if (!folder_.prepare(error)) {
    setErrorText(error.c_str());
    return false;
  }
  const std::string id = fixedPipeId.empty() ? makePipeId() : fixedPipeId;
  outPipePath_ = folder_.path() + "/corvane_audio_out_" + id + ".pcm";
  inPipePath_ = folder_.path() + "/corvane_audio_in_" + id + ".pcm";

  runningWords_ = words;
  const int32_t outMarks = replaceInWords(runningWords_, "{OUT1}", outPipePath_);
  const int32_t inMarks = replaceInWords(runningWords_, "{IN1}", inPipePath_);
  if (hasInput_ && outMarks == 0) {
    setErrorText("No {OUT1} output pipe given in the command line.");
    std::fprintf(stderr, "Warning: No {OUT1} output pipe given in the command line.\n");
    return false;
  }
  if (hasOutput_ && inMarks == 0) {
    setErrorText("No {IN1} input pipe given in the command line.");
    std::fprintf(stderr, "Warning: No {IN1} input pipe given in the command line.\n");
    return false;
  }
  reader_.reset(isLinked(), clock());
  if (!openPipesAndStart()) return false;
  stderrThread_.start();
  if (!processRunning_) {
    closePipes();
    return false;
  }
  if (hasOutput_) {
    int fd = writeFd_.load();
    if (fd < 0) {
      bool timedOut = false;
      if (!connectPipeWriter(&fd, inPipePath_.c_str(), kOpenWriterTimeoutMs, &timedOut)) {
        closePipes();
        setErrorText(timedOut ? "FFmpeg did not open its input pipe in time."
                              : "FFmpeg's input pipe cannot be opened.");
        return false;
      }
      writeFd_.store(fd);
    }
    return true;
  }
  drainReopenRequests();
  reopenThread_.start();
  return true;
}

bool SCFFmpegDevice::start() {
  dataTimeoutMs = 30000;
  if (hasInput_) readerThread_.start();
  if (hasOutput_) writerThread_.start();
  return true;
}

bool SCFFmpegDevice::stop() {
  {
    std::lock_guard<std::mutex> hold(titleLock_);
    titleChanged_ = false;
  }
  reopenThread_.stopFlag.store(1);
  if (semaphoreMade_) sem_post(&reopenSemaphore_);
  reopenThread_.stop();
  // The writer goes first and its pipe is closed before the child is ended:
  // FFmpeg then sees the end of its input and writes a complete file (one
  // blocked reading a quiet pipe ignores SIGTERM, and SIGKILL would leave a
  // file without its trailer).
  writerThread_.stop();
  const int w = writeFd_.exchange(-1);
  if (w >= 0) close(w);
  stopping_.store(true, std::memory_order_seq_cst);
  endProcess(hasOutput_ ? kEncoderGraceMs : 0);
  // The reader ends before its descriptor is closed, so it never reads a
  // descriptor number that was handed out again.
  readerThread_.stop();
  closePipes();
  stderrThread_.stop();
  stopping_.store(false, std::memory_order_seq_cst);
  liveInput_.store(false);
  if (outPipeMade_) unlink(outPipePath_.c_str());
  if (inPipeMade_) unlink(inPipePath_.c_str());
  outPipeMade_ = inPipeMade_ = false;
  folder_.release();
  return true;
}

// ---------------------------------------------------------------------------
void SCFFmpegDevice::readerThreadFunction() { reader_.run(*this); }

void SCFFmpegDevice::writerThreadFunction() {
  uint8_t block[kWriterChunkFrames * kPipeFrameBytes];
  float samples[kWriterChunkFrames];
  WriterPlan plan;
  plan.linked = isLinked();
  plan.rate = rate_;
  int64_t total = 0;
  bool failed = false;
  while (!writerThread_.stopRequested() && !failed) {
    pauseMs(1);
    int32_t fill = 0;
    int32_t threshold = 0;
    // A target whose buffer is not ready yet (no block delivered, start not
    // aligned) does not move its read index when the device takes from it:
    // sending its silence would send the same frames' worth again every
    // pass, far faster than the audio runs. The writer waits for it instead.
    if (!outputTargetLevel(&fill, &threshold) || !firstTargetReady()) {
      // Holding no ring between passes: rings a buffer switch gave up may go.
      signalBlockReady(outputRing, 0);
      continue;
    }
    int64_t toSend =
        writerFramesToSend(plan, fill, threshold, reader_.framesDelivered(), framesSent_, clock());
    if (toSend <= 0) signalBlockReady(outputRing, 0);
    while (toSend > 0 && !writerThread_.stopRequested()) {
      const int32_t chunk =
          static_cast<int32_t>(toSend < kWriterChunkFrames ? toSend : kWriterChunkFrames);
      for (int32_t channel = 0; channel < 2; ++channel) {
        // The block read gives silence for a channel without a ready source.
        readOutputBlock(this, channel, samples, 1, chunk);
        for (int32_t i = 0; i < chunk; ++i) {
          putPcm16(block + i * kPipeFrameBytes + channel * 2, floatToPcm16(samples[i]));
        }
      }
      const bool written =
          writeAll(writeFd_.load(), block, static_cast<size_t>(chunk) * kPipeFrameBytes, &writeOk_,
                   &writerThread_.stopFlag);
      if (!written) writeOk_.store(false);
      framesSent_.fetch_add(chunk);
      signalBlockReady(outputRing, chunk);
      total += chunk;
      if (!written) {
        failed = true;
        break;
      }
      toSend -= chunk;
    }
  }
  std::fprintf(stderr, "Writer finished (ffmpeg closed aud_in).\n");
  // A stop is no failure: only a writer that lost its pipe leaves a text.
  if (failed) {
    setErrorText(total == 0 ? "Could not send any samples to FFmpeg"
                            : "Sending samples to FFmpeg stopped working - end of data?");
  }
}

int32_t describedInputRate(std::string_view text) {
  // The input's description ends where FFmpeg maps its streams to the
  // outputs, whose own "Stream #0:0: Audio: ..., 44100 Hz" follows.
  size_t end = std::min(text.find("Stream mapping:"), text.find("Output #"));
  return scanFfmpegOutput(text.substr(0, std::min(end, text.size()))).inputRate;
}

void SCFFmpegDevice::stderrThreadFunction() {
  char chunk[4097];
  // FFmpeg's description of its input, gathered over the reads until the
  // input's rate is in it (a read may end inside it): once per child.
  std::string description;
  pid_t describedChild = 0;
  bool described = false;
  while (!stderrThread_.stopRequested()) {
    if (!child_.hasOutputPipe()) {
      pauseMs(10);
      continue;
    }
    const ssize_t got = child_.readOutput(chunk, 4096, 100);
    if (got < 0) {
      std::fprintf(stderr, "SCFFmpegDevice::stderrThreadFunction read error %d (%s)\n", errno,
                   std::strerror(errno));
      pauseMs(10);
      continue;
    }
    if (got == 0) {
      pauseMs(10);  // a quiet pipe, or one whose writer is gone
      continue;
    }
    if (child_.discardingOutput()) continue;
    // A retry of a source still gone says what the first failed try said.
    const bool retrying = quietRun_.load(std::memory_order_acquire) && reader_.sourceGone();
    chunk[got] = 0;
    const std::string_view text(chunk, static_cast<size_t>(got));
    FfmpegOutputFindings found = scanFfmpegOutput(text);
    if (child_.pid() != describedChild) {
      describedChild = child_.pid();
      described = false;
      description.clear();
    }
    found.inputRate = 0;
    if (!described) {
      description.append(text);
      found.inputRate = describedInputRate(description);
      const bool past = description.find("Stream mapping:") != std::string::npos ||
                        description.find("Output #") != std::string::npos;
      described = found.inputRate > 0 || past || description.size() > (size_t{1} << 16);
      if (described) std::string().swap(description);
    }
    if (found.hasTitle) {
      std::lock_guard<std::mutex> hold(titleLock_);
      std::snprintf(title_, sizeof title_, "%s", found.title.c_str());
      titleChanged_ = true;
    }
    // A file at another rate than the input's is resampled by FFmpeg: the
    // processing and every output then run at the input's rate, which a
    // user who left "Sample rate" as it was may not expect. Said once a run.
    // Said once for each pair of rates, not at every reopen or loop.
    const int64_t rates = static_cast<int64_t>(found.inputRate) << 32 | rate_;
    // A file runs at its own rate while "Sample rate" is not forced; a
    // stream's rate is known only once it plays. The advice names what
    // the rate then gives the FM output's composite, which is not the
    // programme's rate (192 kHz from 48 kHz).
    if (found.inputRate > 0 && hasInput_.load() && !hasOutput_.load() && found.inputRate != rate_ &&
        rateReported_.exchange(rates) != rates) {
      char setting[64];
      if (isLocalFileAddress(config.inputAddress))
        std::snprintf(setting, sizeof setting, "\"Not forced\" (the file's own rate)");
      else
        std::snprintf(setting, sizeof setting, "%d", found.inputRate);
      char message[400];
      std::snprintf(message, sizeof message,
                    "Stream/file input (via FFmpeg): the source runs at %d Hz and is resampled "
                    "to the input's sample rate of %d Hz. Set \"Sample rate\" on the page "
                    "Soundcard - Input to %s to process it at its own rate (an FM composite is "
                    "then made at %d Hz).",
                    found.inputRate, rate_, setting, fmOutputRate(found.inputRate, true));
      postUserMessage(message);  // the supervisor shows and logs it
    }
    if (retrying) continue;
    if (found.errorLineStart >= 0) {
      char message[256];
      std::snprintf(message, sizeof message,
                    "Stream/file input or output (via FFmpeg) returned a potential error "
                    "message:\n\n%s",
                    chunk + found.errorLineStart);
      postUserMessage(message);
    }
    std::fwrite(chunk, 1, static_cast<size_t>(got), stderr);
  }
}

void SCFFmpegDevice::reopenThreadFunction() {
  while (!reopenThread_.stopRequested()) {
    if (!sem_wait_ms(&reopenSemaphore_, 100)) continue;
    if (reopenThread_.stopRequested()) continue;
    child_.terminate();
    closePipes();
    if (!reopenThread_.stopRequested()) {
      quietRun_.store(reader_.sourceGone(), std::memory_order_release);
      openPipesAndStart();
      restarts_.fetch_add(1);
    }
    drainReopenRequests();
    restartRequested_.store(false, std::memory_order_seq_cst);
  }
}

// ---------------------------------------------------------------------------
namespace {

FfmpegConfig configFrom(const DeviceConfig& settings) {
  FfmpegConfig c;
  c.useFullCommand = settings.useFullCommand != 0;
  c.command = settings.command;
  c.ffmpegPath = settings.ffmpegPath[0] != 0 ? settings.ffmpegPath : "ffmpeg";
  c.inputAddress = settings.inputAddress;
  c.outputTarget = settings.outputTarget;
  c.codecIndex = settings.codecIndex;
  c.bitrateKbps = settings.bitrateKbps;
  c.linkedLatency = &settings.linkedLatency;
  return c;
}

// FFmpeg decodes and encodes at the rate of the processing path the device
// is made for; a device made for another rate is not the one asked for.
bool matchesFfmpeg(SCDevice& device, const IoTarget& target, const DeviceConfig& settings) {
  if (device.kind != kFfmpegDevice) return false;
  if (device.sampleRate.requested != target.sampleRate.requested) return false;
  const FfmpegConfig& have = static_cast<SCFFmpegDevice&>(device).config;
  const FfmpegConfig want = configFrom(settings);
  if (have.useFullCommand != want.useFullCommand) return false;
  if (want.useFullCommand) return have.command == want.command;
  return have.ffmpegPath == want.ffmpegPath && have.inputAddress == want.inputAddress &&
         have.outputTarget == want.outputTarget && have.codecIndex == want.codecIndex &&
         have.bitrateKbps == want.bitrateKbps;
}

SCDevice* createFfmpeg(const IoTarget& target, const DeviceConfig& settings) {
  auto* device = new SCFFmpegDevice(configFrom(settings));
  // A device read by inputs only (a file) has no output to give it the
  // rate: without it FFmpeg would decode at its own default.
  device->sampleRate.requested = target.sampleRate.requested;
  return device;
}

}  // namespace

void registerFfmpegDevice() {
  DeviceMaker maker;
  maker.matches = matchesFfmpeg;
  maker.create = createFfmpeg;
  registerDeviceMaker(kFfmpegDevice, maker);
}

}  // namespace quillon
