#pragma once

#include <cstdint>

#include "audio_io/device_manager.h"

namespace quillon {

struct InstanceRuntime;

// The backup input of a target configured as one: it takes over, fading in,
// once the group's earlier inputs stayed at or below the threshold for the
// minimum silence, and fades out again at the first sample above it.
struct InputBackup {
  bool enabled = false;
  bool mainRole = false;       // the target backs up the whole group (role 5)
  float threshold = 0.0f;      // linear, processing scale (full scale 32768)
  float fadeInSeconds = 0.0f;  // fade times and the silence that engages it
  float fadeOutSeconds = 0.0f;
  float minimumSilenceSeconds = 0.0f;
  bool returning = false;
  bool engaged = false;
  float silenceSeconds = 0.0f;
  float gain = 0.0f;  // 0..1
  float step = 0.0f;  // per frame
  alignas(64) float buffer[kChunkValues] = {};
};

// Looks at the group buffer's first n x channels values (the sum of the
// group's earlier inputs for this chunk) and moves the backup's state:
// signal resets the silence and starts the fade-out of an engaged backup;
// silence adds the chunk's duration and engages the backup once it reaches
// the minimum.
void detectSilence(InputBackup& backup, const float* group, int32_t frames, int32_t channels,
                   int32_t rate);
// Adds the first two channels of the backup's buffer into the group at the
// fading gain, which stays within 0..1; a fade-out that reached 0 ends.
void mixBackup(InputBackup& backup, float* group, int32_t frames, int32_t channels);

// The test tone's start: silent, the first beep after the first limit.
void resetTestTone(TestTone& tone);
// Writes n frames of the tone (4000 rad/s, 636.6 Hz, amplitude 1024) to
// every channel of `out`, advancing the beep pattern: a beep of 64
// half-cycles with 4 ms fades, the pause doubling up to 4096 half-cycles
// after each of five beeps, silent afterwards.
void playTestTone(TestTone& tone, int32_t rate, float* out, int32_t frames, int32_t channels);

// Waits for room in the input ring and writes the chunk (the four group
// buffers and their channel counts). A full ring waits in 751 ms steps,
// leaving the glitch text after each; a low-latency worker a ring behind
// switches its path off. The chunk is dropped only when the instance stops:
// false then.
bool writeChunkWithRoom(InstanceIo& io, InstanceRuntime& runtime, const float* const groups[4],
                        const int32_t channels[4], int32_t frames, int32_t rate, bool lowLatency);

}  // namespace quillon
