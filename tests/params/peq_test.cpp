#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fixture.h"
#include "params/displays/peq_param.h"
#include "params/objects/remote_request.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

class PeqTest : public ParamsFixture {
 protected:
  PPeq* makePeq(uint8_t curveKind = 0) {
    TextPair entry;
    Parameter::setPair(&entry, "EQ", nullptr);
    return add(new PPeq(model.get(), 8, 8, 40, curveKind, &defaults, nullptr, nullptr, "Peq",
                        nullptr, &entry, "Curve"));
  }
  FilterDesign defaults;
};

TEST_F(PeqTest, EntryNamesFollowTheLogAxis) {
  PPeq* peq = makePeq();
  EXPECT_EQ(peq->valueCount(), 256);
  EXPECT_STREQ(peq->entryName(0), "EQ 10 Hz");
  int32_t previous = 0;
  bool saw6298 = false;
  for (int32_t i = 0; i < 256; ++i) {
    int32_t f = PPeq::pointFrequency(i, 256);
    EXPECT_GE(f, previous);
    EXPECT_NE(f, 6299);
    saw6298 = saw6298 || f == 6298;
    previous = f;
  }
  EXPECT_TRUE(saw6298);
  EXPECT_STREQ(peq->entryPair(1)->first, peq->entryName(1));
}

TEST_F(PeqTest, SettingsTextsAndLoads) {
  PPeq* peq = makePeq();
  struct Case {
    float value;
    const char* text;
  };
  int32_t i = 0;
  for (Case c : {Case{2.5f, "2.5"}, Case{3.0f, "3"}, Case{-0.5f, "-0.5"}, Case{0.0f, "0"}}) {
    peq->setFloatAt(i, c.value);
    EXPECT_EQ(peq->settingText(i, 0), c.text);
    ++i;
  }
  EXPECT_TRUE(peq->loadSetting(10, "1.25"));
  EXPECT_FALSE(peq->loadSetting(10, "1.25"));
  EXPECT_EQ(peq->lastSetVariant, 2);
  EXPECT_FALSE(peq->loadSetting(10, ""));
  EXPECT_TRUE(peq->applyFloatValue(20, 0.5f));
  EXPECT_FLOAT_EQ(peq->live->points[20], 16.0f);
  EXPECT_FLOAT_EQ(peq->valueAsFloat(20), 0.5f);
}

TEST_F(PeqTest, WebCommandsAndRecords) {
  PPeq* peq = makePeq(1);
  RemoteRequest request{1};
  int32_t words[6] = {40, 1, 3, 33280, 999, 32768};
  EXPECT_TRUE(peq->applyRemoteValue(&request, words, 5, nullptr));
  EXPECT_FLOAT_EQ(peq->live->points[3], 1.0f);
  EXPECT_TRUE(session.modified);
  int32_t back[2] = {40, 3};
  EXPECT_TRUE(peq->applyRemoteValue(&request, back, 1, nullptr));
  EXPECT_FLOAT_EQ(peq->live->points[3], 0.0f);
  EXPECT_EQ(peq->lastSetVariant, 1);

  int16_t out[64];
  int32_t pos = 0;
  peq->appendExtraValue(out, &pos, 0);
  EXPECT_EQ(out[0], 256);
  EXPECT_EQ(out[1], 2);

  RecordContext context;
  context.sendAll = true;
  context.canvasCount = 2;
  context.canvases[0] = {5, 0, 0, false};
  context.canvases[1] = {6, 4, 10, false};
  pos = 0;
  peq->appendChangedValue(&request, &context, out, &pos);
  EXPECT_EQ(out[0], defaults.displayRange);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);  // no analyser A
  EXPECT_EQ(out[3], 0);  // no analyser B
  EXPECT_EQ(out[4], 5);  // canvas of width 0
  EXPECT_EQ(out[5], 0);
  EXPECT_EQ(out[6], 6);
  EXPECT_EQ(out[7], 4);
  EXPECT_EQ(out[8], 10);
  ASSERT_EQ(pos, 13);
  for (int k = 9; k < 13; ++k) EXPECT_TRUE(out[k] >= 0 && out[k] <= 9);
}

