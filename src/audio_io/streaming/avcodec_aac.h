#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_io/streaming/stream_library_api.h"

namespace quillon {

// The AAC encoder of the streams when the dedicated AAC library is not on
// the machine: FFmpeg's own AAC-LC encoder (libavcodec, loaded at run time
// like the other codec libraries) behind the same five entry points, so the
// AAC streamer does not know which one it drives. It writes ADTS frames, as
// the streamer asks of the encoder (transport 2).
//
// Loads libavcodec and libavutil (the versions the build's headers name)
// and fills `api`; false when either is missing or lacks an entry point, or
// when the build had no FFmpeg headers, with the loader lines on standard
// error unless `quiet`.
bool loadAvcodecAac(AacApi& api, bool quiet);

// The seven-byte ADTS header of one AAC-LC frame of `payloadBytes`
// (MPEG-4, no CRC): the audio object type, the sampling frequency index of
// `sampleRate` (-1 when the rate has none) and the channel configuration.
// False when the rate, the channel count or the length cannot be written.
bool writeAdtsHeader(uint8_t* out, int32_t audioObjectType, int32_t sampleRate, int32_t channels,
                     size_t payloadBytes);

// The per-channel bit rates that stand for the variable-rate modes 1 to 5
// (bit/s), which FFmpeg's encoder has no mode for.
int32_t aacVbrModeBitrate(int32_t mode, int32_t channels);

}  // namespace quillon
