/*
 * Checks how a ring of meter readings is reduced to the values one view shows, and how the one-
 * and two-channel displays scale, send and colour them. A feed is built with known readings,
 * touchView brings the display up to date for one view, and the tests then read its values or the
 * record written for that view. Positions, change marks and alert timers are kept per view, so the
 * view number must match from the touch to the read. The displays hold plain pointers to the
 * feeds, so a test can change a reading and touch again.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fixture.h"
#include "params/displays/meters.h"
#include "params/objects/remote_request.h"

namespace quillon {

namespace {

// Entry i reads i / 1000, so a result names the entry it came from: 0.188 is entry 188. The slots
// not yet filled and the other three traces hold -1, which stands for no value. writePos is the
// next slot to write, so the newest entry is the one before it.
std::unique_ptr<MeterFeed> makeFeed(float period, int32_t entries) {
  auto feed = std::make_unique<MeterFeed>();
  for (int32_t i = 0; i < kMeterReadings; ++i) {
    feed->meter[i] = i < entries ? static_cast<float>(i) / 1000.0f : -1.0f;
    feed->excess[i] = -1.0f;
    feed->limit[i] = -1.0f;
    feed->gate[i] = -1.0f;
  }
  feed->writePos = entries % kMeterReadings;
  for (int32_t& p : feed->viewPos) p = 0;
  feed->tickSeconds = period;
  feed->median = 0.25f;
  return feed;
}

TEST(MeterReduction, DelayMaximumAndHold) {
  auto feed = makeFeed(0.01f, 200);
  feed->viewPos[1] = 150;
  // The newest entry is 199, and 0.1 s at 0.01 s per entry puts the target at 189. The main value
  // covers 150 to 188; entry 189 is left for the next read, while the hold window includes it.
  MeterValues v = reduceMeterFeed(*feed, 1, 0.1f, true);  // 10 entries behind
  EXPECT_FLOAT_EQ(v.main, 0.188f);
  EXPECT_FLOAT_EQ(v.hold, 0.189f);
  EXPECT_FLOAT_EQ(v.median, 0.25f);
  EXPECT_EQ(feed->viewPos[1], 189);
  EXPECT_EQ(feed->viewPos[2], 0);  // other views keep their place

  feed->viewPos[1] = 150;
  v = reduceMeterFeed(*feed, 1, 0.1f, false);
  // With the flag false the lowest readings come back instead of the highest: entry 150 is the
  // smallest of 150 to 188.
  EXPECT_FLOAT_EQ(v.main, 0.150f);
  EXPECT_FLOAT_EQ(v.hold, 0.089f);  // one second (100 entries) back from 189

  v = reduceMeterFeed(*feed, 1, 0.1f, true);  // nothing new: the entry at the position
  EXPECT_FLOAT_EQ(v.main, 0.189f);
}

// The view reads from 1490 through the end of the ring and on to entry 3, which takes in the peak
// at entry 2. It stops at 4, the newest entry before writePos 5.
TEST(MeterReduction, WrapsAroundTheRing) {
  auto feed = makeFeed(0.01f, 1500);
  for (float& m : feed->meter) m = 0.1f;
  feed->meter[2] = 0.9f;
  feed->writePos = 5;
  feed->viewPos[0] = 1490;
  MeterValues v = reduceMeterFeed(*feed, 0, 0.0f, true);
  EXPECT_FLOAT_EQ(v.main, 0.9f);
  EXPECT_EQ(feed->viewPos[0], 4);
}

// A negative tick period means the ring has no time scale: the delay is ignored, there is no hold
// value and the view's position stays put. With a period, 100 s would be 10000 entries; cut to one
// whole ring, the target wraps from 299 back to 299.
TEST(MeterReduction, NewestOnlyAndLongDelay) {
  auto feed = makeFeed(-1.0f, 300);
  feed->viewPos[3] = 17;
  MeterValues v = reduceMeterFeed(*feed, 3, 0.5f, true);
  EXPECT_FLOAT_EQ(v.main, 0.299f);
  EXPECT_EQ(v.hold, -1.0f);
  EXPECT_EQ(feed->viewPos[3], 17);

  feed = makeFeed(0.01f, 300);
  feed->viewPos[3] = 290;
  v = reduceMeterFeed(*feed, 3, 100.0f, true);  // cut to 1500 entries: the newest again
  EXPECT_EQ(feed->viewPos[3], 299);
  EXPECT_FLOAT_EQ(v.hold, 0.299f);  // a hold window of one entry
}

class MeterParamTest : public ParamsFixture {};

TEST_F(MeterParamTest, StatusCodedMeter) {
  auto feed = makeFeed(-1.0f, 10);
  // The excess of -3 is a status code, not a level: it selects colour 1 and shows a full bar in
  // place of the reading 0.009.
  feed->excess[9] = -3.0f;
  auto* m = add(new PDisplayOne(model.get(), 8, 8, 900, 0, 36, -36, 6, 1, feed.get(), 0, 1, -1, 13,
                                0, "Meter", "%.1f"));
  m->touchView(1);
  EXPECT_EQ(m->lastColour, 1);
  MeterValues v = m->levelValues(1);
  EXPECT_FLOAT_EQ(v.main, 1.0f);
  EXPECT_FLOAT_EQ(v.second, 0.0f);
}

TEST_F(MeterParamTest, DbScaleInvertedAndRecord) {
  auto feed = makeFeed(-1.0f, 10);
  feed->meter[9] = 0.5f;
  auto* m = add(new PDisplayOne(model.get(), 8, 8, 900, 1, -12, 0, 6, 1, feed.get(), 1, 1, 4, 13, 1,
                                "GR", ""));
  m->touchView(2);
  MeterValues v = m->levelValues(2);
  // A reading of 0.5 is about -6.02 dB, and on the scale from 0 to -12 dB that is 6.02 / 12, about
  // 0.502.
  EXPECT_NEAR(v.main, 0.502f, 5e-4f);
  EXPECT_FLOAT_EQ(v.second, 0.0f);  // no value: empty (inverted: full, then 1 - 1)

  RemoteRequest request;
  request.view = 2;
  int16_t out[32];
  int32_t pos = 0;
  m->appendChangedValue(&request, nullptr, out, &pos);
  ASSERT_EQ(pos, 7);
  // Levels travel as fractions of 16384, rounded to the nearest: about 0.5017 gives 8220.
  EXPECT_EQ(out[0], static_cast<int16_t>(v.main * 16384.0f + 0.5f));
  EXPECT_EQ(out[5], 4);  // colour
  EXPECT_EQ(out[6], 0);  // no status text
  pos = 0;
  // The first call took the view's change mark, so the second one has nothing to write.
  m->appendChangedValue(&request, nullptr, out, &pos);
  EXPECT_EQ(pos, 0);  // nothing new for the view

  pos = 0;
  m->appendExtraValue(out, &pos, 0);
  ASSERT_EQ(pos, 11);
  EXPECT_EQ(out[0], 3);  // styleFlag + 2 * flag2
  EXPECT_EQ(out[3], -12);
  // A 32-bit number goes out as two words, low half first; for a negative one the high half is all
  // ones, which reads as -1.
  EXPECT_EQ(out[4], -1);  // high half of -12
}

TEST_F(MeterParamTest, DeviceStatusTextIsEscapedInJson) {
  auto feed = makeFeed(-1.0f, 10);
  auto* m = add(new PDisplayOne(model.get(), 8, 8, 900, 0, 100, 0, 25, 0, feed.get(), 0, 1, 34, 2,
                                0, "Input", "%.1f %%"));
  m->deviceStatus = [](int32_t slot, char* text, size_t size) {
    std::snprintf(text, size, "card \"%d\" lost", slot);
    return true;
  };
  m->touchView(1);
  EXPECT_STREQ(m->statusText, "card \"2\" lost");
  RemoteRequest request;
  request.view = 1;
  std::string reply;
  m->writeJson(&request, reply);
  // Without the backslashes the quotes in the device's text would end the JSON string early.
  EXPECT_NE(reply.find("\"error\": \"card \\\"2\\\" lost\""), std::string::npos) << reply;
}

TEST_F(MeterParamTest, TwoChannelsDropToOne) {
  auto left = makeFeed(-1.0f, 10);
  auto right = makeFeed(-1.0f, 10);
  MeterFeedSet set;
  set.channelCount = 2;
  set.traces[0] = left.get();
  set.traces[1] = right.get();
  auto* m = add(new PDisplayTwo(model.get(), 8, 8, 901, 0, 36, -36, 6, 1, &set, 0, 1, 2, "Stereo"));
  m->touchView(1);
  EXPECT_EQ(m->channelCount(1), 2);
  EXPECT_FLOAT_EQ(m->values[1][1].sent.main, 0.009f);
  set.channelCount = 1;
  // The channel count can fall while the display lives. The touch must then clear the second
  // channel, or its last level, 0.009, would stay in the view's values.
  m->touchView(1);
  EXPECT_EQ(m->channelCount(1), 1);
  EXPECT_FLOAT_EQ(m->values[1][1].sent.main, 0.0f);
  RemoteRequest request;
  request.view = 1;
  int16_t out[32];
  int32_t pos = 0;
  m->appendChangedValue(&request, nullptr, out, &pos);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(out[0], 1);
}

// Time in nanoseconds, moved by hand so that the alert's run-down does not depend on how fast the
// test runs.
int64_t fakeNs = 0;
int64_t fakeMeterClock() { return fakeNs; }

TEST_F(MeterParamTest, OverThresholdAlertRunsDown) {
  auto left = makeFeed(-1.0f, 10);
  left->meter[9] = 1.03f;
  MeterFeedSet set;
  set.channelCount = 1;
  set.traces[0] = left.get();
  auto* m = add(new PDisplayTwo(model.get(), 8, 8, 901, 0, 36, -36, 6, 1, &set, 0, 1, 2, "Out"));
  m->clock = fakeMeterClock;
  m->setAlertMode(2, 16);
  m->setOverThreshold(false);
  // A reading of 1.03 starts the alert for this view and channel at 1.0 s. The reads below run it
  // down with no further touch: 0.4 s on the clock leaves 0.6 s, and the alert's colour 16 is
  // still reported.
  m->touchView(1);
  EXPECT_FLOAT_EQ(m->alertTimer[1][0], 1.0f);
  EXPECT_TRUE(m->alertActive[1][0]);
  fakeNs = 0;
  m->channelCount(1);
  fakeNs = 400000000;  // 0.4 s later
  m->channelCount(1);
  int16_t colour = 0;
  m->channelValues(1, 0, &colour);
  EXPECT_EQ(colour, 16);
  EXPECT_NEAR(m->alertTimer[1][0], 0.6f, 1e-6f);
}

// In alert mode 1 a reading at full scale is not enough by itself. With the limit trace at -2 the
// timer stays at 0; once the limit holds a level, here 0.5, the same reading starts it.
TEST_F(MeterParamTest, FullScaleAlertWaitsForLimitMarker) {
  auto left = makeFeed(-1.0f, 10);
  left->meter[9] = 1.0f;
  left->limit[9] = -2.0f;
  MeterFeedSet set;
  set.channelCount = 1;
  set.traces[0] = left.get();
  auto* m = add(new PDisplayTwo(model.get(), 8, 8, 901, 0, 36, -36, 6, 1, &set, 0, 1, 2, "Out"));
  m->setAlertMode(1, 16);
  m->touchView(1);
  EXPECT_FLOAT_EQ(m->alertTimer[1][0], 0.0f);
  left->limit[9] = 0.5f;
  m->touchView(1);
  EXPECT_FLOAT_EQ(m->alertTimer[1][0], 1.0f);
}

// The menu's set-up notifies the views only when it changes something.
TEST_F(MeterParamTest, MenuSetupMarksOnlyChanges) {
  MeterFeedSet set;
  set.channelCount = 0;
  auto* m = add(new PDisplayTwo(model.get(), 8, 8, 901, 0, 36, -36, 6, 1, &set, 0, 1, 2, "In"));
  // The steps run in order on one display, so each expected mark depends on the state the step
  // before left: the same call marks the first time and not the second.
  const struct {
    void (*apply)(PDisplayTwo*);
    bool marks;
  } steps[] = {
      {[](PDisplayTwo* d) { d->setChannels(1, 16); }, true},
      {[](PDisplayTwo* d) { d->setChannels(1, 16); }, false},
      {[](PDisplayTwo* d) { d->setChannels(2, 16); }, true},
      {[](PDisplayTwo* d) { d->setMode(28); }, true},
      {[](PDisplayTwo* d) { d->setMode(28); }, false},
      {[](PDisplayTwo* d) { d->setFast(true); }, true},
      {[](PDisplayTwo* d) { d->setFast(true); }, false},
      {[](PDisplayTwo* d) { d->setFast(false); }, true},
  };
  int32_t step = 0;
  for (const auto& s : steps) {
    // Clears the marks of all views, so that a mark found after the step can only come from that
    // step.
    m->valueChanged.putAll(0);
    s.apply(m);
    EXPECT_EQ(m->valueChanged.test(3), s.marks) << "step " << step++;
  }
  EXPECT_EQ(m->alertMode, 2);
  EXPECT_EQ(m->alertColour, 16);
  EXPECT_EQ(m->displayMode, 28);
  EXPECT_FALSE(m->fast);
}

}  // namespace

}  // namespace quillon
