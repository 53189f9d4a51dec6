#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.h"
#include "params/displays/scopes.h"
#include "params/remote_request.h"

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
  EXPECT_EQ(w->parseValue("20"), 10.0f);
  EXPECT_EQ(w->parseValue("0"), 0.0025f);
  EXPECT_FLOAT_EQ(w->fromFloat(0.001f), 1.024f);
  EXPECT_STREQ(w->formatValue(1, 0.2f), "0.2 sec");
  EXPECT_FALSE(w->validate(11.0f));
}

TEST_F(ScopesTest, ZoomAlongTheLinkChain) {
  PWave* master = make(5.0f);
  PWave* linked = make(1.0f, master);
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
  EXPECT_NEAR(w->readers[1].delay, 9.8f, 1e-5f);
  EXPECT_EQ(w->readers[1].points, 200);
  tap.availableCount = 10;
  w->runReader(1);
  EXPECT_EQ(w->readers[1].pending, -1);
  EXPECT_GE(tap.requested, 200 + 65536);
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
  list.canvases[0].force = false;
  w->appendRecord(1, list, canvas, out.data(), &pos);
  EXPECT_EQ(pos, 5);  // nothing new: index and 0
}

}  // namespace
