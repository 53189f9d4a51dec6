#pragma once

// The running program between two files through FFmpeg, as the end-to-end
// tests set it up: a tone file made by FFmpeg, the program's pass-through
// chain with FFmpeg on the main input and the Web/HD output.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

#include "audio_io/devices/ffmpeg_device.h"
#include "audio_io/devices/ffmpeg_process.h"
#include "params/tree/param_ids.h"
#include "program_fixture.h"

namespace quillon::e2e_ffmpeg {

// Runs a program to its end; true when it ended with status 0.
inline bool runToEnd(const CommandWords& words) {
  ChildProcess child;
  std::string error;
  if (!child.start(words, error)) return false;
  char discard[4096];
  while (child.running()) child.readOutput(discard, sizeof discard, 50);
  return WIFEXITED(child.exitStatus()) && WEXITSTATUS(child.exitStatus()) == 0;
}

// A WAV of `seconds` of 1 kHz at -20 dBFS (peak 0.1), 48 kHz stereo.
inline bool makeToneFile(const std::string& path, int32_t seconds) {
  return runToEnd(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "aevalsrc=0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1000*t):s=48000:d=" + std::to_string(seconds),
       "-c:a", "pcm_s16le", path});
}

// A WAV of `seconds` of a sine of `left` Hz on the left and `right` Hz on
// the right, both at -20 dBFS (peak 0.1), 48 kHz stereo.
inline bool makeStereoToneFile(const std::string& path, double left, double right,
                               int32_t seconds) {
  char expression[160];
  std::snprintf(expression, sizeof expression,
                "aevalsrc=0.1*sin(2*PI*%g*t)|0.1*sin(2*PI*%g*t):s=48000:d=%d", left, right,
                static_cast<int>(seconds));
  return runToEnd({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   expression, "-c:a", "pcm_s16le", path});
}

// Through the items a view sets: the pass-through chain, FFmpeg reading
// `in` into the main input and writing the Web/HD output to `out` as 16-bit
// WAV, the path at 48 kHz. False (with the item) when one was refused.
inline bool routeFileToFile(ProgramFixture& program, const std::string& in, const std::string& out,
                            int32_t* refused) {
  const std::pair<int32_t, std::string> texts[] = {{PARAM_Bypass, "1"},
                                                   {PARAM_ANY_FFMPEG_BINARY, "ffmpeg"},
                                                   {PARAM_INPUT1_URL, in},
                                                   {PARAM_NORMALOUTPUT_URL, out},
                                                   {PARAM_NORMALOUTPUT_CODEC, "pcm_s16le"}};
  for (const auto& [id, text] : texts) {
    if (!program.setText(id, text.c_str())) {
      *refused = id;
      return false;
    }
  }
  // The FFmpeg device on both ends. The path runs at the chosen rate:
  // FFmpeg decodes the input at it and the output asks for it too (the
  // records start at 44.1 kHz).
  const std::pair<int32_t, double> values[] = {{PARAM_INPUT_SampleRate, 48000},
                                               {NOSAVEPARAM_INPUT1_Device, -800000},
                                               {NOSAVEPARAM_NORMALOUTPUT_Device, -800000},
                                               {PARAM_NORMALOUTPUT_Enabled, 1}};
  for (const auto& [id, value] : values) {
    if (!program.setValue(id, value)) {
      *refused = id;
      return false;
    }
  }
  return true;
}

}  // namespace quillon::e2e_ffmpeg
