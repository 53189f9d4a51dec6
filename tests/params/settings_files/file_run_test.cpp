#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "running_program.h"
#include "settings_files_fixture.h"

namespace quillon {

// A new user's file run, as the README tells it: a 48 kHz file through the
// FFmpeg device in and out, the input's "Sample rate" left as it was. The
// program says that the file is resampled and how to keep its rate, and its
// standard error carries FFmpeg's description of the file but none of its
// debug or progress lines.
TEST(FileRun, ProgramSaysAFileIsResampledAndKeepsFfmpegQuiet) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string in = home.file("programme.wav");
  const std::string out = home.file("processed.wav");
  const std::string make =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "'sine=frequency=1000:sample_rate=48000:duration=6' -ac 2 '" +
      in + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  writeFile(home.file(".quillon.rc"),
            "[Global soundcard settings]\nFFmpeg executable path=ffmpeg\n"
            "[Soundcard - Input]\nDevice ID=Stream or file (via FFmpeg)\nStream URI=" +
                in +
                "\n[Soundcard - Normal output]\nDevice ID=Stream or file (via FFmpeg)\n"
                "Enabled=1\nFFmpeg codec=pcm_s16le\nStream URI=" +
                out + "\n");

  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  // The supervisor shows a posted message and logs it in the working folder.
  // The message comes once FFmpeg has described the file: under the
  // sanitizers on two busy cores that took past 20 s, so the wait (which
  // ends as soon as the line is there) allows a minute.
  const std::string log = home.file("Quillon_Exceptions_Log.txt");
  const bool said = RunningProgram::waitUntil(
      [&] { return readFile(log).find("resampled") != std::string::npos; }, 60);
  ASSERT_TRUE(program.stop());
  EXPECT_TRUE(said) << readFile(log);
  EXPECT_NE(readFile(log).find("runs at 48000 Hz"), std::string::npos) << readFile(log);

  const std::string errors = program.errors();
  EXPECT_NE(errors.find("Audio: pcm_s16le"), std::string::npos) << errors;
  // Said once, not at every start of the looping file.
  const size_t first = errors.find("is resampled");
  EXPECT_EQ(errors.find("is resampled", first + 1), std::string::npos) << errors;
  for (const char* noise :
       {"Splitting the commandline", "Reading option", "ffmpeg version", "configuration: --"})
    EXPECT_EQ(errors.find(noise), std::string::npos) << noise << " in:\n" << errors;
}

}  // namespace quillon
