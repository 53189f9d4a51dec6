#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "../../audio_io/e2e_tone_fit.h"
#include "running_program.h"
#include "settings/settings_text.h"
#include "settings_files_fixture.h"

namespace quillon {

// A new user's file run, as the README tells it: a 48 kHz file through the
// FFmpeg device in and out, its lines added to the settings file. With the
// input's "Sample rate" not set (the key absent, or the 0 a first start
// saves) the file is processed at its own rate, unsaid; set to another
// rate, FFmpeg resamples it and the program says so and how to keep the
// file's rate, naming the rate the FM composite is then made at. Either
// way the 1 kHz tone comes out at 1 kHz, and standard error carries
// FFmpeg's description of the file but none of its debug or progress
// lines. (After a first start the file was once processed at 44.1 kHz
// without a word.)
struct FileRunCase {
  const char* name;
  bool afterFirstStart;
  const char* rate;  // the input's "Sample rate", nullptr: the key absent
  int32_t outputRate;
};

class FileRun : public ::testing::TestWithParam<FileRunCase> {};

TEST_P(FileRun, AFileRunsAtItsOwnRateUnlessTheRateIsSet) {
  SKIP_WITHOUT_PROGRAM();
  const FileRunCase& c = GetParam();
  TempFolder home;
  const std::string in = home.file("programme.wav");
  const std::string out = home.file("processed.wav");
  const std::string make =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "'sine=frequency=1000:sample_rate=48000:duration=60' -ac 2 '" +
      in + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  RunningProgram program(home.path);
  SettingsMap settings;
  if (c.afterFirstStart) {
    ASSERT_TRUE(program.start()) << program.errors();
    ASSERT_TRUE(program.stop());
    ASSERT_TRUE(parseSettingsFile(home.file(".quillon.rc").c_str(), settings));
    ASSERT_STREQ(settings.get("Soundcard - Input", "Sample rate", "-"), "0");
  }
  const struct {
    const char *section, *key;
    std::string value;
  } lines[] = {{"Global soundcard settings", "FFmpeg executable path", "ffmpeg"},
               {"Soundcard - Input", "Device ID", "Stream or file (via FFmpeg)"},
               {"Soundcard - Input", "Stream URI", in},
               {"Soundcard - Normal output", "Device ID", "Stream or file (via FFmpeg)"},
               {"Soundcard - Normal output", "Enabled", "1"},
               {"Soundcard - Normal output", "FFmpeg codec", "pcm_s16le"},
               {"Soundcard - Normal output", "Stream URI", out}};
  for (const auto& line : lines) settings.put(line.section, line.key, line.value);
  if (c.rate != nullptr) settings.put("Soundcard - Input", "Sample rate", c.rate);
  std::string text;
  writeIniText(settings, text);
  writeFile(home.file(".quillon.rc"), text);

  ASSERT_TRUE(program.start()) << program.errors();
  // The supervisor shows a posted message and logs it in the working
  // folder. The message comes once FFmpeg has described the file: under
  // the sanitizers on two busy cores that took past 20 s, so the wait
  // (which ends as soon as it is there) allows five minutes; so does the
  // wait for eight seconds of output (the first five are silent while the
  // program starts and fades in), which the sanitizer's build on busy
  // cores makes slower than the clock.
  const std::string log = home.file("Quillon_Exceptions_Log.txt");
  const bool resampled = c.outputRate != 48000;
  const bool done = RunningProgram::waitUntil(
      [&] {
        struct stat st;
        return (!resampled || readFile(log).find("resampled") != std::string::npos) &&
               stat(out.c_str(), &st) == 0 && st.st_size > 8 * c.outputRate * 4;
      },
      300);
  ASSERT_TRUE(program.stop());
  EXPECT_TRUE(done) << readFile(log) << program.errors();
  if (resampled) {
    EXPECT_NE(readFile(log).find("the source runs at 48000 Hz and is resampled to the input's "
                                 "sample rate of 44100 Hz. Set \"Sample rate\" on the page "
                                 "Soundcard - Input to \"Not forced\" (the file's own rate) "
                                 "to process it at its own rate (an FM composite is then "
                                 "made at 192000 Hz)"),
              std::string::npos)
        << readFile(log);
  } else {
    EXPECT_EQ(readFile(log).find("resampled"), std::string::npos) << readFile(log);
  }

  tone_fit::Wav wav;
  ASSERT_TRUE(tone_fit::readWav(out, wav)) << out;
  EXPECT_EQ(wav.rate, c.outputRate);
  ASSERT_EQ(wav.channels, 2);
  const std::vector<double>& left = wav.samples[0];
  ASSERT_GT(left.size(), static_cast<size_t>(8 * wav.rate));
  // A tenth of a second from the file's last second, the tone settled.
  const tone_fit::SineFit fit =
      tone_fit::fitSine(left.data() + left.size() - wav.rate, wav.rate / 10, wav.rate, 1000.0);
  EXPECT_NEAR(fit.frequency, 1000.0, 0.5);

  const std::string errors = program.errors();
  EXPECT_NE(errors.find("Audio: pcm_s16le"), std::string::npos) << errors;
  // Said once, not at every start of the looping file.
  const size_t first = errors.find("is resampled");
  EXPECT_EQ(first != std::string::npos, resampled) << errors;
  if (first != std::string::npos)
    EXPECT_EQ(errors.find("is resampled", first + 1), std::string::npos) << errors;
  for (const char* noise :
       {"Splitting the commandline", "Reading option", "ffmpeg version", "configuration: --"})
    EXPECT_EQ(errors.find(noise), std::string::npos) << noise << " in:\n" << errors;
}

// Two suites, so that each runs in its own entry of the test list.
std::string caseName(const ::testing::TestParamInfo<FileRunCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(OwnRate, FileRun,
                         ::testing::Values(FileRunCase{"KeyAbsent", false, nullptr, 48000},
                                           FileRunCase{"AfterAFirstStart", true, nullptr, 48000}),
                         caseName);
INSTANTIATE_TEST_SUITE_P(SetRate, FileRun,
                         ::testing::Values(FileRunCase{"SetTo44100", false, "44100", 44100}),
                         caseName);

}  // namespace quillon
