/*
 * Sends the audio of an output device to a streaming server. open() builds and connects a streamer
 * for the chosen codec and then starts a worker, which takes whole blocks from the output ring,
 * interleaves them and passes them on to be encoded and sent. After sending, the worker refreshes
 * the ID tags, whose text may come from a file that a second thread reads on request. Settings
 * edited meanwhile are copied in by the state tick and make formatChanged() ask for a reopen. On
 * shutdown the worker must end before the streamer, and both threads before the device.
 */
#include "audio_io/streaming/streaming_output_device.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "audio_io/device_factory.h"
#include "audio_io/device_manager.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io/streaming/stream_libraries.h"
#include "runtime/common_base.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

// 32768 bytes make 8192 floats, which is 4096 stereo frames; processBuffers() cuts larger blocks
// into pieces of at most this size.
constexpr int32_t kInterleaveFloats = 32768 / sizeof(float);
// Limits the blocks sent in a row, so that updateTags() gets its turn even when the ring always
// has another block ready.
constexpr int32_t kBlocksPerWake = 10;

// Copies at most N - 1 characters and always terminates. A null source gives an empty string, and
// a source without a terminator is not read past that limit.
template <size_t N>
void copyBounded(char (&to)[N], const char* from) {
  const size_t n = from != nullptr ? strnlen(from, N - 1) : 0;
  if (n > 0) std::memmove(to, from, n);
  to[n] = 0;
}

// The worker encodes with libraries whose stack needs are their own (the
// Vorbis analysis keeps large arrays on the stack), so it does not run on
// the small default stack of the device threads.
ThreadFlags workerFlags() {
  ThreadFlags f;
  f.defaultStack = true;
  // Running out of this time does not abandon the worker: stop() goes on to wait until the thread
  // has ended.
  f.joinTimeoutMs = 5000;
  return f;
}

ThreadFlags readerFlags() {
  ThreadFlags f;
  f.joinTimeoutMs = 2000;
  return f;
}

}  // namespace

// Only the file reader starts here, and it lives as long as the device; the worker belongs to a
// connection and is started by open().
SCStreamingOutputDevice::SCStreamingOutputDevice(const StreamSettings& streamSettings,
                                                 int32_t channels)
    : SCDevice(kStreamingOutputDevice, false, true),
      settings(streamSettings),
      worker_(
          "SCStreamingOutputDevice::processBuffers", [this] { processBuffers(); }, workerFlags()),
      fileReader_(
          "StreamingReadFromFileThread", [this] { readTagFile(); }, readerFlags()) {
  openAllChannels.requested = true;
  outputRing->setDeviceChannelCount(std::clamp(channels, 1, 2));
  // The semaphore has to exist before the reader starts, as the reader waits on it at once.
  sem_init(&fileSemaphore_, 0, 0);
  fileReader_.start();
}

SCStreamingOutputDevice::~SCStreamingOutputDevice() {
  if (state.load() == kDeviceNew) {
    std::fprintf(stderr,
                 "Streaming output device is being deleted without ever having been opened. Was "
                 "it in an error state the entire time?\n");
  }
  // The worker goes first, because its tag updates post the reader's semaphore. The stop flag is
  // then set before the post, so the reader finds it when it wakes and does not go back to
  // waiting.
  stop();
  fileReaderStop_.store(true);
  sem_post(&fileSemaphore_);
  fileReader_.stop();
  // A reader its join left running (a tag file on a stalled share) still
  // reads the semaphore and the device: they go once it has ended.
  fileReader_.waitUntilEnded();
  sem_destroy(&fileSemaphore_);
  // The password leaves no copy behind.
  explicit_bzero(settings.password, sizeof settings.password);
}

const char* SCStreamingOutputDevice::name() const {
  std::snprintf(name_, sizeof name_, "%s:%d/%s", settings.host, settings.port & 0xffff,
                settings.mount[0] == '/' ? settings.mount + 1 : settings.mount);
  return name_;
}

// The limits themselves belong to the lower step: 48000 and 64000 Hz give 1024 frames, 96000 gives
// 2048 and 192000 gives 4096.
int32_t SCStreamingOutputDevice::minimumBlock(int32_t sampleRate) {
  if (sampleRate > 128000) return 4096;
  if (sampleRate > 64000) return 2048;
  return 1024;
}

// Compares with what open() recorded: a different block size, a new sample rate or edited stream
// settings each call for a reopen.
bool SCStreamingOutputDevice::formatChanged() const {
  if (largestBlockSeen.load() != startedBlock_ || sampleRate.changed()) return true;
  return settingsChanged.load();
}