// A web record names its canvases in its first number (bits 22 and up);
// each is a triple as the scopes send it (index * 2 + force, width,
// height), bounded as theirs, and the command follows the triples.
TEST_F(PeqTest, WebRecordsCarryTheScopesCanvasTriplesBeforeTheCommand) {
  PPeq* peq = makePeq(1);
  RemoteRequest request{1};
  constexpr int32_t kOneCanvas = 1 << 22;
  struct Case {
    const char* what;
    int32_t idWord;
    std::vector<int32_t> words;  // from word 1 on
    int32_t canvases;            // stored
    CanvasRequest first;
    int32_t point;  // the point the command sets (-1: none)
  };
  const Case cases[] = {
      {"forced canvas 1, then a point",
       kOneCanvas | 40,
       {3, 256, 96, 1, 5, 33280},
       1,
       {1, 256, 96, true},
       5},
      {"canvas 0, no command", kOneCanvas | 40, {0, 256, 96}, 1, {0, 256, 96, false}, -1},
      {"no canvas named: the command comes first", 40, {1, 7, 33280}, 0, {}, 7},
      {"sizes bounded as the scopes'",
       kOneCanvas | 40,
       {0, 1000000, 100000},
       1,
       {0, 8192, 4096, false},
       -1},
      {"no height, no width", kOneCanvas | 40, {0, 300, 0}, 1, {0, 0, 0, false}, -1},
  };
  for (const Case& c : cases) {
    peq->restoreVariant(-1, 1, 0);
    std::vector<int32_t> words = {40};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RecordContext context;
    context.idWord = c.idWord;
    peq->applyRemoteValue(&request, words.data(), static_cast<int32_t>(c.words.size()), &context);
    ASSERT_EQ(context.canvasCount, c.canvases) << c.what;
    if (c.canvases > 0) {
      EXPECT_EQ(context.canvases[0].index, c.first.index) << c.what;
      EXPECT_EQ(context.canvases[0].width, c.first.width) << c.what;
      EXPECT_EQ(context.canvases[0].height, c.first.height) << c.what;
      EXPECT_EQ(context.canvases[0].force, c.first.force) << c.what;
    }
    for (int32_t i = 0; i < 256; ++i) {
      // 33280 is 32768 + 512: one internal unit.
      EXPECT_FLOAT_EQ(peq->live->points[i], i == c.point ? 1.0f : 0.0f) << c.what << " " << i;
    }
  }

  // A forced canvas is drawn although the curve did not change.
  RecordContext context;
  context.idWord = kOneCanvas | 40;
  int32_t words[4] = {40, 1, 16, 20};
  peq->applyRemoteValue(&request, words, 3, &context);
  peq->valueChanged.putAll(0);
  int16_t out[64];
  int32_t pos = 0;
  peq->appendChangedValue(&request, &context, out, &pos);
  // The range, no band levels, the canvas head and one row per column.
  ASSERT_EQ(pos, 2 + 3 + 16);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);   // canvas index
  EXPECT_EQ(out[3], 16);  // width
  EXPECT_EQ(out[4], 20);  // height
}

TEST_F(PeqTest, ResponseFloorChangesOnce) {
  PPeq* peq = makePeq(1);
  int32_t counter = peq->live->changeCounter;
  peq->setResponseFloor(8.685889f * std::log(2.0f));
  EXPECT_NEAR(peq->live->responseFloor, 6.02f, 0.01f);
  EXPECT_EQ(peq->live->changeCounter, counter + 1);
  peq->valueChanged.putAll(0);
  peq->setResponseFloor(8.685889f * std::log(2.0f));
  EXPECT_EQ(peq->live->changeCounter, counter + 1);
  EXPECT_FALSE(peq->valueChanged.test(0));
  FilterDesign copy;
  peq->copyPoints(&copy);
  EXPECT_EQ(copy.sourceCounter, peq->live->changeCounter);
}

