/*
 * Checks the scope displays against a tap whose rate, counters and samples the tests set by hand,
 * so that positions and record words can be worked out exactly. FakeTap feeds PWave and PMpx
 * through the ScopeTap interface. A test sets its fields, drives the display by runReader,
 * touchView or a remote request, then reads back the reader, the canvas or the record. The tap is
 * shared within a test, so a changed field also reaches scopes made earlier. PDcWave takes plain
 * buffers instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.h"
#include "params/displays/scopes.h"
#include "params/objects/remote_request.h"

namespace quillon {

namespace {

// A tap with a fixed stretch of samples.
class FakeTap : public ScopeTap {
 public:
  explicit FakeTap(float rate) : sampleRate(rate) {}
  float rate() const override { return sampleRate; }
  int32_t step() const override { return 1; }
  int32_t length() const override { return 1 << 20; }
  int32_t writeCount(int32_t, int32_t) const override { return written; }
  int32_t available() const override { return availableCount; }
  void request(int32_t samples) override { requested = std::max(requested, samples); }
  // Reading the pending count clears it, so a second call gives 0 until restart or a test sets it
  // again.
  int32_t takePending(int32_t, int32_t) override {
    int32_t p = pending;
    pending = 0;
    return p;
  }
  void restart(int32_t, int32_t) override { pending = -1; }
  bool copy(int32_t, int32_t, float* dest, int32_t count, int32_t delay) override {
    lastDelay = delay;
    for (int32_t i = 0; i < count; ++i) dest[i] = value;
    return true;
  }
  // One loud sample in a quiet ring: a level of 0.5 instead of about 0.0003 shows that the stretch
  // read covered index 1800.
  float ringSample(int32_t index) const override { return index == 1800 ? -16384.0f : 10.0f; }
  int32_t writePosition() const override { return 2000; }
  int32_t secondPosition() const override { return 0; }
  int32_t clampLimit() const override { return 0; }
  float sampleRate;
  float value = 0.0f;
  int32_t written = 0;
  int32_t availableCount = 1 << 30;
  int32_t requested = 0;
  int32_t pending = 0;
  int32_t lastDelay = 0;
};

class ScopesTest : public ParamsFixture {
 protected:
  PWave* make(float window, PWave* link = nullptr) {
    return add(new PWave(model.get(), 8, 8, window, 970, TYPE_WAVE, &tap, nullptr, link, false,
                         true, false, "Scope", "Wave", nullptr, nullptr));
  }
  FakeTap tap{1000.0f};
};

TEST_F(ScopesTest, WindowValues) {
  PWave* w = make(0.2f);
  // Text outside the range is clamped to 0.0025 or 10 s and not refused, whereas validate turns 11
  // down.
  EXPECT_EQ(w->parseValue("20"), 10.0f);
  EXPECT_EQ(w->parseValue("0"), 0.0025f);
  EXPECT_FLOAT_EQ(w->fromFloat(0.001f), 1.024f);
  EXPECT_STREQ(w->formatValue(1, 0.2f), "0.2 sec");
  EXPECT_FALSE(w->validate(11.0f));
}

TEST_F(ScopesTest, ZoomAlongTheLinkChain) {
  PWave* master = make(5.0f);
  PWave* linked = make(1.0f, master);
  // Zooming the linked scope changes its master: 5 x 4 = 20, cut to the 10 s limit. The linked
  // scope then reports the master's window, not its own 1.0.
  EXPECT_TRUE(linked->zoomBy(1, 4.0f));
  EXPECT_EQ(master->live, 10.0f);
  EXPECT_EQ(linked->getValue(5), 10.0f);
  master->setValue(1.0f);
  EXPECT_TRUE(master->zoomBy(1, 0.001f));
  EXPECT_EQ(master->live, 0.0025f);
  EXPECT_STREQ(linked->formatValue(1, 0.0025f), "Disabled by zoom factor");
  EXPECT_EQ(linked->disabledState(), 1);
}

TEST_F(ScopesTest, ZoomWordOfACanvasRequest) {
  PWave* w = make(1.0f);
  RemoteRequest request;
  request.view = 1;
  std::vector<int32_t> words = {970, 2, 100, 50, 32768};
  // 32768 is the neutral zoom word, so the call reports no change, yet the canvas request is still
  // stored for view 1.
  EXPECT_EQ(w->applyRemoteValue(&request, words.data(), 4, nullptr), 0);  // factor 1
  EXPECT_EQ(w->live, 1.0f);
  EXPECT_EQ(w->canvasRequests[1].stored, 1);
  words[4] = 32770;
  EXPECT_EQ(w->applyRemoteValue(&request, words.data(), 4, nullptr), 1);
  EXPECT_FLOAT_EQ(w->live, std::exp(1.0f));
}

TEST_F(ScopesTest, ReaderDelayKeepsInsideTenSeconds) {
  PWave* w = make(0.2f);
  session.displayDelay[1] = 9.9f;
  w->runReader(1);
  // Delay and window together stay within 10 s: 10 - 0.2 = 9.8, so the requested 9.9 is cut.
  EXPECT_NEAR(w->readers[1].delay, 9.8f, 1e-5f);
  EXPECT_EQ(w->readers[1].points, 200);
  tap.availableCount = 10;
  w->runReader(1);
  EXPECT_EQ(w->readers[1].pending, -1);
  EXPECT_GE(tap.requested, 200 + 65536);
}

// The window starts its delay and its length before the view's write
// count (1 kHz tap); a fixed read window always spans 0.1 s.
TEST_F(ScopesTest, ReadPositionStartsTheWindowBeforeTheViewsCount) {
  tap.written = 5000;
  session.displayDelay[1] = 0.5f;
  // The last case falls below zero, 5000 - 500 - 5000 = -500, so the tap's length of 1 << 20 is
  // added to wrap it.
  struct Case {
    float window;
    bool fixed;
    int32_t position;
  } cases[] = {{0.2f, false, 5000 - 500 - 200},
               {2.0f, false, 5000 - 500 - 2000},
               {2.0f, true, 5000 - 500 - 100},
               {5.0f, false, (1 << 20) + 5000 - 500 - 5000}};
  for (const Case& c : cases) {
    PWave* w = add(new PWave(model.get(), 8, 8, c.window, 971, TYPE_WAVE, &tap, nullptr, nullptr,
                             false, false, c.fixed, "Scope", "Wave", nullptr, nullptr));
    w->runReader(1);
    EXPECT_EQ(w->readers[1].position, c.position) << c.window << " " << c.fixed;
  }
}

TEST_F(ScopesTest, RecordOfAConstantSignal) {
  tap.sampleRate = 1280.0f;
  PWave* w = make(0.0078125f);  // exactly 10 points
  tap.written = 50;
  w->touchView(1);
  EXPECT_TRUE(w->valueChanged.test(1));
  CanvasList list;
  list.stored = 1;
  list.canvases[0] = {2, true, 10, 15};
  ScopeCanvas canvas;
  std::vector<int16_t> out(200);
  int32_t pos = 0;
  w->appendRecord(1, list, canvas, out.data(), &pos);
  // Three head words, three for the canvas index and size, two starting with the scroll count,
  // then eight for each of the 10 columns.
  ASSERT_EQ(pos, 3 + 3 + 2 + 80);
  EXPECT_EQ(out[0], 1);   // disabled for short windows
  EXPECT_EQ(out[1], 16);  // window x 2048
  EXPECT_EQ(out[3], 2);
  EXPECT_EQ(out[4], 10);
  EXPECT_EQ(out[5], 15);
  EXPECT_EQ(out[6], 7);  // scroll count
  for (int x = 0; x < 10; ++x) {
    std::vector<int16_t> words(out.begin() + 8 + 8 * x, out.begin() + 16 + 8 * x);
    EXPECT_EQ(words, (std::vector<int16_t>{9999, 9999, 7, 8, 8, 8, 0, 9999})) << x;
  }
  EXPECT_EQ(tap.lastDelay, 256);  // no display delay: 256 samples back
  pos = 0;
  // Without force and without new samples, the canvas gets two words after the three head words.
  list.canvases[0].force = false;
  w->appendRecord(1, list, canvas, out.data(), &pos);
  EXPECT_EQ(pos, 5);  // nothing new: index and 0
}

}  // namespace

namespace {

TEST_F(ScopesTest, CompositeSpectrumBinsAndPeak) {
  tap.sampleRate = 192000.0f;
  auto* mpx = add(new PMpx(model.get(), 8, 8, 20251, &tap, 62000, 0));
  // A bin is 192000 / 8192 = 23.4375 Hz wide, so 62000 Hz holds 2645 whole bins and 4688 Hz holds
  // 200.
  EXPECT_EQ(mpx->binCount(), 2645);
  EXPECT_EQ(mpx->pointsForWindow(mpx->live), 2048);
  mpx->setMaxFrequency(4688);
  ASSERT_EQ(mpx->binCount(), 200);

  std::vector<float> samples(8192);
  // 100 whole cycles in 8192 samples put the energy on bin 100, and 201 columns for bins 0 to 200
  // make that column 100.
  for (int i = 0; i < 8192; ++i) {
    samples[static_cast<size_t>(i)] =
        16384.0f * static_cast<float>(std::sin(2.0 * M_PI * 100.0 * i / 8192.0));
  }
  ScopeCanvas canvas;
  mpx->drawSpectrum(samples.data(), 201, 100, canvas);
  int32_t peak[6], quiet[6];
  canvas.levelWords(100, peak);
  canvas.levelWords(50, quiet);
  EXPECT_LT(peak[2], 40);   // a strong bin near the top
  EXPECT_GT(quiet[2], 90);  // an empty one near the bottom

  RemoteRequest request;
  request.view = 1;
  // The fifth word would zoom a PWave; the spectrum ignores it and live keeps its value.
  std::vector<int32_t> words = {20251, 3, 201, 100, 40000};
  EXPECT_EQ(mpx->applyRemoteValue(&request, words.data(), 4, nullptr), 0);  // no zoom word
  EXPECT_EQ(mpx->live, -2048.0f);
  std::vector<int16_t> out(2000);
  int32_t pos = 0;
  mpx->appendChangedValue(&request, nullptr, out.data(), &pos);
  EXPECT_EQ(pos, 3 + 6 * 201);
}

}  // namespace

namespace {

TEST_F(ScopesTest, SlowWaveDrawsWholeAndCentresOnThePeak) {
  std::vector<float> level(2000, 0.0f), samples(2000, 0.0f), marks(2000, 0.0f), other(2000);
  // The peak is at 1500 in both the level and the sample buffer, so a copy of 512 points centred
  // on it has to start at 1500 - 256 = 1244.
  level[1500] = 5.0f;
  samples[1500] = 32768.0f;
  int32_t count = 2000;
  float* buffers[5] = {level.data(), samples.data(), marks.data(), other.data(), other.data()};
  auto* dc = add(new PDcWave(model.get(), 8, 8, 990, &count, buffers, 1, 1, 0));
  EXPECT_EQ(session.slowWaveDisplays.back(), dc);
  EXPECT_EQ(dc->pointCount(), 512);
  dc->touchView(1);
  EXPECT_FALSE(dc->valueChanged.test(1));
  dc->newData[1] = 1;
  dc->touchView(1);
  EXPECT_TRUE(dc->valueChanged.test(1));

  ScopeCanvas canvas;
  ASSERT_TRUE(canvas.ensureBuffers(512));
  dc->copyPoints(canvas);
  EXPECT_EQ(canvas.samples()[256], 32768.0f);  // the peak in the middle

  CanvasList list;
  list.stored = 1;
  list.canvases[0] = {0, false, 64, 40};
  std::vector<int16_t> out(1000);
  int32_t pos = 0;
  dc->appendRecord(1, list, canvas, out.data(), &pos);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[6], 61);  // drawn whole: scroll count W - 3
  EXPECT_EQ(out[7], 0);
  EXPECT_EQ(pos, 6 + 2 + 8 * 64);
}

}  // namespace

namespace {

TEST_F(ScopesTest, JsonLevelOfTheLatestSamples) {
  PWave* w = make(0.2f);
  // Samples 1744 to 2767 include 1800, and the sign is dropped: 16384 / 32768 = 0.5. At 192 kHz
  // the stretch is 720 to 1743 and ends short of it.
  EXPECT_FLOAT_EQ(tapLevel(tap), 0.5f);  // 1024 samples from 2000 - 256
  tap.sampleRate = 192000.0f;            // from 2000 - 1024 - 256: misses 1800
  EXPECT_FLOAT_EQ(tapLevel(tap), 10.0f / 32768.0f);
  tap.sampleRate = 1000.0f;
  RemoteRequest request;
  std::string reply;
  w->writeJson(&request, reply);
  EXPECT_EQ(reply, ", \"value\": \"0.500000\", \"value_db\": \"-6.020600\", \"type\": \"wave\"");
}

}  // namespace

}  // namespace quillon
