// Output fill: classification with its hysteresis, the fill report and the
// overflow watch that restarts a sound card.
#include <gtest/gtest.h>

#include <utility>

#include "audio_io/device.h"
#include "audio_io/io_targets.h"
#include "core_fixture.h"

namespace quillon {
namespace {

TEST(FillClassification, ReadingsAcrossTheRingContinueAnOverflowOrUnderrunOnce) {
  // L = 50176, F = 2048: T = 4096, M = 27136.
  struct Step {
    int32_t d;
    int32_t state;
    int32_t fill;
  };
  const Step steps[] = {
      {3000, 0, 3000}, {5000, 1, 4096}, {-10, 0, 4096},
      {-10, -1, 0},    {5000, 0, 0},    {30000, -1, 0},  // 30000 - 50176: the reader is ahead
      {-30000, 0, 0},  // read as 20176, beyond 2F right after an underrun
  };
  int32_t state = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(classifyFill(step.d, 50176, 2048, &state), step.fill) << step.d;
    EXPECT_EQ(state, step.state) << step.d;
  }
}

struct FillFixture : ::testing::Test {
  SCDeviceManager manager;
  TestInstance instance;
  FakeDevice* device = new FakeDevice(kSoundCardDevice, false, true, &manager);
  OutputTarget& target = instance.output(kNormalOutput, 0);

