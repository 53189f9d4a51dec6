#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fixture.h"
#include "params/displays/bs412.h"

namespace quillon {

namespace {

class Bs412Test : public ParamsFixture {
 protected:
  Bs412Test() : store(Bs412History::kSeries * static_cast<size_t>(Bs412History::kEntries), 1.0f) {
    for (int32_t s = 0; s < Bs412History::kSeries; ++s) {
      history.series[s] = store.data() + static_cast<size_t>(s) * Bs412History::kEntries;
    }
  }
  PBs412* make(float span, bool bars, PBs412* link = nullptr) {
    return add(new PBs412(model.get(), 8, 8, span, 950, link, &history, bars, "History", "BsSpan",
                          nullptr, nullptr));
  }
  std::vector<float> store;
  Bs412History history;
};

TEST_F(Bs412Test, FormatsAndParsesTheSpan) {
  PBs412* p = make(180.0f, false);
  struct Case {
    float span;
    const char* text;
  } cases[] = {{59.5f, "59.5s"}, {120, "2m"}, {125, "2m 5s"}, {3600, "1h"}, {5400, "1h 30m"}};
  for (const Case& c : cases) EXPECT_STREQ(p->formatValue(1, c.span), c.text);
  EXPECT_EQ(p->parseValue("10"), 180.0f);
  EXPECT_EQ(p->parseValue("100000"), 86340.0f);
  uint8_t bypass = 1;
  p->bypass = &bypass;
  p->affectedByBypass = true;
  EXPECT_STREQ(p->formatValue(1, 120), "Bypass is on");
}

TEST_F(Bs412Test, LinkedGraphUsesTheMastersSpan) {
  PBs412* master = make(600.0f, false);
  PBs412* linked = make(180.0f, true, master);
  EXPECT_EQ(linked->getValue(5), 600.0f);
  master->setValue(900.0f);
  EXPECT_EQ(linked->getValue(5), 900.0f);
}

TEST_F(Bs412Test, TouchCountsNewEntriesAndStartsOver) {
  PBs412* p = make(180.0f, false);
  p->touchView(2);
  EXPECT_EQ(p->spanEntries[2], 720);
  EXPECT_EQ(p->pendingEntries[2], -1);
  p->pendingEntries[2] = 0;
  p->valueChanged.take(2);
  history.writePos = 40;
  p->touchView(2);
  EXPECT_EQ(p->pendingEntries[2], 40);
  EXPECT_TRUE(p->valueChanged.test(2));
  p->valueChanged.take(2);
  p->touchView(2);  // nothing new
  EXPECT_FALSE(p->valueChanged.test(2));
  history.wrapCount = 1;  // a whole ring later: more than half the ring
  p->touchView(2);
  EXPECT_EQ(p->pendingEntries[2], -1);
}

// The local window's view draws new entries at once: nothing waits for it.
TEST_F(Bs412Test, LocalViewIsRefreshedAtOnce) {
  PBs412* p = make(180.0f, false);
  history.writePos = 40;
  p->touchView(0);
  EXPECT_TRUE(p->valueChanged.test(0));
  EXPECT_EQ(p->pendingEntries[0], 0);
  EXPECT_EQ(p->spanEntries[0], 720);
}

TEST_F(Bs412Test, CurveCanvasRows) {
  PBs412* p = make(180.0f, false);
  p->touchView(1);
  history.writePos = 10;
  history.series[5][10] = 0.5f;  // about -6 dB, newest entry, first curve
  history.series[0][10] = 2.0f;  // above full scale: the zero line
  CanvasList list;
  list.stored = 1;
  list.canvases[0] = {3, true, 720, 90};
  std::vector<int16_t> out(4 + 3 + 8 * 720);
  int32_t pos = 0;
  p->appendRecord(1, list, out.data(), &pos);
  ASSERT_EQ(pos, 3 + 3 + 8 * 720);
  EXPECT_EQ(out[0], 720);
  EXPECT_EQ(out[3], 3);
  EXPECT_EQ(out[4], 720);
  EXPECT_EQ(out[5], 90);
  // h = 10 rows per dB, zero line 5
  EXPECT_EQ(out[6], 5 + 60);
  EXPECT_EQ(out[6 + 7], 5);
  EXPECT_EQ(out[6 + 8], 5);  // the entry before: 0 dB
}

TEST_F(Bs412Test, BarCanvasAndUnchangedCanvas) {
  PBs412* p = make(180.0f, true);
  p->touchView(1);
  p->valueChanged.take(1);
  CanvasList list;
  list.stored = 1;
  list.canvases[0] = {0, false, 720, 80};
  std::vector<int16_t> out(1000);
  int32_t pos = 0;
  p->appendRecord(1, list, out.data(), &pos);
  EXPECT_EQ(pos, 5);  // span, toggle, index, 0
  EXPECT_EQ(out[4], 0);
  history.series[8][0] = 0.5f;
  list.canvases[0].force = true;
  pos = 0;
  p->appendRecord(1, list, out.data(), &pos);
  EXPECT_EQ(pos, 3 + 3 + 720);
  EXPECT_EQ(out[6], 5 + 40);  // h = 10, zero line 5, half filled
}

// A graph built before its controller has a history (BS.412 not yet
// switched on) starts drawing once the history exists.
TEST_F(Bs412Test, HistoryMadeAfterTheGraphIsDrawn) {
  auto* p = add(new PBs412(model.get(), 8, 8, 180.0f, 951, nullptr, nullptr, false, "History",
                           "BsSpan2", nullptr, nullptr));
  Bs412History* made = nullptr;
  int32_t asked = 0;
  p->findHistory = [&] {
    ++asked;
    return made;
  };
  CanvasList list;
  list.stored = 1;
  list.canvases[0] = {0, true, 720, 90};
  std::vector<int16_t> out(4 + 3 + 8 * 720);
  int32_t pos = 0;
  p->touchView(1);
  p->appendRecord(1, list, out.data(), &pos);
  EXPECT_EQ(pos, 5);  // span, toggle, index, 0: nothing to draw yet
  EXPECT_GT(asked, 0);
  made = &history;
  p->touchView(1);
  EXPECT_EQ(p->spanEntries[1], 720);
  pos = 0;
  p->appendRecord(1, list, out.data(), &pos);
  EXPECT_EQ(pos, 3 + 3 + 8 * 720);
  // Found once, it is kept.
  made = nullptr;
  const int32_t before = asked;
  p->touchView(1);
  EXPECT_EQ(asked, before);
}

}  // namespace

}  // namespace quillon
