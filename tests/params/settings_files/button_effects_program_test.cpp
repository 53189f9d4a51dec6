// Request buttons of the running program whose effect shows only once the
// part they ask has something to clear: programme through the FFmpeg input,
// the press through "/json", the effect read where a user reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "params/tree/param_ids.h"
#include "running_program.h"

namespace quillon {

namespace {

const char kNoFilterData[] =
    "No filter data, please train based on silence with ONLY the disturbing tones present.";
const char kFiltering[] = "Filtering based on previous training.";

// The settings of a file run: `input` through the FFmpeg device (read at
// its own pace, looping), the processed sound into a file.
std::string fileRunSettings(const TempFolder& home, const std::string& input) {
  return "[Global soundcard settings]\nFFmpeg executable path=ffmpeg\n"
         "[Soundcard - Input]\nDevice ID=Stream or file (via FFmpeg)\nStream URI=" +
         input +
         "\n[Soundcard - Normal output]\nDevice ID=Stream or file (via FFmpeg)\n"
         "Enabled=1\nFFmpeg codec=pcm_s16le\nStream URI=" +
         home.file("processed.wav") + "\n";
}

// The dehummer trained on hum (50 Hz and two odd harmonics over faint
// noise) filters with what it learned; "Clear training data" drops it: the
// page says there is no filter data and the button waits for a new training.
TEST(ButtonEffectsProgram, ClearTrainingDataDropsTheLearnedFilter) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string hum = home.file("hum.wav");
  const std::string tone =
      "0.1*sin(2*PI*50*t)+0.05*sin(2*PI*150*t)+0.03*sin(2*PI*250*t)+0.002*(random(0)-0.5)";
  const std::string make =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'aevalsrc=" + tone + "|" + tone +
      ":s=48000:d=20' -c:a pcm_s16le '" + hum + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  writeFile(home.file(".quillon.rc"), fileRunSettings(home, hum));

  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  auto status = [&] { return program.read(NOSAVEPARAM_dehummer_status, "value"); };
  program.set(PARAM_pnr_on, "1");
  EXPECT_EQ(status(), kNoFilterData);
  EXPECT_EQ(program.read(PARAM_PNR_RESET, "enabled"), "0") << "nothing to clear yet";

  // A few seconds of training, ended by the operator: the statistics of
  // what was collected become the filter.
  program.set(PARAM_analysis_collect_data, "1");
  EXPECT_EQ(status(), "Training...");
  sleep(6);
  program.set(PARAM_analysis_collect_data, "0");
  const bool learned = RunningProgram::waitUntil([&] { return status() == kFiltering; }, 60);
  ASSERT_TRUE(learned) << status() << "\n" << program.errors();
  EXPECT_EQ(program.read(PARAM_PNR_RESET, "enabled"), "1");

  const std::string reply = program.set(PARAM_PNR_RESET, "1");
  EXPECT_EQ(RunningProgram::field(reply, PARAM_PNR_RESET, "enabled"), "1") << reply;
  EXPECT_TRUE(RunningProgram::waitUntil([&] { return status() == kNoFilterData; }, 10)) << status();
  EXPECT_EQ(program.read(PARAM_PNR_RESET, "enabled"), "0");
  // The filter stays gone while the programme plays on.
  sleep(2);
  EXPECT_EQ(status(), kNoFilterData);
  ASSERT_TRUE(program.stop());
}

}  // namespace

}  // namespace quillon