// Copies the record only when something in it differs, so an unchanged record does not cause a
// reopen. A missing target or record leaves the current settings in force.
void SCStreamingOutputDevice::takeStreamSettings(const IoTarget* target) {
  const auto* wanted =
      target != nullptr ? static_cast<const StreamSettings*>(target->streamSettings) : nullptr;
  if (wanted != nullptr && !sameStreamSettings(*wanted, settings)) {
    settings = *wanted;
    settingsChanged.store(true);
  }
}

// The result is the base class's alone; a change in the stream settings is reported through
// formatChanged().
bool SCStreamingOutputDevice::applyTargetFormat(IoTarget* target) {
  const bool result = SCDevice::applyTargetFormat(target);
  takeStreamSettings(target);
  return result;
}

void SCStreamingOutputDevice::updateState(int32_t elapsedMs) {
  // Edits on the stream's page reach a running device here; the reopen
  // test then sees them. The pages write the record under the device
  // mutex: without it now, the next tick takes them.
  pthread_mutex_t* records = manager != nullptr ? &manager->deviceMutex : nullptr;
  if (records == nullptr || pthread_mutex_trylock(records) == 0) {
    // The first channel with an applied target decides, and the others are not consulted.
    for (const auto& source : outputRing->channelSource) {
      if (source.applied == nullptr) continue;
      takeStreamSettings(source.applied);
      break;
    }
    if (records != nullptr) pthread_mutex_unlock(records);
  }
  SCDevice::updateState(elapsedMs);
}

// Puts a configured but unconnected streamer into `streamer_`, or leaves it untouched and sets the
// error text. Only the MP3 encoder is given the output rate choice; the other two are built with
// the device's rate alone.
bool SCStreamingOutputDevice::createStreamer(int32_t rate, int32_t channels) {
  const int32_t codec = settings.connectionKind == 0 ? settings.codec2 : settings.codec;
  if (!streamCodecAvailable(codec)) {
    static const char* const kMissing[] = {"MP3 encoder library not loaded.",
                                           "Ogg Vorbis encoder library not loaded.", "",
                                           "AAC encoder library not loaded."};
    // The table has an empty entry at the unused number 2, so that number and any outside 0 to 3
    // get the general text instead.
    setErrorText(codec >= 0 && codec < 4 && codec != 2 ? kMissing[codec]
                                                       : "Unsupported stream codec");
    return false;
  }
  switch (codec) {
    case kCodecMp3: {
      auto lame = std::make_unique<LameAudioStreamer>(
          rate, streamOutputRate(settings.outputRateChoice), channels);
      lame->setBitrate(settings.mp3Bitrate);
      lame->setVbr(settings.mp3Vbr != 0);
      lame->setMaxBitrate(settings.mp3MaxBitrate);
      streamer_ = std::move(lame);
      return true;
    }
    case kCodecVorbis: {
      auto vorbis = std::make_unique<VorbisAudioStreamer>(rate, channels);
      vorbis->setQuality(settings.vorbisQuality);
      streamer_ = std::move(vorbis);
      return true;
    }
    case kCodecAac: {
      auto aac = std::make_unique<AacAudioStreamer>(rate, channels);
      aac->setAacType(settings.aacType);
      aac->setBitrate(settings.aacBitrate);
      streamer_ = std::move(aac);
      return true;
    }
    default:
      setErrorText("Unsupported stream codec");
      return false;
  }
}

// The protocol decides the login: HTTP uses user, password and mount, while ICY sends the user and
// the mount empty and carries the stream id inside the password.
bool SCStreamingOutputDevice::configureStreamer() {
  AudioStreamer& s = *streamer_;
  if (settings.protocol == 0) {
    s.setProtocol(false);
    s.setUser(settings.user);
    s.setPassword(settings.password);
    s.setMount(settings.mount);
  } else if (settings.protocol == 2) {
    s.setProtocol(true);
    s.setUser("");
    char password[75];
    // With password "pw" and stream id 7 the server is given "pw:#7"; id 0 means no suffix.
    if (settings.shoutcastId != 0) {
      std::snprintf(password, sizeof password, "%s:#%d", settings.password,
                    static_cast<int>(settings.shoutcastId));
    } else {
      copyBounded(password, settings.password);
    }
    s.setPassword(password);
    // The local copy is wiped with explicit_bzero(), since a plain memset() of a buffer no longer
    // read may be optimised away.
    explicit_bzero(password, sizeof password);
    s.setMount("");
  } else {
    setErrorText("Unsupported protocol");
    return false;
  }
  const StreamSharedSettings* common = sharedSettings();
  s.setHost(settings.host);
  s.setPort(settings.port);
  s.setPublic(settings.publicFlag != 0);
  s.setTls(settings.tls != 0, common != nullptr ? common->caFolder : "",
           common != nullptr ? common->caFile : "");
  if (common != nullptr) {
    // Name, URL, genre, description, each when it changed.
    const struct {
      int32_t index;
      const char* text;
      int32_t cache;
    } info[] = {{0, common->name, 0},
                {3, common->url, 1},
                {2, common->genre, 2},
                {1, common->description, 3}};
    for (const auto& i : info) {
      if (std::strcmp(sentInformation_[i.cache], i.text) == 0) continue;
      copyBounded(sentInformation_[i.cache], i.text);
      s.setStreamInformation(i.index, i.text);
    }
  }
  return true;
}

