/*
 * Sends live audio to a streaming server, encoded as Ogg Vorbis, MP3 or AAC. A base connection
 * holds the server settings and two send calls; the encoder classes turn interleaved float frames
 * into bytes for it, Vorbis from inside libsndfile's write callback, MP3 through sendEncoded and
 * AAC through sendRaw. The normal order is settings, start, stream, stop: start sets the stream
 * format before it opens the connection, and stop drains the encoder before it closes it. The
 * libraries are reached through tables of function pointers, whose first entry is tested for null
 * before an encoder or connection is made. Failures come back as false, in places with a text
 * through an optional error pointer.
 */
#include "audio_io/streaming/audio_streamer.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/threads.h"

namespace quillon {

namespace {

// Monotonic time, so that a change of the wall clock during a send cannot fake or hide a stall.
int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A send slower than this is worth a line: the server or the network stalls.
constexpr int64_t kSlowSendNs = 200999999;

// The limit lies just under 201 ms, so the whole milliseconds printed are 201 or more; a send of
// 200.5 ms stays silent.
void noteSlowSend(const char* what, int64_t startNs, size_t bytes) {
  const int64_t took = nowNs() - startNs;
  if (took > kSlowSendNs) {
    std::fprintf(stderr, "%s blocked %d ms, size=%d\n", what, static_cast<int>(took / 1000000),
                 static_cast<int>(bytes));
  }
}

bool ok(int result) { return result == kShoutSuccess; }

char lameMessage[1024];
// One text for the whole process: the next failure of any AAC streamer overwrites it.
char aacError[1024];

void lameReport(const char* format, va_list arguments) {
  std::vsnprintf(lameMessage, sizeof lameMessage, format, arguments);
  lameMessage[sizeof lameMessage - 1] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection.

AudioStreamer::AudioStreamer() {
  // Without the library no connection is made; the methods below test connection_ before they call
  // through the table.
  if (shoutApi.create == nullptr) return;
  connection_ = shoutApi.create();
  if (connection_ != nullptr) shoutApi.setAgent(connection_, "Corvane Streamer");
}

AudioStreamer::~AudioStreamer() {
  if (connection_ != nullptr) shoutApi.free(connection_);
}

bool AudioStreamer::setProtocol(bool icy) {
  return connection_ != nullptr &&
         ok(shoutApi.setProtocol(connection_, icy ? kShoutProtocolIcy : kShoutProtocolHttp));
}
bool AudioStreamer::setHost(const char* host) {
  return connection_ != nullptr && ok(shoutApi.setHost(connection_, host));
}
// Only the low 16 bits reach the library: 8000 passes unchanged, 65616 would arrive as 80.
bool AudioStreamer::setPort(int32_t port) {
  return connection_ != nullptr &&
         ok(shoutApi.setPort(connection_, static_cast<unsigned short>(port & 0xffff)));
}
bool AudioStreamer::setUser(const char* user) {
  return connection_ != nullptr && ok(shoutApi.setUser(connection_, user));
}
bool AudioStreamer::setPassword(const char* password) {
  return connection_ != nullptr && ok(shoutApi.setPassword(connection_, password));
}
bool AudioStreamer::setMount(const char* mount) {
  return connection_ != nullptr && ok(shoutApi.setMount(connection_, mount));
}
bool AudioStreamer::setPublic(bool on) {
  return connection_ != nullptr && ok(shoutApi.setPublic(connection_, on ? 1 : 0));
}
bool AudioStreamer::isPublic() const {
  return connection_ != nullptr && shoutApi.getPublic(connection_) == 1;
}

// Switching TLS off ignores both paths. Switching it on skips a null or empty path, which leaves
// the library's own setting for it in place.
bool AudioStreamer::setTls(bool enable, const char* caFolder, const char* caFile) {
  if (connection_ == nullptr) return false;
  if (!enable) return ok(shoutApi.setTls(connection_, 0));
  // The library call stands left of "&& all" in the lines below, so a failed step does not keep
  // the later ones from being tried; the result is true only if each one succeeded.
  bool all = ok(shoutApi.setTls(connection_, 1));
  if (caFolder != nullptr && caFolder[0] != 0)
    all = ok(shoutApi.setCaDirectory(connection_, caFolder)) && all;
  if (caFile != nullptr && caFile[0] != 0) all = ok(shoutApi.setCaFile(connection_, caFile)) && all;
  return all;
}

namespace {
// The index is the position in this table, 0 to 3; any other gives an empty key instead of a read
// past its end.
const char* metaKey(int32_t index) {
  static const char* const keys[] = {"name", "description", "genre", "url"};
  return index >= 0 && index < 4 ? keys[index] : "";
}
}  // namespace

bool AudioStreamer::setStreamInformation(int32_t index, const char* text) {
  return connection_ != nullptr && ok(shoutApi.setMeta(connection_, metaKey(index), text));
}
const char* AudioStreamer::streamInformation(int32_t index) const {
  return connection_ != nullptr ? shoutApi.getMeta(connection_, metaKey(index)) : nullptr;
}

// An equal format is left alone and counts as success. That matters when an encoder is reopened on
// a live connection, as VorbisAudioStreamer::setQuality does: libshout refuses a format change
// while connected.
bool AudioStreamer::setFormat(unsigned code) {
  if (connection_ == nullptr) return false;
  if (shoutApi.getFormat(connection_) == code) return true;
  return ok(shoutApi.setFormat(connection_, code));
}

bool AudioStreamer::openStream() {
  if (connection_ == nullptr) return false;
  const int result = shoutApi.open(connection_);
  if (result != kShoutSuccess) {
    std::fprintf(stderr, "AudioStreamer::openStream: SHOUT_shout_open: Error code %d\n", result);
    return false;
  }
  return true;
}

// A connection that was not open counts as closed, so stopping a stream that never started, or
// stopping twice, is no error.
bool AudioStreamer::close() {
  if (connection_ == nullptr) return false;
  const int result = shoutApi.close(connection_);
  return result == kShoutSuccess || result == kShoutUnconnected;
}

bool AudioStreamer::connected() const {
  return connection_ != nullptr && shoutApi.getConnected(connection_) == kShoutConnected;
}

// The send calls hand this pointer on without copying the text, so the caller must not free it.
const char* AudioStreamer::errorText() const {
  return connection_ != nullptr ? shoutApi.getError(connection_) : "no connection";
}

// Hands bytes to the library's format-aware send, which takes all of them or fails. A null error
// pointer is allowed; the send's error text is stored only when the library reports a failure.
bool AudioStreamer::sendEncoded(const unsigned char* data, size_t bytes, const char** error) {
  if (connection_ == nullptr) return false;
  const int64_t start = nowNs();
  int result = 0;
  {
    // A stalled server holds the send without limit: the worker's stop
    // may cancel it here, holding nothing.
    CancellableRegion cancellable;
    result = shoutApi.send(connection_, data, bytes);
  }
  noteSlowSend("AudioStreamer::stream: shout_send", start, bytes);
  if (result != kShoutSuccess) {
    if (error != nullptr) *error = errorText();
    return false;
  }
  return true;
}

// Repeats the raw send until all bytes are out, since one call may take only a part: of 1000 bytes
// with 600 taken, the second turn sends 400 from offset 600. An empty block succeeds even without
// a connection.
bool AudioStreamer::sendRaw(const unsigned char* data, size_t bytes, const char** error) {
  if (bytes == 0) return true;
  if (connection_ == nullptr) return false;
  size_t sent = 0;
  for (;;) {
    // Timed anew on each turn, so several short partial writes do not add up to a slow one; the
    // size logged is that of the whole block.
    const int64_t start = nowNs();
    ssize_t n = 0;
    {
      CancellableRegion cancellable;
      n = shoutApi.sendRaw(connection_, data + sent, bytes - sent);
    }
    noteSlowSend("AudioStreamer::stream_raw: shout_send_raw", start, bytes);
    // Zero counts as a failure like a negative result; otherwise a connection that takes nothing
    // would keep this loop turning forever.
    if (n < 1) {
      if (error != nullptr) *error = errorText();
      return false;
    }
    sent += static_cast<size_t>(n);
    if (sent >= bytes) return true;
    std::fprintf(stderr,
                 "stream_raw: Partial write occurred, %d (%d/%d). This can be normal behavior "
                 "but it might indicate network issues.\n",
                 static_cast<int>(n), static_cast<int>(sent), static_cast<int>(bytes));
  }
}

// Sends the fields that have text, plus those that had text last time, so that a field gone empty
// is cleared at the server. With a year in the first call and none in the next two, the second
// call sends an empty year and the third leaves it out. Null counts as empty.
bool AudioStreamer::setIdTag(const char* song, const char* artist, const char* title,
                             const char* album, const char* year) {
  if (connection_ == nullptr) return false;
  ShoutMetadata* set = shoutApi.metadataNew();
  bool all = set != nullptr;
  const char* const keys[5] = {"song", "artist", "title", "album", "year"};
  const char* const values[5] = {song, artist, title, album, year};
  bool added = false;
  for (int32_t k = 0; k < 5 && set != nullptr; ++k) {
    const char* v = values[k] != nullptr ? values[k] : "";
    const bool nonEmpty = v[0] != 0;
    if (nonEmpty || lastTagSet_[k]) {
      all = ok(shoutApi.metadataAdd(set, keys[k], v)) && all;
      added = true;
    }
    // Remembered for the next call, which must know whether an empty value still has something to
    // clear.
    lastTagSet_[k] = nonEmpty;
  }
  // With no field to send there is no update, and the call still succeeds.
  if (added) all = ok(shoutApi.setMetadata(connection_, set)) && all;
  // The set belongs to this method and is freed on success and failure alike.
  if (set != nullptr) shoutApi.metadataFree(set);
  if (!all) {
    std::fprintf(stderr, "setIdTag: Setting shoutcast metadata failed\n");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Ogg Vorbis.

namespace {
// Pages go out strictly in order and cannot be taken back, so the callbacks other than the write
// one have nothing to work on and answer 0.
SndCount noLength(void*) { return 0; }
SndCount noSeek(SndCount, int, void*) { return 0; }
SndCount noRead(void*, SndCount, void*) { return 0; }
SndCount noTell(void*) { return 0; }
// libsndfile calls this with finished pages, from within a frame write or the closing of the
// encoder. The user pointer is the streamer given to openVirtual. A failed send is reported as 0
// bytes written, the only way to tell libsndfile; the error text is dropped here.
SndCount writePages(const void* data, SndCount bytes, void* user) {
  auto* streamer = static_cast<SndfileAudioStreamer*>(user);
  return streamer->sendEncoded(static_cast<const unsigned char*>(data), static_cast<size_t>(bytes),
                               nullptr)
             ? bytes
             : 0;
}
}  // namespace

SndfileAudioStreamer::SndfileAudioStreamer(int32_t sampleRate, int32_t channels)
    : sampleRate_(sampleRate), channels_(channels) {
  io_.getLength = noLength;
  io_.seek = noSeek;
  io_.read = noRead;
  io_.write = writePages;
  io_.tell = noTell;
}

// Closing may still write pages through writePages. It runs here because the base destructor,
// which follows, frees the connection they need.
SndfileAudioStreamer::~SndfileAudioStreamer() { closeEncoder(); }

// The handle is cleared whatever the result, so a second call, such as the destructor's after
// stop, does nothing and returns true.
bool SndfileAudioStreamer::closeEncoder() {
  if (file_ == nullptr) return true;
  const int result = sndfileApi.close(file_);
  file_ = nullptr;
  return result == 0;
}

bool SndfileAudioStreamer::stop() {
  // The encoder's last pages go out before the connection closes.
  closeEncoder();
  return close();
}

// The count is in frames, one sample per channel each, not in samples. The detailed line is logged
// only for callers that pass an error pointer.
bool SndfileAudioStreamer::stream(const float* frames, int32_t count, const char** error) {
  if (file_ == nullptr) {
    if (error != nullptr) *error = "SndfileAudioStreamer::stream: no encoder";
    return false;
  }
  const SndCount written = sndfileApi.writeFloatFrames(file_, frames, count);
  if (written == count) return true;
  if (error != nullptr) {
    std::fprintf(stderr,
                 "SndfileAudioStreamer::stream: sf_writef_float encoded wrong number of samples. "
                 "Expected %d, write %d, error %s.\n",
                 static_cast<int>(count), static_cast<int>(written), sndfileApi.strerror(file_));
    *error = written < count
                 ? "SndfileAudioStreamer::stream: sf_writef_float encoded too few samples"
                 : "SndfileAudioStreamer::stream: sf_writef_float encoded too many "
                   "samples";
  }
  return false;
}

// The encoder comes first because opening it also sets the Ogg format, which must be in place
// before the connection opens.
bool VorbisAudioStreamer::start() { return openSndFileEncoder() && openStream(); }

// Without an open encoder the value is only stored for the next start. Otherwise the encoder is
// closed, which writes out its last pages, and reopened, while the connection stays up. If closing
// fails, the streamer is left without an encoder and stream refuses frames.
bool VorbisAudioStreamer::setQuality(double quality) {
  quality_ = quality;
  if (file_ == nullptr) return true;
  if (!closeEncoder()) return false;
  return openSndFileEncoder();
}

bool VorbisAudioStreamer::openSndFileEncoder() {
  if (sndfileApi.openVirtual == nullptr) return false;
  SndInfo info{};
  info.samplerate = sampleRate_;
  info.channels = channels_;
  info.format = kSndFormatOggVorbis;
  file_ = sndfileApi.openVirtual(&io_, kSndModeWrite, &info, this);
  if (file_ == nullptr) {
    std::fprintf(stderr, "Error: VorbisAudioStreamer::openSndFileEncoder SND_sf_open_virtual: %s",
                 sndfileApi.strerror(nullptr));
    return false;
  }
  setFormat(kShoutFormatOgg);
  // The command takes a pointer to a double and must come before the first audio is written.
  // Success is 1 here, unlike the 0 of sf_close.
  double quality = quality_;
  const int result = sndfileApi.command(file_, kSndSetVbrQuality, &quality, sizeof quality);
  if (result != 1) {
    std::fprintf(stderr, "VorbisAudioStreamer::openSndFileEncoder: SND_sf_command: Error code %d\n",
                 result);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// MP3.

LameAudioStreamer::LameAudioStreamer(int32_t inputRate, int32_t outputRate, int32_t channels)
    : inputRate_(inputRate), outputRate_(outputRate), channels_(channels) {}

LameAudioStreamer::~LameAudioStreamer() { finish(); }

// LAME fixes its parameters in initParams, so a running encoder has to be finished and built anew
// to take a change. Without one the setter only stores its value for the next start.
bool LameAudioStreamer::restartIfOpen() {
  if (lame_ == nullptr) return true;
  finish();
  return start();
}

bool LameAudioStreamer::setBitrate(int32_t kbps) {
  bitrate_ = kbps;
  return restartIfOpen();
}
bool LameAudioStreamer::setVbr(bool on) {
  vbr_ = on;
  return restartIfOpen();
}
bool LameAudioStreamer::setMaxBitrate(int32_t kbps) {
  maxBitrate_ = kbps;
  return restartIfOpen();
}

bool LameAudioStreamer::start() {
  if (lameApi.init == nullptr) return false;
  lame_ = lameApi.init();
  if (lame_ == nullptr) return false;
  const LameApi& l = lameApi;
  // The setters all run even after a failure, and the verdict falls at the end: the connection
  // opens only if none failed. A failed start leaves lame_ set, and finish releases it.
  bool all = l.setErrorReport(lame_, lameReport) >= 0;
  all = l.setDebugReport(lame_, lameReport) >= 0 && all;
  all = l.setMessageReport(lame_, lameReport) >= 0 && all;
  setFormat(kShoutFormatMp3);
  all = l.setChannels(lame_, channels_) >= 0 && all;
  all = l.setInRate(lame_, inputRate_) >= 0 && all;
  all = l.setOutRate(lame_, outputRate_) >= 0 && all;
  // With vbr_ on, bitrate_ is the average to hold and maxBitrate_ the cap; with it off, bitrate_
  // is constant and maxBitrate_ has no effect.
  if (vbr_) {
    all = l.setVbr(lame_, kLameAverageBitrate) >= 0 && all;
    all = l.setVbrMeanKbps(lame_, bitrate_) >= 0 && all;
    all = l.setVbrMaxKbps(lame_, maxBitrate_) >= 0 && all;
  } else {
    all = l.setBitrate(lame_, bitrate_) >= 0 && all;
  }
  // 0 is LAME's best and slowest quality setting.
  all = l.setQuality(lame_, 0) >= 0 && all;
  // The VBR tag belongs in the first frame and is filled in once the length is known, which a live
  // stream cannot go back to do.
  all = l.setWriteVbrTag(lame_, 0) >= 0 && all;
  l.tagsToFile(lame_, nullptr);
  // Must follow the setters above, since it checks them and derives the encoder's working state
  // from them.
  all = l.initParams(lame_) >= 0 && all;
  return all && openStream();
}

bool LameAudioStreamer::stop() {
  const bool flushed = finish();
  // close stands first so that the connection is closed even when finishing the encoder failed.
  return close() && flushed;
}

// Works in pieces of at most 2048 frames, which left_ and right_ must be able to hold: 5000 frames
// go as 2048, 2048 and 904. A failure drops the rest of the block.
bool LameAudioStreamer::stream(const float* frames, int32_t count, const char** error) {
  if (lame_ == nullptr) {
    if (error != nullptr) *error = "LAME encoding failed";
    return false;
  }
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min<int32_t>(count - done, 2048);
    const float* in = frames + static_cast<int64_t>(done) * channels_;
    for (int32_t k = 0; k < n; ++k) {
      // LAME's float input is scaled like 16-bit samples, so 0.5 becomes 16384. A mono source
      // fills both sides; channels beyond the second are skipped.
      left_[k] = in[k * channels_] * 32768.0f;
      right_[k] = (channels_ > 1 ? in[k * channels_ + 1] : in[k * channels_]) * 32768.0f;
    }
    const int bytes =
        lameApi.encodeFloat(lame_, left_, right_, n, buffer_, static_cast<int>(sizeof buffer_));
    // Negative is an error, while 0 is normal: LAME collects input until a frame is complete.
    if (bytes < 0) {
      if (error != nullptr) *error = "LAME encoding failed";
      return false;
    }
    if (bytes > 0 && !sendEncoded(buffer_, static_cast<size_t>(bytes), error)) return false;
    done += n;
  }
  return true;
}

// Drains and releases the encoder; safe to repeat, since lame_ is null afterwards. The flushed
// bytes are sent only while connected, and the result tells of the release, not of that last send.
bool LameAudioStreamer::finish() {
  if (lame_ == nullptr) return true;
  const int bytes = lameApi.encodeFlush(lame_, buffer_, static_cast<int>(sizeof buffer_));
  if (bytes > 0 && connected()) sendEncoded(buffer_, static_cast<size_t>(bytes), nullptr);
  const int result = lameApi.close(lame_);
  lame_ = nullptr;
  return result >= 0;
}

// ---------------------------------------------------------------------------
// AAC.

int32_t aacEncoderRate(int32_t inputRate) {
  // Rates up to 60000 are kept; higher ones are halved until they lie at or below it. 96000 gives
  // 48000, 192000 goes over 96000 to 48000, and 176400 over 88200 to 44100.
  if (inputRate <= 60000) return inputRate;
  int32_t rate = inputRate;
  while (rate > 120001) rate /= 2;
  return rate / 2;
}

const char* aacErrorText() { return aacError; }

AacAudioStreamer::AacAudioStreamer(int32_t sampleRate, int32_t channels)
    : inputRate_(sampleRate), encoderRate_(aacEncoderRate(sampleRate)), channels_(channels) {}

AacAudioStreamer::~AacAudioStreamer() { finish(); }

// Stores the text for aacErrorText and returns false, so that callers can return its result
// directly. Clearing started_ makes stream refuse frames and finish skip the flush; an encoder
// already opened stays for finish to close. A code of -1 shows as 0xFFFFFFFF.
bool AacAudioStreamer::fail(const char* text, int code) {
  std::snprintf(aacError, sizeof aacError, "%s. Error code 0x%X", text,
                static_cast<unsigned>(code));
  started_ = false;
  return false;
}

// Without an encoder the new value waits for the next start; otherwise the old encoder is drained
// and closed before a new one is set up.
bool AacAudioStreamer::restartIfOpen() {
  if (encoder_ == nullptr) return true;
  finish();
  return start();
}

bool AacAudioStreamer::setBitrate(int32_t kbps) {
  bitrate_ = kbps;
  return restartIfOpen();
}
bool AacAudioStreamer::setAacType(int32_t type) {
  aacType_ = type;
  return restartIfOpen();
}

bool AacAudioStreamer::start() {
  if (aacApi.open == nullptr) return fail("The AAC encoder library is not available", -1);
  int code = aacApi.open(&encoder_, 0, static_cast<unsigned>(channels_));
  if (code != 0) return fail("Opening AAC encoder failed", code);
  // A server library without the AAC format (Debian's has none) announces
  // the stream as MPEG audio; the frames go out raw either way, and every
  // player finds the ADTS frames in it.
  if (!setFormat(kShoutFormatAac)) {
    if (!setFormat(kShoutFormatMp3)) return fail("Setting IceCast format to AAC failed", -1);
    // Shared by all AAC streamers, and exchanged atomically so that of several starting at once
    // only one prints the line.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      std::fprintf(stderr,
                   "The server library has no AAC format: AAC streams are announced as MPEG "
                   "audio.\n");
  }
  struct Step {
    unsigned parameter;
    unsigned value;
    const char* text;
    bool used;
  };
  // The sign of bitrate_ picks the mode: 128 sets a constant 128000 bit/s, -4 sets VBR mode 4, and
  // 0 skips both rows and leaves the encoder's default. The unused row's value may wrap, which is
  // harmless for unsigned and never passed on.
  const Step steps[] = {
      {kAacAudioObjectType, static_cast<unsigned>(aacType_), "Setting AAC type failed", true},
      {kAacSampleRate, static_cast<unsigned>(encoderRate_), "Setting AAC sample rate failed", true},
      {kAacChannelMode, static_cast<unsigned>(channels_), "Setting AAC channel count failed", true},
      {kAacChannelOrder, 1, "Setting AAC channel order failed", true},
      {kAacBitrate, static_cast<unsigned>(bitrate_) * 1000u, "Setting AAC bitrate failed",
       bitrate_ > 0},
      {kAacBitrateMode, static_cast<unsigned>(-bitrate_), "Setting AAC VBR mode failed",
       bitrate_ < 0},
      {kAacTransport, 2, "Setting AAC transport format failed", true},
      {kAacAfterburner, 1, "Enabling AAC afterburner failed", true},
  };
  for (const Step& s : steps) {
    if (!s.used) continue;
    code = aacApi.setParam(encoder_, s.parameter, s.value);
    if (code != 0) return fail(s.text, code);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(bitrate_));
  if (!ok(shoutApi.setAudioInfo(connection(), "bitrate", text)))
    return fail("Setting libShout bitrate failed", -1);
  std::snprintf(text, sizeof text, "%d", static_cast<int>(encoderRate_));
  if (!ok(shoutApi.setAudioInfo(connection(), "samplerate", text)))
    return fail("Setting libShout sample rate failed", -1);
  std::snprintf(text, sizeof text, "%d", static_cast<int>(channels_));
  if (!ok(shoutApi.setAudioInfo(connection(), "channels", text)))
    return fail("Setting libShout channel count failed", -1);
  // A call without buffers makes the encoder apply and check the parameters set above. It comes
  // before openStream, so a combination it rejects fails before the server is contacted.
  code = aacApi.encode(encoder_, nullptr, nullptr, nullptr, nullptr);
  if (code != 0) return fail("Setting up AAC encoding failed", code);
  started_ = openStream();
  if (!started_) return fail("AudioStreamer::start failed", -1);
  return true;
}

bool AacAudioStreamer::stop() {
  finish();
  return close();
}

bool AacAudioStreamer::stream(const float* frames, int32_t count, const char** error) {
  if (encoder_ == nullptr || !started_) {
    if (error != nullptr) *error = "AAC encoding failed";
    return false;
  }
  // Keeps every d-th input frame to get from the input rate to the encoder's: 96000 to 48000 gives
  // d = 2, equal rates give 1.
  const int32_t d = encoderRate_ > 0 ? std::max(1, inputRate_ / encoderRate_) : 1;
  // Limits a piece to 1024 kept frames and 8192 samples over all channels, the most input_ is
  // filled with: 2 channels allow 1024 frames, 16 only 512.
  const int32_t maxFrames = std::min<int32_t>(1024, 8192 / std::max(1, channels_));
  for (int32_t done = 0; done < count;) {
    const int32_t piece = std::min(count - done, d * maxFrames);
    int32_t kept = 0;
    // The grid starts at the first frame of each piece. Pieces before the last are multiples of d,
    // so spacing stays even across calls as long as count is one too.
    for (int32_t f = 0; f < piece; f += d, ++kept) {
      const float* frame = frames + static_cast<int64_t>(done + f) * channels_;
      for (int32_t c = 0; c < channels_; ++c) {
        // Scaled in double because float cannot hold 2147483647 exactly. Full scale 1.0 lands on
        // 2147483648, one too many for 32 bits, and is limited to INT32_MAX; 0.5 gives 1073741824.
        const double v = static_cast<double>(frame[c]) * 2147483648.0;
        input_[kept * channels_ + c] = v >= 2147483647.0    ? INT32_MAX
                                       : v <= -2147483648.0 ? INT32_MIN
                                                            : static_cast<int32_t>(v);
      }
    }
    void* inBuffers[1] = {input_};
    int inIds[1] = {kAacInputAudio};
    int inSizes[1] = {static_cast<int>(kept * channels_ * 4)};
    int inElement[1] = {4};
    AacBufferDescription in{1, inBuffers, inIds, inSizes, inElement};
    void* outBuffers[1] = {buffer_};
    int outIds[1] = {kAacOutputBitstream};
    int outSizes[1] = {static_cast<int>(sizeof buffer_)};
    int outElement[1] = {1};
    AacBufferDescription out{1, outBuffers, outIds, outSizes, outElement};
    // Counts samples over all channels, not frames: 1024 stereo frames are 2048 samples, and 8192
    // bytes in inSizes.
    AacInArgs inArgs{kept * channels_, 0};
    AacOutArgs outArgs{};
    if (aacApi.encode(encoder_, &in, &out, &inArgs, &outArgs) != 0) {
      if (error != nullptr) *error = "AAC encoding failed";
      return false;
    }
    // No output is normal while the encoder is still filling a frame. The bytes go out raw, which
    // works whichever format start managed to announce.
    if (outArgs.numOutBytes > 0 &&
        !sendRaw(buffer_, static_cast<size_t>(outArgs.numOutBytes), error)) {
      return false;
    }
    done += piece;
  }
  return true;
}

// Does nothing without an encoder, so stop followed by the destructor is fine. A failed flush or
// send is ignored, because the encoder has to be closed either way.
bool AacAudioStreamer::finish() {
  if (encoder_ == nullptr) return true;
  // After a failed start there is no audio to drain and perhaps no open connection, so the encoder
  // is only closed.
  if (started_) {
    void* outBuffers[1] = {buffer_};
    int outIds[1] = {kAacOutputBitstream};
    int outSizes[1] = {static_cast<int>(sizeof buffer_)};
    int outElement[1] = {1};
    AacBufferDescription out{1, outBuffers, outIds, outSizes, outElement};
    AacBufferDescription none{0, nullptr, nullptr, nullptr, nullptr};
    // A sample count of -1 tells the encoder that the input has ended and makes it give out what
    // it still holds.
    AacInArgs inArgs{-1, 0};
    AacOutArgs outArgs{};
    if (aacApi.encode(encoder_, &none, &out, &inArgs, &outArgs) == 0 && outArgs.numOutBytes > 0)
      sendRaw(buffer_, static_cast<size_t>(outArgs.numOutBytes), nullptr);
  }
  aacApi.close(&encoder_);
  encoder_ = nullptr;
  started_ = false;
  return true;
}

}  // namespace quillon
