/*
 * Wraps FFmpeg's AAC encoder, loaded at run time, behind the handle-based function table AacApi,
 * and frames its output as ADTS. loadAvcodecAac resolves the FFmpeg functions into one shared
 * table and only then fills the caller's AacApi, so the other functions rely on it having
 * succeeded. A handle is opened, given its parameters, set up by an encode call with four null
 * arguments, fed 32-bit samples, flushed with a negative sample count and closed. Samples collect
 * in one planar float frame; each full frame goes to FFmpeg, and the resulting packets wait in a
 * byte queue until the caller's buffer has room.
 */
#include "audio_io/streaming/avcodec_aac.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio_io/streaming/stream_libraries.h"

#if __has_include(<libavcodec/avcodec.h>) && __has_include(<libavutil/channel_layout.h>)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}
// Defined only when both headers exist; it chooses between the real encoder below and the stub
// loader at the end.
#define QL_AVCODEC_HEADERS 1
#endif

namespace quillon {

namespace {

// The position in this table is the sampling index written into the ADTS header, so the order must
// not change: 48000 is 3 and 44100 is 4.
constexpr int32_t kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};

// Returns -1 for a rate ADTS cannot name by index. setParameter uses this as its rate check, even
// when the transport is raw.
int32_t adtsRateIndex(int32_t rate) {
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kAdtsRates)); ++i)
    if (kAdtsRates[i] == rate) return i;
  return -1;
}

}  // namespace

// Writes the 7 header bytes that precede one AAC frame, or returns false with `out` untouched. The
// length field has 13 bits and counts the header too, so the largest payload is 8191 - 7 = 8184
// bytes.
bool writeAdtsHeader(uint8_t* out, int32_t audioObjectType, int32_t sampleRate, int32_t channels,
                     size_t payloadBytes) {
  const int32_t index = adtsRateIndex(sampleRate);
  const size_t length = payloadBytes + 7;
  if (index < 0 || channels < 1 || channels > 7 || audioObjectType < 1 || audioObjectType > 4 ||
      length > 0x1FFF)
    return false;
  const uint32_t profile = static_cast<uint32_t>(audioObjectType - 1);
  const uint32_t config = static_cast<uint32_t>(channels);
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  // Profile, rate index and channel count straddle byte borders. For type 2, 48000 Hz, stereo and
  // a 200-byte payload, the length is 207 and the bytes from here on are 4C 80 19 FF FC.
  out[2] = static_cast<uint8_t>(profile << 6 | static_cast<uint32_t>(index) << 2 | config >> 2);
  out[3] = static_cast<uint8_t>((config & 3) << 6 | (length >> 11 & 3));
  out[4] = static_cast<uint8_t>(length >> 3 & 0xFF);
  out[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);  // buffer fullness 0x7FF: variable
  out[6] = 0xFC;
  return true;
}

int32_t aacVbrModeBitrate(int32_t mode, int32_t channels) {
  // About what the variable modes give per channel with the dedicated
  // encoder, from the smallest to the best.
  static constexpr int32_t kPerChannel[] = {32000, 40000, 56000, 72000, 112000};
  // Modes outside 1 to 5 take the nearest end. Mode 3 in stereo gives 56000 * 2 = 112000 bits per
  // second.
  const int32_t m = std::clamp(mode, 1, 5);
  return kPerChannel[m - 1] * std::max(1, channels);
}

#ifdef QL_AVCODEC_HEADERS

namespace {

// The entry points, resolved from the two libraries.
struct AvcodecApi {
  // The types come from the FFmpeg headers, so each pointer has the exact signature this file was
  // compiled against.
  decltype(&avcodec_find_encoder_by_name) findEncoder = nullptr;
  decltype(&avcodec_alloc_context3) allocContext = nullptr;
  decltype(&avcodec_open2) openContext = nullptr;
  decltype(&avcodec_free_context) freeContext = nullptr;
  decltype(&avcodec_send_frame) sendFrame = nullptr;
  decltype(&avcodec_receive_packet) receivePacket = nullptr;
  decltype(&av_packet_alloc) allocPacket = nullptr;
  decltype(&av_packet_free) freePacket = nullptr;
  decltype(&av_packet_unref) unrefPacket = nullptr;
  decltype(&av_frame_alloc) allocFrame = nullptr;
  decltype(&av_frame_free) freeFrame = nullptr;
  decltype(&av_frame_get_buffer) frameBuffer = nullptr;
  decltype(&av_frame_make_writable) makeWritable = nullptr;
  decltype(&av_channel_layout_default) defaultLayout = nullptr;
  decltype(&av_channel_layout_copy) copyLayout = nullptr;
  decltype(&av_log_set_level) logLevel = nullptr;
};
// Shared by all encoders and filled by loadAvcodecAac; nothing may call through it before that.
AvcodecApi av;

// Presents a typed function pointer as the void** an entry-point table holds, so the resolved
// address lands directly in `av`.
template <typename T>
void** avSlot(T& pointer) {
  return reinterpret_cast<void**>(&pointer);
}

#define QL_SONAME(lib, major) lib ".so." #major
// The extra level expands a version macro to its number first; # alone would put the macro's name
// into the file name.
#define QL_SONAME_OF(lib, major) QL_SONAME(lib, major)

// Error codes for the streamer's messages; any non-zero value fails.
constexpr int kInvalidHandle = 0x20;
constexpr int kUnsupportedParameter = 0x23;
constexpr int kInvalidConfig = 0x24;
constexpr int kEncodeError = 0x60;

}  // namespace