// Settles rate and block size, clears the old error, builds the streamer and connects it; each
// failure returns false. The worker runs only after a successful connection.
bool SCStreamingOutputDevice::open() {
  // The server library writes to its socket without asking the kernel to
  // spare the process: a server that drops the connection would end the
  // program with SIGPIPE instead of failing the send.
  static std::once_flag sigpipeIgnored;
  std::call_once(sigpipeIgnored, [] { signal(SIGPIPE, SIG_IGN); });
  if (sampleRate.changed()) sampleRate.acknowledge();
  const int32_t rate = sampleRate.applied > 0 ? sampleRate.applied : 48000;
  const int32_t minimum = minimumBlock(rate);
  // Before ten callbacks the block size is still open and may be raised: at 48000 Hz a largest
  // block of 512 becomes 1024, and the targets are told to resynchronise. From ten callbacks on
  // the size stands, and a block that is too small is only logged.
  if (blockSizeCallbacks.load() < 10) {
    const bool raise = largestBlockSeen.load() < minimum;
    if (raise) largestBlockSeen.store(minimum);
    blockSizeCallbacks.store(10);
    outputRing->resyncTargets(raise, true);
  } else if (largestBlockSeen.load() < minimum) {
    std::fprintf(stderr,
                 "Output device \"%s\" requested a block of %d but our minimum latency was set to "
                 "only %d\n",
                 name(), static_cast<int>(minimum), static_cast<int>(largestBlockSeen.load()));
  }
  // At least one frame, or the worker would count empty blocks as sent. `startedBlock_` keeps the
  // unclamped value, because formatChanged() compares it with `largestBlockSeen` and a clamped 0
  // would never match.
  block_ = std::max(largestBlockSeen.load(), 1);
  startedBlock_ = largestBlockSeen.load();
  // The settings in force from here on: a later copy marks them changed again.
  settingsChanged.store(false);
  // A new connection has not been given any tags, so the next update sends them even if their text
  // is unchanged.
  forceTagUpdate_ = true;

  streamOk_.store(false);
  connectionUsesStreamer = settings.connectionKind == 0;
  if (!connectionUsesStreamer) return false;
  // An old error must be cleared here, because the worker returns as soon as it finds one.
  setErrorText("");
  if (streamingLibrariesLoaded == 0) {
    setErrorText("Streaming libraries not loaded.");
    return false;
  }
  const int32_t channels = outputRing->deviceChannelCount;
  streamer_.reset();
  if (!createStreamer(rate, channels)) return false;
  if (!configureStreamer()) return false;
  // The worker starts once the connection is up, so that no block meets a
  // connection still being opened.
  if (streamer_->start()) {
    worker_.start();
    return true;
  }
  const char* why = streamer_->errorText();
  if (settings.connectionKind == 0 && (settings.codec2 == kCodecAac)) why = aacErrorText();
  char text[kDeviceTextBytes];
  // A library's long message is cut to what the device's status line holds.
  std::snprintf(text, sizeof text, "Error starting: %.*s",
                static_cast<int>(sizeof text - sizeof "Error starting: "),
                why != nullptr ? why : "");
  setErrorText(text);
  streamer_->stop();
  return false;
}

// Connecting and starting the worker happened in open(); this only reports whether there is a
// streamer.
bool SCStreamingOutputDevice::start() { return connectionUsesStreamer && streamer_ != nullptr; }

bool SCStreamingOutputDevice::stop() {
  if (!connectionUsesStreamer) return outputRing->channels.applied == 0;
  worker_.stop();
  // Its send is cancellable and every other wait gives up on the stop: a
  // worker its join left running (an encoder slow on a loaded machine) ends
  // soon, and the streamer it uses goes after it.
  worker_.waitUntilEnded();
  streamOk_.store(false);
  bool result = true;
  if (streamer_ != nullptr) {
    result = streamer_->stop();
    streamer_.reset();
  }
  return result;
}

