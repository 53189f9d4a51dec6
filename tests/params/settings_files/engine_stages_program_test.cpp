// The single-engine dynamics stages as a user meets them: the program
// started as a user starts it, a tone played through the FFmpeg input into
// the HD output's WAV file, the stage switched on and set through "/json",
// and the tone's level in the file against the stage's static curve
// computed here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../audio_io/e2e_tone_fit.h"
#include "params/tree/param_ids.h"
#include "running_program.h"

namespace quillon {

namespace engine_stages {

constexpr const char kFfmpegDeviceText[] = "Stream or file (via FFmpeg)";
constexpr double kFullScale = 32768.0;  // the chain's sample units at 0 dBFS

struct Item {
  int32_t id;
  std::string value;
};

bool makeTone(const std::string& path, double peak, int seconds) {
  char command[400];
  std::snprintf(command, sizeof command,
                "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                "'aevalsrc=%g*sin(2*PI*1000*t)|%g*sin(2*PI*1000*t):s=48000:d=%d' "
                "-c:a pcm_s16le '%s'",
                peak, peak, seconds, path.c_str());
  return std::system(command) == 0;
}

// Sets each item (numbers in the record's own units, choices by their
// text); fails the test on one refused.
void setAll(const RunningProgram& program, const std::vector<Item>& items) {
  for (const Item& item : items) {
    const std::string reply = program.set(item.id, item.value);
    EXPECT_EQ(reply.find("error"), std::string::npos) << "item " << item.id << ": " << reply;
  }
}

// The 1 kHz tone's amplitude (full scale 1) over the last quarter second the
// output file holds, and the bytes a second of it takes; 0 when there is
// none.
double lastAmplitude(const std::string& path, long& bytesPerSecond) {
  tone_fit::Wav wav;
  if (!tone_fit::readWav(path, wav) || wav.channels < 1) return 0.0;
  bytesPerSecond = static_cast<long>(wav.rate) * wav.channels * 2;
  const std::vector<double>& left = wav.samples[0];
  const int32_t window = wav.rate / 4;
  if (left.size() < static_cast<size_t>(window)) return 0.0;
  return tone_fit::fitSine(left.data() + left.size() - window, window, wav.rate, 1000.0).amplitude;
}

// The output's tone once it has settled after a change: only audio written
// a second after the change counts (what the processing had made before it
// may still be on its way to the file), then three readings a second of
// programme apart within `steady` dB of each other (the stages' speeds take
// a few seconds). The seconds are the output file's, not the clock's: a
// loaded machine makes the programme slower than the clock, and readings
// closer in programme would see a level still on its way. 0 when it did not
// settle within 300 s.
double settledAmplitude(const std::string& path, double steady = 0.05) {
  long second = 48000 * 2 * 2;  // 16-bit stereo, until the file tells
  lastAmplitude(path, second);
  long next = fileSize(path) + second + second / 4;
  std::vector<double> dbs;
  double last = 0.0;
  const bool settled = RunningProgram::waitUntil(
      [&] {
        const long now = fileSize(path);
        if (now < next) return false;
        last = lastAmplitude(path, second);
        next = now + second;
        if (last <= 0.0) return false;
        dbs.push_back(20.0 * std::log10(last));
        if (dbs.size() < 3) return false;
        const double a = dbs[dbs.size() - 1], b = dbs[dbs.size() - 2], c = dbs[dbs.size() - 3];
        return std::fabs(a - b) < steady && std::fabs(b - c) < steady;
      },
      300);
  return settled ? last : 0.0;
}

// The neutral chain (the transparent preset, its final limiter off too),
// the FFmpeg input playing `main` and the HD output writing `out`.
void startNeutral(RunningProgram& program, const std::string& main, const std::string& out) {
  const std::string reply =
      program.set(ID_ENUMACTION_PRESETBREVIK, "00150_Quillon_-_Transparent.qls");
  EXPECT_EQ(reply.find("PRESET_ERROR"), std::string::npos) << reply;
  setAll(program, {{PARAM_FinalLimiterEnabled, "0"},
                   {NOSAVEPARAM_INPUT1_Device, kFfmpegDeviceText},
                   {PARAM_INPUT1_URL, main},
                   {NOSAVEPARAM_NORMALOUTPUT_Device, kFfmpegDeviceText},
                   {PARAM_NORMALOUTPUT_URL, out},
                   {PARAM_NORMALOUTPUT_CODEC, "pcm_s16le"},
                   {PARAM_NORMALOUTPUT_Enabled, "1"}});
}

// The static curve of a compressor of threshold T and ratio r on a tone of
// amplitude x: x under T, T (x / T)^(1/r) over it.
double held(double x, double threshold, double ratio) {
  return x > threshold ? x * std::pow(threshold / x, 1.0 - 1.0 / ratio) : x;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace engine_stages

// The wideband compressor's analog ("New") and adaptive ("Dynamic") types: with the
// compressor on in either, the tone of amplitude A comes out at the curve
// of d A over the threshold T (drive d). The tone's level with the compressor off is the
// reference, so the chain's own gain cancels. The adaptive type's kernels
// ride the gain within the tone's cycle: its level may stand up to 2.5 dB
// over the curve (1.7-1.8 dB measured), never under it by more than the analog type's margin.
TEST(EngineStagesProgram, WidebandCompressorTypesFollowTheirStaticCurve) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string in = home.file("in.wav");
  const std::string out = home.file("out.wav");
  constexpr double kPeak = 0.25;
  ASSERT_TRUE(engine_stages::makeTone(in, kPeak, 600));
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  engine_stages::startNeutral(program, in, out);
  const double off = engine_stages::settledAmplitude(out);
  ASSERT_GT(off, 0.0) << "the output did not settle";
  // The neutral chain passes the tone at its level: the compressor sees A.
  ASSERT_NEAR(engine_stages::db(off / kPeak), 0.0, 0.5);
  const double a = kPeak * engine_stages::kFullScale;
  engine_stages::setAll(program, {{PARAM_Singleband2_amplification_out, "1"},
                                  {PARAM_Singleband2_knee, "0"},
                                  {PARAM_Singleband2_clip, "262144"},
                                  {PARAM_Singleband2_downspeed, "2"},
                                  {PARAM_Singleband2_upspeed, "5000"}});
  const struct {
    const char* what;
    const char* type;
    double drive, threshold, ratio;
    double over;    // dB the output may stand above the curve
    double steady;  // dB a settled output still moves between readings
  } cases[] = {
      {"analog under the threshold: only the drive", "New", 1.0, 16384.0, 4.0, 0.3, 0.05},
      {"analog over the threshold at ratio 4", "New", 1.0, 4096.0, 4.0, 0.6, 0.05},
      {"analog driven over the threshold at ratio 2", "New", 2.0, 4096.0, 2.0, 0.6, 0.05},
      {"adaptive under the threshold: only the drive", "Dynamic", 2.0, 32768.0, 4.0, 0.3, 0.05},
      // Riding the gain within the tone's cycle, the adaptive type's quarter-
      // second readings move by more than the analog type's.
      {"adaptive over the threshold at ratio 4", "Dynamic", 1.0, 4096.0, 4.0, 2.5, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char drive[32], threshold[32], ratio[32];
    std::snprintf(drive, sizeof drive, "%g", c.drive);
    std::snprintf(threshold, sizeof threshold, "%g", c.threshold);
    std::snprintf(ratio, sizeof ratio, "%g", c.ratio);
    engine_stages::setAll(program, {{PARAM_Singleband2_Type12, c.type},
                                    {PARAM_Singleband2_amplification, drive},
                                    {PARAM_Singleband2_threshold, threshold},
                                    {PARAM_Singleband2_ratio, ratio},
                                    {PARAM_Singleband2_on, "1"}});
    const double on = engine_stages::settledAmplitude(out, c.steady);
    ASSERT_GT(on, 0.0) << "the output did not settle";
    const double measured = engine_stages::db(on / off);
    const double expected =
        engine_stages::db(engine_stages::held(c.drive * a, c.threshold, c.ratio) / a);
    std::printf("%s: %+.2f dB, curve %+.2f dB\n", c.what, measured, expected);
    EXPECT_GT(measured, expected - 0.3);
    EXPECT_LT(measured, expected + c.over);
    engine_stages::setAll(program, {{PARAM_Singleband2_on, "0"}});
  }
  ASSERT_TRUE(program.stop());
}

// The microphone AGC: the second input in its microphone role playing the
// tone of amplitude A into the first microphone (level and injection at
// unity) over a silent programme. With the AGC on, the microphone comes out
// at the curve of d A over the target L (drive d, ratio r); under the
// target only the drive acts. The microphone with the AGC off is the
// reference. The page's target is shown 0.3838 times the level the engine
// holds (its display factor), so the item is set to L / 0.3838.
TEST(EngineStagesProgram, MicrophoneAgcFollowsItsStaticCurve) {
  SKIP_WITHOUT_PROGRAM();
  TempFolder home;
  const std::string silent = home.file("silent.wav");
  const std::string mic = home.file("mic.wav");
  const std::string out = home.file("out.wav");
  constexpr double kPeak = 0.25;
  ASSERT_TRUE(engine_stages::makeTone(silent, 0.0, 600));
  ASSERT_TRUE(engine_stages::makeTone(mic, kPeak, 600));
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start()) << program.errors();
  engine_stages::startNeutral(program, silent, out);
  engine_stages::setAll(program, {{PARAM_INPUT2_Enabled, "1"},
                                  {PARAM_INPUT2_Mode, "The VOXIL"},
                                  {NOSAVEPARAM_INPUT2_Device, engine_stages::kFfmpegDeviceText},
                                  {PARAM_INPUT2_URL, mic},
                                  {PARAM_VOXIL_OutputLevel, "1"},
                                  {PARAM_MIC_Virtual_0_level, "1"},
                                  {PARAM_MIC_Virtual_0_on, "1"}});
  const double off = engine_stages::settledAmplitude(out);
  ASSERT_GT(off, 0.0) << "the output did not settle";
  ASSERT_NEAR(engine_stages::db(off / kPeak), 0.0, 0.5) << "the microphone at unity";
  // Fast attack, slow release: the level follows the tone's peaks; no speed
  // limits, gate, window or jump protection.
  engine_stages::setAll(program, {{PARAM_AGC2_downspeed_MIC, "0.5"},
                                  {PARAM_AGC2_upspeed_MIC, "2000"},
                                  {PARAM_AGC2_attackSpeedThreshold_MIC, "50"},
                                  {PARAM_AGC2_releaseSpeedThreshold_MIC, "50"},
                                  {PARAM_AGC2_gate_MIC, "0"},
                                  {PARAM_AGC2_gate_threshold_hard_MIC, "0"},
                                  {PARAM_Dualband_Window_MIC, "0"},
                                  {PARAM_AGC2_sudden_jump_protection_on_MIC, "0"}});
  const double a = kPeak * engine_stages::kFullScale;
  const struct {
    const char* what;
    double drive, level, ratio;
  } cases[] = {
      {"under the target: only the drive", 2.0, 32000.0, 4.0},
      {"over the target at ratio 4", 1.0, 4096.0, 4.0},
      {"driven over the target at ratio 2", 2.0, 4096.0, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char drive[32], target[32], ratio[32];
    std::snprintf(drive, sizeof drive, "%g", c.drive);
    std::snprintf(target, sizeof target, "%g", c.level / 0.3838);
    std::snprintf(ratio, sizeof ratio, "%g", c.ratio);
    engine_stages::setAll(program, {{PARAM_DualbandDrive_MIC, drive},
                                    {PARAM_DualbandVol1_MIC, target},
                                    {PARAM_Dualband_Ratio_MIC, ratio},
                                    {PARAM_DualbandEnabled_MIC, "1"}});
    const double on = engine_stages::settledAmplitude(out);
    ASSERT_GT(on, 0.0) << "the output did not settle";
    const double measured = engine_stages::db(on / off);
    const double expected =
        engine_stages::db(engine_stages::held(c.drive * a, c.level, c.ratio) / a);
    std::printf("%s: %+.2f dB, curve %+.2f dB\n", c.what, measured, expected);
    EXPECT_NEAR(measured, expected, expected < engine_stages::db(c.drive) ? 0.6 : 0.3);
    engine_stages::setAll(program, {{PARAM_DualbandEnabled_MIC, "0"}});
  }
  ASSERT_TRUE(program.stop());
}

}  // namespace quillon