// The passes copy a curve into the settings record while a processing
// thread reads it: a reader that sees a count reads points and level at
// least as new as the copy that wrote the count (and, under the thread
// sanitizer, no access of either side is a plain one).
TEST_F(PeqTest, CurveBlockReadersSeeNoCountBeforeItsPoints) {
  PPeq* peq = makePeq();
  const int32_t points = peq->pointCount;
  ASSERT_EQ(points, FilterDesign::kPoints);
  CurveBlock block{};
  peq->copyCurveBlock(&block);
  const int32_t base = peq->live->changeCounter;
  // The writer waits for the reader to run and keeps writing until the reader
  // has seen at least one new count: on a loaded machine 200 steps can finish
  // before the reader's thread is first scheduled.
  constexpr int32_t kSteps = 200;
  constexpr int32_t kMaxSteps = 2'000'000;
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<int32_t> stale{0};
  std::atomic<int32_t> seen{0};
  std::thread reader([&] {
    int32_t last = base;
    started.store(true, std::memory_order_release);
    while (!done.load(std::memory_order_acquire)) {
      const int32_t count = block.loadCount();
      if (count == last) continue;
      last = count;
      seen.fetch_add(1, std::memory_order_relaxed);
      // Each step k sets every point to k and the level to k.
      const float floor = static_cast<float>((count - base) / points);
      for (int32_t i = 0; i < FilterDesign::kPoints; ++i)
        if (loadSetting(block.points[i]) < floor) stale.fetch_add(1, std::memory_order_relaxed);
      if (loadSetting(block.level) < floor) stale.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (!started.load(std::memory_order_acquire)) std::this_thread::yield();
  int32_t steps = 0;
  while (steps < kSteps || (seen.load(std::memory_order_relaxed) == 0 && steps < kMaxSteps)) {
    const int32_t k = ++steps;
    for (int32_t i = 0; i < points; ++i) peq->setFloatAt(i, static_cast<float>(k));
    block.setParameter(static_cast<float>(k));
    peq->copyCurveBlock(&block);
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(stale.load(), 0);
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(block.loadCount(), base + steps * points);
  for (float point : block.points) EXPECT_EQ(point, static_cast<float>(steps));
  EXPECT_EQ(block.level, static_cast<float>(steps));
}

// The passes compute a curve's response while the window and the web draw
// it, and its points, without the pass lock: a reader gets one whole
// response, of the rate it was computed at, never a mix of two, and whole
// points (and, under the thread sanitizer, no access of either side is a
// plain one).
TEST_F(PeqTest, ResponseReadersGetOneWholeResponse) {
  PPeq* peq = makePeq();
  // Step k sets every point to one level, so its response is that level
  // everywhere, computed at a rate that the level names.
  auto levelOf = [](int32_t k) { return static_cast<float>(k % 61 - 30); };
  auto rateOf = [](float level) { return 35000.0f + 100.0f * level; };
  std::atomic<int32_t> step{0};
  model->hooks.curveRate = [&] { return rateOf(levelOf(step.load(std::memory_order_relaxed))); };
  constexpr int32_t kSteps = 200;
  constexpr int32_t kMaxSteps = 200'000;
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<int32_t> mixed{0};
  std::atomic<int32_t> seen{0};
  std::thread reader([&] {
    auto shown = std::make_unique<PPeq::ShownResponse>();
    float last = 0.0f;  // the values before the first publish
    started.store(true, std::memory_order_release);
    while (!done.load(std::memory_order_acquire)) {
      // The window draws the live points as well: each is one of the levels.
      for (int32_t i = 0; i < FilterDesign::kPoints; ++i) {
        const float point = loadValue(peq->live->points[i]);
        if (point != std::round(point) || std::fabs(point) > 30.0f)
          mixed.fetch_add(1, std::memory_order_relaxed);
      }
      if (!peq->readResponse(shown.get())) continue;
      const float level = shown->values[0];
      if (level == last) continue;
      last = level;
      seen.fetch_add(1, std::memory_order_relaxed);
      bool whole = shown->rate == rateOf(level);
      for (float v : shown->values) whole = whole && v == level;
      if (!whole) mixed.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (!started.load(std::memory_order_acquire)) std::this_thread::yield();
  int32_t steps = 0;
  while (steps < kSteps || (seen.load(std::memory_order_relaxed) == 0 && steps < kMaxSteps)) {
    const int32_t k = ++steps;
    step.store(k, std::memory_order_relaxed);
    for (int32_t i = 0; i < peq->pointCount; ++i) peq->setFloatAt(i, levelOf(k));
    peq->updateResponse(PPeq::kRefreshSettle, false);
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(seen.load(), 0);
  auto shown = std::make_unique<PPeq::ShownResponse>();
  ASSERT_TRUE(peq->readResponse(shown.get()));
  EXPECT_EQ(shown->rate, rateOf(levelOf(steps)));
  for (float v : shown->values) EXPECT_EQ(v, levelOf(steps));
  model->hooks.curveRate = nullptr;
}

// Band k reads k - 3 (less than nothing in the first bands); the view,
// delay and reference of the last read are kept.
class FakeAnalyser : public CurveAnalyser {
 public:
  int32_t writeCounter(int32_t) override { return counter; }
  int32_t ringLength() override { return 4096; }
  void readBands(int32_t view, float delaySeconds, float reference, float levels[33]) override {
    lastView = view;
    lastDelay = delaySeconds;
    lastReference = reference;
    for (int i = 0; i < 33; ++i) levels[i] = static_cast<float>(i) - 3.0f + 1.0f / 64.0f;
  }
  int32_t counter = 0;
  int32_t lastView = -1;
  float lastDelay = -1.0f, lastReference = 0.0f;
};

// The web record's band blocks: each analyser is read for the request's
// view with the session's delay of the other views and the reference
// 108 - 4 x the range (as the window's bars read theirs), and each level
// goes out 32 to the unit, rounded, nothing below 0.
TEST_F(PeqTest, WebBandBlocksReadAgainstTheRangesReference) {
  FakeAnalyser analyser;
  PPeq* peq = add(new PPeq(model.get(), 8, 8, 42, 0, &defaults, nullptr, &analyser, "P", nullptr,
                           nullptr, "C"));
  session.displayDelay[1] = 0.125f;
  for (int32_t range : {9, 12}) {
    peq->live->displayRange = range;
    RemoteRequest request{1};
    RecordContext context;
    context.sendAll = true;
    int16_t out[80] = {};
    int32_t pos = 0;
    peq->appendChangedValue(&request, &context, out, &pos);
    ASSERT_EQ(pos, 2 + 1 + 34) << range;
    EXPECT_EQ(out[0], range);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 0) << "no first analyser";
    EXPECT_EQ(out[3], 33);
    EXPECT_EQ(analyser.lastView, 1);
    EXPECT_EQ(analyser.lastDelay, 0.125f);
    EXPECT_EQ(analyser.lastReference, 108.0f - 4.0f * static_cast<float>(range));
    for (int k = 0; k < 33; ++k) {
      const double level = std::max(k - 3 + 1.0 / 64.0, 0.0);
      EXPECT_EQ(out[4 + k], static_cast<int16_t>(level * 32.0 + 0.5)) << k;
    }
  }
  // View 11 reads with the delay the meters and scopes take for it.
  session.displayDelay[0] = 0.5f;
  EXPECT_EQ(peq->analysisDelay(kPassView), 0.5f);
  EXPECT_EQ(peq->analysisDelay(0), 0.125f);
}

TEST_F(PeqTest, TouchRaisesPendingAfterMoreThan256) {
  FakeAnalyser analyser;
  PPeq* peq = add(new PPeq(model.get(), 8, 8, 41, 0, &defaults, &analyser, nullptr, "P", nullptr,
                           nullptr, "C"));
  analyser.counter = 256;
  peq->touchView(2);
  EXPECT_FALSE(peq->peekWidgetUpdate(2));
  analyser.counter = 257;
  peq->touchView(2);
  EXPECT_TRUE(peq->peekWidgetUpdate(2));
  EXPECT_TRUE(peq->pendingWidgetUpdate(2));
  EXPECT_FALSE(peq->peekWidgetUpdate(2));
}

}  // namespace

}  // namespace quillon