  void SetUp() override {
    manager.addDevice(device);
    device->state = kDeviceRunning;
    device->outputRing->channels = {2, 2};
    target.device = device;
    target.selections[0] = {0, 0};
    target.sampleRate = {48000, 48000};
    target.currentBuffer = 0;
    OutputBuffer& buffer = target.buffers[0];
    buffer.length = 50176;
    buffer.fillThreshold = 2048;
    buffer.channelEnabled[0] = 1;
    buffer.active = true;
    target.bufferSeconds = {0.1f, 0.1f};
  }
  void setFill(int32_t frames) {
    target.buffers[0].readIndex = 100;
    target.buffers[0].writeIndex = 100 + frames;
  }
};

TEST_F(FillFixture, ReportGivesLevelAndStatusCodeByDeviceKind) {
  struct Case {
    int32_t kind;
    float level;
    int32_t code;
  };
  const Case cases[] = {
      {kSoundCardDevice, 0.25f, -1},      {kPluginDevice, 0.25f, -7},
      {kFfmpegDevice, 0.25f, -5},         {kNetworkOutputDevice, 0.25f, -8},
      {kStreamingOutputDevice, 1.0f, -5}, {kNetworkInputDevice, 0.25f, 0},
  };
  for (const Case& c : cases) {
    device->kind = c.kind;
    setFill(1024);  // fill / 2 / F = 1024 / 2 / 2048
    float level = 0.0f;
    int32_t code = 0;
    target.fillReport(&level, &code);
    EXPECT_FLOAT_EQ(level, c.level) << c.kind;
    EXPECT_EQ(code, c.code) << c.kind;
  }
}

TEST_F(FillFixture, MeasureFillIsInSecondsAndSilentWithoutAChannel) {
  setFill(1024);
  float bufferSeconds = 0.0f;
  float fillSeconds = 0.0f;
  ASSERT_TRUE(target.measureFill(&bufferSeconds, &fillSeconds));
  EXPECT_FLOAT_EQ(bufferSeconds, 2048.0f / 48000.0f);
  EXPECT_FLOAT_EQ(fillSeconds, 1024.0f / 48000.0f);
  target.buffers[0].active = false;
  ASSERT_TRUE(target.measureFill(&bufferSeconds, &fillSeconds));
  EXPECT_EQ(bufferSeconds, -1.0f);
  target.selections[0].applied = -1;
  EXPECT_FALSE(target.measureFill(&bufferSeconds, &fillSeconds));
}

TEST_F(FillFixture, OverflowWatchRestartsAfterBufferLengthPlusTenSeconds) {
  target.overflowWatch = true;
  target.watchLow = 0.5f;
  target.watchHigh = 1.5f;
  OutputGroup& group = *instance.io->outputGroup(kNormalOutput);
  // Blocks and buffer length of 1/8 s add up exactly: the limit is 10.125 s.
  const float block = 0.125f;
  target.bufferSeconds = {0.125f, 0.125f};
  setFill(5000);  // q = 2 x level = 2 x 4096 / 2 / 2048 = 2: too full
  for (int32_t i = 0; i < 81; ++i) restartAfterOverflow(group, block);  // 10.125 s
  EXPECT_FALSE(device->needsReopen.load());
  // One reading within the limits starts the count again.
  setFill(2048);
  restartAfterOverflow(group, block);
  EXPECT_EQ(target.episodeSeconds, 0.0f);
  setFill(100);  // q = 100 / 2048: too empty
  for (int32_t i = 0; i < 81; ++i) restartAfterOverflow(group, block);
  EXPECT_FALSE(device->needsReopen.load());
  restartAfterOverflow(group, block);  // 10.25 s > 10.125 s
  EXPECT_TRUE(device->needsReopen.load());
  EXPECT_TRUE(target.lastEpisodeLow);
  EXPECT_STREQ(target.errorText, "Stream restarted after BUFFER OVERFLOW");
}

// A ring too full or too empty for longer than the limit in one reading
// restarts the device and says why; a target without the watch, or on a
// device that is not running, is left alone.
TEST_F(FillFixture, OneLongReadingOutOfLimitsRestartsOnlyAWatchedRunningTarget) {
  target.watchLow = 0.5f;
  target.watchHigh = 1.5f;
  target.bufferSeconds = {0.125f, 0.125f};
  OutputGroup& group = *instance.io->outputGroup(kNormalOutput);
  for (const int32_t fill : {5000, 100}) {
    const bool full = fill > 2048;
    setFill(fill);
    target.errorText[0] = 0;
    device->needsReopen = false;
    target.overflowWatch = false;
    restartAfterOverflow(group, 20.0f);
    EXPECT_FALSE(device->needsReopen.load()) << fill;
    target.overflowWatch = true;
    device->state = kDeviceOpened;
    restartAfterOverflow(group, 20.0f);
    EXPECT_FALSE(device->needsReopen.load()) << fill;
    EXPECT_EQ(target.errorText[0], 0) << fill;
    device->state = kDeviceRunning;
    restartAfterOverflow(group, 10.5f);
    EXPECT_TRUE(device->needsReopen.load()) << fill;
    EXPECT_EQ(target.lastEpisodeHigh, full) << fill;
    EXPECT_EQ(target.lastEpisodeLow, !full) << fill;
    EXPECT_STREQ(target.errorText, "Stream restarted after BUFFER OVERFLOW") << fill;
  }
}

TEST_F(FillFixture, UpperLimitAtTwoNeverSeesTheRingTooFull) {
  target.overflowWatch = true;
  target.watchLow = 0.0f;
  OutputGroup& group = *instance.io->outputGroup(kNormalOutput);
  for (float high : {2.0f, 1.9995f}) {
    target.watchHigh = high;
    setFill(5000);
    for (int32_t i = 0; i < 300; ++i) restartAfterOverflow(group, 0.1f);
    EXPECT_EQ(target.episodeSeconds, 0.0f) << high;
    EXPECT_FALSE(device->needsReopen.load()) << high;
  }
}

TEST_F(FillFixture, TargetThatIsItsOwnReferenceNeverTracks) {
  target.converter = createRateTracker();
  target.enabled = {true, true};
  target.ok = true;
  instance.io->clockSelection = ClockSelection{};
  device->state = kDeviceRunning;
  instance.io->outputGroup(kNormalOutput)->selectClockReference(instance.io->clockSelection);
  ASSERT_EQ(instance.io->clockSelection.kind, kNormalOutput);
  ASSERT_EQ(instance.io->clockSelection.target, 0);
  target.converterParams.mode = 1;  // even when asked to always track
  target.configureConverter();
  EXPECT_EQ(target.converterParams.tracking, 0);
  EXPECT_EQ(target.converterParams.clockRatio, 1.0f);
}

// Automatic clock following of an input against the reference output: only
// an input on a device of another clock follows.
TEST_F(FillFixture, AnInputFollowsAutomaticallyOnlyAnotherDevicesClock) {
  target.enabled = {true, true};
  target.ok = true;
  auto* other = new FakeDevice(kSoundCardDevice, true, false, &manager);
  manager.addDevice(other);
  auto* duplex = new FakeDevice(kSoundCardDevice, true, true, &manager);
  manager.addDevice(duplex);
  struct Case {
    const char* name;
    bool sameDevice;
    int32_t referenceClock, inputClock;
    bool follows;
  } cases[] = {
      {"another card, clocks unknown", false, -1, -1, true},
      {"another card on the same clock", false, 7, 7, false},
      {"another card on another clock", false, 7, 8, true},
      {"the reference's own card", true, -1, -1, false},
  };
  InputTarget& input = instance.input(kRegularInput, 0);
  input.converter = createRateTracker();
  input.enabled = {true, true};
  input.ok = true;
  input.sampleRate = {48000, 48000};
  for (const Case& c : cases) {
    SCDevice* inputDevice = c.sameDevice ? static_cast<SCDevice*>(duplex) : other;
    SCDevice* outputDevice = c.sameDevice ? static_cast<SCDevice*>(duplex) : device;
    target.device = outputDevice;
    outputDevice->state = kDeviceRunning;
    outputDevice->outputRing->channels = {2, 2};
    input.device = inputDevice;
    outputDevice->clockId = c.referenceClock;
    if (!c.sameDevice) inputDevice->clockId = c.inputClock;
    input.converterParams.mode = 0;
    input.converterParams.tracking = 0;
    instance.io->clockSelection = ClockSelection{};
    instance.io->outputGroup(kNormalOutput)->selectClockReference(instance.io->clockSelection);
    ASSERT_EQ(instance.io->clockSelection.kind, kNormalOutput) << c.name;
    input.configureConverter();
    EXPECT_EQ(input.converterParams.tracking != 0, c.follows) << c.name;
  }
  input.device = nullptr;
  target.device = device;
}

// A following input steers by its backlog against the reference output's
// fill: (backlog / rate + output fill) / output threshold x 0.5, all in
// seconds, so a backlog of half the threshold beside a half-full output
// reads 0.5.
TEST_F(FillFixture, AFollowingInputMeasuresItsBacklogAgainstTheReferenceFill) {
  target.enabled = {true, true};
  target.ok = true;
  setFill(1024);  // threshold 2,048 frames at 48 kHz
  auto* card = new FakeDevice(kSoundCardDevice, true, false, &manager);
  manager.addDevice(card);
  card->state = kDeviceRunning;
  card->inputRing->size = 8192;
  InputTarget& input = instance.input(kRegularInput, 0);
  input.converter = createRateTracker();
  input.enabled = {true, true};
  input.ok = true;
  input.sampleRate = {48000, 48000};
  input.device = card;
  input.converterParams.mode = 1;
  // The frames the chunk in progress takes are no longer backlog.
  struct Case {
    int32_t backlog, takenNow;
    float expected;
  } cases[] = {{1024, 0, 0.5f}, {3072, 0, 1.0f}, {0, 0, 0.25f}, {3072, 2048, 0.5f}};
  for (const Case& c : cases) {
    instance.io->clockSelection = ClockSelection{};
    instance.io->outputGroup(kNormalOutput)->selectClockReference(instance.io->clockSelection);
    input.readPos = 100;
    input.pending1 = c.takenNow;
    card->inputRing->writePos = 100 + c.backlog;
    input.configureConverter();
    EXPECT_FLOAT_EQ(input.converterParams.fillMeasure, c.expected)
        << c.backlog << " " << c.takenNow;
  }
  input.device = nullptr;
}

}  // namespace
}  // namespace quillon
