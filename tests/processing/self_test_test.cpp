#include "processing/self_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "processing_helpers.h"

namespace quillon {

namespace {

struct TempFolder {
  std::string path;
  TempFolder() {
    char name[] = "/tmp/selftestXXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Generator output straight into the receiver: blocks of 4,096 frames
// advancing by 2,048, as the processing path hands them over.
struct Loopback {
  SelfTestControl control;
  SelfTest test;
  FrameGeometry g = geometry(4096, 12, 48000.0f);
  std::vector<float> block = std::vector<float>(2 * kSelfTestMaxFrames);
  float gain[2] = {1.0f, 1.0f};

  explicit Loopback(const std::string& folder) : test(&control, folder) { createFftSetups(); }
  ~Loopback() { releaseFftSetups(); }

  // One hop: returns whether the generator sent test audio.
  bool hop() {
    for (int32_t c = 0; c < 2; ++c) {
      float* x = block.data() + c * kSelfTestMaxFrames;
      std::memmove(x, x + 2048, sizeof(float) * 2048);
    }
    const bool sent = test.generate(g, 0, 2, 2048, test.outputBuffer);
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t j = 0; j < 2048; ++j) {
        const float x = test.outputBuffer[c * kSelfTestMaxFrames + j];
        block[c * kSelfTestMaxFrames + 2048 + j] = sent ? gain[c] * x : 0.0f;
      }
    }
    test.analyseBlock(g, nullptr, 2, block.data());
    return sent;
  }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Values of one column of a step's rows (columns after the step number).
std::vector<double> column(const std::string& report, int32_t step, int32_t index) {
  std::vector<double> values;
  std::istringstream lines(report);
  std::string line;
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%2d", step);
  while (std::getline(lines, line)) {
    if (line.compare(0, 2, prefix) != 0 || line.size() < 20 || line[2] == ':') continue;
    std::istringstream fields(line);
    std::string field;
    fields >> field;  // the step
    for (int32_t i = 0; i <= index && fields >> field; ++i) {
      if (i == index) values.push_back(std::atof(field.c_str()));
    }
  }
  return values;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// The whole sequence on a software loopback of unity gain: every step is
// recognised from the audio and the report file holds all of them, with
// the sweep levels relative to the identification tone.
TEST(SelfTest, LoopbackRunWritesTheThirteenStepReport) {
  TempFolder folder;
  mkdir((folder.path + "/reports").c_str(), 0700);
  Loopback loop(folder.path);
  std::strcpy(loop.control.folder, "reports");
  loop.control.check = 1;
  loop.hop();  // the generator arms while sending is off
  loop.control.send = 1;
  int32_t hops = 0;
  while (loop.hop()) ++hops;
  for (int32_t k = 0; k < 30; ++k) loop.hop();
  // 272.5 s of test audio at 48 kHz; each of the 56 sub-steps ends with
  // the hop in which its time ran out.
  EXPECT_GE(hops * 2048 / 48000.0, 272.5);
  EXPECT_LE(hops * 2048 / 48000.0, 272.5 + 56 * 2048 / 48000.0);

  const std::string& path = loop.test.reportPath;
  const std::string prefix = folder.path + "/reports/SelfTest_";
  ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
  EXPECT_EQ(path.size() - prefix.size(), std::strlen("2026-12-17_10-47.txt"));
  ASSERT_TRUE(exists(path));
  const std::string report = readFile(path);
  if (getenv("SELFTEST_REPORT")) std::fputs(report.c_str(), stderr);
  EXPECT_EQ(report.rfind("Corvane Quillon 11.05 Automatic Self Test ", 0), 0u);
  EXPECT_EQ(report.find("Automatic Self Test", 30), std::string::npos);  // one report, begun once
  for (int32_t step = 1; step < kSelfTestSteps; ++step) {
    const std::string title =
        "\nStep " + std::to_string(step) + ": " + kSelfTestStepNames[step] + "\n";
    EXPECT_NE(report.find(title), std::string::npos) << title;
  }
  EXPECT_NE(report.find("Self-test finished.\n"), std::string::npos);

  // REL columns (after Freq 1, Freq 2, Peak 1, Peak 2): -18 dB reads
  // about 100 %, 0 dB about 800 %; the left sweep leaves channel 2 silent.
  EXPECT_NEAR(median(column(report, 2, 4)), 100.0, 5.0);
  EXPECT_NEAR(median(column(report, 5, 4)), 800.0, 40.0);
  EXPECT_NEAR(median(column(report, 6, 3)), 0.0, 1.0);  // Peak 2 of the left sweep
  // The bin-centred 5 kHz tone: noise and distortion far below 0.1 %.
  const std::vector<double> noise = column(report, 10, 2);
  ASSERT_FALSE(noise.empty());
  EXPECT_LT(median(noise), 0.1);
}

TEST(SelfTest, ReportFolderStaysInsideTheInstanceFolder) {
  TempFolder base;
  mkdir((base.path + "/in").c_str(), 0700);
  symlink("/tmp", (base.path + "/out").c_str());
  struct Case {
    std::string setting;
    bool allowed;
    std::string folder;
  };
  const Case cases[] = {
      {"", true, base.path},
      {"in", true, base.path + "/in"},
      {"in/../in/./new", true, base.path + "/in/new"},
      {base.path + "/in", true, base.path + "/in"},
      {"..", false, ""},
      {"in/../../x", false, ""},
      {"/etc", false, ""},
      {"out", false, ""},  // a link that leads outside
      {"out/x/..", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string folder;
    EXPECT_EQ(SelfTest::reportFolder(base.path, c.setting.c_str(), &folder), c.allowed);
    EXPECT_EQ(folder, c.folder);
  }
}

TEST(SelfTest, RefusedFolderWritesNothingAndSaysSo) {
  TempFolder base;
  SelfTestControl control;
  std::strcpy(control.folder, "../elsewhere");
  SelfTest test(&control, base.path);
  testing::internal::CaptureStderr();
  test.startLog();
  test.startLog();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(test.reportPath.empty());
  EXPECT_NE(err.find("lies outside the instance folder"), std::string::npos);
  EXPECT_EQ(err.find("lies outside", err.find("lies outside") + 1), std::string::npos);  // once
}

TEST(SelfTest, GeneratorStartsOnlyFromOffAndGlitchToneIsContinuous) {
  TempFolder base;
  SelfTestControl control;
  SelfTest test(&control, base.path);
  const FrameGeometry g = geometry(4096, 12, 48000.0f);
  control.send = 1;
  EXPECT_FALSE(test.generate(g, 0, 2, 1024, test.outputBuffer));  // made while on: idle
  control.send = 0;
  EXPECT_FALSE(test.generate(g, 0, 2, 1024, test.outputBuffer));
  control.send = 1;
  EXPECT_TRUE(test.generate(g, 0, 2, 1024, test.outputBuffer));
  EXPECT_EQ(test.outputs[0].step, 1);

  control.testType = 1;
  control.send = 0;
  EXPECT_FALSE(test.generate(g, 1, 2, 1024, test.outputBuffer));  // arms output 1
  control.send = 1;
  double phase = 0.0;
  for (int32_t block = 0; block < 50; ++block) {
    ASSERT_TRUE(test.generate(g, 1, 2, 1024, test.outputBuffer));
    for (int32_t j = 0; j < 1024; ++j) {
      phase += 1875.0 / 48000.0;
      if (phase >= 1.0) phase -= 1.0;
      ASSERT_NEAR(test.outputBuffer[j], 4096.0 * std::sin(2 * M_PI * phase), 0.05);
      ASSERT_EQ(test.outputBuffer[kSelfTestMaxFrames + j], test.outputBuffer[j]);
    }
  }
  EXPECT_EQ(test.outputs[1].step, 1);  // steps never advance
}

// Glitch test: a clean tone logs nothing; a dropout on one channel is
// counted and written as a time-stamped row at once.
TEST(SelfTest, GlitchIsCountedAndLogged) {
  TempFolder folder;
  Loopback loop(folder.path);
  loop.control.testType = 1;
  loop.control.glitchThreshold = 5.0f;
  loop.control.check = 1;
  loop.hop();
  loop.control.send = 1;
  for (int32_t k = 0; k < 4; ++k) loop.hop();  // the tone's onset is a disturbance too
  const int32_t onset = loop.control.glitchCount.load();
  for (int32_t k = 0; k < 20; ++k) loop.hop();
  EXPECT_EQ(loop.control.glitchCount.load(), onset);
  // A dropout of 100 samples in the left channel of the next hop.
  loop.hop();
  for (int32_t j = 3000; j < 3100; ++j) loop.block[j] = 0.0f;
  loop.test.analyseBlock(loop.g, nullptr, 2, loop.block.data());
  EXPECT_EQ(loop.control.glitchCount.load(), onset + 1);
  const std::string& path = loop.test.reportPath;
  ASSERT_EQ(path.rfind(folder.path + "/SelfTest_", 0), 0u) << path;
  const std::string report = readFile(path);
  EXPECT_NE(report.find("  HARMDIS 1"), std::string::npos);
  EXPECT_NE(report.find("\n20"), std::string::npos);  // the row's time stamp
}

}  // namespace quillon
