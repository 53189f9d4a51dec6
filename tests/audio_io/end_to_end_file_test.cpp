// A file in, the program's pass-through chain, a file out: FFmpeg decodes a
// 1 kHz tone into the program and encodes what comes out of it to WAV. The
// output must hold a long stretch of the same tone at the same level, with
// nothing lost or added on the way (a fitted sine leaves no residual).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "audio_io/devices/ffmpeg_device.h"
#include "audio_io/devices/ffmpeg_process.h"
#include "e2e_tone_fit.h"
#include "end_to_end_ffmpeg_program.h"
#include "params/objects/parameter.h"
#include "params/objects/valued.h"
#include "params/services/device_services.h"
#include "params/tree/param_ids.h"
#include "program_fixture.h"

namespace quillon {
namespace {

using tone_fit::longestToneRun;
using tone_fit::ToneRun;
using tone_fit::Wav;

std::string workingFolder() {
  char path[4096];
  return getcwd(path, sizeof path) != nullptr ? path : ".";
}

TEST(EndToEnd, FileToFile) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts FFmpeg and the program";
#endif
  const std::string in = workingFolder() + "/e2e_file_in.wav";
  const std::string out = workingFolder() + "/e2e_file_out.wav";
  std::remove(out.c_str());
  // 40 s of 1 kHz at -20 dBFS (peak 0.1), 48 kHz stereo: more than the
  // output is waited for below.
  ASSERT_TRUE(e2e_ffmpeg::makeToneFile(in, 40));

  registerFfmpegDevice();
  ProgramFixture program;
  ASSERT_TRUE(program.start());
  int32_t refused = 0;
  EXPECT_TRUE(e2e_ffmpeg::routeFileToFile(program, in, out, &refused)) << refused;
  // 22 s of output written (16-bit stereo): on a loaded machine the input
  // may start 8 s after the output (four busy loops a core beside other
  // tests), and the check needs 6 s of tone after that; not a fixed time,
  // which left 4.4 s of tone there.
  const auto written = [&] {
    FILE* f = std::fopen(out.c_str(), "rb");
    if (f == nullptr) return false;
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fclose(f);
    return bytes >= 22L * 48000 * 4;
  };
  EXPECT_TRUE(ProgramFixture::waitUntil(written, 60.0)) << "22 s of output within 60 s";
  EXPECT_EQ(program.stop(), 0);

  Wav input;
  ASSERT_TRUE(tone_fit::readWav(in, input));
  Wav output;
  ASSERT_TRUE(tone_fit::readWav(out, output)) << out;
  // The encoder was let finish its file at the stop.
  EXPECT_TRUE(output.complete);
  // The output runs at the chosen rate, and so does the path it carries: a
  // record left at another rate would play the path's samples at the wrong
  // speed (the tone off by the ratio of the rates). The tone is measured at
  // the file's own rate.
  EXPECT_EQ(output.rate, 48000);
  ASSERT_GT(output.rate, 0);
  ASSERT_EQ(output.channels, 2);
  const int32_t window = output.rate / 10;  // 0.1 s, half a window apart
  const double inputAmplitude =
      tone_fit::fitSine(input.samples[0].data() + input.rate, input.rate / 10, input.rate, 1000.0)
          .amplitude;
  EXPECT_NEAR(inputAmplitude, 0.1, 0.001);
  for (int32_t channel = 0; channel < 2; ++channel) {
    const ToneRun run = longestToneRun(output.samples[channel], output.rate, 1000.0, inputAmplitude,
                                       0.5, 0.5, -60.0, window);
    EXPECT_GE(run.seconds, 6.0) << "channel " << channel << ": " << run.seconds << " s from "
                                << run.startSeconds << " s";
    std::printf(
        "channel %d: %.2f s of tone from %.2f s, %.3f..%.3f Hz, %.2f..%.2f dB, residual "
        "at most %.1f dB\n",
        channel, run.seconds, run.startSeconds, run.lowestFrequency, run.highestFrequency,
        run.lowestAmplitudeDb, run.highestAmplitudeDb, run.worstResidualDb);
  }
}

}  // namespace
}  // namespace quillon
