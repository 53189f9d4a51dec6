#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quillon {

struct FrameGeometry;

// The self-test settings ("I/O Self test").
struct SelfTestControl {
  char folder[257] = {};         // "Output folder": absolute, or relative to the instance folder
  int32_t testType = 0;          // 0 "Standard", 1 "Glitch"
  float glitchThreshold = 1.0f;  // percent
  std::atomic<int32_t> glitchCount{0};
  std::atomic<uint8_t> send{0};   // "Send self test audio"
  std::atomic<uint8_t> check{0};  // "Check self test audio"
};

enum : int32_t {
  kSelfTestSteps = 13,
  kSelfTestKinds = 28,
  kSelfTestOutputs = 4,
  kSelfTestMaxFrames = 25088,  // per channel, channel c at c x this
};

// The automatic self-test of a sound-card path: a generator that sends a
// fixed sequence of marked test signals, and a receiver that recognises
// each step from the audio alone, measures it and writes a text report.
struct SelfTest {
  SelfTest(SelfTestControl* control, std::string instanceFolder);
  SelfTest(const SelfTest&) = delete;
  SelfTest& operator=(const SelfTest&) = delete;

  // Tables filled, every output idle, receiver cleared, texts emptied.
  void reset();

  // Test audio for `frames` frames of output `output` (channel c of
  // `buffer` at c x kSelfTestMaxFrames); false when the caller delivers
  // the processed audio instead.
  bool generate(const FrameGeometry& geometry, int32_t output, int32_t channels, int32_t frames,
                float* buffer);

  // One received block of R = 2^order frames (channel c at c x
  // kSelfTestMaxFrames) at the geometry's rate; `window` (R values, may be
  // null) shapes the noise measurements. Blocks come one at a time, in
  // order.
  void analyseBlock(const FrameGeometry& geometry, const float* window, int32_t channels,
                    const float* input);

  // A new report named after the current minute in the report folder.
  void startLog();

  // The folder a report goes to: the instance folder itself for an empty
  // setting, a relative setting below it, an absolute one as it stands;
  // false (and `out` empty) when the result lies outside the instance
  // folder.
  static bool reportFolder(const std::string& instanceFolder, const char* setting,
                           std::string* out);

  struct Output {
    int32_t step = 0;
    int32_t subStep = -1;  // -1 idle
    float elapsed = 0.0f;
    double phase = 0.0;
    double markerPhases[5] = {};
  };

  struct Channel {
    float peak, level, frequency;
    int32_t bin;
    int32_t stable;
    float previousLevel;
    bool markerLocked;
    float markerLevel;
    float timeout;
    int32_t toneBlocks;
    float tonePeakSum, previousFrequency;
    bool toneConfirmed;
    float tonePeak, toneFrequency;
    int32_t silentBlocks;
  };

  SelfTestControl* control;
  std::string instanceFolder;
  float durations[kSelfTestKinds];
  int32_t stepCounts[kSelfTestSteps + 1];
  int32_t stepKinds[kSelfTestSteps + 1][10];
  Output outputs[kSelfTestOutputs];

  // Receiver.
  std::atomic<bool> paused{false};  // checking was off: the next block stops any measuring
  Channel channels[2];
  bool measuring = false;
  int32_t measureStep = 0;
  float measureElapsed = 0.0f;
  int32_t lastReportedStep = -1;
  bool headerWritten = false;
  float markerLevel = 0.0f;  // the larger over the channels at the step's recognition
  float tonePeak = 0.0f;
  std::string reportPath;
  std::string report;
  std::string refusedFolder;   // the last folder setting refused (reported once)
  float* analysis = nullptr;   // 2 channels of kSelfTestMaxFrames + 2
  float* magnitude = nullptr;  // 2 channels of kSelfTestMaxFrames / 2 + 2
  float* work = nullptr;
  float* outputBuffer = nullptr;  // the generator's frames, 2 x kSelfTestMaxFrames

  ~SelfTest();

 private:
  void fillTables();
  void recognise(int32_t c, int32_t bins, float dt, float binWidth);
  void startStep(int32_t step);
  void measure(int32_t activeChannels, int32_t bins, float rate, int32_t r);
  void glitchRow(int32_t activeChannels, int32_t bins);
  void appendRow(const char* header, const char* values);
  void flushReport();
};

// The step names of the report, by step.
extern const char* const kSelfTestStepNames[kSelfTestSteps];

}  // namespace quillon
