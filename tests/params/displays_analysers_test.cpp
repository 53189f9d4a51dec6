#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "fixture.h"
#include "params/displays/analysers.h"
#include "params/objects/remote_request.h"
#include "processing/display/display_sources.h"

namespace quillon {

namespace {

class AnalysersTest : public ParamsFixture {};

TEST(RfScale, MaskAndRows) {
  struct Case {
    float u;
    int32_t row;
  } cases[] = {{0.0f, 0}, {107.5f, 30}, {-124.0f, 60}, {152.5f, 80}, {170.0f, 80}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int32_t>(PRf::maskDb(c.u) * 0.02f * 100 + 0.5f), c.row) << c.u;
  }
  EXPECT_EQ(PRf::rowOf(1.0f, 100), 0);
  EXPECT_EQ(PRf::rowOf(0.1f, 100), 40);
  EXPECT_EQ(PRf::rowOf(1e-6f, 100), 99);
}

TEST_F(AnalysersTest, RfPeakHoldAndReset) {
  RfSource source;
  auto* rf = add(new PRf(model.get(), 8, 8, 980, &source));
  source.current[5] = 0.1f;
  source.updateCount = 1;
  rf->touchView(1);
  source.current[5] = 0.01f;
  source.updateCount = 2;
  rf->touchView(1);
  EXPECT_FLOAT_EQ(rf->peakHold[1][5], 0.1f);

  RemoteRequest request;
  request.view = 1;
  std::vector<int32_t> words = {980, 3, 100, 100, 1};
  EXPECT_EQ(rf->applyRemoteValue(&request, words.data(), 4, nullptr), 0);
  EXPECT_EQ(source.current[5], 0.0f);
  EXPECT_EQ(rf->lastCount[1], 0);
  std::vector<int16_t> out(2000);
  int32_t pos = 0;
  rf->appendChangedValue(&request, nullptr, out.data(), &pos);
  ASSERT_EQ(pos, 3 + 101 + 254 + 254);  // forced: the mask of W + 1 words
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 80);                  // left edge of the mask: 40 dB down
  EXPECT_EQ(out[3 + 50], 0);              // centre column
  EXPECT_EQ(out[3 + 101 + 254 + 4], 40);  // peak hold of bin 5: -20 dB
  EXPECT_EQ(rf->peakHold[1][5], 0.0f);    // emptied as sent
}

TEST_F(AnalysersTest, SpectrumColumnsPackRows) {
  std::vector<float> spectra(SpectrumSource::kRing * SpectrumSource::kStride, 0.0f);
  std::vector<float> levels(SpectrumSource::kRing, 0.0f);
  SpectrumSource source;
  source.spectra[0] = spectra.data();
  source.levels[0] = levels.data();
  // Column 0 of a one-column canvas at count 10 shows entry 8: five values,
  // the highest 512 (= the normaliser).
  float* entry = spectra.data() + 8 * SpectrumSource::kStride;
  entry[SpectrumSource::kStride - 1] = 5.0f;
  entry[4] = 512.0f;
  entry[3] = 32.0f;  // 1/16 of the normaliser
  source.updateCount = 10;
  auto* s = add(new PSpectrum(model.get(), 8, 8, 981, &source, 0));
  s->touchView(1);
  std::vector<int16_t> out(64);
  int32_t pos = 0;
  s->appendColumns(1, 1, 5, out.data(), &pos);
  ASSERT_EQ(pos, 4);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(static_cast<uint16_t>(out[1]), (255 << 8) | 128);
  EXPECT_EQ(out[3], 0);  // row 4 repeated in both halves (here 0)
}

