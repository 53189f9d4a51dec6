/*
 * Gives each streaming library a struct of function pointers, together with the constants and
 * plain structs its calls take, so callers compile without the libraries' own headers. A loader
 * writes the pointers, and the streamers then call through the global tables declared at the end.
 * Signatures, struct layouts and constant values are a binary contract with the libraries: neither
 * compiler nor linker checks them, and a mismatch shows only when a call runs.
 */
#pragma once

// The entry points of the run-time loaded streaming libraries (server
// connection, MP3 encoder, sound-file writer with Ogg Vorbis, AAC encoder),
// declared from what the streamers use of them. None of the libraries is
// linked: their loaders fill these tables with dlsym, so a missing library
// only turns its part of streaming off.
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quillon {

// --- server connection ------------------------------------------------------
struct ShoutConnection;  // opaque
struct ShoutMetadata;    // opaque

inline constexpr int kShoutSuccess = 0;
// Both connection states are negative, like the library's error codes, so a result has to be
// compared with these values; a plain "below zero" test cannot tell connected from failed.
inline constexpr int kShoutConnected = -7;
inline constexpr int kShoutUnconnected = -8;
inline constexpr unsigned kShoutProtocolHttp = 0;
inline constexpr unsigned kShoutProtocolIcy = 2;
inline constexpr unsigned kShoutFormatOgg = 0;
inline constexpr unsigned kShoutFormatMp3 = 1;
inline constexpr unsigned kShoutFormatAac = 6;

// The order of the members is free, because the loader addresses each one by name. A new member
// also needs its pair in LoadShoutLibrary(), or it stays null.
struct ShoutApi {
  void (*init)();
  void (*shutdown)();
  ShoutConnection* (*create)();
  void (*free)(ShoutConnection*);
  int (*setAgent)(ShoutConnection*, const char*);
  const char* (*version)(int*, int*, int*);
  const char* (*getError)(ShoutConnection*);
  int (*setProtocol)(ShoutConnection*, unsigned);
  int (*setHost)(ShoutConnection*, const char*);
  const char* (*getHost)(ShoutConnection*);
  // Takes 16 bits, while the stream settings hold the port as a 32-bit number: 73536 would arrive
  // as 8000.
  int (*setPort)(ShoutConnection*, unsigned short);
  unsigned short (*getPort)(ShoutConnection*);
  int (*setUser)(ShoutConnection*, const char*);
  const char* (*getUser)(ShoutConnection*);
  int (*setPassword)(ShoutConnection*, const char*);
  const char* (*getPassword)(ShoutConnection*);
  int (*setMount)(ShoutConnection*, const char*);
  const char* (*getMount)(ShoutConnection*);
  int (*setPublic)(ShoutConnection*, unsigned);
  unsigned (*getPublic)(ShoutConnection*);
  int (*setTls)(ShoutConnection*, int);
  int (*setCaDirectory)(ShoutConnection*, const char*);
  int (*setCaFile)(ShoutConnection*, const char*);
  int (*setMeta)(ShoutConnection*, const char*, const char*);
  int (*setMetadata)(ShoutConnection*, ShoutMetadata*);
  ShoutMetadata* (*metadataNew)();
  int (*metadataAdd)(ShoutMetadata*, const char*, const char*);
  void (*metadataFree)(ShoutMetadata*);
  const char* (*getMeta)(ShoutConnection*, const char*);
  int (*getConnected)(ShoutConnection*);
  int (*send)(ShoutConnection*, const unsigned char*, size_t);
  // Returns a signed count: the bytes written, or a negative value on error, unlike `send`, which
  // returns a status.
  ssize_t (*sendRaw)(ShoutConnection*, const unsigned char*, size_t);
  unsigned (*getFormat)(ShoutConnection*);
  int (*setFormat)(ShoutConnection*, unsigned);
  int (*open)(ShoutConnection*);
  int (*close)(ShoutConnection*);
  int (*setAudioInfo)(ShoutConnection*, const char*, const char*);
};

// --- sound-file writer (Ogg Vorbis) -------------------------------------------
struct SndFile;  // opaque
using SndCount = int64_t;

// Handed to `openVirtual` by pointer, so the order and width of the fields must stay as the
// library has them. For writing, the caller sets the rate, the channels and the format.
struct SndInfo {
  SndCount frames;
  int samplerate;
  int channels;
  int format;
  int sections;
  int seekable;
};

// The writer's virtual I/O, in the library's order.
struct SndVirtualIo {
  // `user` in these callbacks is the pointer given as the last argument of `openVirtual`.
  SndCount (*getLength)(void* user);
  SndCount (*seek)(SndCount offset, int whence, void* user);
  SndCount (*read)(void* out, SndCount bytes, void* user);
  SndCount (*write)(const void* data, SndCount bytes, void* user);
  SndCount (*tell)(void* user);
};

inline constexpr int kSndModeWrite = 0x20;
inline constexpr int kSndFormatOggVorbis = 0x200060;  // Ogg container, Vorbis codec
// This command takes a pointer to a double and the size of a double, so a quality held as a float
// must be converted first.
inline constexpr int kSndSetVbrQuality = 0x1300;

struct SndfileApi {
  int (*close)(SndFile*);
  const char* (*versionString)();
  const char* (*strerror)(SndFile*);
  // Counts frames, not floats: 1024 stereo frames read 2048 floats.
  SndCount (*writeFloatFrames)(SndFile*, const float*, SndCount);
  SndFile* (*openVirtual)(SndVirtualIo*, int, SndInfo*, void*);
  int (*command)(SndFile*, int, void*, int);
};

// --- MP3 encoder ----------------------------------------------------------------
struct LameFlags;  // opaque
using LameReport = void (*)(const char* format, va_list arguments);
inline constexpr int kLameAverageBitrate = 3;

struct LameApi {
  const char* (*version)();
  int (*encodeFlush)(LameFlags*, unsigned char*, int);
  int (*close)(LameFlags*);
  LameFlags* (*init)();
  // Takes the left and right channels as separate arrays, not interleaved, and a sample count per
  // channel. The result is the number of bytes written, or negative on error.
  int (*encodeFloat)(LameFlags*, const float*, const float*, int, unsigned char*, int);
  int (*initParams)(LameFlags*);
  void (*tagsToFile)(LameFlags*, FILE*);
  int (*setWriteVbrTag)(LameFlags*, int);
  int (*setQuality)(LameFlags*, int);
  int (*setBitrate)(LameFlags*, int);
  int (*setVbr)(LameFlags*, int);
  int (*setVbrMeanKbps)(LameFlags*, int);
  int (*setVbrMaxKbps)(LameFlags*, int);
  int (*setChannels)(LameFlags*, int);
  int (*setInRate)(LameFlags*, int);
  int (*setOutRate)(LameFlags*, int);
  int (*setErrorReport)(LameFlags*, LameReport);
  int (*setDebugReport)(LameFlags*, LameReport);
  int (*setMessageReport)(LameFlags*, LameReport);
};

// --- AAC encoder --------------------------------------------------------------------
struct AacEncoder;  // opaque
// The arrays run in parallel, with `numBufs` entries in each. Sizes are in bytes: 2048 samples of
// 16 bits give a size of 4096 and an element size of 2.
struct AacBufferDescription {
  int numBufs;
  void** bufs;
  int* bufferIdentifiers;
  int* bufSizes;
  int* bufElSizes;
};
// Samples are counted over all channels together, so 1024 stereo frames are 2048 here.
struct AacInArgs {
  int numInSamples;
  int numAncBytes;
};
struct AacOutArgs {
  int numOutBytes;
  int numInSamples;
  int numAncBytes;
  int bitResState;
};
inline constexpr int kAacInputAudio = 0;
inline constexpr int kAacOutputBitstream = 3;
inline constexpr unsigned kAacAudioObjectType = 0x100;
inline constexpr unsigned kAacBitrate = 0x101;
inline constexpr unsigned kAacBitrateMode = 0x102;
inline constexpr unsigned kAacSampleRate = 0x103;
inline constexpr unsigned kAacChannelMode = 0x106;
inline constexpr unsigned kAacChannelOrder = 0x107;
inline constexpr unsigned kAacAfterburner = 0x200;
inline constexpr unsigned kAacTransport = 0x300;

// Two different encoders can fill this table, so a changed signature has to hold for both. `open`
// and `close` take the address of the handle, not the handle itself.
struct AacApi {
  int (*getLibInfo)(void*);
  int (*open)(AacEncoder**, unsigned, unsigned);
  int (*setParam)(AacEncoder*, unsigned, unsigned);
  int (*encode)(AacEncoder*, const AacBufferDescription*, const AacBufferDescription*,
                const AacInArgs*, AacOutArgs*);
  int (*close)(AacEncoder**);
};

// The tables the loaders fill (null entries until then).
extern ShoutApi shoutApi;
extern SndfileApi sndfileApi;
extern LameApi lameApi;
extern AacApi aacApi;

}  // namespace quillon