// One encoder: its settings until the set-up call, then FFmpeg's context,
// the frame being filled and the encoded bytes not yet handed out.
struct AacEncoder {
  int32_t audioObjectType = 2;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  // Zero means no limit beyond the one or two channels setParameter accepts.
  int32_t maxChannels = 0;
  int32_t bitrate = 0;
  int32_t vbrMode = 0;
  int32_t transport = 2;
  // Non-null marks the handle as set up: setParameter then refuses changes, and encode accepts
  // samples.
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int32_t frameSize = 1024;
  int32_t filled = 0;  // samples per channel in `frame`
  // Counted in samples per channel, matching the time base of 1 / sampleRate.
  int64_t pts = 0;
  std::string pending;  // encoded frames, headers included, not yet given out
};

namespace {

int openEncoder(AacEncoder** handle, unsigned, unsigned maxChannels) {
  if (handle == nullptr) return kInvalidHandle;
  *handle = new AacEncoder;
  (*handle)->maxChannels = static_cast<int32_t>(maxChannels);
  (*handle)->pending.reserve(16384);
  return 0;
}

int setParameter(AacEncoder* e, unsigned parameter, unsigned value) {
  if (e == nullptr) return kInvalidHandle;
  if (e->context != nullptr) return kInvalidConfig;  // set before the set-up call
  const auto v = static_cast<int32_t>(value);
  switch (parameter) {
    case kAacAudioObjectType:
      // FFmpeg's encoder codes AAC Main, LC and LTP; the spectral band
      // replication of the HE types it has not.
      if (v != 1 && v != 2 && v != 4) return kUnsupportedParameter;
      e->audioObjectType = v;
      return 0;
    case kAacSampleRate:
      if (adtsRateIndex(v) < 0) return kUnsupportedParameter;
      e->sampleRate = v;
      return 0;
    case kAacChannelMode:
      if (v < 1 || v > 2 || (e->maxChannels > 0 && v > e->maxChannels))
        return kUnsupportedParameter;
      e->channels = v;
      return 0;
    case kAacChannelOrder:  // one and two channels have one order
    case kAacAfterburner:   // the encoder always searches its best coding
      return 0;
    // Choosing a bitrate turns the variable mode off, so a caller wanting a variable mode must set
    // kAacBitrateMode after this one.
    case kAacBitrate:
      e->bitrate = v;
      e->vbrMode = 0;
      return 0;
    case kAacBitrateMode:
      if (v < 0 || v > 5) return kUnsupportedParameter;
      e->vbrMode = v;
      return 0;
    case kAacTransport:
      if (v != 0 && v != 2) return kUnsupportedParameter;  // raw or ADTS
      e->transport = v;
      return 0;
    default:
      return kUnsupportedParameter;
  }
}

// Moves every packet the encoder has ready into `pending`, each behind its own header when the
// transport is ADTS. The packet is unreferenced on each path so that it can be reused.
bool drainPackets(AacEncoder& e) {
  for (;;) {
    const int got = av.receivePacket(e.context, e.packet);
    // Needing more input and having reached the end are both normal ways to run dry; other
    // negative codes are failures.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    const auto bytes = static_cast<size_t>(e.packet->size);
    if (e.transport == 2) {
      uint8_t header[7];
      if (!writeAdtsHeader(header, e.audioObjectType, e.sampleRate, e.channels, bytes)) {
        av.unrefPacket(e.packet);
        return false;
      }
      e.pending.append(reinterpret_cast<const char*>(header), sizeof header);
    }
    e.pending.append(reinterpret_cast<const char*>(e.packet->data), bytes);
    av.unrefPacket(e.packet);
  }
}

// Also sends the short last frame, which is why nb_samples is set from `filled`. With 1024-sample
// frames the time stamps run 0, 1024, 2048. Draining after each send keeps the encoder ready to
// accept the next frame.
bool sendFilledFrame(AacEncoder& e) {
  e.frame->nb_samples = e.filled;
  e.frame->pts = e.pts;
  e.pts += e.filled;
  e.filled = 0;
  return av.sendFrame(e.context, e.frame) >= 0 && drainPackets(e);
}

// The context's fields must be in place before openContext, which then tells the frame size.
// Whatever was allocated before a failure stays in the handle for closeEncoder to free.
int setUp(AacEncoder& e) {
  if (e.sampleRate <= 0 || e.channels <= 0) return kInvalidConfig;
  const AVCodec* codec = av.findEncoder("aac");
  if (codec == nullptr) return kInvalidConfig;
  e.context = av.allocContext(codec);
  e.frame = av.allocFrame();
  e.packet = av.allocPacket();
  if (e.context == nullptr || e.frame == nullptr || e.packet == nullptr) return kInvalidConfig;
  AVCodecContext& c = *e.context;
  c.sample_rate = e.sampleRate;
  c.sample_fmt = AV_SAMPLE_FMT_FLTP;
  av.defaultLayout(&c.ch_layout, e.channels);
  // A variable mode wins over a set bitrate; with neither, the default is 64000 per channel, so
  // 128000 in stereo.
  c.bit_rate = e.vbrMode > 0 ? aacVbrModeBitrate(e.vbrMode, e.channels)
                             : (e.bitrate > 0 ? e.bitrate : 64000 * e.channels);
  c.profile = e.audioObjectType - 1;  // FFmpeg's AAC profiles are the object types less one
  c.time_base = AVRational{1, e.sampleRate};
  if (av.openContext(e.context, codec, nullptr) < 0) return kInvalidConfig;
  e.frameSize = c.frame_size > 0 ? c.frame_size : 1024;
  // The frame needs its format, sample count and channel layout before frameBuffer can allocate
  // the planes.
  e.frame->format = AV_SAMPLE_FMT_FLTP;
  e.frame->nb_samples = e.frameSize;
  e.frame->sample_rate = e.sampleRate;
  if (av.copyLayout(&e.frame->ch_layout, &c.ch_layout) < 0) return kInvalidConfig;
  if (av.frameBuffer(e.frame, 0) < 0) return kInvalidConfig;
  return 0;
}

// Four null pointers ask for the set-up. Otherwise the sign of numInSamples decides: positive
// takes samples, zero only hands out waiting bytes, negative flushes.
int encode(AacEncoder* e, const AacBufferDescription* in, const AacBufferDescription* out,
           const AacInArgs* inArgs, AacOutArgs* outArgs) {
  if (e == nullptr) return kInvalidHandle;
  if (in == nullptr && out == nullptr && inArgs == nullptr && outArgs == nullptr)
    return e->context != nullptr ? 0 : setUp(*e);
  if (e->context == nullptr || out == nullptr || inArgs == nullptr || outArgs == nullptr ||
      out->numBufs < 1 || out->bufs == nullptr || out->bufSizes == nullptr)
    return kInvalidConfig;
  *outArgs = AacOutArgs{};
  if (inArgs->numInSamples < 0) {
    // The end: what is in the frame, then everything the encoder holds.
    if (e->filled > 0 && !sendFilledFrame(*e)) return kEncodeError;
    // A flush may take several calls when the output buffer is small. From the second on, FFmpeg
    // refuses the null frame with an end-of-file code, which is no error here, and the call just
    // hands out more of `pending`.
    if (av.sendFrame(e->context, nullptr) >= 0 && !drainPackets(*e)) return kEncodeError;
  } else if (inArgs->numInSamples > 0) {
    if (in == nullptr || in->numBufs < 1 || in->bufs == nullptr) return kInvalidConfig;
    const auto* samples = static_cast<const int32_t*>(in->bufs[0]);
    // numInSamples counts all channels together. An incomplete last group is left out and not
    // reported as consumed: 5 stereo samples give 2 frames, reported as 4.
    const int32_t frames = inArgs->numInSamples / e->channels;
    for (int32_t f = 0; f < frames; ++f) {
      // The encoder may still hold a reference to the buffer sent last, so a new frame must get
      // writable memory before its first sample overwrites it.
      if (e->filled == 0 && av.makeWritable(e->frame) < 0) return kEncodeError;
      for (int32_t c = 0; c < e->channels; ++c) {
        auto* plane = reinterpret_cast<float*>(e->frame->data[c]);
        // Scales full-range integers to floats: -2147483648 becomes -1.0 and 1073741824 becomes
        // 0.5. A double holds every 32-bit sample exactly, so rounding happens once, in the cast.
        plane[e->filled] = static_cast<float>(
            static_cast<double>(samples[static_cast<int64_t>(f) * e->channels + c]) / 2147483648.0);
      }
      if (++e->filled == e->frameSize && !sendFilledFrame(*e)) return kEncodeError;
    }
    outArgs->numInSamples = frames * e->channels;
  }
  const size_t room = static_cast<size_t>(std::max(0, out->bufSizes[0]));
  // What does not fit waits for the next call: with 5000 bytes pending and room for 4096, 904
  // remain.
  const size_t given = std::min(room, e->pending.size());
  std::memcpy(out->bufs[0], e->pending.data(), given);
  e->pending.erase(0, given);
  outArgs->numOutBytes = static_cast<int>(given);
  return 0;
}

// Accepts a handle that was never set up or only partly so, hence the separate checks. Clearing
// the caller's pointer makes a second close do nothing.
int closeEncoder(AacEncoder** handle) {
  if (handle == nullptr || *handle == nullptr) return 0;
  AacEncoder* e = *handle;
  if (e->packet != nullptr) av.freePacket(&e->packet);
  if (e->frame != nullptr) av.freeFrame(&e->frame);
  if (e->context != nullptr) av.freeContext(&e->context);
  delete e;
  *handle = nullptr;
  return 0;
}

int libraryInfo(void*) { return 0; }

}  // namespace