// A spectrum that showed an empty history follows its stage's own history
// once the stage has made it.
TEST_F(AnalysersTest, SpectrumFollowsAHistoryMadeLater) {
  SpectrumSource source;
  std::atomic<int32_t> idle{0}, real{0};
  source.producerCount = &idle;
  auto* s = add(new PSpectrum(model.get(), 8, 8, 984, &source, 0));
  std::atomic<int32_t>* current = &idle;
  s->refreshSource = [&] { source.producerCount = current; };
  s->touchView(1);
  s->valueChanged.take(1);
  real = 5;  // the stage's history runs, the empty one stays
  s->touchView(1);
  EXPECT_FALSE(s->valueChanged.test(1));
  current = &real;  // switched on: the stage has its history now
  s->touchView(1);
  EXPECT_TRUE(s->valueChanged.test(1));
  EXPECT_EQ(s->lastCount[1], 5);
}

TEST_F(AnalysersTest, SpectrumCanvasIsBounded) {
  SpectrumSource source;
  auto* s = add(new PSpectrum(model.get(), 8, 8, 981, &source, -1));
  RemoteRequest request;
  std::vector<int32_t> words = {981, 1, 9000, 9000};
  s->applyRemoteValue(&request, words.data(), 3, nullptr);
  EXPECT_EQ(s->canvasRequests[0].canvases[0].width, 512);
  EXPECT_EQ(s->canvasRequests[0].canvases[0].height, 256);
  std::vector<int16_t> out(16);
  int32_t pos = 0;
  s->appendChangedValue(&request, nullptr, out.data(), &pos);
  EXPECT_EQ(pos, 3);  // a negative channel sends no columns
}

TEST_F(AnalysersTest, BandsCompareCountAndFlags) {
  BandSource source;
  source.bandCount = 6;
  auto* b = add(new PMbBands(model.get(), 8, 8, 982, &source));
  b->touchView(0);
  EXPECT_TRUE(b->valueChanged.take(3));
  source.bandCount = 4;
  source.bands[5] = 1;  // beyond the count: not compared
  b->touchView(0);
  EXPECT_TRUE(b->valueChanged.take(3));
  b->touchView(0);
  EXPECT_FALSE(b->valueChanged.test(3));
}

// The stage's band settings are read again at every look: a stage that
// learns its sample rate after the model is built draws from then on.
TEST_F(AnalysersTest, BandsFollowASourceReadAgain) {
  BandSource source;
  float response[2] = {1.0f, 1.0f};
  auto* b = add(new PMbBands(model.get(), 8, 8, 983, &source));
  float rate = 0.0f;
  b->refreshSource = [&] {
    source.sampleRate = rate;
    source.bandCount = rate > 0 ? 2 : 0;
    source.responseCount = 2;
    source.responses[0][0] = source.responses[0][1] = response;
  };
  std::vector<int16_t> out(64);
  int32_t pos = 0;
  CanvasList none;
  b->touchView(1);
  b->appendRecord(1, true, none, nullptr, out.data(), &pos);
  EXPECT_EQ(pos, 0);  // no sample rate yet: nothing at all
  rate = 48000.0f;
  b->touchView(1);
  EXPECT_TRUE(b->valueChanged.test(1));  // the band count moved from 0 to 2
  b->appendRecord(1, false, none, nullptr, out.data(), &pos);
  ASSERT_GE(pos, 3);
  EXPECT_EQ(out[0], 1);  // one curve set
  EXPECT_EQ(out[1], 2);  // two bands
}

// A tap that only counts what was written for the views.
class CountingTap : public ScopeTap {
 public:
  float rate() const override { return 48000.0f; }
  int32_t step() const override { return 1; }
  int32_t length() const override { return 1 << 16; }
  int32_t writeCount(int32_t, int32_t) const override { return written; }
  int32_t available() const override { return 0; }
  void request(int32_t) override {}
  int32_t takePending(int32_t, int32_t) override { return 0; }
  void restart(int32_t, int32_t) override {}
  bool copy(int32_t, int32_t, float*, int32_t, int32_t) override { return false; }
  float ringSample(int32_t) const override { return 0.0f; }
  int32_t writePosition() const override { return 0; }
  int32_t secondPosition() const override { return 0; }
  int32_t clampLimit() const override { return 0; }
  int32_t written = 0;
};