// True only when every device channel has an applied, ready target that holds at least `frames`
// samples, so a block is never taken from some channels and not from others. With no channels it
// is false.
bool SCStreamingOutputDevice::blockReady(int32_t frames) {
  const int32_t channels = outputRing->deviceChannelCount;
  for (int32_t c = 0; c < channels; ++c) {
    OutputTarget* target = outputRing->channelSource[c].applied;
    if (target == nullptr || !target->ok.load(std::memory_order_acquire)) return false;
    OutputBuffer& buffer = target->current();
    if (!buffer.channelEnabled[c] || buffer.length <= 0) return false;
    // The indices wrap, so the difference may be negative: with length 4096, write 100 and read
    // 4000 it is -3900, and adding the length gives 196 samples held. Equal indices count as
    // empty.
    int32_t held = buffer.writeIndex.load(std::memory_order_acquire) -
                   buffer.readIndex.load(std::memory_order_acquire);
    if (held < 0) held += buffer.length;
    if (held < frames) return false;
  }
  return channels > 0;
}

// Channel c starts at offset c and steps by the channel count, so stereo lands as left, right,
// left, right.
void SCStreamingOutputDevice::readBlock(float* interleaved, int32_t frames) {
  const int32_t channels = outputRing->deviceChannelCount;
  for (int32_t c = 0; c < channels; ++c)
    readOutputBlock(this, c, interleaved + c, channels, frames);
}

// A record set in `shared` wins; otherwise the first channel whose target leads to an I/O
// configuration supplies it. The result can be null, and callers have to test for that.
const StreamSharedSettings* SCStreamingOutputDevice::sharedSettings() {
  if (shared != nullptr) return shared;
  for (const auto& source : outputRing->channelSource) {
    OutputTarget* target = source.applied;
    if (target == nullptr || target->config == nullptr || target->config->instance == nullptr)
      continue;
    IoConfiguration* io = target->config->instance->ioConfiguration;
    if (io != nullptr) return &io->streamShared;
  }
  return nullptr;
}