// Returns true only when both libraries and the encoder itself are there; until then `api` is left
// unchanged. The log level it sets applies to all use of libavutil in the process.
bool loadAvcodecAac(AacApi& api, bool quiet) {
  // The major version is that of the headers, because the code reads and writes FFmpeg's
  // structures directly and their layout can change between majors.
  static const char* const utilNames[] = {QL_SONAME_OF("libavutil", LIBAVUTIL_VERSION_MAJOR)};
  static const LibraryEntryPoint utilEntries[] = {
      {"av_frame_alloc", avSlot(av.allocFrame)},
      {"av_frame_free", avSlot(av.freeFrame)},
      {"av_frame_get_buffer", avSlot(av.frameBuffer)},
      {"av_frame_make_writable", avSlot(av.makeWritable)},
      {"av_channel_layout_default", avSlot(av.defaultLayout)},
      {"av_channel_layout_copy", avSlot(av.copyLayout)},
      {"av_log_set_level", avSlot(av.logLevel)},
  };
  // Static, so the library records outlast the call and later calls work on the same ones; only
  // `quiet` is renewed each time.
  static StreamLibrary util{"AAC streaming is disabled.", utilNames, 1, utilEntries,
                            static_cast<int32_t>(std::size(utilEntries))};
  static const char* const codecNames[] = {QL_SONAME_OF("libavcodec", LIBAVCODEC_VERSION_MAJOR)};
  static const LibraryEntryPoint codecEntries[] = {
      {"avcodec_find_encoder_by_name", avSlot(av.findEncoder)},
      {"avcodec_alloc_context3", avSlot(av.allocContext)},
      {"avcodec_open2", avSlot(av.openContext)},
      {"avcodec_free_context", avSlot(av.freeContext)},
      {"avcodec_send_frame", avSlot(av.sendFrame)},
      {"avcodec_receive_packet", avSlot(av.receivePacket)},
      {"av_packet_alloc", avSlot(av.allocPacket)},
      {"av_packet_free", avSlot(av.freePacket)},
      {"av_packet_unref", avSlot(av.unrefPacket)},
  };
  static StreamLibrary codec{"AAC streaming is disabled.", codecNames, 1, codecEntries,
                             static_cast<int32_t>(std::size(codecEntries))};
  util.quiet = quiet;
  codec.quiet = quiet;
  if (!loadStreamLibrary(util) || !loadStreamLibrary(codec)) return false;
  // The encoder's own notes (its closing statistics) are no station's news.
  av.logLevel(AV_LOG_ERROR);
  // FFmpeg can be built without particular encoders, so a loaded library does not yet prove that
  // this one exists.
  if (av.findEncoder("aac") == nullptr) {
    if (!quiet)
      std::fprintf(stderr, "Library %s has no AAC encoder. AAC streaming is disabled.\n",
                   codecNames[0]);
    return false;
  }
  api.getLibInfo = libraryInfo;
  api.open = openEncoder;
  api.setParam = setParameter;
  api.encode = encode;
  api.close = closeEncoder;
  return true;
}

#else

// Keeps the same signature, so callers need no condition of their own; `api` stays untouched.
bool loadAvcodecAac(AacApi&, bool quiet) {
  if (!quiet)
    std::fprintf(stderr,
                 "This build has no FFmpeg AAC encoder (built without its headers). AAC streaming "
                 "is disabled.\n");
  return false;
}

#endif

}  // namespace quillon