// Band k reads k (a value of 1 is sent as 32), whatever the tap.
class RampAnalyser : public DisplayAnalyser {
 public:
  void readBands(int32_t view, ScopeTap&, float delaySeconds, float reference,
                 float bands[33]) override {
    lastView = view;
    lastDelay = delaySeconds;
    lastReference = reference;
    for (int32_t k = 0; k < 33; ++k) bands[k] = static_cast<float>(k);
  }
  int32_t lastView = -1;
  float lastDelay = -1.0f;
  float lastReference = 0.0f;
};

class BandsRecord : public AnalysersTest {
 protected:
  BandsRecord() {
    source.sampleRate = 48000.0f;
    source.bandCount = 1;
    source.responseCount = 2;
    source.responses[0][0] = response;
    bands = add(new PMbBands(model.get(), 8, 8, 982, &source, &levels, nullptr));
    list.stored = 1;
    list.canvases[0] = {0, true, 4, 48};
  }
  std::vector<int16_t> record(bool sendAll) {
    std::vector<int16_t> out(512);
    int32_t pos = 0;
    bands->appendRecord(1, sendAll, list, &analyser, out.data(), &pos);
    out.resize(static_cast<size_t>(pos));
    return out;
  }
  // 0 dB at 0 Hz, -20 dB at 24 kHz.
  float response[2] = {1.0f, 0.1f};
  BandSource source;
  CountingTap levels;
  RampAnalyser analyser;
  CanvasList list;
  PMbBands* bands;
};

// Words before the canvas: one curve set, one band, no band values; then
// the forced canvas with the band's colour and one row per column, the
// columns between the two values joined by a line.
TEST_F(BandsRecord, CurveRowsFollowTheLogAxis) {
  std::vector<int16_t> out = record(false);
  const uint32_t colour = PMbBands::darkCurves(source.referenceColour) ? 0x1F4E9A : 0x7FB2FF;
  std::vector<int16_t> expected = {
      1, 1, 0,  0, 4, 48, static_cast<int16_t>(colour >> 16), static_cast<int16_t>(colour & 0xFFFF),
      0, 7, 13, 20};
  EXPECT_EQ(out, expected);
  // A second curve set doubles the curves; a stage without a rate sends nothing.
  source.secondSet = 1.0f;
  source.responses[1][0] = response;
  EXPECT_EQ(record(false).size(), expected.size() + 6);
  source.sampleRate = 0.0f;
  EXPECT_TRUE(record(true).empty());
}

TEST_F(BandsRecord, BandValuesFollowNewAnalysisOrAFullRecord) {
  session.displayDelay[1] = 0.25f;
  levels.written = 5;
  bands->touchView(1);  // new samples on the level tap
  EXPECT_TRUE(bands->peekWidgetUpdate(1));
  std::vector<int16_t> out = record(false);
  ASSERT_GT(out.size(), 3u + 34u + 1u);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 33);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[4 + 32], 32 * 32);
  EXPECT_EQ(out[3 + 34], 0);  // no gain tap: its count word is 0
  EXPECT_EQ(analyser.lastView, 1);
  EXPECT_FLOAT_EQ(analyser.lastDelay, 0.25f);
  // Taken: the next record has no values unless the client asks for all.
  EXPECT_FALSE(bands->peekWidgetUpdate(1));
  EXPECT_EQ(record(false)[2], 0);
  EXPECT_EQ(record(true)[2], 1);
}