// The worker's loop. It ends on a stop request, on an error text or when a send fails, and only a
// later open() starts it again.
void SCStreamingOutputDevice::processBuffers() {
  streamOk_.store(false);
  const int32_t channels = std::max(outputRing->deviceChannelCount.load(), 1);
  // A block of 8192 stereo frames is sent as two pieces of 4096, because the interleaving space
  // counts floats over all channels.
  const int32_t piece = std::min(block_, kInterleaveFloats / channels);
  while (!worker_.stopRequested()) {
    if (hasErrorText()) return;
    // The waits end at once on a stop: stop() posts the worker's wake-up.
    if (state.load() != kDeviceRunning) {
      worker_.wake.wait(10);
      continue;
    }
    int32_t sent = 0;
    for (; sent < kBlocksPerWake && !worker_.stopRequested(); ++sent) {
      if (!blockReady(block_)) break;
      bool ok = true;
      const char* why = nullptr;
      for (int32_t done = 0; done < block_ && ok; done += piece) {
        const int32_t n = std::min(piece, block_ - done);
        readBlock(interleaved_, n);
        // Signalled once the samples have been copied out and before they are sent, so the signal
        // does not wait for the encoder or the network. It counts the frames of this piece, and
        // the pieces add up to one block.
        signalBlockReady(outputRing, n);
        ok = streamer_->stream(interleaved_, n, &why);
      }
      streamOk_.store(ok, std::memory_order_release);
      if (!ok) {
        char text[kDeviceTextBytes];
        std::snprintf(text, sizeof text, "Stream has stopped (%s)",
                      why != nullptr && why[0] != 0 ? why : "no error info");
        setErrorText(text);
        // A reopen is asked for only while something still refers to the device; the error text is
        // set either way.
        if (referenced()) needsReopen = true;
        return;
      }
      blocksSent_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Tags are refreshed only after audio has gone out. With nothing ready, the worker sleeps
    // briefly instead of spinning.
    if (sent > 0) {
      updateTags();
    } else {
      worker_.wake.wait(10);
    }
  }
}

// Works in turns with readTagFile(): each pass uses the text the reader last delivered, then asks
// for a new read, so a change in the file shows up one pass later.
void SCStreamingOutputDevice::updateTags() {
  const StreamSharedSettings* common = sharedSettings();
  if (common == nullptr) return;
  const bool fromFile = common->dataFromFile != 0;
  // A read was asked for and has not arrived yet, so the pass is skipped rather than waiting for
  // the file.
  if (fromFile && fileRereadRequested_.load() && !fileTextReady_.load()) return;
  {
    std::lock_guard<std::mutex> hold(fileLock_);
    copyBounded(fileName_, common->tagFile);
  }
  fileRereadRequested_.store(false);
  fileTextReady_.store(false);
  char next[5][96];
  // Held to the end of the function, because the reader replaces `fileText_` under the same lock.
  std::lock_guard<std::mutex> hold(fileLock_);
  extractStreamTag(common->tags[kTagArtist], fromFile, fileText_, next[kTagArtist], 96);
  extractStreamTag(common->tags[kTagTitle], fromFile, fileText_, next[kTagTitle], 96);
  const StreamTagSetting& song = common->tags[kTagSong];
  const bool songFromFile = fromFile && song.fromFile;
  // The song is composed when the switch is on and its own text would come from the file or is
  // empty. A song typed by hand, not taken from the file, is kept.
  if (common->songFromArtistTitle && (songFromFile || song.text[0] == 0)) {
    composeSong(next[kTagArtist], next[kTagTitle], next[kTagSong], 96);
  } else {
    extractStreamTag(song, fromFile, fileText_, next[kTagSong], 96);
  }
  extractStreamTag(common->tags[kTagAlbum], fromFile, fileText_, next[kTagAlbum], 96);
  extractStreamTag(common->tags[kTagYear], fromFile, fileText_, next[kTagYear], 96);
  bool changed = forceTagUpdate_;
  for (int32_t k = 0; k < 5; ++k) {
    if (std::strcmp(next[k], tags_[k]) == 0) continue;
    copyBounded(tags_[k], next[k]);
    changed = true;
  }
  if (changed) {
    forceTagUpdate_ = false;
    const bool ok = streamer_->setIdTag(tags_[kTagSong], tags_[kTagArtist], tags_[kTagTitle],
                                        tags_[kTagAlbum], tags_[kTagYear]);
    std::fprintf(
        stderr, "Stream %s:%d/%s: Set ID tags%s - song=%s artist=%s title=%s album=%s year=%s\n",
        settings.host, settings.port & 0xffff, settings.mount, ok ? "" : " FAILED", tags_[kTagSong],
        tags_[kTagArtist], tags_[kTagTitle], tags_[kTagAlbum], tags_[kTagYear]);
  }
  if (fromFile) {
    // The flag is set before the post, since the reader tests it on waking and goes back to
    // waiting when it is off.
    fileRereadRequested_.store(true);
    sem_post(&fileSemaphore_);
  }
}

void SCStreamingOutputDevice::readTagFile() {
  while (!fileReaderStop_.load()) {
    // A signal can interrupt the wait; only a real post may let the reader go on.
    while (sem_wait(&fileSemaphore_) != 0 && errno == EINTR) {
    }
    if (fileReaderStop_.load()) return;
    if (!fileRereadRequested_.load()) continue;
    // The name is copied under the lock, so fopen() can run without it and a file that is slow to
    // open does not hold up updateTags().
    char name[sizeof fileName_];
    {
      std::lock_guard<std::mutex> hold(fileLock_);
      std::memcpy(name, fileName_, sizeof name);
    }
    name[sizeof name - 1] = 0;
    size_t n = 0;
    FILE* f = name[0] != 0 ? std::fopen(name, "rb") : nullptr;
    std::lock_guard<std::mutex> hold(fileLock_);
    if (f != nullptr) {
      // Leaves one byte for the terminator. Without a file name or a readable file `n` stays 0,
      // and the empty text makes the tags fall back to their typed values.
      n = std::fread(fileText_, 1, sizeof fileText_ - 1, f);
      std::fclose(f);
    }
    fileText_[n] = 0;
    fileTextReady_.store(true);
  }
}

// ---------------------------------------------------------------------------
// Factory.

namespace {

// The kind is tested first because the cast is valid only for streaming devices. Only the server
// identity counts, so a new bit rate still matches the running device, which then takes the edited
// settings over.
bool matchesStream(SCDevice& device, const IoTarget&, const DeviceConfig& config) {
  return device.kind == kStreamingOutputDevice &&
         sameStreamServer(static_cast<SCStreamingOutputDevice&>(device).settings, config.stream);
}

SCDevice* createStream(const IoTarget&, const DeviceConfig& config) {
  return new SCStreamingOutputDevice(config.stream, 2);
}

}  // namespace

void registerStreamingDevice() {
  DeviceMaker maker;
  maker.matches = matchesStream;
  maker.create = createStream;
  registerDeviceMaker(kStreamingOutputDevice, maker);
}

}  // namespace quillon