// New samples on the level tap reach the window's display each frame: the
// bound parameter is queued for view 0 and its listener hears the
// per-frame notification (the analyser columns' redraw), with no change
// of the band curves; a view of the web is left to its own records.
TEST_F(BandsRecord, NewAnalysisQueuesTheWindowsDisplay) {
  bands->touchView(0);  // the curves' first look
  RecordingListener listener(bands);
  bands->attachListener(&listener);
  bands->applyQueuedChange(nullptr);
  session.changeList.clear();
  listener.events.clear();
  bands->touchView(0);
  EXPECT_TRUE(session.changeList.empty());  // nothing new: nothing queued
  for (int32_t frame = 1; frame <= 3; ++frame) {
    levels.written += 256;
    bands->touchView(0);
    ASSERT_EQ(session.changeList.size(), 1u) << "frame " << frame;
    bands->applyQueuedChange(nullptr);
    session.changeList.clear();
    EXPECT_EQ(listener.events, std::vector<std::string>{"data"}) << "frame " << frame;
    listener.events.clear();
  }
  levels.written += 256;
  bands->touchView(1);
  EXPECT_TRUE(session.changeList.empty());
  EXPECT_TRUE(bands->peekWidgetUpdate(1));
  bands->detachListener(&listener);
}

TEST(BandColours, LuminancePicksDarkOrLightCurves) {
  EXPECT_TRUE(PMbBands::darkCurves(0xFFFFFF));
  EXPECT_FALSE(PMbBands::darkCurves(0x000000));
  EXPECT_TRUE(PMbBands::darkCurves(0x00FF00));   // green alone is bright
  EXPECT_FALSE(PMbBands::darkCurves(0x0000FF));  // blue alone is dark
}

// A host's analyser comes from the maker the processing side installed;
// none is made while there is no maker.
DisplayAnalyser* makeRamp() { return new RampAnalyser(); }

TEST(DisplayAnalyserHook, HostsGetTheInstalledMakersAnalyser) {
  std::unique_ptr<DisplayAnalyser> holder(new RampAnalyser());
  setDisplayAnalyserMaker(nullptr);
  createDisplayAnalyser(holder);
  EXPECT_EQ(holder, nullptr);
  setDisplayAnalyserMaker(makeRamp);
  createDisplayAnalyser(holder);
  EXPECT_NE(dynamic_cast<RampAnalyser*>(holder.get()), nullptr);
  setDisplayAnalyserMaker(nullptr);
}

class FixedRds : public RdsTexts {
 public:
  std::string currentPs(bool* changed) override {
    *changed = psChanged;
    return "QUILLON";
  }
  std::string currentRt(bool* changed) override {
    *changed = false;
    return "Now";
  }
  std::string latestClockTime(bool* changed) override {
    *changed = false;
    return "";
  }
  int32_t updateCount() override { return count; }
  bool psChanged = false;
  int32_t count = 0;
};

TEST_F(AnalysersTest, RdsMarksOnlyOnChange) {
  FixedRds rds;
  auto* p = add(new PRds(model.get(), 8, 8, 983, &rds, 0));
  p->touchView(1);  // the counter moved from -1
  EXPECT_TRUE(p->valueChanged.test(2));
  p->valueChanged.putAll(0);
  p->touchView(1);
  EXPECT_FALSE(p->valueChanged.test(2));
  rds.psChanged = true;
  p->touchView(1);
  EXPECT_TRUE(p->valueChanged.test(2));
  RemoteRequest request;
  request.view = 2;
  std::vector<int16_t> out(64);
  int32_t pos = 0;
  p->appendChangedValue(&request, nullptr, out.data(), &pos);
  EXPECT_EQ(pos, 1 + 4 + 1 + 2 + 1);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[5], 3);
}

TEST_F(AnalysersTest, CurveDisplayClearsTheSourceFlag) {
  CurveSource source;
  int recomputed = 0;
  source.recompute = [&] { ++recomputed; };
  auto* p = add(new PPhaseRotator(model.get(), 8, 8, 984, TYPE_PHASEROTATOR, &source));
  p->touchView(0);
  EXPECT_EQ(recomputed, 1);
  EXPECT_FALSE(p->valueChanged.test(1));
  source.changed = 1;
  p->touchView(0);
  EXPECT_TRUE(p->valueChanged.test(1));
  EXPECT_EQ(source.changed.load(), 0);
}

}  // namespace

}  // namespace quillon
